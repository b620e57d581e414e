#pragma once
// Socket helpers shared by the network backends: deadlines for every wait,
// errno mapped to the WinSock numbers our error texts use, a connect with a
// time-out, and an eventfd that wakes a thread blocked in poll. Every fd
// given to them is non-blocking (OpenSocket makes it so).
#include <netinet/in.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sockutil {

// WinSock error numbers that callers see as detail errors.
enum WsaError {
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEdestaddrreq = 10039,
    kWsaEmsgsize = 10040,
    kWsaEprototype = 10041,
    kWsaEnoprotoopt = 10042,
    kWsaEprotonosupport = 10043,
    kWsaEopnotsupp = 10045,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEnetreset = 10052,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEhostdown = 10064,
    kWsaEhostunreach = 10065,
    kWsaHostNotFound = 11001,
};

// The WinSock number for an errno value (unknown values pass through).
int WsaFromErrno(int err);

// A point in time on the monotonic clock; the remaining wait never goes
// below 0, so poll is never given a negative (endless) time-out.
class Deadline {
public:
    explicit Deadline(int64_t ms);
    int RemainingMs() const;
    bool Expired() const { return RemainingMs() == 0; }

private:
    std::chrono::steady_clock::time_point end_;
};

// Outcome of a socket step; wsa holds the WinSock number of a failure.
enum class Io { Ok, Timeout, Closed, Error, Woken };
struct IoResult {
    Io io = Io::Ok;
    int wsa = 0;
    bool ok() const { return io == Io::Ok; }
};

// Waits until fd is ready for events (POLLIN/POLLOUT). wakeFd (or -1) is an
// eventfd whose signal ends the wait with Io::Woken.
IoResult WaitFd(int fd, short events, const Deadline& dl, int wakeFd = -1);

// After a socket call failed with errno: waits for events when the call
// would have blocked (Io::Timeout once the deadline has passed, which also
// bounds any spin on a lingering POLLERR); any other errno is the failure.
IoResult WaitAfterFailure(int fd, short events, const Deadline& dl, int wakeFd = -1);

// Sends every byte of the iovecs (MSG_NOSIGNAL, non-blocking fd).
IoResult SendAllV(int fd, iovec* iov, int iovCount, const Deadline& dl, int wakeFd = -1);
IoResult SendAll(int fd, const void* data, size_t len, const Deadline& dl, int wakeFd = -1);
// Receives at least one byte and at most len; *got is the count. A peer
// that closed gives Io::Closed (wsa 10054). waitFirst polls before the
// first recv: cheaper when a reply is still on its way.
IoResult RecvSome(int fd, void* buf, size_t len, size_t* got, const Deadline& dl, int wakeFd = -1,
                  bool waitFirst = false);
// Receives exactly len bytes; *got (may be null) tells how many arrived.
IoResult RecvExact(int fd, void* buf, size_t len, const Deadline& dl, size_t* got = nullptr,
                   int wakeFd = -1);

// A dotted IPv4 address, else the host name's first IPv4 address. False
// when neither works.
bool ResolveIPv4(const char* host, in_addr* out);

// Creates a non-blocking socket (close-on-exec); -1 and *wsa on failure.
int OpenSocket(int type, int* wsa);
void CloseSocket(int& fd);
bool SetNoDelay(int fd);
bool SetBufferSizes(int fd, int bytes);

// Non-blocking connect, poll(POLLOUT) within timeoutMs, then SO_ERROR.
IoResult ConnectWithTimeout(int fd, const sockaddr_in& addr, int timeoutMs, int wakeFd = -1);

// An eventfd for waking a thread out of a poll; Signal is async-safe.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void Signal();
    void Clear();

private:
    int fd_ = -1;
};

}  // namespace sockutil
