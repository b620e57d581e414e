// Meter replies of any shape through identification, the error-queue check
// and a configuration script: the driver never reads past a reply, never
// loops for ever and never calls an empty entry point.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestMeter.h"
#include "core/QMConnect.h"
#include "platform/Notifier.h"

namespace {

// Time moves only when the driver waits; nothing really sleeps.
class InstantClock : public platform::Clock {
public:
    int64_t MonotonicMs() const override { return now_; }
    void SleepMs(int ms) const override { now_ += ms > 0 ? ms : 0; }

private:
    mutable int64_t now_ = 0;
};

class Quiet : public platform::Notifier {
public:
    platform::NotifyAnswer Show(const std::string&, const std::string&, platform::NotifyIcon,
                                platform::NotifyButtons) override {
        return platform::NotifyAnswer::Ok;
    }
};

std::string LibraryPath() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../lib/libfakebusgate.so";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InstantClock clock;
    static Quiet quiet;
    static const std::string library = LibraryPath();
    // The stand-in library carries coverage counters: it must stay mapped.
    static void* pinned = dlopen(library.c_str(), RTLD_NOW | RTLD_NODELETE);
    (void)pinned;
    platform::SetClock(&clock);
    platform::SetNotifier(&quiet);
    if (size < 2) return 0;
    constexpr int kFamilies[] = {0, 3, 5, 9, 13, 17, 31};
    const int family = kFamilies[data[0] % 7];
    const bool sensor = data[1] & 1;
    // The rest: replies separated by 0xFF, used in turn for every query.
    std::vector<std::string> replies;
    std::string cur;
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 0xFF) {
            replies.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    replies.push_back(cur);
    size_t next = 0;
    drivertest::TestMeter meter(library.c_str());
    meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
        if (cmd.find('?') == std::string::npos) return std::nullopt;
        // Run out of replies: a conforming, updating meter from then on.
        if (next >= replies.size()) return std::string(cmd == ":STAT:ERR?" ? "0,\"No error\"" : "1");
        return replies[next++];
    };
    {
        QMConnect d(library);
        d.wire = 4;
        d.address = "127.0.0.1,anonymous,x";
        d.SetSelectedModel(family);
        if (d.Connect() == 1) {
            d.reportData.SetConditions({.ratedVoltage = "230", .range = sensor ? "50mV" : "1A"});
            d.FirstConfiguration();
        }
    }
    platform::SetNotifier(nullptr);
    platform::SetClock(nullptr);
    return 0;
}
