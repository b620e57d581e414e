/*
 * Connects as a TCP client to a "host,port" address, sends each message with a terminator chosen
 * by m_term appended, and receives through a read-ahead buffer until a terminator, a full buffer
 * or the time-out. Initialize must succeed before the other calls, which check the connection
 * through OpenTest. Receive, ReadBlockBytes and DeviceClear share the read-ahead buffer m_in and
 * its m_inPos/m_inEnd window, so bytes that one call leaves behind are seen by the next. Receive
 * sets m_endSeen, and CheckEnd reports it. Finish and the destructor close through GracefulClose,
 * which half-closes the connection and drains it first.
 */
#include "backends/cSocketTcpComm.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "backends/BackendFactory.h"
#include "net/SocketUtil.h"

using sockutil::Deadline;
using sockutil::Io;
using sockutil::IoResult;

namespace {

// Send and receive buffer size handed to SetBufferSizes after connecting.
constexpr int kSocketBuffer = 51200;
// Size of m_in; each refill in Receive asks the socket for at most this many bytes.
constexpr size_t kReadAhead = 16384;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Port number or service name (looked up for "tcp"); -1 when unknown.
int PortFromText(const char* text) {
    // Digits are read up to the first non-digit, so "5025" and "5025x" both give 5025; "70000"
    // gives -1 as soon as the value passes 65535.
    if (IsDigit(*text)) {
        long v = 0;
        for (const char* p = text; IsDigit(*p); ++p) {
            v = v * 10 + (*p - '0');
            if (v > 65535) return -1;
        }
        return static_cast<int>(v);
    }
    // An empty port text gives -1 without a lookup.
    if (*text == '\0') return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    // With no node name, getaddrinfo resolves only the service; the port comes from the first
    // result.
    if (getaddrinfo(nullptr, text, &hints, &res) != 0 || res == nullptr) return -1;
    int port = ntohs(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_port);
    freeaddrinfo(res);
    return port;
}

}  // namespace

cCOMMBASE* CreateSocketTcpComm() { return new cSocketTcpComm(); }

cSocketTcpComm::cSocketTcpComm() { m_timeout = 30000; }

cSocketTcpComm::~cSocketTcpComm() {
    if (m_socket >= 0) GracefulClose();
}

// The address is copied into m_host and cut to 255 characters. A comma ends the host, and spaces
// after it are skipped to reach the port text; without a comma, host and port are both read from
// the same text.
int cSocketTcpComm::Initialize(const char* address) {
    if (m_socket >= 0) return Fail(ErrAlreadyOpen);
    if (address == nullptr) return Fail(ErrParameter);
    const size_t n = strnlen(address, sizeof m_host - 1);
    std::memcpy(m_host, address, n);
    m_host[n] = '\0';
    m_portText = m_host;
    if (char* comma = std::strchr(m_host, ',')) {
        *comma = '\0';
        m_portText = comma + 1;
        while (*m_portText == ' ') ++m_portText;
    }

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // A host that starts with a digit must be a dotted IPv4 address; any other host is resolved by
    // name.
    if (IsDigit(m_host[0]) ? inet_pton(AF_INET, m_host, &sa.sin_addr) != 1
                           : !sockutil::ResolveIPv4(m_host, &sa.sin_addr)) {
        return Fail(ErrParameter);
    }
    const int port = PortFromText(m_portText);
    if (port < 0) return Fail(ErrParameter);
    sa.sin_port = htons(static_cast<uint16_t>(port));

    m_socket = sockutil::OpenSocket(SOCK_STREAM, nullptr);
    if (m_socket < 0) return Fail(ErrConnect);
    IoResult c = sockutil::ConnectWithTimeout(m_socket, sa, m_timeout);
    if (!c.ok()) {
        sockutil::CloseSocket(m_socket);
        return Fail(ErrConnect);
    }
    sockutil::SetNoDelay(m_socket);
    sockutil::SetBufferSizes(m_socket, kSocketBuffer);
    // The read-ahead buffer and end flag start empty on every new connection.
    m_in.assign(kReadAhead, 0);
    m_inPos = m_inEnd = 0;
    m_endSeen = 0;
    m_open = 1;
    return Ok();
}

int cSocketTcpComm::SetTimeout(int ms) {
    // Negative time-outs are clamped to 0.
    m_timeout = std::max(ms, 0);
    return Ok();
}

int cSocketTcpComm::SetTerm(int eos, int eot) {
    // m_term picks the terminator: 0 is CR LF, 1 is CR, 2 is LF, and any other value means none.
    m_term = eos;
    m_eoi = eot;
    return Ok();
}

int cSocketTcpComm::SendByLength(const char* data, int len) {
    if (OpenTest() != 0) return 1;
    if (len < 0 || (data == nullptr && len > 0)) return Fail(ErrParameter);
    static const char kTerms[][3] = {"\r\n", "\r", "\n"};
    // An out-of-range m_term sends the data with no terminator.
    const char* term = m_term >= 0 && m_term <= 2 ? kTerms[m_term] : "";
    // The data and the terminator go out as one gathered send under a single deadline.
    iovec iov[2] = {{const_cast<char*>(data), static_cast<size_t>(len)},
                    {const_cast<char*>(term), std::strlen(term)}};
    IoResult r = sockutil::SendAllV(m_socket, iov, 2, Deadline(m_timeout));
    if (!r.ok()) return Fail(ErrSend);
    return Ok();
}

// Looks only at the last byte, or the last two for CR LF, so it is called after each appended byte
// with n of at least 1.
bool cSocketTcpComm::IsTerminator(const char* buf, int n) const {
    const char c = buf[n - 1];
    switch (m_term) {
    case 0: return c == '\n' && n >= 2 && buf[n - 2] == '\r';
    case 1: return c == '\r';
    case 2: return c == '\n';
    default: return false;
    }
}

// Bytes are copied from m_in until size is reached or a terminator arrives. The terminator is kept
// and counted: with term 0, size 10 and "ABC\r\n" arriving, *len is 5 and m_endSeen is 1. Any
// bytes after the terminator stay in m_in for the next call.
int cSocketTcpComm::Receive(char* buf, int size, int* len) {
    // Cleared before any check, so CheckEnd reports 1 after a failed call.
    m_endSeen = 0;
    if (OpenTest() != 0) return 1;
    if (len == nullptr || size < 0 || (buf == nullptr && size > 0)) return Fail(ErrParameter);
    *len = 0;
    Deadline dl(m_timeout);
    int n = 0;
    // A size of 0 returns at once with *len 0 and writes nothing.
    while (n < size && !m_endSeen) {
        if (m_inPos == m_inEnd) {
            // Bytes that keep coming do not extend the time-out.
            if (n > 0 && dl.Expired()) {
                *len = n;
                return Fail(ErrTimeout);
            }
            size_t got = 0;
            IoResult r = sockutil::RecvSome(m_socket, m_in.data(), m_in.size(), &got, dl, -1, true);
            if (!r.ok()) {
                *len = n;
                // On failure *len still holds the bytes already copied.
                return Fail(r.io == Io::Timeout ? ErrTimeout : ErrReceive);
            }
            m_inPos = 0;
            m_inEnd = got;
        }
        while (n < size && m_inPos < m_inEnd) {
            buf[n++] = m_in[m_inPos++];
            if (IsTerminator(buf, n)) {
                m_endSeen = 1;
                break;
            }
        }
    }
    *len = n;
    // The NUL is added only when there is room, so a completely filled buffer is not terminated.
    if (n < size) buf[n] = '\0';
    return Ok();
}

// Takes buffered bytes first and then reads the rest straight from the socket with RecvExact. *got
// counts both sources even when the call fails.
int cSocketTcpComm::ReadBlockBytes(char* buf, int size, int* got) {
    *got = 0;
    if (OpenTest() != 0) return 1;
    // Block bytes are raw: no terminator ends them, and exactly size are read.
    m_endSeen = 0;
    const int buffered = static_cast<int>(std::min<size_t>(m_inEnd - m_inPos, static_cast<size_t>(size)));
    if (buffered > 0) {
        std::memcpy(buf, m_in.data() + m_inPos, static_cast<size_t>(buffered));
        m_inPos += static_cast<size_t>(buffered);
        *got = buffered;
    }
    if (*got == size) return 0;
    size_t more = 0;
    IoResult r = sockutil::RecvExact(m_socket, buf + *got, static_cast<size_t>(size - *got), Deadline(m_timeout), &more);
    *got += static_cast<int>(more);
    if (r.ok()) return 0;
    return Fail(r.io == Io::Timeout ? ErrTimeout : ErrReceive);
}

// 0 means the last Receive ended at a terminator and 1 means it did not.
int cSocketTcpComm::CheckEnd() {
    if (m_socket < 0) return Fail(ErrNotOpen);
    SetLastError(0);
    return m_endSeen ? 0 : 1;
}

// Drops the read-ahead and then drains the socket. Each read waits 1 ms, so the loop ends at the
// first 1 ms of silence or read failure, or when m_timeout runs out.
int cSocketTcpComm::DeviceClear() {
    if (OpenTest() != 0) return 1;
    m_inPos = m_inEnd = 0;
    // Drop what is there or follows within 1 ms; a peer that never pauses
    // is cut off at the time-out (what is there goes in any case).
    Deadline overall(m_timeout);
    char scratch[4096];
    do {
        size_t got = 0;
        IoResult r = sockutil::RecvSome(m_socket, scratch, sizeof scratch, &got, Deadline(1));
        if (!r.ok()) break;
    } while (!overall.Expired());
    m_endSeen = 0;
    return Ok();
}

// Shuts the write side, then reads and discards until the peer closes, an error occurs or
// m_timeout expires. Linger {1, 1} lets close wait up to one second for unsent data. Returns true
// only when draining ended without a time-out and close succeeded. Needs an open socket.
bool cSocketTcpComm::GracefulClose() {
    shutdown(m_socket, SHUT_WR);
    Deadline dl(m_timeout);
    bool ok = false;
    char scratch[4096];
    for (;;) {
        size_t got = 0;
        IoResult r = sockutil::RecvSome(m_socket, scratch, sizeof scratch, &got, dl);
        // A successful read keeps draining only while the deadline holds; a success after it is
        // counted as a time-out.
        if (r.ok() && !dl.Expired()) continue;
        if (r.ok()) r = {Io::Timeout, sockutil::kWsaEtimedout};  // a peer that never stops sending
        ok = r.io != Io::Timeout;  // closed or reset by the peer: done
        break;
    }
    linger lg{1, 1};
    setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    if (close(m_socket) != 0) ok = false;
    m_socket = -1;
    m_inPos = m_inEnd = 0;
    return ok;
}

// The socket is closed even when this returns ErrTimeout.
int cSocketTcpComm::Finish() {
    if (m_socket < 0) return Fail(ErrNotOpen);
    const bool ok = GracefulClose();
    m_open = 0;
    if (!ok) return Fail(ErrTimeout);
    return Ok();
}
