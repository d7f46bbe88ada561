// The stock of a face geometry is kept per thread between calls: each answer is compared with the
// same call made first on a fresh thread, over geometries one ulp apart, with a signed zero flipped,
// with the same rings in another order and with curves.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "geo/geometry.hpp"
#include "ops/part/part.hpp"

namespace test_face_stock_cache {

using kelvane::geo::Geometry;
using kelvane::ops::part::FaceState;

namespace {

Geometry ring(Geometry g, std::vector<std::pair<double, double>> pts) {
    g.move_to(pts[0].first, pts[0].second, 0);
    for (std::size_t i = 1; i < pts.size(); ++i) g.line_to(pts[i].first, pts[i].second, 0);
    g.close_path();
    return g;
}

auto fresh(const Geometry& g) {
    decltype(FaceState::boundary_and_islands(g)) out;
    std::thread([&] { out = FaceState::boundary_and_islands(g); }).join();
    return out;
}

}  // namespace

TEST(FaceStockCache, AnswersMatchAFreshThread) {
    const Geometry outer = ring({}, {{0, 0}, {100, 0}, {100, 60}, {0, 60}});
    const Geometry base = ring(ring(outer, {{20, 20}, {30, 20}, {30, 30}, {20, 30}}), {{60, 20}, {70, 20}, {70, 40}});
    std::vector<Geometry> keys{base};
    Geometry ulp = base;
    ulp.commands[2].end.x = std::nextafter(100.0, 200.0);
    keys.push_back(ulp);
    Geometry signed_zero = base;
    signed_zero.commands[0].end.x = -0.0;
    keys.push_back(signed_zero);
    keys.push_back(ring(ring(outer, {{60, 20}, {70, 20}, {70, 40}}), {{20, 20}, {30, 20}, {30, 30}, {20, 30}}));
    Geometry curved = outer;
    curved.move_to(50, 10, 0).arc_to(50, 10, 0, 5, false, 0);
    keys.push_back(curved);
    keys.push_back(Geometry{});
    std::vector<decltype(fresh(base))> expected;
    for (const Geometry& g : keys) expected.push_back(fresh(g));
    for (int round = 0; round < 2; ++round)
        for (std::size_t k = 0; k < 2 * keys.size(); ++k) {
            const std::size_t i = k < keys.size() ? k : 2 * keys.size() - 1 - k;
            const auto got = FaceState::boundary_and_islands(keys[i]);
            EXPECT_EQ(got, expected[i]) << "round " << round << " key " << i;
            if (got.first && expected[i].first)
                EXPECT_EQ(std::signbit((*got.first)[0].x), std::signbit((*expected[i].first)[0].x)) << i;
        }
}

}  // namespace test_face_stock_cache
