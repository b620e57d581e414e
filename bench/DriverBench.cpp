// Runs one measurement in real time at the meter's fastest update rate
// (200 ms, QM8400 over VXI-11) and prints whether every update was stored
// once and how much processor time the measurement thread used. The
// measurement thread and the simulator share one chosen core (see
// BenchPlacement.h); the processor time is read in nanoseconds per 10-s
// window, and the spread of the windows is printed with the figure. A share
// this small moves with the load of the machine: the budget is the bound.
// Exits 1 when the run failed or a figure is impossible, 2 when an update
// was lost or doubled or the budget is missed, 3 when the windows differ by
// more than 10 % (or there are fewer than three).
// Start it through bench/driver-bench.sh (it needs a private portmapper).
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlacement.h"
#include "core/QMConnect.h"

namespace {

constexpr double kBudget = 0.02;  // of one core
constexpr double kWindowSeconds = 10;

pid_t StartSimulator(const std::string& bin, int cpu) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        benchplace::PinThread(0, cpu);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(bin.c_str(), bin.c_str(), "--model", "31", "--speed", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buf[256];
    pollfd p{out[0], POLLIN, 0};
    const bool ready = poll(&p, 1, 10000) > 0 && read(out[0], buf, sizeof buf) > 0;
    close(out[0]);
    return ready ? pid : -1;
}

// The measurement thread's id, found by its name.
long FindThread() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    long tid = -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(f, name);
        if (name == "MeasureThread") tid = std::strtol(e->d_name, nullptr, 10);
    }
    closedir(d);
    return tid;
}

// Time one thread of this process has run, in seconds (the scheduler's
// nanosecond count); -1 when it has gone.
double ThreadCpuSeconds(long tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(f >> ns)) return -1;
    return static_cast<double>(ns) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const char* buildDir = std::getenv("OSTREL_BUILD_DIR");
    const std::string bin = std::string(buildDir ? buildDir : ".") + "/bin/vxi11sim";
    const std::vector<int> cpus = benchplace::ChooseCpus(2, 1);
    if (cpus.size() < 2 || !benchplace::PinThread(0, cpus[0])) {
        std::fprintf(stderr, "bench_driver: cannot pin to a core\n");
        return 1;
    }
    const pid_t sim = StartSimulator(bin, cpus[1]);
    if (sim < 0) {
        std::fprintf(stderr, "bench_driver: %s did not start\n", bin.c_str());
        return 1;
    }
    int rc = 1;
    {
        QMConnect d;
        d.wire = 8;
        d.address = "127.0.0.1";
        d.SetSelectedModel(31);
        if (d.Connect() != 1) {
            std::fprintf(stderr, "bench_driver: connect failed: %s\n", d.errorText.c_str());
        } else {
            ReportData& r = d.reportData;
            r.ratedVoltage = "100";
            r.currentRange = "1A";
            r.standardIndex = 0;
            r.fixedPeriodMode = 1;
            r.periodTime = seconds;
            std::printf("update rate %s, measuring period %d s in real time\n", r.updateRate.c_str(), seconds);
            const auto t0 = std::chrono::steady_clock::now();
            if (d.StartMeasuer() == 1) {
                long tid = -1;
                double cpu = 0;
                std::chrono::steady_clock::time_point found = t0, lastSeen = t0, windowStart = t0;
                double windowCpu = 0;
                std::vector<double> windows;  // share of one core per window
                while (d.GetState() != QMConnect::WAIT_START) {
                    if (tid < 0) {
                        tid = FindThread();
                        found = windowStart = std::chrono::steady_clock::now();
                        if (tid >= 0 && !benchplace::PinThread(static_cast<pid_t>(tid), cpus[0]))
                            std::fprintf(stderr, "bench_driver: measurement thread not pinned\n");
                    }
                    if (tid >= 0) {
                        const double c = ThreadCpuSeconds(tid);
                        if (c >= 0) {
                            cpu = c;
                            lastSeen = std::chrono::steady_clock::now();
                            const double span = std::chrono::duration<double>(lastSeen - windowStart).count();
                            if (span >= kWindowSeconds) {
                                windows.push_back((cpu - windowCpu) / span);
                                windowStart = lastSeen;
                                windowCpu = cpu;
                            }
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                }
                const double wall = std::chrono::duration<double>(lastSeen - found).count();
                const auto s = r.CopySamples();
                size_t doubled = 0, gaps = 0;
                for (size_t i = 1; i < s.size(); ++i) {
                    const double step = s[i].time - s[i - 1].time;
                    if (step <= 1e-9) ++doubled;
                    else if (std::fabs(step - 0.2) > 1e-6) ++gaps;
                }
                const size_t expected = static_cast<size_t>(seconds) * 5;
                const size_t dropped = expected > s.size() ? expected - s.size() : 0;
                std::printf("samples stored %zu of %zu updates: dropped %zu, doubled %zu, irregular steps %zu\n",
                            s.size(), expected, dropped, doubled, gaps);
                std::printf("stop factor: %s\n", r.GetStopFactorText().c_str());
                const double share = wall > 0 ? cpu / wall : 0;
                std::printf("measurement thread on cpu %d, simulator on cpu %d\n", cpus[0], cpus[1]);
                std::printf("measurement thread CPU %.4f s over %.1f s = %.3f %% of one core\n", cpu, wall,
                            100.0 * share);
                const benchplace::Spread w = benchplace::SpreadOf(windows);
                std::printf("per %.0f-s window:", kWindowSeconds);
                for (double x : windows) std::printf(" %.3f", 100 * x);
                std::printf(" %% (median %.3f %%, spread %.1f %%%s)\n", 100 * w.median, 100 * w.Relative(),
                            w.Relative() <= 0.10 ? "" : ", not within 10 %");
                const bool settled = windows.size() >= 3 && w.Relative() <= 0.10;
                if (tid < 0 || !(share > 0) || share > 1) {
                    std::printf("impossible: the measurement thread was not measured\n");
                    rc = 1;
                } else {
                    const bool met = dropped == 0 && doubled == 0 && gaps == 0 && share < kBudget;
                    std::printf("budget: every update stored once, under %.0f %% of one core: %s\n", 100 * kBudget,
                                met ? "met" : "MISSED");
                    rc = !met ? 2 : settled ? 0 : 3;
                    if (!settled) std::printf("not stable: the windows differ by more than 10 %%\n");
                }
            } else {
                std::fprintf(stderr, "bench_driver: start failed:\n%s\n", d.GetMessageLog().c_str());
            }
            d.Disconnect();
        }
    }
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    return rc;
}
