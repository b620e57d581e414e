// Meter replies are outside input: every parser must take any bytes without
// a crash, and a rejected reply must leave the store as it was.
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
    rd.subSecondCount = data[1] & 7;
    const std::string reply(reinterpret_cast<const char*>(data + 2), size - 2);

    rd.ParseIdn(reply);
    (void)rd.ParseElapsedTime(reply);
    const size_t before = rd.SampleCount();
    const double lastBefore = rd.GetLastTime();
    const int result = rd.ParseSample(reply);
    if (result != 0 && result != 1) std::abort();
    if (rd.SampleCount() > before + 1) std::abort();
    if (result == 0 && (rd.SampleCount() != before || rd.GetLastTime() != lastBefore)) std::abort();
    (void)rd.ParseHarm140(reply);
    (void)rd.ParseHarm2900(reply);
    return 0;
}
