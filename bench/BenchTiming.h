#pragma once
// Median wall time of repeated runs: one slow run on a busy machine does not
// move the figure.
#include <algorithm>
#include <chrono>
#include <ratio>
#include <vector>

namespace benchtime {

// Median of `repeats` timings of f, in Unit (std::milli, std::micro).
template <class Unit = std::milli, class F>
double Median(int repeats, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, Unit>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

template <class F>
double MedianMs(int repeats, F&& f) { return Median<std::milli>(repeats, f); }
template <class F>
double MedianMicros(int repeats, F&& f) { return Median<std::micro>(repeats, f); }

}  // namespace benchtime
