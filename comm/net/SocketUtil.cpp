/*
 * Provides non-blocking IPv4 socket helpers that report failures with WinSock error numbers. Every
 * I/O call first tries the operation. On EAGAIN it waits with poll on the socket, bounded by a
 * Deadline built from a millisecond count. Poll also watches an optional wake descriptor, so
 * another thread can cut a wait short by calling Signal on a WakeEvent. A caller opens a socket
 * with OpenSocket, connects with ConnectWithTimeout, then sends and receives with SendAll(V),
 * RecvSome and RecvExact.
 */
#include "net/SocketUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace sockutil {

// Several errno values share one WinSock number, such as EPIPE and ECONNRESET. Values not listed
// are returned unchanged.
int WsaFromErrno(int err) {
    switch (err) {
    case 0: return 0;
    case EINTR: return kWsaEintr;
    case EBADF: return kWsaEbadf;
    case EACCES:
    case EPERM: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE:
    case ENFILE: return kWsaEmfile;
    case EAGAIN: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEinprogress;
    case EALREADY: return kWsaEalready;
    case ENOTSOCK: return kWsaEnotsock;
    case EDESTADDRREQ: return kWsaEdestaddrreq;
    case EMSGSIZE: return kWsaEmsgsize;
    case EPROTOTYPE: return kWsaEprototype;
    case ENOPROTOOPT: return kWsaEnoprotoopt;
    case EPROTONOSUPPORT: return kWsaEprotonosupport;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case ECONNRESET:
    case EPIPE: return kWsaEconnreset;
    case ENOBUFS:
    case ENOMEM: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case EHOSTDOWN: return kWsaEhostdown;
    case EHOSTUNREACH: return kWsaEhostunreach;
    default: return err;
    }
}

Deadline::Deadline(int64_t ms) {
    // A negative count is treated as zero, so the deadline has already passed.
    if (ms < 0) ms = 0;
    end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int Deadline::RemainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return 0;
    // The result is clamped to the range 0 to INT_MAX so it can be passed straight to poll, where
    // 0 means do not block.
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

namespace {

IoResult Failure(int err) { return {Io::Error, WsaFromErrno(err)}; }

}  // namespace

IoResult WaitFd(int fd, short events, const Deadline& dl, int wakeFd) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    // With no wake descriptor, poll is given only the first entry.
    const nfds_t n = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        int rc = poll(fds, n, dl.RemainingMs());
        if (rc < 0) {
            if (errno == EINTR) continue;
            return Failure(errno);
        }
        // The wake is checked before the socket, so a signal wins even when data is ready. The
        // eventfd count is left for the owner to clear.
        if (n == 2 && (fds[1].revents & POLLIN)) return {Io::Woken, kWsaEintr};
        // An empty return before the deadline polls again with the time that is left.
        if (rc == 0 || fds[0].revents == 0) {
            if (dl.Expired()) return {Io::Timeout, kWsaEtimedout};
            continue;
        }
        if (fds[0].revents & POLLNVAL) return {Io::Error, kWsaEnotsock};
        // POLLERR/POLLHUP: let the following call report the cause.
        return {};
    }
}

IoResult WaitAfterFailure(int fd, short events, const Deadline& dl, int wakeFd) {
    // Must run straight after the failing call, since it reads errno. Only would-block failures
    // lead to a wait.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure(errno);
    if (dl.Expired()) return {Io::Timeout, kWsaEtimedout};
    return WaitFd(fd, events, dl, wakeFd);
}

IoResult SendAllV(int fd, iovec* iov, int iovCount, const Deadline& dl, int wakeFd) {
    // Empty entries at the front are dropped, so the loop below always sends at least one byte.
    while (iovCount > 0 && iov->iov_len == 0) {
        ++iov;
        --iovCount;
    }
    while (iovCount > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(iovCount);
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal, and EPIPE maps to the
        // connection-reset number.
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            IoResult w = WaitAfterFailure(fd, POLLOUT, dl, wakeFd);
            if (!w.ok()) return w;
            continue;
        }
        size_t sent = static_cast<size_t>(n);
        // This updates the caller's iovec array in place. Example: lengths 10 and 20 with 15 bytes
        // sent drop the first entry and leave the second at offset 5 with 15 bytes.
        while (iovCount > 0 && sent >= iov->iov_len) {
            sent -= iov->iov_len;
            ++iov;
            --iovCount;
        }
        if (iovCount > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + sent;
            iov->iov_len -= sent;
        }
    }
    return {};
}

IoResult SendAll(int fd, const void* data, size_t len, const Deadline& dl, int wakeFd) {
    iovec v{const_cast<void*>(data), len};
    return SendAllV(fd, &v, 1, dl, wakeFd);
}

// Returns after the first read that yields data, which may be less than len. With waitFirst it
// polls before trying recv.
IoResult RecvSome(int fd, void* buf, size_t len, size_t* got, const Deadline& dl, int wakeFd, bool waitFirst) {
    *got = 0;
    if (len == 0) return {};
    if (waitFirst) {
        IoResult w = WaitFd(fd, POLLIN, dl, wakeFd);
        if (!w.ok()) return w;
    }
    for (;;) {
        ssize_t n = recv(fd, buf, len, 0);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return {};
        }
        // A zero-byte read means the peer closed, which is reported as Closed rather than as an
        // error.
        if (n == 0) return {Io::Closed, kWsaEconnreset};
        if (errno == EINTR) continue;
        IoResult w = WaitAfterFailure(fd, POLLIN, dl, wakeFd);
        if (!w.ok()) return w;
    }
}

IoResult RecvExact(int fd, void* buf, size_t len, const Deadline& dl, size_t* got, int wakeFd) {
    size_t have = 0;
    IoResult r;
    while (have < len) {
        // A peer that keeps the socket readable must not outlast the deadline.
        if (have > 0 && dl.Expired()) {
            r = {Io::Timeout, kWsaEtimedout};
            break;
        }
        size_t n = 0;
        r = RecvSome(fd, static_cast<char*>(buf) + have, len - have, &n, dl, wakeFd);
        if (!r.ok()) break;
        have += n;
    }
    // The count of bytes received is reported even when the read fails or times out.
    if (got) *got = have;
    return r;
}

bool ResolveIPv4(const char* host, in_addr* out) {
    if (!host || !*host) return false;
    // A dotted address is taken as it is. Otherwise the first IPv4 result of the host lookup is
    // used.
    if (inet_pton(AF_INET, host, out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    bool found = false;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            *out = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(res);
    return found;
}

int OpenSocket(int type, int* wsa) {
    // Non-blocking is required, because every wait here uses poll after EAGAIN.
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && wsa) *wsa = WsaFromErrno(errno);
    return fd;
}

void CloseSocket(int& fd) {
    if (fd >= 0) {
        close(fd);
        // Setting the descriptor to -1 makes a second call do nothing.
        fd = -1;
    }
}

bool SetNoDelay(int fd) {
    int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool SetBufferSizes(int fd, int bytes) {
    bool ok = setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
    // Both options are always tried, and the result is true only if both succeed.
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 && ok;
}

IoResult ConnectWithTimeout(int fd, const sockaddr_in& addr, int timeoutMs, int wakeFd) {
    Deadline dl(timeoutMs);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return {};
    // A non-blocking connect usually stops here with EINPROGRESS, and the outcome is known only
    // after the socket becomes writable.
    if (errno != EINPROGRESS) return Failure(errno);
    IoResult w = WaitFd(fd, POLLOUT, dl, wakeFd);
    if (!w.ok()) return w;
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the real connect result, such as a refused connection, once poll reports the
    // socket writable.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Failure(errno);
    if (err != 0) return Failure(err);
    return {};
}

// If eventfd fails, fd_ is -1 and both Signal and Clear do nothing.
WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() {
    if (fd_ < 0) return;
    uint64_t one = 1;
    // Raises the eventfd counter, so poll sees POLLIN on the descriptor until Clear reads it.
    ssize_t rc = write(fd_, &one, sizeof one);
    (void)rc;
}

void WakeEvent::Clear() {
    if (fd_ < 0) return;
    uint64_t v;
    // A read returns and zeroes the whole counter, so the next read fails with EAGAIN and the loop
    // ends.
    while (read(fd_, &v, sizeof v) > 0) {
    }
}

}  // namespace sockutil
