#pragma once
// Control of the stand-in USB libraries from a test: the same library
// object the backends load (same name, same search path), reached through
// its SimUsb_* entry points.
#include <string>

#include "StandInControl.h"
#include "sim/usb/StandInCommon.h"

namespace usbtest {

using simusb::Encoded;

class StandIn {
public:
    // "libKLVUSB.so", "libkvlusb.so", "libUCLSAPI.so" or "libusb-1.0.so.0".
    explicit StandIn(const std::string& name) : lib_(name.c_str()) {
        plug_ = lib_.Get<int (*)(const char*)>("SimUsb_Plug");
        unplug_ = lib_.Get<int (*)(int)>("SimUsb_Unplug");
        clear_ = lib_.Get<void (*)()>("SimUsb_Clear");
        inject_ = lib_.Get<int (*)(int, const char*)>("SimUsb_Inject");
        log_ = lib_.Get<int (*)(int, char*, int)>("SimUsb_Log");
        fail_ = lib_.Get<void (*)(const char*)>("SimUsb_FailCall");
        ok_ = plug_ && unplug_ && clear_ && inject_ && log_ && fail_;
        if (ok_) clear_();
    }
    ~StandIn() {
        if (ok_) clear_();
    }
    bool Ok() const { return ok_; }
    std::string Error() const { return ok_ ? "" : "stand-in library not found on the library path"; }
    int Plug(const std::string& spec) { return plug_(spec.c_str()); }
    int Unplug(int index) { return unplug_(index); }
    int Inject(int index, const std::string& fault) { return inject_(index, fault.c_str()); }
    // Makes the library's entry point of that name fail from now on.
    void FailCall(const char* name) { fail_(name); }
    // The device's log (index -1: the library's call log).
    std::string Log(int index) {
        const int whole = log_(index, nullptr, 0);
        std::string text(static_cast<size_t>(whole > 0 ? whole : 0) + 1, '\0');
        const int n = log_(index, text.data(), static_cast<int>(text.size()));
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return text;
    }

private:
    testsupport::StandIn lib_;
    bool ok_ = false;
    int (*plug_)(const char*) = nullptr;
    int (*unplug_)(int) = nullptr;
    void (*clear_)() = nullptr;
    int (*inject_)(int, const char*) = nullptr;
    int (*log_)(int, char*, int) = nullptr;
    void (*fail_)(const char*) = nullptr;
};

}  // namespace usbtest
