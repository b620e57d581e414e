#pragma once
// The exit status of a benchmark, the same in all of them: 0 every bound
// met, 1 a run failed or a figure is impossible, 2 a bound missed, 3 a figure
// did not settle. When several figures give different statuses, a failed
// measurement outranks a missed bound, which outranks an unsettled figure:
// a figure that cannot be trusted says more than one that was not decided.
#include <vector>

namespace benchverdict {

enum Status : int { Met = 0, Failed = 1, Missed = 2, NotSettled = 3 };

// Higher is graver; an unknown status counts as a failed run.
inline int Gravity(int status) {
    switch (status) {
        case Met: return 0;
        case NotSettled: return 1;
        case Missed: return 2;
        default: return 3;
    }
}

inline int Worse(int a, int b) {
    const int s = Gravity(a) >= Gravity(b) ? a : b;
    return Gravity(s) == 3 ? Failed : s;
}

inline const char* Text(int status) {
    switch (status) {
        case Met: return "met";
        case Missed: return "MISSED";
        case NotSettled: return "not settled";
        default: return "FAILED";
    }
}

// Collects the statuses of a benchmark's figures.
class Verdict {
public:
    Verdict& Add(int status) {
        status_ = Worse(status_, status);
        return *this;
    }
    int Status() const { return status_; }

private:
    int status_ = Met;
};

// The status of a repeated figure against its bound: 3 only when the last
// rounds fall on both sides of the bound, or there are too few of them.
// `within(x)` says whether a figure meets the bound.
template <class Within>
int Judge(const std::vector<double>& lastRounds, bool stable, double median, Within&& within) {
    if (stable) return within(median) ? Met : Missed;
    if (lastRounds.empty()) return NotSettled;
    size_t met = 0;
    for (double x : lastRounds) met += within(x) ? 1 : 0;
    if (met == lastRounds.size()) return Met;
    if (met == 0) return Missed;
    return NotSettled;
}

}  // namespace benchverdict
