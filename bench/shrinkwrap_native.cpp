// The shrinkwrap assembler against the landed primitives it is built from, without the Python layer:
// assemble_shrinkwrap on an in-memory source, and get_concave_hull of the same buffer plus the
// millimetre outline and grow_geometry, called in turn.  Usage: kelvane_bench_shrinkwrap FILE.pgm
// WIDTH_MM HEIGHT_MM OFFSET_MM; prints "shrinkwrap SECONDS" and "hull_grow SECONDS" (minima of 7
// interleaved rounds) and the phases of the hull: "trace", "clearance_grid".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geo/algo/border.hpp"
#include "geo/algo/hull/band.hpp"
#include "geo/algo/hull/hull.hpp"
#include "geo/algo/offset.hpp"
#include "ops/assembly/shrinkwrap.hpp"

namespace asm_ = kelvane::ops::assembly;
using kelvane::geo::Point2;

namespace {

double seconds_of(auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    return dt.count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    std::uint32_t w = 0, h = 0;
    int maxval = 0;
    if (std::fscanf(f, "P5 %u %u %d", &w, &h, &maxval) != 3 || std::fgetc(f) == EOF) return 1;
    std::vector<std::uint8_t> px(std::size_t{w} * h);
    if (std::fread(px.data(), 1, px.size(), f) != px.size()) return 1;
    std::fclose(f);
    const Point2 size{std::atof(argv[2]), std::atof(argv[3])};
    asm_::ShrinkwrapSpec spec;
    spec.cut_side = "outside";
    spec.offset_mm = std::atof(argv[4]);
    const kelvane::ops::part::WholeImageSource source(kelvane::ops::part::Pixels::copy_of(px), w, h);
    const std::span<const std::uint8_t> image = source.pixels().span();

    double best_ours = 1e300, best_parts = 1e300, best_trace = 1e300, best_grid = 1e300;
    std::size_t commands = 0, grown = 0;
    for (int round = 0; round < 7; ++round) {
        best_ours = std::min(best_ours, seconds_of([&] {
            auto r = asm_::assemble_shrinkwrap(source, spec, size);
            if (!r) std::exit(1);
            commands = r->size();
        }));
        best_parts = std::min(best_parts, seconds_of([&] {
            auto hull = kelvane::geo::algo::hull::get_concave_hull(image, w, h, false, spec.gravity);
            if (!hull) std::exit(1);
            kelvane::geo::Geometry g;
            const double sx = size.x / w, sy = size.y / h;
            g.move_to(hull->front().x * sx, (h - hull->front().y) * sy, 0);
            for (std::size_t i = 1; i < hull->size(); ++i) g.line_to((*hull)[i].x * sx, (h - (*hull)[i].y) * sy, 0);
            g.line_to(hull->front().x * sx, (h - hull->front().y) * sy, 0);
            grown = kelvane::geo::algo::offset::grow_geometry(g, spec.offset_mm).commands.size();
        }));
        best_trace = std::min(best_trace, seconds_of([&] {
            (void)kelvane::geo::algo::border::find_external_contours(image, w, h);
        }));
        best_grid = std::min(best_grid, seconds_of([&] {
            (void)kelvane::geo::algo::hull::build_clearance_grid({image, w, h});
        }));
    }
    std::printf("shrinkwrap %.9f\nhull_grow %.9f\ntrace %.9f\nclearance_grid %.9f\ncommands %zu %zu\n", best_ours,
                best_parts, best_trace, best_grid, commands, grown);
    return 0;
}
