// Cost of one profiler section pair (start + end), in nanoseconds.
#include <chrono>
#include <cstdio>

#include "prof/prof.hpp"

// Times two million back-to-back section pairs and prints their mean, after ten thousand untimed
// passes under another label; the loop's own overhead is part of the figure.
int main() {
    constexpr int k_iters = 2'000'000;
    for (int i = 0; i < 10'000; ++i) {
        KELVANE_PROFILE("kelvane::bench::warmup");
    }
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < k_iters; ++i) {
        KELVANE_PROFILE("kelvane::bench::prof_pair");
    }
    auto t1 = std::chrono::steady_clock::now();
    double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / k_iters;
    std::printf("%.1f\n", ns);
    return 0;
}
