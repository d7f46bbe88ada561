// The ramp carrier's parts without the Python layer (its sampling has no Python binding).  Usage:
// kelvane_bench_features FILE ROUNDS; prints "carrier SECONDS" (the whole find_ramp_carrier),
// "region SECONDS" (its inset and island differences), "sampling SECONDS" (the two sweeps over that
// region), "inset SECONDS" (offset_polygon of the boundary alone), "bare_carrier SECONDS" and
// "bare_sampling SECONDS" (the same without the islands, whose difference is the carrier's inset) and
// "lines N", each the best of ROUNDS rounds that run the six in turn.
//
// FILE, whitespace-separated: the tool radius, the ring count and each ring (its point count, then x y
// per point): the boundary first, then the islands.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "ops/feature/ramp.hpp"

namespace poly = kelvane::geo::shape::polygon;
namespace feature = kelvane::ops::feature;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;

namespace {

template <class F>
double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::FILE* in = std::fopen(argv[1], "r");
    if (!in) return 2;
    const int rounds = std::atoi(argv[2]);
    double r = 0;
    std::size_t rings = 0;
    if (std::fscanf(in, "%lf %zu", &r, &rings) != 2 || rings == 0) return 2;
    std::vector<Polygon> all(rings);
    for (Polygon& p : all) {
        std::size_t n = 0;
        if (std::fscanf(in, "%zu", &n) != 1) return 2;
        p.resize(n);
        for (auto& v : p)
            if (std::fscanf(in, "%lf %lf", &v.x, &v.y) != 2) return 2;
    }
    std::fclose(in);
    const Polygon& boundary = all[0];
    const std::span<const Polygon> islands(all.data() + 1, all.size() - 1);

    auto region = [&] {
        PolygonGroup reg = poly::offset_polygon(boundary, -r, poly::JoinStyle::Miter);
        for (const Polygon& island : islands) {
            const PolygonGroup grown = poly::offset_polygon(island, r, poly::JoinStyle::Miter);
            if (!grown.empty()) reg = poly::get_polygons_group_difference(reg, grown);
        }
        return reg;
    };
    const PolygonGroup reg = region();
    const auto box = poly::get_polygon_group_bounds(reg);
    const PolygonGroup bare = poly::offset_polygon(boundary, -r, poly::JoinStyle::Miter);
    const auto bare_box = poly::get_polygon_group_bounds(bare);
    const double min_length = std::max(r, r / std::tan(M_PI / 4));
    double best[6] = {1e300, 1e300, 1e300, 1e300, 1e300, 1e300};
    std::size_t sink = 0;
    for (int k = 0; k < rounds; ++k) {
        best[0] = std::min(best[0], seconds([&] { sink += feature::find_ramp_carrier(boundary, islands, r, 45.0).has_value(); }));
        best[1] = std::min(best[1], seconds([&] { sink += region().size(); }));
        best[2] = std::min(best[2], seconds([&] {
            sink += feature::sweep_axis(box, feature::SweepDirection::Horizontal, reg, min_length, r).has_value();
            sink += feature::sweep_axis(box, feature::SweepDirection::Vertical, reg, min_length, r).has_value();
        }));
        best[3] = std::min(best[3], seconds([&] { sink += poly::offset_polygon(boundary, -r, poly::JoinStyle::Miter).size(); }));
        best[4] = std::min(best[4], seconds([&] { sink += feature::find_ramp_carrier(boundary, {}, r, 45.0).has_value(); }));
        best[5] = std::min(best[5], seconds([&] {
            sink += feature::sweep_axis(bare_box, feature::SweepDirection::Horizontal, bare, min_length, r).has_value();
            sink += feature::sweep_axis(bare_box, feature::SweepDirection::Vertical, bare, min_length, r).has_value();
        }));
    }
    auto count = [&](double span) { return std::clamp(static_cast<long>(std::ceil(span / (2 * r))), 1L, 32L); };
    std::printf("carrier %.9f\nregion %.9f\nsampling %.9f\ninset %.9f\nbare_carrier %.9f\nbare_sampling %.9f\n"
                "lines %ld\nsink %zu\n",
                best[0], best[1], best[2], best[3], best[4], best[5],
                count(box.y_max - box.y_min) + count(box.x_max - box.x_min), sink);
    return 0;
}
