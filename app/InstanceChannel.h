#pragma once
// The local socket through which a second start asks the running instance to
// bring its window to the front. The running instance listens (non-blocking,
// polled from the UI thread); a second start connects, says "raise" and ends.
#include <string>

class InstanceChannel {
public:
    InstanceChannel() = default;
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts listening at the socket path (a stale socket file is replaced).
    bool Listen(const std::string& socketPath);
    // Accepts the pending requests; true when at least one asked to raise.
    bool PollRaiseRequest();
    void Close();
    bool IsListening() const { return fd_ >= 0; }

    // Asks the instance listening at the path to raise its window; false when
    // nobody answers. Touches nothing on disk.
    static bool RequestRaise(const std::string& socketPath);

private:
    int fd_ = -1;
    std::string path_;
    bool unlinkOnClose_ = false;
};
