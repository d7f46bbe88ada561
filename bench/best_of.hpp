#pragma once
// The timing loop of the native benchmarks: the best wall time of a few runs.
#include <algorithm>
#include <chrono>

namespace kelvane::bench {

// The shortest of `runs` wall times of f(), in seconds.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
    }
    return best;
}

}  // namespace kelvane::bench
