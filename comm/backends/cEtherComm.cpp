/*
 * Speaks the instrument's Ethernet protocol over one TCP socket. Initialize parses the address
 * text, resolves the host, then connects and logs in under a single deadline, keeping only the
 * user name afterwards. A send splits the message into framed blocks and, when END is set, reads
 * the first reply block at once; a receive hands that block out and reads further blocks through
 * the read-ahead buffer and m_decoder until one marked END is used up. m_replyState and the
 * decoder's mid-block state tell the next send whether an old reply must first be read off the
 * socket and dropped.
 */
#include "backends/cEtherComm.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backends/BackendFactory.h"
#include "comm/crypto/CramMd5.h"
#include "comm/crypto/Md5.h"

using sockutil::Deadline;
using sockutil::Io;
using sockutil::IoResult;

namespace {

// Longest address text accepted; Address::host holds that many bytes plus the NUL.
constexpr int kMaxAddress = 1000;
constexpr int kSocketBuffer = 51200;
// Size of m_in, the read-ahead buffer the decoder is fed from; allocated on connect and freed on
// close.
constexpr size_t kReadAhead = 65536;
constexpr int kAnswerSize = 50;
constexpr int kChallengeSize = 100;
constexpr char kCramOffer[] = "AUTHENTICATE CRAM-MD5.";
constexpr char kCramAccept[] = "AUTHENTICATE CRAM-MD5 OK.";
constexpr char kReady[] = "Ctl server is ready.";
constexpr char kAnonymous[] = "anonymous";

// Detail errors of a failed open.
constexpr int kDetailAddress = 1;
constexpr int kDetailConnect = 4;
constexpr int kDetailHost = 5;

// Copies [from, to) into a field of kFieldSize bytes; false when it does not fit.
bool CopyField(const char* from, const char* to, char* out) {
    size_t n = static_cast<size_t>(to - from);
    if (n >= static_cast<size_t>(cEtherComm::kFieldSize)) return false;
    std::memcpy(out, from, n);
    out[n] = '\0';
    return true;
}

// The leading decimal number of a port field, modulo 65536.
uint16_t LeadingPort(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t v = 0;
    // Only digits count, and the value is reduced at each step so it cannot overflow: "70000"
    // gives 4464, and "65536" gives 0, which the caller rejects. Trailing non-digits are ignored.
    for (; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + static_cast<uint32_t>(*p - '0')) % 65536;
    return static_cast<uint16_t>(v);
}

}  // namespace

cCOMMBASE* CreateEtherComm() { return new cEtherComm(); }

cEtherComm::cEtherComm() = default;

cEtherComm::~cEtherComm() {
    CloseConnection();
    WipeSecrets();
}

// Accepts "host,user,password" (port 10001) or "host,port,user,password"; fewer than two commas or
// more than three is malformed. The host is copied without its own length check, since the whole
// text is at most 1000 bytes and host holds 1001.
int cEtherComm::ParseAddress(const char* text, Address* out) {
    if (text == nullptr || std::strlen(text) > static_cast<size_t>(kMaxAddress)) return kDetailAddress;
    const char* commas[4];
    int count = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != ',') continue;
        if (count == 3) return kDetailAddress;
        commas[count++] = p;
    }
    if (count != 2 && count != 3) return kDetailAddress;
    std::memcpy(out->host, text, static_cast<size_t>(commas[0] - text));
    out->host[commas[0] - text] = '\0';
    out->port = 10001;
    int userField = 0;
    if (count == 3) {
        out->port = LeadingPort(commas[0] + 1);
        // A port of 0, from "0", an empty or non-numeric field, or a value that wraps to 0, makes
        // the address malformed.
        if (out->port == 0) return kDetailAddress;
        userField = 1;
    }
    const char* userStart = commas[userField] + 1;
    const char* passStart = commas[userField + 1] + 1;
    // The password runs from its comma to the end of the text. A user name or password of 128
    // bytes or more fails with detail 4, and the partly filled password is wiped first.
    if (!CopyField(userStart, commas[userField + 1], out->user) ||
        !CopyField(passStart, passStart + std::strlen(passStart), out->password)) {
        busgate::SecureWipe(out->password, sizeof out->password);
        return kDetailConnect;
    }
    return 0;
}

int cEtherComm::Initialize(const char* address) {
    if (m_open == 1 || m_socket >= 0) return Fail(ErrAlreadyOpen);
    Address a;
    int detail = ParseAddress(address, &a);
    if (detail != 0) {
        busgate::SecureWipe(&a, sizeof a);
        m_detail = detail;
        return Fail(ErrInterface);
    }
    // The password is copied into the member and wiped from the local Address at once; a.host is
    // still needed for the resolve below.
    m_port = a.port;
    std::memcpy(m_user, a.user, sizeof m_user);
    std::memcpy(m_password, a.password, sizeof m_password);
    busgate::SecureWipe(a.password, sizeof a.password);

    int wsa = 0;
    m_socket = sockutil::OpenSocket(SOCK_STREAM, &wsa);
    if (m_socket < 0) {
        m_wsaLast = wsa;
        WipeSecrets();
        m_detail = kDetailConnect;
        return Fail(ErrInterface);
    }
    in_addr host{};
    if (!sockutil::ResolveIPv4(a.host, &host)) {
        sockutil::CloseSocket(m_socket);
        WipeSecrets();
        m_detail = kDetailHost;
        return Fail(ErrInterface);
    }
    m_open = 1;  // the login runs over the ordinary send and receive
    int r = ConnectAndLogin(host);
    WipeSecrets();  // nothing needs the password after the login
    if (r != 0) {
        // On a login failure Finish has already closed the socket and cleared m_open; these lines
        // cover the connect failure, which returns without doing either.
        CloseConnection();
        m_open = 0;
        m_detail = kDetailConnect;
        return Fail(ErrInterface);
    }
    return Ok();
}

// Sets socket buffer sizes and no-delay, connects with the receive time-out, allocates the
// read-ahead buffer, then runs Login. Returns 0 or 1, recording the failed step and socket error
// through NoteOpen.
int cEtherComm::ConnectAndLogin(const in_addr& host) {
    // The connect and the whole login share the open's time-out: a peer that
    // answers each step just in time cannot stretch the open.
    const Deadline openDl(m_recvTimeout);
    sockutil::SetBufferSizes(m_socket, kSocketBuffer);
    sockutil::SetNoDelay(m_socket);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = host;
    sa.sin_port = htons(m_port);
    IoResult c = sockutil::ConnectWithTimeout(m_socket, sa, m_recvTimeout);
    if (!c.ok()) {
        NoteFailure(c);
        NoteOpen(LNK_OPEN_STEP_CONNECT, c.wsa);
        return 1;
    }
    m_wsaLast = 0;
    m_in.assign(kReadAhead, 0);
    m_inPos = m_inEnd = 0;
    // Login overwrites both time-outs with what is left of the open's deadline; the configured
    // values are restored whether it succeeds or not.
    const int32_t recvMs = m_recvTimeout, sendMs = m_sendTimeout;
    const bool ok = Login(openDl);
    m_recvTimeout = recvMs;
    m_sendTimeout = sendMs;
    if (!ok) {
        // No socket error here means the meter answered and refused us.
        NoteOpen(LNK_OPEN_STEP_LOGIN, m_wsaLast);
        Finish();
        return 1;
    }
    return 0;
}

// Reads the greeting, sends the user name and reads an answer. If the user is not anonymous and
// that answer is exactly the CRAM-MD5 offer, it accepts, reads the challenge and sends the
// computed response; otherwise it sends the password in plain text. Success needs the final answer
// to be exactly the ready text.
bool cEtherComm::Login(const Deadline& dl) {
    // Each step waits only for what is left of the open's time.
    const auto recv = [&](char* buf, int size, int* n) {
        m_recvTimeout = m_sendTimeout = dl.RemainingMs();
        return Receive(buf, size, n) == 0;
    };
    const auto send = [&](const char* data) {
        m_recvTimeout = m_sendTimeout = dl.RemainingMs();
        return SendByLength(data, static_cast<int>(std::strlen(data))) == 0;
    };
    // One byte larger than the largest receive and zeroed, so the last byte stays NUL even after a
    // 100-byte challenge.
    char answer[kChallengeSize + 1] = {};
    int n = 0;
    bool ok = recv(answer, kAnswerSize, &n);  // greeting, not examined
    ok = ok && send(m_user) && recv(answer, kAnswerSize, &n);
    if (ok && std::strcmp(m_user, kAnonymous) != 0 && AnswerIs(answer, n, kAnswerSize, kCramOffer)) {
        ok = send(kCramAccept) && recv(answer, kChallengeSize, &n);
        char response[busgate::kCramResponseBuffer];
        // A user name longer than kMaxCramUser fails the login before the response is built; the
        // response buffer is wiped whether or not it was sent.
        ok = ok && std::strlen(m_user) <= static_cast<size_t>(kMaxCramUser) &&
             busgate::MakeCramMd5Response(response, sizeof response, m_user, m_password, answer,
                                          static_cast<size_t>(n)) == 0;
        ok = ok && send(response);
        busgate::SecureWipe(response, sizeof response);
    } else {
        ok = ok && send(m_password);
    }
    return ok && recv(answer, kAnswerSize, &n) && AnswerIs(answer, n, kAnswerSize, kReady);
}

// Whole-text comparison; an answer that filled its buffer may have been cut.
bool cEtherComm::AnswerIs(const char* buf, int len, int size, const char* want) const {
    const size_t w = std::strlen(want);
    // Example: the ready text is 20 bytes, so an answer matches only when exactly those 20 bytes
    // arrived; a 50-byte answer fails even if it starts with them.
    return len < size && static_cast<size_t>(len) == w && std::memcmp(buf, want, w) == 0;
}

int cEtherComm::SendByLength(const char* data, int len) { return SendMessage(data, len, true); }

int cEtherComm::SendOnly(const char* data, int len, int end) { return SendMessage(data, len, end != 0); }

// SendByLength always ends the message; SendOnly ends it only when end is non-zero, and only an
// ended message reads its reply's first block before returning.
int cEtherComm::SendMessage(const char* data, int len, bool end) {
    if (OpenTest() != 0) return 1;
    if (len < 0 || (data == nullptr && len > 0)) return Fail(ErrParameter);
    // A reply not read to its END is read off and dropped first, so the blocks that follow belong
    // to this message's answer.
    DiscardUnfinishedReply();

    // A message longer than one send block goes out as several blocks;
    // only the last one may carry END.
    Deadline sendDl(m_sendTimeout);
    int offset = 0;
    // A do loop, so a len of 0 still sends one empty block, which carries END when end is set. All
    // blocks share one send deadline.
    do {
        const int chunk = std::min(len - offset, busgate::kEtherMaxSendPayload);
        const bool last = offset + chunk == len;
        uint8_t header[busgate::kEtherHeaderSize];
        busgate::EncodeEtherHeader(header, static_cast<uint32_t>(chunk), end && last);
        iovec iov[2] = {{header, sizeof header}, {const_cast<char*>(data) + offset, static_cast<size_t>(chunk)}};
        IoResult r = sockutil::SendAllV(m_socket, iov, 2, sendDl);
        if (!r.ok()) {
            NoteFailure(r);
            return Fail(ErrSend);
        }
        offset += chunk;
    } while (offset < len);

    if (end) {
        // The instrument answers every message; its first block is read now
        // and kept for the next receive.
        IoResult r = ReadBlock(Deadline(m_recvTimeout), false);
        if (!r.ok()) {
            NoteFailure(r);
            return Fail(ErrSend);
        }
    }
    return Ok();
}

// Runs when the last reply had more blocks coming or a block was cut off midway. It reads and
// drops whole blocks until one carries END or a read fails or times out, without reporting errors;
// afterwards the reply counts as complete and empty.
int cEtherComm::DiscardUnfinishedReply() {
    if (m_replyState == 2 || m_decoder.MidBlock()) {
        // Block by block, so that the next header is read where it starts.
        Deadline dl(m_recvTimeout);
        for (;;) {
            IoResult r = ReadBlock(dl, true);
            if (!r.ok() || m_decoder.End()) break;
        }
    }
    DropReply();
    m_replyState = 1;
    return Ok();
}

// Returns once one block has finished. Socket bytes land in m_in and are fed to the decoder until
// it reports a block; bytes left over stay in m_in for the next call. With discard false the
// payload becomes m_reply and its END flag sets m_replyState.
IoResult cEtherComm::ReadBlock(const Deadline& dl, bool discard) {
    // The rest of a block that an earlier read gave up on is never handed out.
    bool skipping = !discard && m_decoder.MidBlock();
    m_decoder.SetDiscard(discard || skipping);
    bool readAny = false;
    for (;;) {
        if (m_inPos < m_inEnd) {
            size_t used = 0;
            auto ev = m_decoder.Feed(m_in.data() + m_inPos, m_inEnd - m_inPos, &used);
            m_inPos += used;
            // A block the decoder refuses as oversized ends the read with an EMSGSIZE error and
            // marks the reply unfinished, so the next send drains the rest.
            if (ev == busgate::EtherFrameDecoder::Event::Oversized) {
                DropReply();
                m_replyState = 2;
                return {Io::Error, sockutil::kWsaEmsgsize};
            }
            if (ev != busgate::EtherFrameDecoder::Event::Block) continue;
            // The first block finished while skipping is the tail of the abandoned one; it is
            // dropped and reading goes on for a fresh block.
            if (skipping) {
                skipping = false;
                m_decoder.SetDiscard(false);
                continue;
            }
            if (!discard) {
                m_reply.swap(m_decoder.Payload());
                m_decoder.ReleasePayload();
                m_readPos = 0;
                m_bytesLeft = static_cast<int32_t>(m_reply.size());
                m_replyState = m_decoder.End() ? 1 : 2;
                m_blockUnread = true;
            }
            return {};
        }
        m_inPos = m_inEnd = 0;
        size_t got = 0;
        // A socket that stays readable does not extend the time-out.
        IoResult r = readAny && dl.Expired()
                         ? IoResult{Io::Timeout, sockutil::kWsaEtimedout}
                         : sockutil::RecvSome(m_socket, m_in.data(), m_in.size(), &got, dl, -1, true);
        readAny = true;
        if (!r.ok()) {
            // During a normal read a failure drops the partial reply and marks it unfinished, so
            // the next send drains what is left.
            if (!discard) {
                DropReply();
                m_replyState = 2;
            }
            return r;
        }
        m_inEnd = got;
    }
}

int cEtherComm::Receive(char* buf, int size, int* len) { return ReceivePieces(buf, size, len); }

int cEtherComm::ReceiveOnly(char* buf, int size, int* len) { return ReceivePieces(buf, size, len); }

// Copies reply bytes into buf across as many blocks as needed, stopping when buf is full or the
// block marked END is used up. Example: size 10 with a 6-byte block, then a 6-byte block with END:
// it copies 6, reads the next block, copies 4 and returns len 10, leaving 2 bytes, so CheckEnd
// reports 1 until they are read.
int cEtherComm::ReceivePieces(char* buf, int size, int* len) {
    if (OpenTest() != 0) return 1;
    if (len == nullptr || size < 0 || (buf == nullptr && size > 0)) return Fail(ErrParameter);
    *len = 0;
    // One deadline for the whole message, so a peer that keeps sending empty
    // blocks cannot hold the caller.
    Deadline dl(m_recvTimeout);
    for (;;) {
        // m_blockUnread lets a block that the send already read be handed out once, even when it
        // is empty, instead of reading past it.
        if (m_bytesLeft == 0 && !m_blockUnread) {
            IoResult r = ReadBlock(dl, false);
            if (!r.ok()) {
                NoteFailure(r);
                return Fail(ErrReceive);
            }
        }
        m_blockUnread = false;
        const int n = std::min(m_bytesLeft, size - *len);
        if (n > 0) {
            std::memcpy(buf + *len, m_reply.data() + m_readPos, static_cast<size_t>(n));
            m_readPos += static_cast<size_t>(n);
            m_bytesLeft -= n;
            *len += n;
        }
        if (m_bytesLeft == 0) DropReply();
        // Stopping on a full buffer leaves the rest of the block and any later blocks for the next
        // call.
        if (*len == size || (m_bytesLeft == 0 && m_replyState == 1)) break;
        if (dl.Expired()) {
            // Blocks without END (empty ones too) for longer than the time-out.
            NoteFailure({Io::Timeout, sockutil::kWsaEtimedout});
            return Fail(ErrReceive);
        }
    }
    return Ok();
}

int cEtherComm::CheckEnd() {
    if (OpenTest() != 0) return 1;
    // 0 only when the reply's last block has been read to its end.
    return m_bytesLeft == 0 && m_replyState == 1 ? 0 : 1;
}

int cEtherComm::GetDetailLastError() { return m_detail; }

// Returns status unchanged. For a non-zero status it copies the last socket error into m_detail
// and, given a buffer, writes a message: the listed WinSock numbers get their own text with the
// number, any other just the caller's msg.
int cEtherComm::CheckError(int status, const char* msg, char* text, int size) {
    if (OpenTest() != 0) return 1;
    if (status == 0) return 0;
    m_detail = m_wsaLast;
    if (msg == nullptr) msg = "";
    const char* format = nullptr;
    switch (m_wsaLast) {
    case 10013: format = ">>%d:Permission denied. %s"; break;
    case 10014: format = ">>%d:Bad address. %s"; break;
    case 10037: format = ">>%d:Operation already in progress. %s"; break;
    case 10039: format = ">>%d:Destination address required. %s"; break;
    case 10047: format = ">>%d:Address family not supported by protocol family. %s"; break;
    case 10048: format = ">>%d:Address already in use. %s"; break;
    case 10049: format = ">>%d:Cannot assign requested address. %s"; break;
    case 10053: format = ">>%d:Software caused connection abort. %s"; break;
    case 10054: format = ">>%d:Connection reset by peer. %s"; break;
    case 10061: format = ">>%d:Connection refused. %s"; break;
    case 10064: format = ">>%d:Host is down. %s"; break;
    default: break;
    }
    if (text != nullptr && size > 0) {
        // snprintf keeps the caller's size, whatever the length of msg.
        if (format != nullptr) {
            std::snprintf(text, static_cast<size_t>(size), format, m_wsaLast, msg);
        } else {
            std::snprintf(text, static_cast<size_t>(size), "Error : %s", msg);
        }
    }
    return status;
}

int cEtherComm::SetTimeout(int ms) { return SetSocketTimeouts(ms, ms); }

int cEtherComm::SetSocketTimeouts(int receiveMs, int sendMs) {
    // Negative time-outs become 0; the receive value is also kept in m_timeout.
    m_recvTimeout = std::max(receiveMs, 0);
    m_sendTimeout = std::max(sendMs, 0);
    m_timeout = m_recvTimeout;
    return 0;
}

int cEtherComm::Finish() {
    if (OpenTest() != 0) return 1;
    CloseConnection();
    m_open = 0;
    return 0;
}

void cEtherComm::DropReply() {
    // Swapping with an empty vector frees the memory, not just the contents.
    std::vector<char>().swap(m_reply);
    m_readPos = 0;
    m_bytesLeft = 0;
    m_blockUnread = false;
}

void cEtherComm::CloseConnection() {
    // The reply is marked unfinished and the decoder and read-ahead buffer are reset, so no bytes
    // from this connection reach a later one.
    if (m_socket >= 0) shutdown(m_socket, SHUT_RDWR);
    sockutil::CloseSocket(m_socket);
    DropReply();
    m_replyState = 2;
    m_inPos = m_inEnd = 0;
    std::vector<uint8_t>().swap(m_in);
    m_decoder = busgate::EtherFrameDecoder();
}

// Only the password is wiped; the user name stays for the life of the object.
void cEtherComm::WipeSecrets() { busgate::SecureWipe(m_password, sizeof m_password); }

// One socket error serves both CheckError's message and GetDetailLastError.
void cEtherComm::NoteFailure(const IoResult& r) {
    m_wsaLast = r.wsa;
    m_detail = r.wsa;
}
