// The stock and the insets of a region are kept per thread between calls: every answer is compared,
// bit for bit, with the same query made first on a fresh thread (where nothing is kept yet), over
// regions that differ in one ulp, in island order or in the inset distance, and over more keys than
// are kept at once.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "geo/algo/offset.hpp"
#include "ops/part/cleared_area.hpp"

namespace test_cleared_area_region_cache {

using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::StockRegion;

namespace {

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

struct Answers {
    PolygonGroup stock, envelope, frontier, remaining;
    double remaining_area = 0, actionable = 0;
    bool operator==(const Answers&) const = default;
};

Answers ask(const ClearedArea& c, const StockRegion& region, double distance) {
    return {c.stock(region),          c.envelope(region, distance), c.frontier(region, 0.01),
            c.remaining(region),      c.remaining_area(region),     c.actionable_remaining(region, distance)};
}

Answers ask_fresh(const ClearedArea& c, const StockRegion& region, double distance) {
    Answers out;
    std::thread([&] {
        const ClearedArea copy = c;  // its own query caches
        out = ask(copy, region, distance);
    }).join();
    return out;
}

}  // namespace

TEST(ClearedAreaRegionCache, AnswersMatchAFreshThreadAcrossNearbyKeys) {
    const StockRegion base{square(0, 0, 100, 60), {square(20, 20, 30, 30), square(60, 20, 75, 40)}};
    std::vector<std::pair<StockRegion, double>> keys;
    keys.emplace_back(base, 3.0);
    keys.emplace_back(base, std::nextafter(3.0, 4.0));  // the distance one ulp apart
    StockRegion ulp = base;
    ulp.boundary[2].x = std::nextafter(100.0, 200.0);  // one coordinate one ulp apart
    keys.emplace_back(ulp, 3.0);
    StockRegion swapped = base;
    std::swap(swapped.islands[0], swapped.islands[1]);
    keys.emplace_back(swapped, 3.0);
    StockRegion no_islands{base.boundary, {}};
    keys.emplace_back(no_islands, 3.0);
    keys.emplace_back(StockRegion{square(0, 0, 40, 40), {square(10, 10, 30, 30)}}, 3.0);  // insets to nothing
    keys.emplace_back(StockRegion{{{0, 0}, {1, 0}}, {}}, 3.0);                          // no area
    const ClearedArea cleared = ClearedArea::with_fragments(
        std::vector<Polygon>{square(5, 5, 45, 55), square(50, 2, 98, 15), square(80, 30, 95, 58)});
    std::vector<Answers> expected;
    for (const auto& [region, d] : keys) expected.push_back(ask_fresh(cleared, region, d));
    // Round after round, forwards and backwards, so that every key is both found and evicted.
    ClearedArea c = cleared;
    for (int round = 0; round < 3; ++round)
        for (std::size_t k = 0; k < 2 * keys.size(); ++k) {
            const std::size_t i = k < keys.size() ? k : 2 * keys.size() - 1 - k;
            c.clear_sweep_cache();  // the tracker's own caches emptied, so only the region's are reused
            EXPECT_EQ(ask(c, keys[i].first, keys[i].second), expected[i]) << "round " << round << " key " << i;
        }
    // A region answer never depends on what is cleared: the same keys after a cut, one after another at
    // one generation, so the actionable area of one region is never read back for another.
    c.cut(std::vector<Polygon>{square(0, 0, 100, 10)});
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(ask(c, keys[i].first, keys[i].second), ask_fresh(c, keys[i].first, keys[i].second)) << i;
}

TEST(ClearedAreaRegionCache, TheEnvelopeIsThePlainInset) {
    const StockRegion region{square(0, 0, 100, 60), {square(20, 20, 30, 30)}};
    const ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(5, 5, 15, 15)});
    for (const double d : {3.0, 0.5, 3.0, 0.0, 3.0})
        EXPECT_EQ(c.envelope(region, d),
                  kelvane::geo::algo::offset::compute_inset_region(region.boundary, region.islands, d).first)
            << d;
}

}  // namespace test_cleared_area_region_cache
