#pragma once
// Keeps the machine from going to sleep while a measurement runs. On Linux
// this holds a logind "sleep" inhibitor over the system D-Bus; libsystemd is
// loaded at run time, and without it or without a system bus nothing is done.
#include <mutex>

namespace platform {

class KeepAwake {
public:
    KeepAwake() = default;
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Tells the system that it is in use. Takes the inhibitor on the first
    // call and keeps it; later calls are cheap. True while it is held. A failed
    // attempt is not repeated until Release().
    bool Hold(const char* why);
    // Gives the inhibitor back (nothing when none is held).
    void Release();
    bool IsHeld() const;

private:
    mutable std::mutex mu_;
    int fd_ = -1;
    bool tried_ = false;
};

}  // namespace platform
