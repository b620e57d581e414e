/*
 * Stops the system from sleeping during a measurement by taking a logind "sleep" inhibitor over
 * D-Bus. libsystemd is opened at run time, so a system without it just gets no inhibitor.
 * KeepAwake keeps the duplicated descriptor under a mutex: Hold takes it, and Release closes it,
 * which ends the inhibition.
 */
#include "platform/KeepAwake.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/DynamicLibrary.h"

namespace platform {

namespace {

// The few sd-bus declarations we need; the library is optional at run time.
struct sd_bus;
struct sd_bus_message;
struct sd_bus_error {
    const char* name;
    const char* message;
    int need_free;
};
using OpenSystemFn = int (*)(sd_bus**);
using CallMethodFn = int (*)(sd_bus*, const char*, const char*, const char*, const char*, sd_bus_error*,
                             sd_bus_message**, const char*, ...);
using MessageReadFn = int (*)(sd_bus_message*, const char*, ...);
using MessageUnrefFn = sd_bus_message* (*)(sd_bus_message*);
using BusUnrefFn = sd_bus* (*)(sd_bus*);
using ErrorFreeFn = void (*)(sd_bus_error*);

// Binds six sd-bus functions; Load fails if the library or any of them is missing. The library is
// unloaded when sd leaves scope at the end of TakeInhibitor.
struct SdBus {
    DynamicLibrary lib;
    OpenSystemFn openSystem = nullptr;
    CallMethodFn callMethod = nullptr;
    MessageReadFn messageRead = nullptr;
    MessageUnrefFn messageUnref = nullptr;
    BusUnrefFn busUnref = nullptr;
    ErrorFreeFn errorFree = nullptr;

    bool Load() {
        if (!lib.Load("libsystemd.so.0")) return false;
        openSystem = lib.Function<OpenSystemFn>("sd_bus_open_system");
        callMethod = lib.Function<CallMethodFn>("sd_bus_call_method");
        messageRead = lib.Function<MessageReadFn>("sd_bus_message_read");
        messageUnref = lib.Function<MessageUnrefFn>("sd_bus_message_unref");
        busUnref = lib.Function<BusUnrefFn>("sd_bus_unref");
        errorFree = lib.Function<ErrorFreeFn>("sd_bus_error_free");
        return openSystem && callMethod && messageRead && messageUnref && busUnref && errorFree;
    }
};

// Asks logind for a "sleep" inhibitor; returns its file descriptor or -1.
int TakeInhibitor(const char* why) {
    SdBus sd;
    if (!sd.Load()) return -1;
    sd_bus* bus = nullptr;
    // A negative return or a null bus means no system bus, so no inhibitor.
    if (sd.openSystem(&bus) < 0 || !bus) return -1;
    sd_bus_error error{nullptr, nullptr, 0};
    sd_bus_message* reply = nullptr;
    int fd = -1;
    // "block" mode asks logind to refuse sleep rather than only delay it.
    int r = sd.callMethod(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep",
                          "Ostrel", why ? why : "Measurement running", "block");
    if (r >= 0 && reply) {
        int held = -1;
        // The descriptor belongs to the message: keep a copy of our own.
        if (sd.messageRead(reply, "h", &held) >= 0 && held >= 0) fd = fcntl(held, F_DUPFD_CLOEXEC, 3);
    }
    // The reply is dropped on every path where one exists; only the duplicated fd survives it.
    if (reply) sd.messageUnref(reply);
    sd.errorFree(&error);
    sd.busUnref(bus);
    return fd;
}

}  // namespace

KeepAwake::~KeepAwake() { Release(); }

bool KeepAwake::Hold(const char* why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ >= 0) return true;
    // After a failed attempt, Hold returns false at once without asking the bus again, until
    // Release clears tried_.
    if (tried_) return false;
    tried_ = true;
    fd_ = TakeInhibitor(why);
    return fd_ >= 0;
}

void KeepAwake::Release() {
    std::lock_guard<std::mutex> lock(mu_);
    // Closing this copy releases the inhibitor. Resetting tried_ lets the next Hold ask again.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    tried_ = false;
}

bool KeepAwake::IsHeld() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_ >= 0;
}

}  // namespace platform
