#pragma once
// Placement and repetition for the benchmarks. A loopback exchange costs
// very different amounts depending on whether client and server share a
// core, and on which cores the scheduler puts them, so each side is pinned
// to a core chosen at the start (OSTREL_BENCH_CPUS="a,b", else the quietest
// allowed cores), and a figure counts only once repeated rounds agree.
#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchVerdict.h"

namespace benchplace {

inline std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Idle jiffies per cpu (index = cpu number) from /proc/stat.
inline std::vector<unsigned long long> IdleTimes() {
    std::vector<unsigned long long> idle;
    std::ifstream f("/proc/stat");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream in(line.substr(3));
        int cpu = 0;
        unsigned long long user, nice, sys, idl = 0, iowait = 0;
        in >> cpu >> user >> nice >> sys >> idl >> iowait;
        if (cpu >= static_cast<int>(idle.size())) idle.resize(static_cast<size_t>(cpu) + 1, 0);
        idle[static_cast<size_t>(cpu)] = idl + iowait;
    }
    return idle;
}

// n cores for the n sides of an exchange, in the order the caller uses them;
// without OSTREL_BENCH_CPUS the `distinct` quietest cores, shared in turn.
inline std::vector<int> ChooseCpus(size_t n, size_t distinct) {
    std::vector<int> chosen;
    if (const char* env = std::getenv("OSTREL_BENCH_CPUS")) {
        std::istringstream in(env);
        std::string item;
        while (std::getline(in, item, ',') && chosen.size() < n) chosen.push_back(std::atoi(item.c_str()));
    } else {
        std::vector<int> allowed = AllowedCpus();
        const auto a = IdleTimes();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto b = IdleTimes();
        auto idleOf = [&](int c) {
            const size_t k = static_cast<size_t>(c);
            return k < a.size() && k < b.size() ? b[k] - a[k] : 0ULL;
        };
        std::stable_sort(allowed.begin(), allowed.end(), [&](int x, int y) { return idleOf(x) > idleOf(y); });
        for (size_t i = 0; i < std::min(n, distinct) && i < allowed.size(); ++i) chosen.push_back(allowed[i]);
    }
    // Fewer cores than sides: the sides share them.
    for (size_t i = 0; chosen.size() < n && !chosen.empty(); ++i) chosen.push_back(chosen[i]);
    return chosen;
}

// tid 0 is the calling thread.
inline bool PinThread(pid_t tid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

// Every thread of another process; threads it starts later inherit the core.
inline bool PinProcess(pid_t pid, int cpu) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    bool ok = true, any = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        any = true;
        ok = PinThread(static_cast<pid_t>(std::atol(e->d_name)), cpu) && ok;
    }
    closedir(d);
    return ok && any;
}

// Pins the calling thread (and the threads it starts later) to one chosen
// core and says which; -1 with a message when it cannot.
inline int PinToOneCore(const char* program) {
    const std::vector<int> cpu = ChooseCpus(1, 1);
    if (cpu.empty() || !PinThread(0, cpu[0])) {
        std::fprintf(stderr, "%s: cannot pin to a core\n", program);
        return -1;
    }
    std::printf("running on cpu %d\n", cpu[0]);
    return cpu[0];
}

struct Spread {
    double median = 0, low = 0, high = 0;
    // (highest - lowest) / median; large when there is nothing to compare.
    double Relative() const { return median > 0 ? (high - low) / median : 1e9; }
};

inline Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.low = v.front();
    s.high = v.back();
    s.median = v[v.size() / 2];
    return s;
}

struct Series {
    std::vector<double> figures;
    Spread last;  // of the last window of figures
    size_t window = 0;
    bool stable = false;
    bool failed = false;  // a round could not measure
    std::vector<double> LastRounds() const {
        if (window == 0 || figures.size() < window) return {};
        return {figures.end() - static_cast<long>(window), figures.end()};
    }
};

// Calls round() (a figure, or a negative number when the round failed) until
// the last `window` figures lie within `tolerance` of each other relative to
// their median, at most maxRounds times.
template <class Round>
Series RepeatUntilStable(Round&& round, size_t window, size_t maxRounds, double tolerance) {
    Series s;
    s.window = window;
    while (s.figures.size() < maxRounds) {
        const double f = round();
        if (!(f >= 0)) {
            s.failed = true;
            return s;
        }
        s.figures.push_back(f);
        if (s.figures.size() < window) continue;
        s.last = SpreadOf(s.LastRounds());
        if (s.last.Relative() <= tolerance) {
            s.stable = true;
            break;
        }
    }
    return s;
}

// The status of a series against its bound (see BenchVerdict.h); the caller
// has already ruled out impossible figures. within(x): x meets the bound.
template <class Within>
int Judge(const Series& s, Within&& within) {
    if (s.failed) return benchverdict::Failed;
    return benchverdict::Judge(s.LastRounds(), s.stable, s.last.median, within);
}

// A new folder for the files a benchmark writes, in memory where the system
// has it (/dev/shm), so that the disk traffic of other work does not move the
// figure; empty when none could be made.
inline std::string TempFolder(const char* name) {
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string path = std::string(base) + "/" + name + "-XXXXXX";
        if (::mkdtemp(path.data()) != nullptr) return path;
    }
    return {};
}

inline void PrintSeries(const char* what, const Series& s) {
    std::printf("%s rounds:", what);
    for (double f : s.figures) std::printf(" %.3f", f);
    std::printf("\n");
    if (s.failed) {
        std::printf("%s: no figure, a round failed\n", what);
        return;
    }
    std::printf("%s: %.3f (last rounds %.3f .. %.3f, spread %.1f %%)%s\n", what, s.last.median, s.last.low,
                s.last.high, 100 * s.last.Relative(), s.stable ? "" : ", not within the tolerance");
}

}  // namespace benchplace
