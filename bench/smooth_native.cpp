// The native smoothing kernel on a chain written by bench_smooth.py (float64 rows x, y, z), without the
// Python conversions.  Usage: kelvane_bench_smooth FILE AMOUNT; prints "smooth_polyline_3d SECONDS".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geo/algo/smooth.hpp"

using kelvane::geo::Point3;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    std::vector<Point3> chain;
    double row[3];
    while (std::fread(row, sizeof row, 1, f) == 1) chain.push_back({row[0], row[1], row[2]});
    std::fclose(f);
    const int amount = std::atoi(argv[2]);
    double best = 1e300;
    std::size_t points = 0;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        points = kelvane::geo::algo::smooth::smooth_polyline_3d(chain, amount, false, 30.0).size();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
    }
    std::printf("smooth_polyline_3d %.9f\npoints %zu\n", best, points);
    return 0;
}
