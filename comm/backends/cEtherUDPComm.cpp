/*
 * Carries messages as UDP datagrams to one IPv4 host and port, given as "host,port" text.
 * Initialize parses and resolves that address, opens a datagram socket and keeps the remote
 * address, which every send uses through sendto. Receive returns one whole datagram per call.
 * ReceiveSetup and ReceiveOnly instead read one datagram into m_datagram and hand it out in
 * pieces, tracked by m_offset, m_bytesLeft and m_bufferState, while CheckEnd tells whether bytes
 * remain. Each send and read is bounded by a Deadline built from the time-outs, and failures leave
 * a code in m_detail for GetDetailLastError.
 */
#include "backends/cEtherUDPComm.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "backends/BackendFactory.h"
#include "net/SocketUtil.h"

using sockutil::Deadline;
using sockutil::IoResult;

namespace {

// Bounds the strnlen scan of the address text, so at most 1000 characters are copied.
constexpr int kMaxAddress = 1000;
constexpr int kSocketBuffer = 16384;
// Detail codes stored in m_detail when Initialize fails: 1 for malformed text, 4 when the socket
// cannot be opened, 5 when the host does not resolve.
constexpr int kDetailAddress = 1;
constexpr int kDetailSocket = 4;
constexpr int kDetailHost = 5;

}  // namespace

cCOMMBASE* CreateEtherUdpComm() { return new cEtherUDPComm(); }

cEtherUDPComm::cEtherUDPComm() = default;

cEtherUDPComm::~cEtherUDPComm() { Close(); }

int cEtherUDPComm::Initialize(const char* address) {
    // A second Initialize is refused, so the open socket is never replaced.
    if (m_socket >= 0) return Fail(ErrAlreadyOpen);
    auto malformed = [this] {
        m_detail = kDetailAddress;
        return Fail(ErrInterface);
    };
    if (address == nullptr) return malformed();
    const std::string text(address, strnlen(address, kMaxAddress));
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return malformed();
    const size_t portEnd = std::min(text.find(',', comma + 1), text.size());
    const size_t portLen = portEnd - comma - 1;
    // m_portText holds 30 bytes, so 29 characters at most leave room for the terminator.
    if (portLen >= sizeof m_portText) return malformed();
    std::memcpy(m_portText, text.data() + comma + 1, portLen);
    m_portText[portLen] = '\0';

    in_addr host{};
    if (!sockutil::ResolveIPv4(text.substr(0, comma).c_str(), &host)) {
        m_detail = kDetailHost;
        return Fail(ErrInterface);
    }
    const char* p = m_portText;
    while (*p == ' ' || *p == '\t') ++p;
    long port = 0;
    // The loop stops at the first non-digit and once port passes 65535, so it cannot overflow;
    // "99999" stops at 99999 and is rejected below, and empty text or "0" gives 0, which is
    // rejected too.
    for (; *p >= '0' && *p <= '9' && port <= 65535; ++p) port = port * 10 + (*p - '0');
    if (port <= 0 || port > 65535) return malformed();

    int wsa = 0;
    m_socket = sockutil::OpenSocket(SOCK_DGRAM, &wsa);
    if (m_socket < 0) {
        m_detail = kDetailSocket;
        return Fail(ErrInterface);
    }
    sockutil::SetBufferSizes(m_socket, kSocketBuffer);
    m_remote = {};
    m_remote.sin_family = AF_INET;
    m_remote.sin_addr = host;
    m_remote.sin_port = htons(static_cast<uint16_t>(port));
    // A fresh connection starts with no buffered datagram for ReceiveOnly.
    m_bufferState = 1;
    m_offset = m_bytesLeft = 0;
    m_open = 1;
    return Ok();
}

int cEtherUDPComm::SetTimeout(int ms) { return SetSocketTimeouts(ms, ms); }

int cEtherUDPComm::SetSocketTimeouts(int receiveMs, int sendMs) {
    if (OpenTest() != 0) return 1;
    m_recvTimeout = std::max(receiveMs, 0);
    m_sendTimeout = std::max(sendMs, 0);
    // m_timeout follows the receive time-out.
    m_timeout = m_recvTimeout;
    return 0;
}

int cEtherUDPComm::SendByLength(const char* data, int len) {
    if (OpenTest() != 0) return 1;
    if (data == nullptr || len < 1 || len > kMaxDatagram) return Fail(ErrParameter);
    Deadline dl(m_sendTimeout);
    for (;;) {
        ssize_t n = sendto(m_socket, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        // On any other error, such as a full send buffer, wait for the socket to become writable
        // until the deadline, then try the send again.
        IoResult r = sockutil::WaitAfterFailure(m_socket, POLLOUT, dl);
        if (!r.ok()) {
            m_detail = r.wsa;
            return Fail(ErrSend);
        }
    }
    return Ok();
}

int cEtherUDPComm::SendOnly(const char* data, int len, int /*end*/) { return SendByLength(data, len); }

bool cEtherUDPComm::ReadDatagram(char* buf, int size, int* n, const Deadline& dl) {
    *n = 0;
    for (;;) {
        // MSG_TRUNC gives the real length, so an oversized datagram is seen.
        ssize_t got = recv(m_socket, buf, static_cast<size_t>(size), MSG_TRUNC);
        // recv has consumed the oversized datagram anyway, so its data is dropped and the call
        // fails with the message-size detail.
        if (got > size) {
            m_detail = sockutil::kWsaEmsgsize;
            return false;
        }
        // An empty datagram counts as success with length 0: Receive then fails, while ReceiveOnly
        // hands out an empty piece.
        if (got == 0) {
            m_detail = 0;
            *n = 0;
            return true;
        }
        if (got > 0) {
            *n = static_cast<int>(got);
            return true;
        }
        if (errno == EINTR) continue;
        IoResult r = sockutil::WaitAfterFailure(m_socket, POLLIN, dl);
        if (!r.ok()) {
            m_detail = r.wsa;
            return false;
        }
    }
}

int cEtherUDPComm::Receive(char* buf, int size, int* len) {
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || len == nullptr || size < 1 || size > kMaxDatagram) return Fail(ErrParameter);
    int n = 0;
    if (!ReadDatagram(buf, size, &n, Deadline(m_recvTimeout)) || n == 0) {
        *len = -1;
        return Fail(ErrReceive);
    }
    *len = n;
    return Ok();
}

int cEtherUDPComm::ReceiveSetup() {
    if (OpenTest() != 0) return 1;
    m_bufferState = 1;
    m_offset = m_bytesLeft = 0;
    return Ok();
}

int cEtherUDPComm::ReceiveOnly(char* buf, int size, int* len) {
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || len == nullptr || size < 1 || size > kMaxDatagram) return Fail(ErrParameter);
    *len = 0;
    // A new datagram is read only once the previous one is used up, and always at full
    // kMaxDatagram size, so no datagram up to 15000 bytes is cut short.
    if (m_bufferState == 1) {
        int n = 0;
        if (!ReadDatagram(m_datagram, kMaxDatagram, &n, Deadline(m_recvTimeout))) {
            m_bytesLeft = 0;
            m_bufferState = 1;
            return Fail(ErrReceive);
        }
        m_bytesLeft = n;
        m_offset = 0;
        m_bufferState = 2;
    }
    // A 100-byte datagram read with size 40 comes out as pieces of 40, 40 and 20, and the state
    // stays 2 until the last piece.
    const int count = std::min(m_bytesLeft, size);
    std::memcpy(buf, m_datagram + m_offset, static_cast<size_t>(count));
    if (count < size) buf[count] = '\0';  // never past the caller's size
    m_offset += count;
    m_bytesLeft -= count;
    *len = count;
    m_bufferState = m_bytesLeft > 0 ? 2 : 1;
    return Ok();
}

int cEtherUDPComm::CheckEnd() {
    if (OpenTest() != 0) return 1;
    // 1 means the datagram has bytes left, 0 means the last piece has been handed out.
    return m_bytesLeft > 0 ? 1 : 0;
}

int cEtherUDPComm::GetDetailLastError() { return m_detail; }

int cEtherUDPComm::Finish() {
    if (OpenTest() != 0) return 1;
    Close();
    m_open = 0;
    return 0;
}

void cEtherUDPComm::Close() {
    // shutdown before closing ends any I/O still waiting on the socket.
    if (m_socket >= 0) shutdown(m_socket, SHUT_RDWR);
    sockutil::CloseSocket(m_socket);
}
