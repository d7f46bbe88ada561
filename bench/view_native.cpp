// render_ops of a polyline written by a script (float64 rows x, y) at power 0.7 into a SIZE x SIZE view at
// 1 px/mm, without the Python conversions.  Usage: kelvane_bench_view FILE SIZE [RUNS]; prints the best
// time and an FNV-1a hash of the bitmap (to compare builds).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/convert/view.hpp"

namespace conv = kelvane::ops::convert;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    kelvane::ops::Ops ops;
    ops.set_power(0.7);
    double row[2];
    bool first = true;
    while (std::fread(row, sizeof row, 1, f) == 1) {
        if (first) ops.move_to(row[0], row[1], 0.0);
        else ops.line_to(row[0], row[1], 0.0);
        first = false;
    }
    std::fclose(f);
    const double size = std::atof(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    conv::ViewSpec spec;
    spec.pixels_per_mm = {1.0, 1.0};
    spec.render_bbox = {0.0, 0.0, size, size};
    spec.travel_color = {64, 64, 64, 128};
    spec.zero_power_color = {0, 0, 128, 128};
    for (std::size_t k = 0; k < 256; ++k) {
        const auto b = static_cast<std::uint8_t>(k);
        spec.cut_lut[k] = spec.engrave_lut[k] = {b, b, b, 255};
    }
    double best = 1e300;
    std::uint64_t hash = 0;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = conv::render_ops(ops, spec);
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
        if (!r || !*r) return 1;
        hash = 14695981039346656037ull;
        for (std::uint8_t b : (*r)->bitmap) hash = (hash ^ b) * 1099511628211ull;
    }
    std::printf("render_ops %.6f\nhash %016llx\n", best, static_cast<unsigned long long>(hash));
    return 0;
}
