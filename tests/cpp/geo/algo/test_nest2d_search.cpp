// The candidate thinning against a plain map of cells on inputs that stress its table (clusters on cell
// edges, repeats, NaN and saturated cells, lists larger than the kept table), and a run on the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "geo/algo/nest2d/placement.hpp"

#include <tbb/global_control.h>

namespace test_nest2d_search {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace placement = kelvane::geo::algo::nest2d::placement;

namespace {

std::int64_t plain_cell(double v, double d) {
    const double q = std::floor(v / d);
    if (std::isnan(q)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return q <= lo ? static_cast<std::int64_t>(lo) : q >= hi ? static_cast<std::int64_t>(hi) : static_cast<std::int64_t>(q);
}

// The thinning written out: the last kept point of every cell in an ordered map.
std::vector<Point2> plain_thinning(const std::vector<Point2>& pts, double d) {
    if (!(d > 0)) return pts;
    std::map<std::pair<std::int64_t, std::int64_t>, Point2> cells;
    std::vector<Point2> out;
    for (const Point2& p : pts) {
        const std::int64_t cx = plain_cell(p.x, d), cy = plain_cell(p.y, d);
        bool close = false;
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto it = cells.find({cx + dx, cy + dy});
                if (it == cells.end()) continue;
                const double ex = p.x - it->second.x, ey = p.y - it->second.y;
                close = close || ex * ex + ey * ey < d * d;
            }
        if (close) continue;
        cells[{cx, cy}] = p;
        out.push_back(p);
    }
    return out;
}

bool same_points(const std::vector<Point2>& a, const std::vector<Point2>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool x = a[i].x == b[i].x || (std::isnan(a[i].x) && std::isnan(b[i].x));
        const bool y = a[i].y == b[i].y || (std::isnan(a[i].y) && std::isnan(b[i].y));
        if (!x || !y) return false;
    }
    return true;
}

std::vector<Point2> stressing_points(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-50.0, 50.0), jitter(-1e-9, 1e-9);
    std::uniform_int_distribution<int> kind(0, 9), cell(-20, 20);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<Point2> pts;
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind(rng)) {
            case 0: pts.push_back({cell(rng) + jitter(rng), cell(rng) + jitter(rng)}); break;  // on cell edges
            case 1: if (!pts.empty()) { pts.push_back(pts[rng() % pts.size()]); break; } [[fallthrough]];
            case 2: pts.push_back({kind(rng) < 5 ? nan : 1e300, kind(rng) < 5 ? -inf : 3e10}); break;  // saturated
            case 3: pts.push_back({u(rng) * 1e-3, u(rng) * 1e-3}); break;  // a dense cluster
            default: pts.push_back({u(rng), u(rng)}); break;
        }
    }
    return pts;
}

}  // namespace

TEST(Nest2dSearch, MatchesTheCellMapOnStressingInputs) {
    // Sizes below and above the table kept from call to call; each call must see only its own points.
    for (const std::size_t n : {std::size_t{1}, std::size_t{40}, std::size_t{3000}, std::size_t{300000}})
        for (const double d : {1.0, 0.2, 7.5, 0.0})
            for (unsigned seed = 1; seed <= (n > 10000 ? 1u : 4u); ++seed) {
                const std::vector<Point2> pts = stressing_points(n, seed * 31 + static_cast<unsigned>(n));
                EXPECT_TRUE(same_points(placement::filter_candidates_multi_resolution(pts, d), plain_thinning(pts, d)))
                    << "n " << n << " d " << d << " seed " << seed;
            }
}

namespace {

Polygon wavy(double w, double h, int n) {
    Polygon p;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * 3.141592653589793 * k / n, q = 1.0 - 0.06 * (1 + std::sin(5 * t));
        p.push_back({w / 2 + w / 2 * q * std::cos(t), h / 2 + h / 2 * q * std::sin(t)});
    }
    return p;
}

}  // namespace

TEST(Nest2dSearch, RunOnThePoolMatchesOneThread) {
    // Non-convex parts on a sheet too small for all of them: the no-fit search runs for every part that
    // finds no slot, its pairs on the pool.
    std::vector<placement::PartDesc> parts;
    for (int i = 0; i < 16; ++i) {
        const double w = 60 + 7 * (i % 5), h = 40 + 5 * (i % 3);
        parts.push_back({{i % 2 ? wavy(w, h, 30) : Polygon{{0, 0}, {w, 0}, {w, h / 3}, {w / 3, h / 3}, {w / 3, h}, {0, h}}}, {}});
    }
    const std::vector<placement::SheetDesc> sheets{{{{0, 0}, {230, 0}, {230, 160}, {0, 160}}, {0, 0}},
                                                   {{{0, 0}, {120, 0}, {120, 90}, {0, 90}}, {300, 0}}};
    placement::PlacementSettings settings;
    settings.spacing = 2.0;
    const std::vector<double> rotations{0, 90, 0, 45};
    const auto pooled = placement::place_parts(parts, sheets, rotations, settings, {}, {});
    std::vector<placement::NestResult> single;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        single = placement::place_parts(parts, sheets, rotations, settings, {}, {});
    }
    ASSERT_EQ(pooled.size(), single.size());
    for (std::size_t s = 0; s < pooled.size(); ++s) {
        EXPECT_EQ(pooled[s].placements, single[s].placements);
        EXPECT_EQ(pooled[s].unused_part_indices, single[s].unused_part_indices);
    }
    EXPECT_FALSE(pooled[0].unused_part_indices.empty());
}

}  // namespace test_nest2d_search
