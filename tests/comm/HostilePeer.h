#pragma once
// Shared by the hostile-peer tests of the network wires: the time-out they
// run with, the slack a loaded machine gets, and the process's peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>

namespace hostile {

constexpr int kTimeoutUnits = 10;  // 1 s in the exports' 100 ms units
constexpr int64_t kTimeoutMs = 1000;
// A busy 2-core machine (or a sanitizer build) may be slow to notice.
constexpr int64_t kSlackMs = 1500;

inline int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Peak resident size of this process so far, KiB.
inline long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// What a hostile case may add to the peak: the library's own caps are far
// below it, a length taken at its word (up to 2 GiB) far above. The
// address sanitizer keeps freed blocks in quarantine (256 MiB by default).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxGrowthKb = 512 * 1024;
#else
constexpr long kMaxGrowthKb = 64 * 1024;
#endif

}  // namespace hostile
