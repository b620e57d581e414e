// Runs one measurement in real time at the meter's fastest update rate
// (200 ms, QM8400 over VXI-11) and prints whether every update was stored
// once and how much processor time the measurement thread used: its own
// time over the whole run (the scheduler's nanosecond count), and per 10-s
// window against a canary in the same windows. The canary is a thread on
// the same core that wakes at the same pace and makes a fixed number of
// plain system calls; on a shared machine short bursts of kernel time hit
// every thread, and the canary's dearer windows show where they fell. The
// thread, the canary and the simulator share one chosen core (see
// BenchPlacement.h). The budget is judged on the run's share and on the
// windows the canary found quiet; it is "not settled" only when fewer than
// three windows were quiet, or the quiet windows fall on both sides of the
// budget. Exits 1 when the run failed or a figure is impossible, 2 when an
// update was lost or doubled or the budget is missed, 3 when not settled
// (see BenchVerdict.h).
// Start it through bench/driver-bench.sh (it needs a private portmapper).
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlacement.h"
#include "BenchVerdict.h"
#include "core/QMConnect.h"

namespace {

constexpr double kBudget = 0.02;  // of one core
constexpr double kWindowSeconds = 10;
// A window whose canary cost this much more than the canary's median was
// hit by other work.
constexpr double kQuietWithin = 0.10;
constexpr int kCanaryCalls = 500;  // per 200 ms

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

double OwnCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wakes every 200 ms, as the measurement thread does, and makes the same
// plain system calls each time; publishes its own processor time.
class Canary {
public:
    explicit Canary(int cpu) : thread_([this, cpu] { Run(cpu); }) {}
    ~Canary() {
        stop_ = true;
        thread_.join();
    }
    double CpuSeconds() const { return cpu_.load(); }

private:
    void Run(int cpu) {
        benchplace::PinThread(0, cpu);
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            for (int i = 0; i < kCanaryCalls; ++i) syscall(SYS_getppid);
            cpu_ = OwnCpuSeconds();
            next += std::chrono::milliseconds(200);
            std::this_thread::sleep_until(next);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

struct Window {
    double driver = 0, canary = 0;  // share of one core
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const char* buildDir = std::getenv("OSTREL_BUILD_DIR");
    const std::string bin = std::string(buildDir ? buildDir : ".") + "/bin/vxi11sim";
    const std::vector<int> cpus = benchplace::ChooseCpus(2, 1);
    if (cpus.size() < 2 || !benchplace::PinThread(0, cpus[0])) {
        std::fprintf(stderr, "bench_driver: cannot pin to a core\n");
        return benchverdict::Failed;
    }
    const pid_t sim = StartSimulator(bin, cpus[1]);
    if (sim < 0) {
        std::fprintf(stderr, "bench_driver: %s did not start\n", bin.c_str());
        return benchverdict::Failed;
    }
    int rc = benchverdict::Failed;
    {
        QMConnect d;
        d.wire = 8;
        d.address = "127.0.0.1";
        d.SetSelectedModel(31);
        if (d.Connect() != 1) {
            std::fprintf(stderr, "bench_driver: connect failed: %s\n", d.errorText.c_str());
        } else {
            ReportData& r = d.reportData;
            const RunConditions run{.ratedVoltage = "100", .standard = 0, .period = seconds, .range = "1A"};
            std::printf("update rate %s, measuring period %d s in real time\n", r.updateRate.c_str(), seconds);
            const auto t0 = std::chrono::steady_clock::now();
            if (d.StartMeasuer(run) == 1) {
                long tid = -1;
                double cpu = 0, canaryCpu = 0;
                std::chrono::steady_clock::time_point found = t0, lastSeen = t0, windowStart = t0;
                double windowCpu = 0, windowCanary = 0;
                std::vector<Window> windows;
                Canary canary(cpus[0]);
                while (d.GetState() != QMConnect::WAIT_START) {
                    if (tid < 0) {
                        tid = FindThread();
                        found = windowStart = std::chrono::steady_clock::now();
                        windowCanary = canary.CpuSeconds();
                        if (tid >= 0 && !benchplace::PinThread(static_cast<pid_t>(tid), cpus[0]))
                            std::fprintf(stderr, "bench_driver: measurement thread not pinned\n");
                    }
                    if (tid >= 0) {
                        const double c = ThreadCpuSeconds(tid);
                        if (c >= 0) {
                            cpu = c;
                            canaryCpu = canary.CpuSeconds();
                            lastSeen = std::chrono::steady_clock::now();
                            const double span = std::chrono::duration<double>(lastSeen - windowStart).count();
                            if (span >= kWindowSeconds) {
                                windows.push_back({(cpu - windowCpu) / span, (canaryCpu - windowCanary) / span});
                                windowStart = lastSeen;
                                windowCpu = cpu;
                                windowCanary = canaryCpu;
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
                std::printf("measurement thread and canary on cpu %d, simulator on cpu %d\n", cpus[0], cpus[1]);
                std::printf("measurement thread CPU %.4f s over %.1f s = %.3f %% of one core\n", cpu, wall,
                            100.0 * share);
                std::vector<double> canaries, quiet, ratios;
                for (const Window& w : windows) canaries.push_back(w.canary);
                const double canaryMedian = benchplace::SpreadOf(canaries).median;
                std::printf("per %.0f-s window, measurement thread / canary (%% of one core; * hit by other work):\n",
                            kWindowSeconds);
                for (const Window& w : windows) {
                    const bool calm = w.canary <= (1 + kQuietWithin) * canaryMedian;
                    std::printf("  %.3f / %.3f%s\n", 100 * w.driver, 100 * w.canary, calm ? "" : " *");
                    if (calm) quiet.push_back(w.driver);
                    if (w.canary > 0) ratios.push_back(w.driver / w.canary);
                }
                const benchplace::Spread r = benchplace::SpreadOf(ratios);
                std::printf("ratio measurement thread / canary: median %.3f (%.3f .. %.3f)\n", r.median, r.low,
                            r.high);
                const benchplace::Spread q = benchplace::SpreadOf(quiet);
                std::printf("quiet windows %zu of %zu: median %.3f %% (%.3f .. %.3f, spread %.1f %%)\n",
                            quiet.size(), windows.size(), 100 * q.median, 100 * q.low, 100 * q.high,
                            100 * q.Relative());
                if (tid < 0 || !(share > 0) || share > 1 || !(canaryMedian > 0) || canaryMedian > 1) {
                    std::printf("impossible: the measurement thread or the canary was not measured\n");
                    rc = benchverdict::Failed;
                } else {
                    const bool stored = dropped == 0 && doubled == 0 && gaps == 0;
                    auto underBudget = [](double x) { return x < kBudget; };
                    const int windowsRc =
                        quiet.size() < 3 ? benchverdict::NotSettled
                                         : benchverdict::Judge(quiet, q.Relative() <= 0.10, q.median, underBudget);
                    rc = benchverdict::Verdict()
                             .Add(stored ? benchverdict::Met : benchverdict::Missed)
                             .Add(underBudget(share) ? benchverdict::Met : benchverdict::Missed)
                             .Add(windowsRc)
                             .Status();
                    std::printf("budget: every update stored once, under %.0f %% of one core over the run and in the "
                                "quiet windows: %s\n",
                                100 * kBudget, benchverdict::Text(rc));
                    if (windowsRc == benchverdict::NotSettled)
                        std::printf("not settled: %s\n", quiet.size() < 3 ? "fewer than three quiet windows"
                                                                          : "quiet windows on both sides of the budget");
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
