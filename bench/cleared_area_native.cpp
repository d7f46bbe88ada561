// The tracker's repeated cut_area_split without the Python layer: a step asked again is answered from
// the sweep cache.  Prints "repeated_cut_area_split US" (the best mean of 5 runs of 1,000,000 calls) and
// "fresh_cut_area_split US" (steps that miss the cache but share the start's nearby window), and the
// compaction of 100, 1,000 and 10,000 step sweeps of a wall walk against the plain union of the rings.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/part/cleared_area.hpp"

#include "best_of.hpp"

using kelvane::geo::Point2;
using kelvane::ops::part::ClearedArea;

using kelvane::bench::best_of;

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
    // Wall-walk sweeps: 0.6 mm steps along the rectangle 3 mm inside the pocket wall, laps repeated.
    const kelvane::ops::part::StockRegion pocket{{{0, 0}, {100, 0}, {100, 60}, {0, 60}}, {}};
    auto wall = [](double s) {
        const Point2 corners[4] = {{3, 3}, {97, 3}, {97, 57}, {3, 57}};
        s = std::fmod(s, 296.0);
        for (int i = 0; i < 4; ++i) {
            const Point2 a = corners[i], b = corners[(i + 1) % 4];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            if (s <= len) return Point2{a.x + s / len * (b.x - a.x), a.y + s / len * (b.y - a.y)};
            s -= len;
        }
        return corners[0];
    };
    double first[2] = {0, 0}, last[2] = {0, 0};
    for (const int count : {100, 1000, 10000}) {
        std::vector<kelvane::geo::Polygon> sweeps;
        for (int i = 0; i < count; ++i) {
            const Point2 seg[2] = {wall(0.6 * i), wall(0.6 * (i + 1))};
            sweeps.push_back(kelvane::geo::shape::polygon::get_polyline_swept_polygon(seg, 3.0)[0]);
        }
        double compact = 1e300;
        for (int run = 0; run < 5; ++run) {
            ClearedArea t = ClearedArea::with_fragments(sweeps);
            compact = std::min(compact, best_of(1, [&] { t.compact_if_needed_threshold(pocket, 0, 0.0); }));
        }
        const double plain = best_of(5, [&] { sink = sink + kelvane::geo::shape::polygon::get_polygons_union(sweeps).size(); });
        std::printf("compaction of %5d sweeps %.3f ms, get_polygons_union %.3f ms, ratio %.2f (goal <= 1.1)\n", count,
                    compact * 1e3, plain * 1e3, compact / plain);
        if (count == 100) first[0] = compact, first[1] = plain;
        last[0] = compact, last[1] = plain;
    }
    std::printf("compaction exponent %.2f, get_polygons_union exponent %.2f (goal <= 1.0)\n",
                std::log10(last[0] / first[0]) / 2, std::log10(last[1] / first[1]) / 2);
    std::printf("repeated_cut_area_split %.3f us (goal <= 0.5)\nfresh_cut_area_split %.3f us (%zu nearby fragments)\n"
                "crescent cut_area on the same fragments %.3f us\n",
                repeated / n * 1e6, fresh / m * 1e6, nearby.size(), direct / m * 1e6);
    return 0;
}
