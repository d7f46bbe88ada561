// The tracker's repeated cut_area_split without the Python layer: a step asked again is answered from
// the sweep cache.  Prints "repeated_cut_area_split US" (the best mean of 5 runs of 1,000,000 calls) and
// "fresh_cut_area_split US" (steps that miss the cache but share the start's nearby window).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ops/part/cleared_area.hpp"

using kelvane::geo::Point2;
using kelvane::ops::part::ClearedArea;

namespace {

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

}  // namespace

int main() {
    ClearedArea c;
    for (int row = 0; row < 11; ++row) {
        c.begin_batch();
        for (double x = 3; x < 50; x += 2) (void)c.expand_batched({x, 3 + 5.4 * row}, {x + 2, 3 + 5.4 * row}, 3.0);
        c.commit_batch_local();
    }
    volatile double sink = 0;
    constexpr int n = 1000000;
    const double repeated = best_of(5, [&] {
        for (int i = 0; i < n; ++i) sink = sink + c.cut_area_split({51.5, 30}, {52.4, 30}, 3.0).total;
    });
    constexpr int m = 20000;
    const double fresh = best_of(5, [&] {
        for (int i = 0; i < m; ++i) {
            const double a = i * 0.7;
            sink = sink + c.cut_area_split({51.5, 30}, {51.5 + 0.9 * std::cos(a), 30 + 0.9 * std::sin(a)}, 3.0).total;
        }
    });
    std::printf("repeated_cut_area_split %.3f us (goal <= 0.5)\nfresh_cut_area_split %.3f us\n", repeated / n * 1e6,
                fresh / m * 1e6);
    return 0;
}
