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
    // The left half of a 100 x 60 mm pocket cleared by separate tool disks (32-gons, r = 3) 5 mm apart.
    std::vector<kelvane::geo::Polygon> disks;
    for (int j = 0; j < 13; ++j)
        for (int i = 0; i < 11; ++i) {
            kelvane::geo::Polygon d;
            for (int k = 0; k < 32; ++k)
                d.push_back({3 + 5.0 * i + 3 * std::cos(k * 0.19634954084936207), 3 + 5.0 * j + 3 * std::sin(k * 0.19634954084936207)});
            disks.push_back(std::move(d));
        }
    const ClearedArea c = ClearedArea::with_fragments(disks);
    std::vector<kelvane::geo::Polygon> nearby;
    for (const auto* p : c.query_window({55 - 3, 30 - 3, 55 + 3, 30 + 3})) nearby.push_back(*p);
    volatile double sink = 0;
    constexpr int n = 1000000;
    const double repeated = best_of(5, [&] {
        for (int i = 0; i < n; ++i) sink = sink + c.cut_area_split({55, 30}, {55.9, 30}, 3.0).total;
    });
    constexpr int m = 20000;
    const double fresh = best_of(5, [&] {
        for (int i = 0; i < m; ++i) {
            const double a = i * 0.7;
            sink = sink + c.cut_area_split({55, 30}, {55 + 0.9 * std::cos(a), 30 + 0.9 * std::sin(a)}, 3.0).total;
        }
    });
    const double direct = best_of(5, [&] {
        for (int i = 0; i < m; ++i) {
            const double a = i * 0.7;
            sink = sink + kelvane::ops::part::cut_area(nearby, {}, {55, 30}, {55 + 0.9 * std::cos(a), 30 + 0.9 * std::sin(a)}, 3.0).total;
        }
    });
    std::printf("repeated_cut_area_split %.3f us (goal <= 0.5)\nfresh_cut_area_split %.3f us (%zu nearby fragments)\n"
                "crescent cut_area on the same fragments %.3f us\n",
                repeated / n * 1e6, fresh / m * 1e6, nearby.size(), direct / m * 1e6);
    return 0;
}
