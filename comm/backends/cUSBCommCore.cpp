/*
 * Sends and receives the maker's text messages over bulk pipes for its USB backends, leaving the
 * raw transfers to the subclass's XferWrite and XferRead. A whole message goes out or comes in
 * with one call (SendByLength, Receive). A piecewise message goes through SendSetup and then
 * SendOnly calls, or ReceiveSetup and then ReceiveOnly calls, which carry partial packets and
 * surplus bytes over between calls in sendPending_ and recvPending_. An incoming message ends with
 * a piece shorter than kPiece; that state lives in lastPieceShort_ and is published through m_end
 * for CheckEnd. Each failure stores a detail code in m_detail, which CheckError turns into text
 * that names the endpoint.
 */
#include "backends/cUSBCommCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "usb/WinUsb.h"

using namespace busgate::usb;

std::string cUSBCommCore::Terminated(const char* data, int len) const {
    std::string s(data, static_cast<size_t>(len));
    static const char* const kTerms[] = {"\r\n", "\r", "\n", ""};
    // m_term picks the terminator: 0 gives CR LF, 1 gives CR, 2 gives LF and 3 gives nothing; any
    // other value falls back to LF. For example, "ABC" with m_term 0 becomes five bytes.
    s += kTerms[m_term >= 0 && m_term <= 3 ? m_term : 2];
    return s;
}

// Whole packets one transfer each, then the rest, which is a zero-length
// transfer when the message fills its last packet: the short end marks the
// end of the message.
int cUSBCommCore::WritePackets(const uint8_t* data, int len) {
    const int size = m_Send.maxPacket;
    // With 64-byte packets, 130 bytes go out as 64, 64, then 2, and the short piece stops the
    // loop. 128 bytes go out as 64, 64, then a zero-length write, because n is 0 and so below
    // size.
    for (int at = 0;; at += size) {
        const int n = std::min(size, len - at);
        int done = 0;
        const int st = XferWrite(data + at, n, &done, m_sendTimeout);
        // Detail 7 reports a send failure on the send endpoint. The first failed transfer ends the
        // message.
        if (st == kUsbTimeout) return FailDetail(7, ErrTimeout);
        if (st != kUsbOk) return FailDetail(7, ErrSystem);
        if (done != n) return FailDetail(7, ErrSend);
        if (n < size) return 0;
    }
}

int cUSBCommCore::WriteAll(const uint8_t* data, int len) {
    int done = 0;
    int st = XferWrite(data, len, &done, m_sendTimeout);
    // The zero-length write replaces st, but done still checks the first write. For example, 128
    // bytes over 64-byte packets needs the extra write, while 130 bytes does not.
    if (st == kUsbOk && done == len && len % m_Send.maxPacket == 0) {
        // A full last packet would merge with the next message.
        int zero = 0;
        st = XferWrite(data, 0, &zero, m_sendTimeout);
    }
    if (st == kUsbTimeout) return FailDetail(7, ErrTimeout);
    if (st != kUsbOk) return FailDetail(7, ErrSystem);
    if (done != len) return FailDetail(7, ErrSend);
    return 0;
}

int cUSBCommCore::SendByLength(const char* data, int len) {
    if (OpenTest() != 0) return 1;
    // Zero length with a null pointer is accepted, and only the terminator is sent.
    if (len < 0 || (len > 0 && data == nullptr)) return Fail(ErrParameter);
    // A packet size below 8 is refused before anything is written. A size of 0 would also keep
    // WritePackets from ever advancing.
    if (m_Send.maxPacket < 8) return FailDetail(9, ErrSystem);
    const std::string s = Terminated(data, len);
    const int r = WritePackets(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
    return r != 0 ? r : Ok();
}

int cUSBCommCore::SendSetup() {
    if (OpenTest() != 0) return 1;
    sendPending_.clear();
    return Ok();
}

int cUSBCommCore::SendOnly(const char* data, int len, int end) {
    if (OpenTest() != 0) return 1;
    if (len < 0 || (len > 0 && data == nullptr)) return Fail(ErrParameter);
    if (m_Send.maxPacket < 8) return FailDetail(9, ErrSystem);
    // Bytes held back by earlier SendOnly calls go out first, ahead of this piece.
    std::vector<uint8_t> all = sendPending_;
    sendPending_.clear();
    // Only the final piece gets the terminator and flushes everything. The backend chooses between
    // packet-by-packet writes and one transfer.
    if (end == 1) {
        const std::string s = Terminated(data, len);
        all.insert(all.end(), s.begin(), s.end());
        const int r = LastPieceInPackets() ? WritePackets(all.data(), static_cast<int>(all.size()))
                                           : WriteAll(all.data(), static_cast<int>(all.size()));
        return r != 0 ? r : Ok();
    }
    all.insert(all.end(), data, data + len);
    // For example, with maxPacket 64, 10 held bytes plus 100 new ones make 110. Then 64 are
    // written now and 46 wait.
    const int whole = static_cast<int>(all.size()) / m_Send.maxPacket * m_Send.maxPacket;
    if (whole > 0) {
        int done = 0;
        const int st = XferWrite(all.data(), whole, &done, m_sendTimeout);
        if (st == kUsbTimeout) return FailDetail(7, ErrTimeout);
        if (st != kUsbOk) return FailDetail(7, ErrSystem);
        if (done != whole) return FailDetail(7, ErrSend);
    }
    // The remainder is below one packet and is kept, so no short packet, which marks a message
    // end, leaves before the final piece.
    sendPending_.assign(all.begin() + whole, all.end());
    return Ok();
}

// One piece of a reply within what is left of the call's time-out.
int cUSBCommCore::ReadPiece(uint8_t* piece, int* got, const Deadline& dl) {
    *got = 0;
    // Asks for a full kPiece with whatever time the deadline has left. A time-out gets detail 11
    // and any other failure gets detail 8.
    const int st = XferRead(piece, kPiece, got, dl.WaitMs());
    if (st == kUsbTimeout) return FailDetail(11, ErrTimeout);
    if (st != kUsbOk) return FailDetail(8, ErrSystem);
    return 0;
}

int cUSBCommCore::ReadPieces(char* buf, int size, int* len, bool keep, const Deadline& dl) {
    std::vector<uint8_t> piece(kPiece);
    lastPieceShort_ = false;
    for (bool first = true;; first = false) {
        // The first piece is always attempted; later pieces only run while the deadline has not
        // passed.
        if (!first && dl.Passed()) return FailDetail(11, ErrTimeout);
        int got = 0;
        if (ReadPiece(piece.data(), &got, dl) != 0) return 1;
        const int room = size - *len;
        const int take = std::min(room, got);
        if (take > 0) std::memcpy(buf + *len, piece.data(), static_cast<size_t>(take));
        *len += take;
        lastPieceShort_ = got < kPiece;  // a zero-length packet ends the message too
        // This is piecewise mode (ReceiveOnly). The overflow waits in recvPending_ for the next
        // call, and m_end stays clear.
        if (got > room && keep) {
            recvPending_.assign(piece.begin() + take, piece.begin() + got);
            return 0;
        }
        // In whole-message mode the rest of the reply must be drained. The third argument tells
        // FinishFull whether this piece already overflowed.
        if (*len == size && !keep) return FinishFull(piece.data(), got > room, lastPieceShort_, dl);
        if (lastPieceShort_) {
            m_end = 1;
            return 0;
        }
        // Reached only in keep mode when the buffer filled exactly with a full piece. The message
        // may go on, so m_end stays 0.
        if (*len == size) return 0;
    }
}

// The buffer is full: a reply that goes on is read to its end, so that
// nothing of it reaches the next exchange, and reported as too long.
int cUSBCommCore::FinishFull(uint8_t* piece, bool lost, bool ended, const Deadline& dl) {
    // Even with the buffer already filled, a reply whose pieces stay full is read on. Any later
    // non-empty piece means bytes were dropped. For example, a 4096-byte buffer filled by a full
    // piece and followed by a zero-length piece loses nothing and succeeds.
    while (!ended) {
        if (dl.Passed()) return FailDetail(11, ErrTimeout);
        int got = 0;
        if (ReadPiece(piece, &got, dl) != 0) return 1;
        lost = lost || got > 0;
        ended = got < kPiece;
    }
    if (lost) return Fail(ErrBufferTooSmall);
    m_end = 1;
    return 0;
}

int cUSBCommCore::Receive(char* buf, int size, int* len) {
    // *len is zeroed first, so callers see 0 after any early failure.
    if (len != nullptr) *len = 0;
    if (OpenTest() != 0) return 1;
    // A size of 0 is valid only if the backend accepts it; no transfer then takes place.
    if (buf == nullptr || len == nullptr || size < 0 || (size == 0 && !ReceiveAcceptsEmpty()))
        return Fail(ErrParameter);
    if (m_Recv.maxPacket < 8) return FailDetail(10, ErrSystem);
    m_end = 0;
    // Leftovers of an earlier piecewise receive are discarded.
    recvPending_.clear();
    const Deadline dl(m_recvTimeout);
    const int r = size > 0 ? ReadPieces(buf, size, len, false, dl) : 0;
    // The buffer is NUL-terminated only when room remains; a filled buffer is not.
    if (*len < size) buf[*len] = '\0';
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r != 0) return r;
    // A completed read that brought no byte counts as a receive failure (detail 8).
    if (*len == 0 && size > 0) return FailDetail(8, ErrReceive);
    return Ok();
}

int cUSBCommCore::ReceiveSetup() {
    if (OpenTest() != 0) return 1;
    recvPending_.clear();
    lastPieceShort_ = false;
    m_end = 0;
    return Ok();
}

int cUSBCommCore::ReceiveOnly(char* buf, int size, int* len) {
    if (len != nullptr) *len = 0;
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || len == nullptr || size < 0 || (size == 0 && !ReceiveAcceptsEmpty()))
        return Fail(ErrParameter);
    if (m_Recv.maxPacket < 8) return FailDetail(10, ErrSystem);
    // Bytes left over by the previous call are served before any new transfer.
    const int fromPending = std::min(size, static_cast<int>(recvPending_.size()));
    if (fromPending > 0) std::memcpy(buf, recvPending_.data(), static_cast<size_t>(fromPending));
    recvPending_.erase(recvPending_.begin(), recvPending_.begin() + fromPending);
    *len = fromPending;
    int r = 0;
    // Pending bytes of a message whose short end has come are all there is.
    if (*len < size && !(fromPending > 0 && lastPieceShort_))
        r = ReadPieces(buf, size, len, true, Deadline(m_recvTimeout));
    // The message has ended only when its short piece has arrived and nothing of it is still
    // pending.
    m_end = recvPending_.empty() && lastPieceShort_ ? 1 : 0;
    if (*len < size) buf[*len] = '\0';
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r != 0) return r;
    // An empty result is accepted once the message has ended.
    if (*len == 0 && size > 0 && !m_end) return FailDetail(8, ErrReceive);
    return Ok();
}

int cUSBCommCore::CheckEnd() {
    if (OpenTest() != 0) return 1;
    // 0 means the last receive reached the message end. 1 means it did not, or the connection is
    // not open.
    return m_end ? 0 : 1;
}

int cUSBCommCore::GetDetailLastError() { return m_detail; }

std::string cUSBCommCore::DetailText(int detail, int sendEp, int recvEp, const char* msg) {
    static const char* const kTexts[] = {
        nullptr,
        ">>USB Device Not Found ; %s",
        ">>USB Device I/O Error ; %s",
        ">>USB Device Interface Not Found ; %s",
        ">>USB Device Bulk Out EP Not Found ; %s",
        ">>USB Device Bulk In EP Not Found ; %s",
        ">>USB Device Cannot Max Packet ; %s",
        ">>Cannot Send Data(Host->Device:EP%d) ; %s",
        ">>Cannot Receive Data(Device->Host:EP%d) ; %s",
        ">>Send EP Size Error(Host->Device:EP%d) ; %s",
        ">>Receive EP Size Error(Device->Host:EP%d) ; %s",
        ">>Receive EP Timeout Error(Device->Host:EP%d) ; %s",
        ">>Send EP Timeout Error(Host->Device:EP%d) ; %s",
    };
    // Codes 1 to 6 carry only the message text. Codes 7 to 12 also carry an endpoint: the send
    // endpoint for 7, 9 and 12, the receive endpoint otherwise. For example, detail 8 with recvEp
    // 2 yields ">>Cannot Receive Data(Device->Host:EP2) ; msg".
    if (detail < 1 || detail > 12) return "";
    const char* m = msg != nullptr ? msg : "";
    char text[1024];
    if (detail <= 6) std::snprintf(text, sizeof text, kTexts[detail], m);
    else {
        const int ep = detail == 7 || detail == 9 || detail == 12 ? sendEp : recvEp;
        std::snprintf(text, sizeof text, kTexts[detail], ep, m);
    }
    return text;
}

int cUSBCommCore::CheckError(int status, const char* msg, char* text, int size) {
    // Endpoint numbers shown are pipe index plus 1. Any status outside 1 to 12 returns 0 and
    // writes no text.
    const std::string t = DetailText(status, m_Send.pipe + 1, m_Recv.pipe + 1, msg);
    return t.empty() ? 0 : cCOMMBASE::CheckError(0, t.c_str(), text, size);
}

int cUSBCommCore::SetTerm(int eos, int eot) {
    if (OpenTest() != 0) return 1;
    // eos becomes the terminator selector that Terminated reads.
    m_term = eos;
    m_eoi = eot;
    return Ok();
}

int cUSBCommCore::SetTimeout(int ms) {
    if (OpenTest() != 0) return 1;
    // One value serves both directions, and it is stored before the driver is asked. A refusal
    // (detail 2) leaves the stored values changed.
    m_recvTimeout = m_sendTimeout = ms;
    if (!ApplyTimeouts()) return FailDetail(2, ErrSystem);
    return Ok();
}
