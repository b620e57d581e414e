/*
 * Moves RPC records over TCP. Free functions convert steady-clock deadlines into the millisecond
 * waits of sockutil, connect sockets and close them. RpcStream puts a 16384-byte read buffer in
 * front of one descriptor, and RecordReader pulls record marks and fragment bodies through
 * RpcStream::RecvExact. Bytes of a later record can therefore stay buffered in the stream between
 * readers. Each operation is bounded by one Deadline, and results are the rpc codes, with a lost
 * connection given as kErrClosed.
 */
#include "comm/rpc/RpcStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "comm/net/SocketUtil.h"
#include "comm/rpc/RpcMessage.h"
#include "comm/rpc/Xdr.h"

namespace rpc {

// A negative ms is treated as 0, which gives a deadline that has already expired.
Deadline DeadlineIn(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0)); }

int RemainingMs(Deadline d) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    // Clamped to INT_MAX so that a far deadline still fits poll's int time-out.
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

int WaitFd(int fd, short events, Deadline d, int wakeFd) {
    // Readiness or an error condition is kOk: the next I/O call tells which.
    switch (sockutil::WaitFd(fd, events, sockutil::Deadline(RemainingMs(d)), wakeFd).io) {
    case sockutil::Io::Ok: return kOk;
    case sockutil::Io::Timeout: return kErrTimeout;
    // The wake descriptor fired, and callers treat that like a closed connection.
    case sockutil::Io::Woken: return kErrClosed;
    default: return kErrWait;
    }
}

namespace {
// Errors meaning the peer has gone become kErrClosed; every other errno is a plain I/O failure.
int MapErrno(int e) {
    switch (e) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
        return kErrClosed;
    default:
        return kErrIo;
    }
}
}  // namespace

int ConnectTcp(uint32_t addr, uint16_t port, int timeoutMs, int* outFd) {
    *outFd = -1;
    int fd = sockutil::OpenSocket(SOCK_STREAM, nullptr);
    if (fd < 0) return kErrIo;
    // The result is not checked; the connect goes ahead either way.
    sockutil::SetNoDelay(fd);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    const sockutil::IoResult r = sockutil::ConnectWithTimeout(fd, sa, timeoutMs);
    if (!r.ok()) {
        sockutil::CloseSocket(fd);
        if (r.io == sockutil::Io::Timeout) return kErrTimeout;
        // Only a reset or aborted connect is reported as closed; any other failure, a refusal
        // included, is kErrIo.
        return r.wsa == sockutil::kWsaEconnreset || r.wsa == sockutil::kWsaEconnaborted ? kErrClosed : kErrIo;
    }
    *outFd = fd;
    return kOk;
}

int GracefulClose(int* fd, int timeoutMs) {
    if (*fd < 0) return kOk;
    int s = *fd;
    *fd = -1;
    int rc = kOk;
    // Sending FIN first lets the peer finish and close its end; the loop then reads until recv
    // returns 0 to see that it did.
    shutdown(s, SHUT_WR);
    Deadline d = DeadlineIn(timeoutMs);
    char scratch[256];
    for (;;) {
        ssize_t n = recv(s, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0) break;
        // Data that keeps arriving after the deadline ends the loop here, because a socket that
        // stays readable never reaches the WaitFd below.
        if (n > 0 && RemainingMs(d) == 0) {
            rc = kErrTimeout;  // a peer that never stops sending
            break;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                int w = WaitFd(s, POLLIN, d, -1);
                if (w == kOk) continue;
                rc = w;
                break;
            }
            // A reset or abort counts as the peer closing, not as a failure.
            if (errno != ECONNRESET && errno != ECONNABORTED) rc = kErrIo;
            break;
        }
    }
    // Linger on with 1 second: close waits at most that long for unsent data.
    linger l{1, 1};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(s);
    return rc;
}

void RpcStream::Attach(int fd, bool blockingReads) {
    fd_ = fd;
    head_ = tail_ = 0;
    // blocking_ becomes true only when clearing O_NONBLOCK succeeded; otherwise the stream keeps
    // to poll plus non-blocking recv.
    blocking_ = false;
    // -1 means the SO_RCVTIMEO in force is unknown, so RecvBlocking sets it on its first call.
    rcvTimeoMs_ = -1;
    if (blockingReads && fd >= 0) {
        int fl = fcntl(fd, F_GETFL);
        blocking_ = fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
    }
}

ssize_t RpcStream::RecvBlocking(uint8_t* to, size_t room, Deadline d) {
    for (;;) {
        const int ms = RemainingMs(d);
        // With no time left, a single non-blocking read takes only what is already there.
        if (ms == 0) return recv(fd_, to, room, MSG_DONTWAIT);
        // Set again only when the time-out in force is unknown or differs from what is left by
        // more than kTimeoSlackMs; with 250 ms slack, a 3000 ms setting is kept while ms stays
        // within 2750..3250.
        if (rcvTimeoMs_ < 0 || rcvTimeoMs_ > ms + kTimeoSlackMs || rcvTimeoMs_ < ms - kTimeoSlackMs) {
            timeval tv{ms / 1000, (ms % 1000) * 1000};  // ms >= 1: 0 would mean "for ever"
            if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
            rcvTimeoMs_ = ms;
        }
        ssize_t n = recv(fd_, to, room, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && RemainingMs(d) > 0) {
            rcvTimeoMs_ = -1;  // woke early against a shorter time-out: set it anew
            continue;
        }
        return n;
    }
}

int RpcStream::Detach() {
    int fd = fd_;
    fd_ = -1;
    head_ = tail_ = 0;
    return fd;
}

int RpcStream::SendAll(const uint8_t* data, size_t len, Deadline d, int wakeFd) {
    if (fd_ < 0) return kErrClosed;
    while (len > 0) {
        // MSG_DONTWAIT keeps send from blocking even after Attach made the descriptor blocking, so
        // every wait happens in WaitFd under the deadline.
        ssize_t n = send(fd_, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int rc = WaitFd(fd_, POLLOUT, d, wakeFd);
            if (rc != kOk) return rc;
            continue;
        }
        return MapErrno(errno);
    }
    return kOk;
}

int RpcStream::RecvExact(uint8_t* dst, size_t len, Deadline d, int wakeFd) {
    if (fd_ < 0) return kErrClosed;
    bool readAny = false;
    while (len > 0) {
        if (head_ < tail_) {
            size_t k = std::min(len, tail_ - head_);
            std::memcpy(dst, buf_.data() + head_, k);
            head_ += k;
            dst += k;
            len -= k;
            continue;
        }
        // A peer that keeps the socket readable must not outlast the deadline.
        if (readAny && RemainingMs(d) == 0) return kErrTimeout;
        readAny = true;
        if (!blocking_) {
            // A reply is rarely there the moment its call went out: wait first,
            // which saves a read that would only say "not yet".
            int rc = WaitFd(fd_, POLLIN, d, wakeFd);
            if (rc != kOk) return rc;
        }
        // Large pieces go straight to the destination, small ones through the buffer.
        bool direct = len >= buf_.size();
        uint8_t* to = direct ? dst : buf_.data();
        size_t room = direct ? len : buf_.size();
        ssize_t n = blocking_ ? RecvBlocking(to, room, d) : recv(fd_, to, room, MSG_DONTWAIT);
        if (n > 0) {
            if (direct) {
                dst += n;
                len -= static_cast<size_t>(n);
            } else {
                head_ = 0;
                tail_ = static_cast<size_t>(n);
            }
            continue;
        }
        // Zero bytes means the peer closed the connection.
        if (n == 0) return kErrClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // In blocking mode EAGAIN reaches this point only once the deadline has passed,
            // because RecvBlocking retries while time is left.
            if (blocking_) return kErrTimeout;
            continue;
        }
        return MapErrno(errno);
    }
    return kOk;
}

void RpcStream::Drain() {
    head_ = tail_ = 0;
    if (fd_ < 0) return;
    char scratch[256];
    // Capped: a peer that never stops sending cannot hold the caller here;
    // what is left fails the next reply's checks.
    for (size_t dropped = 0; dropped < kDrainCap;) {
        ssize_t n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // A short read, end of stream or any error ends the drain; only full 256-byte reads
        // continue, up to kDrainCap bytes.
        if (n < static_cast<ssize_t>(sizeof scratch)) break;
        dropped += static_cast<size_t>(n);
    }
}

int RecordReader::NextFragment() {
    // Endless (empty) fragments end with the record's deadline.
    if (started_ && RemainingMs(d_) == 0) return kErrTimeout;
    uint8_t mark[4];
    int rc = s_.RecvExact(mark, 4, d_, wake_);
    if (rc != kOk) return rc;
    uint32_t m = LoadBE32(mark);
    // The top bit marks the last fragment and the low 31 bits give its length: 0x80000010 is a
    // final fragment of 16 bytes.
    last_ = (m & 0x80000000u) != 0;
    fragLeft_ = m & 0x7FFFFFFFu;
    total_ += fragLeft_;
    started_ = true;
    // The running total over all fragments is checked, so many small fragments together cannot
    // exceed cap.
    if (total_ > cap_) return kErrFormat;
    return kOk;
}

int RecordReader::Read(uint8_t* dst, size_t n) {
    while (n > 0) {
        if (fragLeft_ == 0) {
            // More bytes are wanted after the last fragment is used up, so the record is shorter
            // than the caller expects.
            if (started_ && last_) return kErrFormat;  // the record is shorter than its contents claim
            int rc = NextFragment();
            if (rc != kOk) return rc;
            continue;
        }
        size_t k = std::min(n, fragLeft_);
        int rc = s_.RecvExact(dst, k, d_, wake_);
        if (rc != kOk) return rc;
        dst += k;
        n -= k;
        fragLeft_ -= k;
    }
    return kOk;
}

int RecordReader::ReadRest(std::vector<uint8_t>& out) {
    for (;;) {
        if (fragLeft_ == 0) {
            if (started_ && last_) return kOk;
            int rc = NextFragment();
            if (rc != kOk) return rc;
            continue;
        }
        size_t at = out.size();
        // out grows by one announced fragment at a time, so it never holds more than the marks
        // declared within cap.
        out.resize(at + fragLeft_);
        int rc = Read(out.data() + at, out.size() - at);
        if (rc != kOk) return rc;
    }
}

int RecordReader::ExpectEnd() {
    // Empty trailing fragments are allowed; data left over is not.
    while (!(started_ && last_ && fragLeft_ == 0)) {
        if (fragLeft_ != 0) return kErrFormat;
        int rc = NextFragment();
        if (rc != kOk) return rc;
    }
    return kOk;
}

}  // namespace rpc
