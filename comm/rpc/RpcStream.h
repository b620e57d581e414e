#pragma once
// TCP plumbing of the RPC client: deadline waits, buffered exact reads,
// record marking with fragment joining under a size cap, graceful close.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rpc {

using Deadline = std::chrono::steady_clock::time_point;
Deadline DeadlineIn(int ms);
// Milliseconds left, never negative.
int RemainingMs(Deadline d);

// Waits for events on fd until the deadline. A readable wakeFd (-1 = none)
// means the client is shutting down. 0, kErrTimeout, kErrWait or kErrClosed.
int WaitFd(int fd, short events, Deadline d, int wakeFd);

// Non-blocking connect within timeoutMs; the socket stays non-blocking, with
// TCP_NODELAY. addr is in network order.
int ConnectTcp(uint32_t addr, uint16_t port, int timeoutMs, int* outFd);

// Shuts the sending side, reads until the peer closes (or the time-out),
// closes with a 1 s linger. fd becomes -1 in every case.
int GracefulClose(int* fd, int timeoutMs);

class RpcStream {
public:
    RpcStream() : buf_(kBufSize) {}
    // blockingReads: replies are awaited in recv itself under SO_RCVTIMEO,
    // one system call instead of poll plus recv; the wake descriptor is then
    // not watched (only for streams that one thread uses at a time).
    void Attach(int fd, bool blockingReads = false);
    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Releases the descriptor to the caller (buffered bytes are dropped).
    int Detach();
    int SendAll(const uint8_t* data, size_t len, Deadline d, int wakeFd);
    int RecvExact(uint8_t* dst, size_t len, Deadline d, int wakeFd);
    // Drops what is buffered and what is waiting on the socket, 256 bytes at
    // a time, until a read gives less than 256 bytes.
    void Drain();

private:
    static constexpr size_t kBufSize = 16384;
    static constexpr size_t kDrainCap = 1 << 20;
    // Receive time-out in force may exceed what is left by this much before
    // it is set again.
    static constexpr int kTimeoSlackMs = 250;
    ssize_t RecvBlocking(uint8_t* to, size_t room, Deadline d);
    int fd_ = -1;
    bool blocking_ = false;
    int rcvTimeoMs_ = -1;
    std::vector<uint8_t> buf_;
    size_t head_ = 0, tail_ = 0;
};

// Reads one RPC record from a stream. Fragments are joined; the record as a
// whole may not exceed cap bytes (kErrFormat).
class RecordReader {
public:
    RecordReader(RpcStream& s, size_t cap, Deadline d, int wakeFd) : s_(s), cap_(cap), d_(d), wake_(wakeFd) {}
    int Read(uint8_t* dst, size_t n);
    // Reads the rest of the record into out (within the cap).
    int ReadRest(std::vector<uint8_t>& out);
    // 0 when the record ends here, kErrFormat when bytes are left over.
    int ExpectEnd();

private:
    int NextFragment();
    RpcStream& s_;
    size_t cap_;
    Deadline d_;
    int wake_;
    size_t fragLeft_ = 0;
    size_t total_ = 0;
    bool last_ = false;
    bool started_ = false;
};

}  // namespace rpc
