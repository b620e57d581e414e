#pragma once
// Control of the stand-in USB libraries from a test: the same library
// object the backends load (same name, same search path), reached through
// its SimUsb_* entry points.
#include <string>

#include "platform/DynamicLibrary.h"

namespace usbtest {

class StandIn {
public:
    // "libKLVUSB.so", "libkvlusb.so", "libUCLSAPI.so" or "libusb-1.0.so.0".
    explicit StandIn(const std::string& name) {
        ok_ = lib_.Load(name);
        plug_ = lib_.Function<int (*)(const char*)>("SimUsb_Plug");
        unplug_ = lib_.Function<int (*)(int)>("SimUsb_Unplug");
        clear_ = lib_.Function<void (*)()>("SimUsb_Clear");
        inject_ = lib_.Function<int (*)(int, const char*)>("SimUsb_Inject");
        fail_ = lib_.Function<void (*)(const char*)>("SimUsb_FailCall");
        log_ = lib_.Function<int (*)(int, char*, int)>("SimUsb_Log");
        ok_ = ok_ && plug_ && unplug_ && clear_ && inject_ && fail_ && log_;
        if (ok_) clear_();
    }
    ~StandIn() {
        if (ok_) clear_();
    }
    bool Ok() const { return ok_; }
    std::string Error() const { return lib_.LastError(); }
    int Plug(const std::string& spec) { return plug_(spec.c_str()); }
    int Unplug(int index) { return unplug_(index); }
    int Inject(int index, const std::string& fault) { return inject_(index, fault.c_str()); }
    void FailCall(const char* name) { fail_(name); }
    // The device's log (index -1: the library's call log).
    std::string Log(int index) {
        std::string text(1 << 16, '\0');
        const int n = log_(index, text.data(), static_cast<int>(text.size()));
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return text;
    }

private:
    platform::DynamicLibrary lib_;
    bool ok_ = false;
    int (*plug_)(const char*) = nullptr;
    int (*unplug_)(int) = nullptr;
    void (*clear_)() = nullptr;
    int (*inject_)(int, const char*) = nullptr;
    void (*fail_)(const char*) = nullptr;
    int (*log_)(int, char*, int) = nullptr;
};

inline std::string Encoded(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

}  // namespace usbtest
