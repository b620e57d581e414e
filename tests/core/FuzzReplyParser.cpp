// Meter replies are outside input: every parser must take any bytes without
// a crash, and a rejected reply must leave the store as it was. The input is
// split into lines, one reply each, so that the stability evaluation then
// also runs over whatever samples the replies produced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ReportData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int kCodes[] = {0, 3, 5, 9, 13, 17, 31, -1};
    static const double kIntervals[] = {0, 0.2, 0.25, 0.5};
    // One store for every input, as in a run: ResetForStart keeps its memory.
    static ReportData rd;
    rd.SetMeterGroup(kCodes[data[0] & 7], (data[0] >> 3) & 1);
    rd.updateInterval = kIntervals[(data[0] >> 4) & 3];
    rd.ResetForStart();
    rd.SetConditions({.standard = (data[1] >> 6) & 1 ? 4 : 1,
                      .cycle = (data[1] & 0x3F) * 10 - 20,
                      .methods = {true, true, true, true, true}});
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

    size_t start = 0;
    for (int line = 0; line < 64 && start <= input.size(); ++line) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string reply = input.substr(start, end - start + (end < input.size() ? 1 : 0));
        start = end + 1;

        rd.ParseIdn(reply);
        const int seconds = rd.ParseElapsedTime(reply);
        rd.subSecondCount = seconds == rd.replySeconds ? (rd.subSecondCount + 1) % 8 : 0;
        const size_t before = rd.SampleCount();
        const double lastBefore = rd.State().lastTime;
        const int result = rd.ParseSample(reply);
        if (result != 0 && result != 1) std::abort();
        if (rd.SampleCount() > before + 1) std::abort();
        if (result == 0 && (rd.SampleCount() != before || rd.State().lastTime != lastBefore)) std::abort();
        (void)rd.ParseHarm140(reply);
        (void)rd.ParseHarm2900(reply);
    }
    if (rd.EvalStability() == 1) rd.OnStabilized();
    const StabilitySnapshot s = rd.TakeSnapshot(true);
    if (s.ready && s.samples.size() != rd.SampleCount()) std::abort();
    return 0;
}
