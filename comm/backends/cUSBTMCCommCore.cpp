/*
 * Implements the USB-TMC message protocol shared by the transports, which supply only raw
 * transfers through the Xfer hooks. Outgoing messages get a tagged bulk-out header and are padded
 * to four bytes. Receives send a request header, read whole packets and check the message id and
 * tag; on a time-out or a mismatch they abort and drain the pipe. Buffered products read one long
 * transfer into an internal buffer and serve it piece by piece, and block reads go through a
 * read-ahead buffer that parses the '#' header. An interrupt thread from StartSession hands
 * service requests to a callback or to WaitSRQ. sendLock_ guards the tag and bulk-out writes,
 * xferLock_ a whole receive and srqLock_ the service-request state.
 */
#include "backends/cUSBTMCCommCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "BlockHeader.h"
#include "busgate.h"
#include "usb/WinUsb.h"

using namespace busgate;
using namespace busgate::usb;

namespace {

constexpr int kHeader = kUsbTmcHeaderSize;
// Message id of the header-only message sent by DeviceTrigger.
constexpr uint8_t kTrigger = 128;

// Bulk-out transfers are padded to a multiple of 4; for example, 18 becomes 20 and 20 stays 20.
int RoundUp4(int n) { return (n + 3) & ~3; }

// Undoes one tag step on a 1..255 cycle: next 1 gives 255, and next 7 gives 6. It yields the tag
// of the request just sent.
uint8_t PreviousTag(uint8_t next) { return next == 1 ? 255 : static_cast<uint8_t>(next - 1); }

}  // namespace

cUSBTMCCommCore::cUSBTMCCommCore() = default;

// Stopping the session here keeps the interrupt thread from running on a destroyed object.
cUSBTMCCommCore::~cUSBTMCCommCore() { StopSession(); }

// Buffered products read through ReadMessageBuffered and get no clear, no trigger and no service
// requests. Skip-clear products only skip the clear at session start.
bool cUSBTMCCommCore::IsBufferedProduct(uint16_t p) { return p == 0x4C52 || p == 0x4C63 || p == 0x4C78; }
bool cUSBTMCCommCore::IsSkipClearProduct(uint16_t p) { return p == 0x4C17 || p == 0x4C2A || p == 0x4C3D; }
// Products whose reported search serial is cut to 9 characters.
bool cUSBTMCCommCore::IsSearchCutProduct(uint16_t p) { return p == 0x4C52 || p == 0x4C63; }

std::string cUSBTMCCommCore::EncodedSerial(const std::string& serial) {
    // The encoder writes into a zero-filled buffer of twice the serial length plus one; the result
    // is trimmed at its first NUL.
    std::string out(2 * serial.size() + 1, '\0');
    LnkEncodeSerialNumber(out.data(), static_cast<int>(out.size()), serial.c_str());
    out.resize(std::strlen(out.c_str()));
    return out;
}

cUSBTMCCommCore::Found cUSBTMCCommCore::FoundMeter(const std::string& serial, uint16_t vendor, uint16_t product) {
    Found f;
    f.serial = IsSearchCutProduct(product) && serial.size() > 9 ? serial.substr(0, 9) : serial;
    f.serial = EncodedSerial(f.serial);
    f.vendor = vendor;
    f.product = product;
    return f;
}

// list must hold max entries, and *count is the number filled, in Enumerate's order. Entries found
// before an Enumerate error are still written.
int cUSBTMCCommCore::SearchDevices(DeviceListEntry* list, int max, int* count, const char* /*option*/) {
    if (list == nullptr || count == nullptr) return Fail(ErrParameter);
    *count = 0;
    std::vector<Found> found;
    const int r = Enumerate(&found, max);
    // Addresses longer than the entry field are cut by snprintf.
    for (const Found& f : found) std::snprintf(list[(*count)++].address, sizeof list->address, "%s", f.serial.c_str());
    return r != 0 ? Fail(r) : Ok();
}

int cUSBTMCCommCore::SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* /*option*/) {
    if (list == nullptr || count == nullptr) return Fail(ErrParameter);
    *count = 0;
    std::vector<Found> found;
    const int r = Enumerate(&found, max);
    for (const Found& f : found) {
        DeviceListEntryEx& e = list[(*count)++];
        std::snprintf(e.address, sizeof e.address, "%s", f.serial.c_str());
        e.idVendor = f.vendor;
        e.idProduct = f.product;
    }
    return r != 0 ? Fail(r) : Ok();
}

// Resets the service-request state, starts the interrupt thread only when a status endpoint
// exists, and then sends the initiate-clear unless the product skips it or is buffered.
int cUSBTMCCommCore::StartSession() {
    stop_ = false;
    pending_ = 0;
    srqAborted_ = false;
    hasSrq_ = false;
    if (m_buffered) m_Status.Clear();  // no service requests in buffered mode
    if (m_Status.Exists()) {
        try {
            interrupt_ = std::thread(&cUSBTMCCommCore::InterruptLoop, this);
        } catch (...) {
            return ErrInterface;
        }
        // hasSrq_ is set only once the thread runs, so WaitSRQ, AbortWaitSRQ and SetCallback
        // refuse a session without one.
        hasSrq_ = true;
    }
    if (!m_skipClear && !m_buffered) {
        const Deadline d = ReceiveDeadline();
        const int r = UsbTmcInitiateClear(Requests(d), m_interface, d, ClearPause());
        if (r != 0) {
            StopSession();
            // A result of 2 from the clear is taken as a time-out and any other failure as a
            // system error. The thread is stopped first so that it does not outlive the failed
            // session.
            return r == 2 ? ErrTimeout : ErrSystem;
        }
    }
    return 0;
}

int cUSBTMCCommCore::OpenSession() {
    m_open = 1;  // the session's requests need the open flag
    const int r = StartSession();
    // On failure the transport is closed and m_initialized stays 0, so a later Finish neither
    // stops nor closes again.
    if (r != 0) {
        m_open = 0;
        XferClose();
        return r;
    }
    m_initialized = 1;
    return 0;
}

// Setting srqAborted_ under the lock wakes any WaitSRQ in progress, which then returns with the
// current pending_. A second call skips the join because no thread is joinable.
void cUSBTMCCommCore::StopSession() {
    stop_ = true;
    {
        std::lock_guard<std::mutex> g(srqLock_);
        srqAborted_ = true;
    }
    srqCv_.notify_all();
    // The thread's read is synchronous and bounded, so joining also means no
    // transfer is left in flight when the pipes close.
    if (interrupt_.joinable()) interrupt_.join();
    hasSrq_ = false;
}

// The interrupt pipe in 500 ms reads, so the stop flag is seen in time.
void cUSBTMCCommCore::InterruptLoop() {
    while (!stop_) {
        uint8_t b[8] = {};
        int got = 0;
        // Reads 2 bytes; the second byte is the status byte that is passed on.
        const int st = XferReadInterrupt(b, 2, &got, 500);
        // A read that finishes after a stop request is discarded.
        if (stop_) break;
        if (st == kUsbOk && got >= 2) {
            LnkSrqCallback cb;
            int id, p1, p2;
            {
                std::lock_guard<std::mutex> g(srqLock_);
                cb = callback_;
                id = cbId_;
                p1 = cbP1_;
                p2 = cbP2_;
                // Without a callback, status bits pile up by OR until WaitSRQ takes them.
                if (cb == nullptr) pending_ |= b[1];
            }
            // Called outside the lock: the callback may call back into the library.
            if (cb != nullptr) cb(id, b[1], p1, p2);
            else srqCv_.notify_all();
        } else if (st != kUsbTimeout) {
            // Any error other than a time-out pauses about one second, in 50 ms steps that still
            // check stop_, before the next read, so a failing pipe is not polled in a tight loop.
            for (int k = 0; k < 20 && !stop_; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

// Binds class requests to this transport. Each request takes its time-out from d.WaitMs() at the
// moment of the call, so a chain of requests shares one deadline.
ClassRequestFn cUSBTMCCommCore::Requests(const Deadline& d) {
    return [this, d](int recipient, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                     uint16_t length) { return XferClass(recipient, request, value, index, data, length, d.WaitMs()); };
}

int cUSBTMCCommCore::ClassStatus(uint8_t request, uint16_t value, uint16_t length, uint8_t* reply) {
    // Interface request to m_interface with a fixed 5000 ms time-out. It succeeds only when at
    // least one byte came back and that byte is kStatusSuccess, and it then returns the byte
    // count.
    const int n = XferClass(1, request, value, m_interface, reply, length, 5000);
    return n >= 1 && reply[0] == kStatusSuccess ? n : -1;
}

// Puts the header, the optional data and an optional LF into one zeroed, padded buffer and sends
// it in a single bulk-out write. The tag advances even when the write fails. Callers hold
// sendLock_.
int cUSBTMCCommCore::WriteTagged(uint8_t msgId, uint32_t size, uint8_t attributes, const char* data, int len,
                                 bool lf) {
    std::vector<unsigned char> t;
    try {
        t.assign(static_cast<size_t>(RoundUp4(kHeader + len + (lf ? 1 : 0))), 0);
    } catch (...) {
        // An allocation failure for the transfer buffer is reported as ErrSystem.
        return ErrSystem;
    }
    UsbTmcHeader h;
    h.msgId = msgId;
    h.bTag = nextTag_;
    h.bTagInverse = static_cast<uint8_t>(~nextTag_);
    h.transferSize = size;
    h.attributes = attributes;
    EncodeUsbTmcHeader(h, t.data());
    nextTag_ = NextUsbTmcTag(nextTag_);
    if (len > 0) std::memcpy(t.data() + kHeader, data, static_cast<size_t>(len));
    if (lf) t[static_cast<size_t>(kHeader + len)] = 0x0A;
    return WriteBulkOut(t.data(), static_cast<int>(t.size()));
}

int cUSBTMCCommCore::WriteBulkOut(const unsigned char* data, int len) {
    // A bare header carrying the request id is a receive request, so its failure is reported as
    // ErrReceive; any other failure is reported as ErrSend.
    const bool request = len == kHeader && data[0] == kRequestDevDepMsgIn;
    return WriteOut(data, len, m_sendTimeout, request ? ErrReceive : ErrSend);
}

int cUSBTMCCommCore::WriteOut(const unsigned char* data, int len, int timeoutMs, int refused) {
    if (XferCheck() != 0) {
        m_detail = 7;
        return refused;
    }
    int done = 0;
    // A partial write (done less than len) counts as ErrSend. A refusal by XferCheck returns the
    // caller's refused code.
    const int st = XferWrite(data, len, &done, timeoutMs);
    if (st == kUsbTimeout) {
        m_detail = 12;
        return ErrTimeout;
    }
    if (st != kUsbOk || done != len) {
        m_detail = 7;
        return ErrSend;
    }
    return 0;
}

int cUSBTMCCommCore::SendMessage(const char* data, int len, int eom) {
    // A failed OpenTest returns 1 directly, without going through Fail.
    if (OpenTest() != 0) return 1;
    // The limit of 0x7FFFFF00 keeps len plus eom and the padded size within int.
    if (len < 0 || (len > 0 && data == nullptr) || len > 0x7FFFFF00) return Fail(ErrParameter);
    std::lock_guard<std::mutex> g(sendLock_);
    if (m_buffered) {
        // Buffered products drop any unread buffered reply before a new command and then wait 60
        // ms.
        ResetBuffered();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // eom is both the announced extra byte and the end-of-message attribute bit; for example, 5
    // data bytes with eom 1 announce 6.
    const int r = WriteTagged(kDevDepMsgOut, static_cast<uint32_t>(len + eom), static_cast<uint8_t>(eom), data,
                              len, eom != 0);
    return r != 0 ? Fail(r) : Ok();
}

int cUSBTMCCommCore::SendByLength(const char* data, int len) { return SendMessage(data, len, 1); }

int cUSBTMCCommCore::SendOnly(const char* data, int len, int end) {
    if (OpenTest() != 0) return 1;
    // end must be 0 or 1, because it becomes both a byte count and the attribute bit.
    if (end != 0 && end != 1) return Fail(ErrParameter);
    return SendMessage(data, len, end);
}

// After a time-out the device may still deliver the reply: abort it at the
// device and drain the pipe to its short packet, so the next exchange
// starts clean. The abort takes half of the margin behind the caller's
// deadline; the drain reads at least once, even after an abort that used
// up its share.
void cUSBTMCCommCore::AbortAndDrain(uint8_t tag, const Deadline& dl) {
    // The host-side abort comes first, so the pending bulk-in read is cancelled before the class
    // request goes out.
    XferAbortIn();
    const Deadline abortBy = dl.Later(kCleanupMs / 2);
    UsbTmcAbortBulkIn(Requests(abortBy), AbortIndex(true), tag, abortBy);
    const Deadline drainBy = dl.Later(kCleanupMs);
    // Reads one packet at a time until a short packet, an error or the drain deadline; each read
    // waits at most 100 ms and uses at least 8 bytes even when the packet size is unknown.
    const int mps = std::max<int>(m_Recv.maxPacket, 8);
    std::vector<uint8_t> scratch(static_cast<size_t>(mps));
    do {
        int got = 0;
        if (XferRead(scratch.data(), mps, &got, std::min(100, drainBy.WaitMs())) != kUsbOk || got < mps) break;
    } while (!drainBy.Passed());
}

// Empties the pipe after a reply larger than the caller's buffer. It reads in chunks of 64
// packets, each waiting at most 100 ms, until a short chunk, an error or the deadline.
void cUSBTMCCommCore::DrainOversize(const Deadline& cleanup) {
    const int size = std::max<int>(m_Recv.maxPacket, 8) * 64;
    std::vector<uint8_t> scratch(static_cast<size_t>(size));
    while (!cleanup.Passed()) {
        int n = 0;
        if (XferRead(scratch.data(), size, &n, std::min(100, cleanup.WaitMs())) != kUsbOk || n < size) break;
    }
}

// Drops any buffered reply and its transfer state, so the next buffered read starts with a new
// request.
void cUSBTMCCommCore::ResetBuffered() {
    buffered_.clear();
    bufferedPos_ = 0;
    bufferedLeft_ = 0;
    bufferedInTransfer_ = false;
    bufferedEnd_ = 1;
}

// Asks once for a long transfer of 0x10000000 bytes and reads the reply in 64 KiB pieces, handing
// out at most size bytes per call. A new piece is read only when the current one is used up, and
// only the first piece is checked for a header. m_end takes the reply's end attribute once both
// the transfer and the piece are used up.
int cUSBTMCCommCore::ReadMessageBuffered(char* buf, int size, int* count, const Deadline& dl) {
    constexpr uint32_t kLongRequest = 0x10000000;
    constexpr int kPiece = 65536;
    if (bufferedPos_ >= buffered_.size()) {
        const bool first = !bufferedInTransfer_;
        if (first) {
            std::lock_guard<std::mutex> s(sendLock_);
            unsigned char header[kHeader];
            EncodeUsbTmcHeader(RequestDevDepMsgIn(nextTag_, kLongRequest), header);
            nextTag_ = NextUsbTmcTag(nextTag_);
            const int r = WriteOut(header, kHeader, std::min(m_sendTimeout, dl.WaitMs()), ErrReceive);
            if (r != 0) {
                ResetBuffered();
                return r;
            }
            bufferedInTransfer_ = true;
        }
        std::vector<uint8_t> piece(kPiece);
        int got = 0;
        const int st = XferRead(piece.data(), kPiece, &got, dl.WaitMs());
        UsbTmcHeader h;
        // A time-out maps to ErrTimeout and other transfer errors to ErrSystem.
        int r = st == kUsbTimeout ? ErrTimeout : st != kUsbOk ? ErrSystem : 0;
        if (r == 0 && first && (got < kHeader || !DecodeUsbTmcHeader(piece.data(), got, &h) ||
                                h.msgId != kRequestDevDepMsgIn))
            r = ErrReceive;
        if (r != 0) {
            m_detail = r == ErrTimeout ? 11 : 8;
            // Abort and drain follow time-outs and bad headers but not transfer errors; the tag is
            // the one from the last request.
            if (r != ErrSystem) AbortAndDrain(PreviousTag(nextTag_), dl);
            ResetBuffered();
            return r;
        }
        const int start = first ? kHeader : 0;
        if (first) {
            bufferedLeft_ = h.transferSize;
            bufferedEnd_ = h.attributes & 1;
        }
        // Padding behind the announced size is not data.
        const int64_t data = std::min<int64_t>(got - start, bufferedLeft_);
        buffered_.assign(piece.begin() + start, piece.begin() + start + data);
        bufferedPos_ = 0;
        bufferedLeft_ -= data;
        // The transfer ends when the announced size is used up or a piece comes back short; for
        // example, a piece of 40000 bytes ends it.
        if (bufferedLeft_ <= 0 || got < kPiece) bufferedInTransfer_ = false;
    }
    const int n = static_cast<int>(std::min<size_t>(buffered_.size() - bufferedPos_, static_cast<size_t>(size)));
    if (n > 0) std::memcpy(buf, buffered_.data() + bufferedPos_, static_cast<size_t>(n));
    // The unused tail of the caller's buffer is zero-filled.
    if (n < size) std::memset(buf + n, 0, static_cast<size_t>(size - n));
    bufferedPos_ += static_cast<size_t>(n);
    *count = n;
    m_end = !bufferedInTransfer_ && bufferedPos_ >= buffered_.size() ? bufferedEnd_ : 0;
    return 0;
}

// With request set, sends a request header for size bytes under a fresh tag. Without it, reads the
// reply to a request made elsewhere, for example through CurrentTag and AdvanceTag. In both cases
// the expected tag is the one before nextTag_.
int cUSBTMCCommCore::ReadMessage(char* buf, int size, int* count, bool request, const Deadline& dl) {
    *count = 0;
    std::lock_guard<std::mutex> g(xferLock_);
    // The buffered path is taken only for requests made here.
    if (m_buffered && request) return ReadMessageBuffered(buf, size, count, dl);
    if (request) {
        std::lock_guard<std::mutex> s(sendLock_);
        UsbTmcHeader h = RequestDevDepMsgIn(nextTag_, static_cast<uint32_t>(size));
        unsigned char header[kHeader];
        EncodeUsbTmcHeader(h, header);
        nextTag_ = NextUsbTmcTag(nextTag_);
        const int r = WriteOut(header, kHeader, std::min(m_sendTimeout, dl.WaitMs()), ErrReceive);
        if (r != 0) return r;
    }
    const uint8_t tag = PreviousTag(nextTag_);
    // Whole packets: a device that sends more than asked cannot overflow the read.
    const int mps = std::max<int>(m_Recv.maxPacket, 8);
    // Rounds size plus the header up to whole packets, capped at 0x7FFFFFF0. For example, with a
    // packet size of 64, a total of 70 becomes 128 and a total of 64 stays 64.
    const int want = std::min<long>((static_cast<long>(size) + kHeader + mps - 1) / mps * mps, 0x7FFFFFF0);
    std::vector<uint8_t> t;
    try {
        t.resize(static_cast<size_t>(want));
    } catch (...) {
        return ErrSystem;
    }
    int got = 0;
    const int st = XferRead(t.data(), want, &got, dl.WaitMs());
    if (st == kUsbTimeout) {
        m_detail = 11;
        AbortAndDrain(tag, dl);
        return ErrTimeout;
    }
    if (st != kUsbOk) return ErrSystem;
    if (got == want && got % mps == 0) {  // the device's end packet, in what is left of the time-out
        uint8_t endPacket[64];
        int extra = 0;
        // Its result is ignored and the bytes are discarded.
        XferRead(endPacket, std::min<int>(mps, sizeof endPacket), &extra, dl.WaitMs());
    }
    UsbTmcHeader h;
    // The reply must carry the request's message id and the tag just expected.
    if (got < kHeader || !DecodeUsbTmcHeader(t.data(), got, &h) || h.msgId != kRequestDevDepMsgIn ||
        h.bTag != tag) {
        // Whatever the device still holds for this request is dropped with it.
        m_detail = 8;
        AbortAndDrain(tag, dl);
        return ErrReceive;
    }
    const int arrived = got - kHeader;
    // For example, with size 10, an announced size of 50 and 60 bytes arrived, the caller gets 10
    // bytes, m_end 0 and ErrBufferTooSmall.
    if (h.transferSize > static_cast<uint32_t>(size) && arrived >= size) {
        // More than was asked for: take the rest off the pipe, then say so.
        DrainOversize(dl.Later(kCleanupMs));
        std::memcpy(buf, t.data() + kHeader, static_cast<size_t>(size));
        *count = size;
        m_end = 0;
        return ErrBufferTooSmall;
    }
    // Never more than arrived, than was announced or than fits.
    const int n = std::min({static_cast<int>(std::min<uint32_t>(h.transferSize, 0x7FFFFFFF)), arrived, size});
    if (n > 0) std::memcpy(buf, t.data() + kHeader, static_cast<size_t>(n));
    if (n < size) std::memset(buf + n, 0, static_cast<size_t>(size - n));
    *count = n;
    m_end = h.attributes & 1;
    return 0;
}

// Request/reply pairs until the end of the message or a full buffer, all
// within one deadline.
int cUSBTMCCommCore::ReceiveInto(char* buf, int size, int* len, int limit, const Deadline& dl) {
    *len = 0;
    for (bool first = true;; first = false) {
        // The first request runs even when the deadline has already passed.
        if (!first && dl.Passed()) {
            m_detail = 11;
            return ErrTimeout;
        }
        const int remaining = size - *len;
        // Each request asks for at most limit bytes; for example, size 100000 with limit 65524
        // asks for 65524 and then 34476.
        const int ask = std::min(remaining, limit);
        int n = 0;
        const int r = ReadMessage(buf + *len, ask, &n, true, dl);
        *len += n;
        if (r != 0) return r;
        if (m_end || n >= remaining) return 0;
        if (n == 0) {  // a reply without data and without its end: no progress
            m_detail = 8;
            return ErrReceive;
        }
    }
}

int cUSBTMCCommCore::Receive(char* buf, int size, int* len) {
    if (len != nullptr) *len = 0;
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || size <= 0 || len == nullptr) return Fail(ErrParameter);
    // m_end is cleared so that CheckEnd reports only on this receive.
    m_end = 0;
    const int r = ReceiveInto(buf, size, len, MaxReply(), ReceiveDeadline());
    return r != 0 ? Fail(r) : Ok();
}

int cUSBTMCCommCore::ReceiveOnly(char* buf, int size, int* len) { return Receive(buf, size, len); }

int cUSBTMCCommCore::ReceiveSetup() {
    if (OpenTest() != 0) return 1;
    // Drops any buffered reply left from a buffered product.
    ResetBuffered();
    return Ok();
}

// Appends one receive of up to n bytes to the read-ahead buffer; 0 or a
// CommError.
int cUSBTMCCommCore::ReadAhead(int n, const Deadline& dl) {
    const size_t at = readAhead_.size();
    // The buffer grows by n and is cut back to what arrived, also on error, so bytes already
    // received are kept.
    readAhead_.resize(at + static_cast<size_t>(n));
    int got = 0;
    const int r = ReceiveInto(readAhead_.data() + at, n, &got, MaxReply(), dl);
    readAhead_.resize(at + static_cast<size_t>(got));
    return r;
}

// The '#', the digit count and the digits from the read-ahead buffer, with
// further replies when the digits come later; the block length or a
// CommError (ErrSystem: "#0", no definite length).
int cUSBTMCCommCore::ParseBlockHeader(int* length, const Deadline& dl) {
    auto avail = [&] { return static_cast<int>(readAhead_.size() - readAheadPos_); };
    auto need = [&](int bytes) {
        // Further 64-byte requests are made only while the message has not ended, and an empty
        // reply stops them.
        while (avail() < bytes && !m_end) {
            char more[64];
            int n = 0;
            const int r = ReadMessage(more, sizeof more, &n, true, dl);
            if (r != 0) return r;
            if (n == 0) break;
            readAhead_.insert(readAhead_.end(), more, more + n);
        }
        // Too few bytes after the message ended counts as not a block.
        return avail() < bytes ? ErrNotBlock : 0;
    };
    if (const int r = need(2)) return r;
    const char* p = readAhead_.data() + readAheadPos_;
    const int digits = BlockDigitCount(p[0], p[1]);
    if (digits < 0) return ErrNotBlock;
    if (digits == 0) return ErrSystem;
    if (const int r = need(2 + digits)) return r;
    // p is taken again because need may have reallocated readAhead_.
    p = readAhead_.data() + readAheadPos_;
    *length = BlockLength(p + 2, digits);
    if (*length < 0) return ErrNotBlock;
    // Only a parsed header is consumed; on failure readAheadPos_ stays at the '#'.
    readAheadPos_ += static_cast<size_t>(2 + digits);
    return 0;
}

// A fresh call clears the read-ahead and fetches FirstBlockRead bytes. Otherwise the header is
// parsed from bytes left over from an earlier receive.
int cUSBTMCCommCore::ReceiveBlockHeader(int* len) {
    if (OpenTest() != 0) return 1;
    if (len == nullptr) return Fail(ErrParameter);
    *len = 0;
    const Deadline dl = ReceiveDeadline();
    const bool fresh = readAheadPos_ >= readAhead_.size();
    if (fresh) {
        readAhead_.clear();
        readAheadPos_ = 0;
        m_end = 0;
        if (const int r = ReadAhead(FirstBlockRead(), dl)) {
            readAhead_.clear();
            return Fail(r);
        }
    }
    int length = 0;
    if (const int r = ParseBlockHeader(&length, dl)) {
        // *len of -1 marks the form without a definite length.
        if (r == ErrSystem) *len = -1;
        return Fail(r);
    }
    // A block longer than the first receive: one more, up to the read-ahead
    // limit behind the header.
    const int behind = static_cast<int>(readAhead_.size() - readAheadPos_);
    // With a BlockReadAhead of 0, as in cUSBTMCComm3, no second receive is made.
    if (fresh && behind < length && !m_end && BlockReadAhead() > behind) {
        if (const int r = ReadAhead(BlockReadAhead() - behind, dl)) return Fail(r);
    }
    m_blockLength = length;
    m_blockRead = 0;
    *len = length;
    return Ok();
}

// Serves read-ahead bytes first, then receives the rest straight into buf. *end is 1 only once the
// message has ended and no read-ahead bytes are left.
int cUSBTMCCommCore::ReceiveBlockData(char* buf, int size, int* len, int* end) {
    if (len != nullptr) *len = 0;
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || size <= 0 || len == nullptr || end == nullptr) return Fail(ErrParameter);
    *end = 0;
    // The min keeps avail at zero when readAheadPos_ is past the buffer.
    const int avail = static_cast<int>(readAhead_.size() - std::min(readAheadPos_, readAhead_.size()));
    const int take = std::min(avail, size);
    if (take > 0) std::memcpy(buf, readAhead_.data() + readAheadPos_, static_cast<size_t>(take));
    readAheadPos_ += static_cast<size_t>(take);
    *len = take;
    if (take == size) {
        *end = m_end && readAheadPos_ >= readAhead_.size() ? 1 : 0;
        return Ok();
    }
    if (m_end) {  // the message ended inside the read-ahead bytes
        *end = 1;
        return Ok();
    }
    int n = 0;
    const int r = ReceiveInto(buf + take, size - take, &n, MaxReply(), ReceiveDeadline());
    *len += n;
    if (r != 0) return Fail(r);
    *end = m_end;
    return Ok();
}

// Returns 0 when the last receive ended the message and 1 otherwise; a failed OpenTest also
// returns 1.
int cUSBTMCCommCore::CheckEnd() {
    if (OpenTest() != 0) return 1;
    SetLastError(0);
    return m_end ? 0 : 1;
}

// Skipped for buffered products. Holding xferLock_ keeps a receive from running during the clear,
// after which the bulk-out pipe is reset and the read-ahead bytes are dropped.
int cUSBTMCCommCore::DeviceClear() {
    if (OpenTest() != 0) return 1;
    if (m_buffered) return 0;
    std::lock_guard<std::mutex> g(xferLock_);
    const Deadline d = ReceiveDeadline();
    const int r = UsbTmcInitiateClear(Requests(d), m_interface, d, ClearPause());
    if (r == 2) return Fail(ErrTimeout);
    if (r != 0 || !XferResetOut()) return Fail(ErrSystem);
    readAhead_.clear();
    readAheadPos_ = 0;
    return Ok();
}

int cUSBTMCCommCore::DeviceTrigger() {
    if (OpenTest() != 0) return 1;
    if (m_buffered) return 0;
    std::lock_guard<std::mutex> g(sendLock_);
    // A header-only message sent under sendLock_; any failure is reported as ErrSystem.
    const int r = WriteTagged(kTrigger, 0, 0, nullptr, 0, false);
    return r != 0 ? Fail(ErrSystem) : Ok();
}

int cUSBTMCCommCore::SetRen(int on) {
    if (OpenTest() != 0) return 1;
    uint8_t reply[8];
    if (ClassStatus(kRenControl, on ? 1 : 0, 1, reply) < 0) return Fail(ErrSystem);
    // Turning remote enable off also sends go-to-local.
    if (!on && ClassStatus(kGoToLocal, 0, 1, reply) < 0) return Fail(ErrSystem);
    return Ok();
}

int cUSBTMCCommCore::GotoLocal() {
    if (OpenTest() != 0) return 1;
    uint8_t reply[8];
    return ClassStatus(kGoToLocal, 0, 1, reply) < 0 ? Fail(ErrSystem) : Ok();
}

int cUSBTMCCommCore::LocalLockout() {
    if (OpenTest() != 0) return 1;
    uint8_t reply[8];
    return ClassStatus(kLocalLockout, 0, 1, reply) < 0 ? Fail(ErrSystem) : Ok();
}

int cUSBTMCCommCore::GetStatusByte(unsigned char* stb) {
    if (OpenTest() != 0) return 1;
    if (stb == nullptr) return Fail(ErrParameter);
    uint8_t reply[8] = {};
    // The reply must have 3 bytes, with the status byte in the third; a shorter reply sets *stb to
    // 0.
    if (ClassStatus(kReadStatusByte, 2, 3, reply) < 3) {
        *stb = 0;
        return Fail(ErrSystem);
    }
    *stb = reply[2];
    return Ok();
}

int cUSBTMCCommCore::SetTimeout(int ms) {
    if (OpenTest() != 0) return 1;
    // One time-out is used for both directions, and ms is stored as given.
    m_recvTimeout = m_sendTimeout = ms;
    return Ok();
}

// Full teardown happens only after a successful session, while read-ahead and the last error are
// reset in every case. Stopping the thread before closing keeps the interrupt read off a closed
// device. Always returns 0.
int cUSBTMCCommCore::Finish() {
    if (m_initialized) {
        StopSession();
        XferClose();
        m_Recv.Clear();
        m_Send.Clear();
        m_Status.Clear();
        m_initialized = 0;
        m_open = 0;
    }
    readAhead_.clear();
    readAheadPos_ = 0;
    SetLastError(0);
    return 0;
}

// Returns a pending status at once; otherwise it waits up to ms, with a negative value counting as
// 0. An abort wakes it with Ok and *stb set to 0 when nothing is pending.
int cUSBTMCCommCore::WaitSRQ(unsigned char* stb, int ms) {
    if (OpenTest() != 0) return 1;
    if (stb == nullptr) return Fail(ErrParameter);
    std::unique_lock<std::mutex> g(srqLock_);
    if (!hasSrq_) return Fail(ErrNotOpen);
    // Pending status and the wait are tested under one lock: a notification
    // that arrives in between is never missed.
    if (pending_ == 0) {
        // Clearing the flag here means an abort made before this wait does not cancel it.
        srqAborted_ = false;
        const bool woken = srqCv_.wait_for(g, std::chrono::milliseconds(std::max(ms, 0)),
                                           [&] { return pending_ != 0 || srqAborted_; });
        if (!woken) return Fail(ErrTimeout);
    }
    *stb = pending_;
    pending_ = 0;
    srqAborted_ = false;
    return Ok();
}

int cUSBTMCCommCore::AbortWaitSRQ() {
    if (OpenTest() != 0) return 1;
    {
        std::lock_guard<std::mutex> g(srqLock_);
        if (!hasSrq_) return Fail(ErrNotOpen);
        // The flag is set under the lock, so a waiter between its check and its wait still sees
        // it.
        srqAborted_ = true;
    }
    srqCv_.notify_all();
    return Ok();
}

int cUSBTMCCommCore::SetCallback(int id, LnkSrqCallback callback, int p1, int p2) {
    if (OpenTest() != 0) return 1;
    std::lock_guard<std::mutex> g(srqLock_);
    // Only one callback is allowed at a time, and only with a running interrupt thread; status
    // bytes then go to the callback instead of pending_.
    if (callback_ != nullptr || !hasSrq_ || callback == nullptr) return Fail(ErrSystem);
    callback_ = callback;
    cbId_ = id;
    cbP1_ = p1;
    cbP2_ = p2;
    return Ok();
}

int cUSBTMCCommCore::ResetCallback() {
    if (OpenTest() != 0) return 1;
    std::lock_guard<std::mutex> g(srqLock_);
    if (callback_ == nullptr) return Fail(ErrSystem);
    // After this, status bits collect in pending_ again for WaitSRQ.
    callback_ = nullptr;
    cbId_ = -1;
    return Ok();
}

int cUSBTMCCommCore::InitiateAbortBulkIn(int tag) {
    if (OpenTest() != 0) return 1;
    const Deadline d = ReceiveDeadline();
    // The tag is cut to 8 bits; for example, 257 becomes 1.
    return UsbTmcAbortBulkIn(Requests(d), AbortIndex(true), static_cast<uint8_t>(tag), d) != 0
               ? Fail(ErrSystem)
               : Ok();
}

int cUSBTMCCommCore::CheckAbortBulkInStatus() {
    if (OpenTest() != 0) return 1;
    const Deadline d = ReceiveDeadline();
    return UsbTmcCheckAbortStatus(Requests(d), kCheckAbortBulkInStatus, AbortIndex(true), d) != 0
               ? Fail(ErrSystem)
               : Ok();
}

// Lets a caller make its own request with the current tag and then advance it. ReadDevDepMsgIn
// then expects the tag before nextTag_, which is the one just used.
uint8_t cUSBTMCCommCore::CurrentTag() { return nextTag_; }
void cUSBTMCCommCore::AdvanceTag() { nextTag_ = NextUsbTmcTag(nextTag_); }

int cUSBTMCCommCore::ReadDevDepMsgIn(char* buf, int size, int* len, int* end) {
    int n = 0;
    // Reads a reply without sending a request and without an OpenTest. *len and *end are always
    // set, and the raw CommError is returned without going through Fail.
    const int r = ReadMessage(buf, size, &n, false, ReceiveDeadline());
    *len = n;
    *end = m_end;
    return r;
}
