/*
 * A scriptable meter that the fake library forwards its entry points to, plus loading of that
 * library. Construction opens the library and hands this object to its install function;
 * destruction hands it null and closes the library. Each sent command goes into a transcript and
 * to the handler, and any reply is queued for a later receive. Receive returns queued replies in
 * order, and a time-out code when none are waiting. Public fields script the meter's behaviour and
 * record its opens, closes and searches, while the mutex guards the transcript, the reply queue
 * and the current address.
 */
#pragma once
// A small scriptable meter behind the fake entry points, and helpers to load
// the fake library into a driver.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeBusgate.h"
#include "ScaledClock.h"

namespace drivertest {

// Replies come from a handler; queries without a reply time out on receive.
class TestMeter : public FakeMeter {
public:
    using Handler = std::function<std::optional<std::string>(const std::string&)>;

    explicit TestMeter(const char* library = "libfakebusgate.so") { Install(library); }
    ~TestMeter() override { Uninstall(); }

    void Install(const char* library) {
        void* h = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        // If the library fails to load, handle_ stays null, so Uninstall does nothing and the fake
        // entry points never get a meter.
        if (!h) return;
        auto install = reinterpret_cast<FakeBusgateInstallFn>(dlsym(h, "FakeBusgateInstall"));
        if (install) install(this);
        handle_ = h;
    }
    void Uninstall() {
        if (!handle_) return;
        auto install = reinterpret_cast<FakeBusgateInstallFn>(dlsym(handle_, "FakeBusgateInstall"));
        if (install) install(nullptr);
        dlclose(handle_);
        handle_ = nullptr;
    }

    int Open(int wire, const std::string& address, int* id) override {
        std::lock_guard<std::mutex> lock(mu_);
        opens.push_back(std::to_string(wire) + ":" + address);
        // A rejected address is still recorded in opens, but gets no id and returns 10002.
        if (openFilter && !openFilter(wire, address)) return 10002;
        *id = nextId_++;
        current_ = address;
        return 0;
    }
    int Close(int) override {
        std::lock_guard<std::mutex> lock(mu_);
        ++closes;
        return closeResult;
    }
    int Send(int, const std::string& command) override {
        // The handler is copied under the lock and called outside it, so a handler may itself call
        // Transcript or ClearTranscript without deadlocking on the non-recursive mu_.
        Handler h;
        {
            std::lock_guard<std::mutex> lock(mu_);
            transcript_.push_back(command);
            h = handler;
        }
        // The delay also runs outside the lock, so a slow send does not hold up Receive or
        // Transcript.
        if (const int ms = sendDelay ? sendDelay(command) : 0; ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::optional<std::string> reply;
        if (h) reply = h(command);
        std::lock_guard<std::mutex> lock(mu_);
        // With failSend set, the command is still in the transcript and the handler has already
        // run, but its reply is dropped.
        if (failSend) return 10008;
        if (reply) pending_.push_back(*reply);
        return 0;
    }
    int Receive(int, char* buf, int size, int* len) override {
        std::lock_guard<std::mutex> lock(mu_);
        *len = 0;
        if (pending_.empty()) return 10001;
        std::string r = pending_.front();
        pending_.pop_front();
        // A reply longer than size is cut to size bytes, and the rest is not kept for a later
        // receive; for example, a 10-byte reply into size 4 gives len 4.
        const int n = static_cast<int>(r.size()) < size ? static_cast<int>(r.size()) : size;
        std::memcpy(buf, r.data(), static_cast<size_t>(n));
        *len = n;
        return 0;
    }
    int Search(int wire, DeviceListEntry* list, int max, int* count, const char* option) override {
        std::lock_guard<std::mutex> lock(mu_);
        // A null option is recorded as "(none)", so tests can tell it apart from an empty string.
        searchOption = option ? option : "(none)";
        searchWire = wire;
        int n = 0;
        for (const auto& a : searchResult) {
            // Addresses beyond max are skipped and count gives the number copied; snprintf cuts
            // any address to the field's size.
            if (n >= max) break;
            std::snprintf(list[n].address, sizeof list[n].address, "%s", a.c_str());
            ++n;
        }
        *count = n;
        return 0;
    }

    std::vector<std::string> Transcript() const {
        std::lock_guard<std::mutex> lock(mu_);
        return transcript_;
    }
    void ClearTranscript() {
        std::lock_guard<std::mutex> lock(mu_);
        transcript_.clear();
    }
    // The address the last open used (device search probes).
    std::string CurrentAddress() const {
        std::lock_guard<std::mutex> lock(mu_);
        return current_;
    }

    Handler handler;
    std::function<bool(int, const std::string&)> openFilter;
    std::function<int(const std::string&)> sendDelay;
    std::atomic<bool> failSend{false};
    int closeResult = 0;
    int closes = 0;
    std::vector<std::string> opens;
    std::vector<std::string> searchResult;
    std::string searchOption;
    int searchWire = 0;

private:
    mutable std::mutex mu_;
    std::vector<std::string> transcript_;
    std::deque<std::string> pending_;
    std::string current_;
    int nextId_ = 0;
    void* handle_ = nullptr;
};

// Answers of a conforming meter to everything but the measurement queries.
inline std::optional<std::string> Conforming(const std::string& idn, const std::string& opt,
                                             const std::string& command) {
    // Any other query answers "1\n", and a command without '?' gets no reply, so the next receive
    // returns 10001.
    if (command == "*IDN?") return idn;
    if (command == "*OPT?") return opt;
    if (command == ":STAT:ERR?") return std::string("0,\"No error\"\n");
    if (command.find('?') != std::string::npos) return std::string("1\n");
    return std::nullopt;
}

}  // namespace drivertest
