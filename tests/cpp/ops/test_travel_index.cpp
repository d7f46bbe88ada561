// The point index of travel ordering: the nearest present point by squared distance, the first listed
// among equals, as a scan of every point finds it; and the same greedy tours as the R-tree it replaced
// wherever no two points are equally near.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "geo/rtree.hpp"
#include "ops/transform/optimize/detail.hpp"

namespace test_travel_index {

namespace {

namespace od = kelvane::ops::transform::optimize_detail;
namespace bg = kelvane::geo::rtree::bg;
namespace bgi = kelvane::geo::rtree::bgi;
using kelvane::geo::Point2;
using kelvane::geo::rtree::BPoint;

// Every present point measured, the first listed kept among equals.
std::optional<std::size_t> scan_nearest(const std::vector<od::SegmentPoint>& pts, const std::vector<bool>& present,
                                        Point2 q) {
    std::optional<std::size_t> best;
    double best_d = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!present[i]) continue;
        const double dx = pts[i].position.x - q.x, dy = pts[i].position.y - q.y;
        const double d = dx * dx + dy * dy;
        if (!best || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// The index the ordering used before: a quadratic R-tree shrunk by removal, ties by its layout.
class RtreeIndex {
public:
    struct Item {
        BPoint at;
        std::size_t id;
    };
    explicit RtreeIndex(const std::vector<od::SegmentPoint>& pts) {
        std::vector<Item> items;
        for (std::size_t i = 0; i < pts.size(); ++i) items.push_back({BPoint(pts[i].position.x, pts[i].position.y), i});
        tree_ = Tree(items.begin(), items.end());
        items_ = std::move(items);
    }
    std::optional<std::size_t> nearest(Point2 q) const {
        std::optional<std::size_t> out;
        for (auto it = tree_.qbegin(bgi::nearest(BPoint(q.x, q.y), 1)); it != tree_.qend(); ++it) out = it->id;
        return out;
    }
    void remove(std::size_t id) { tree_.remove(items_[id]); }

private:
    struct Indexable {
        using result_type = BPoint;
        const BPoint& operator()(const Item& i) const { return i.at; }
    };
    struct Equal {
        bool operator()(const Item& a, const Item& b) const { return a.id == b.id; }
    };
    using Tree = bgi::rtree<Item, bgi::quadratic<16>, Indexable, Equal>;
    Tree tree_;
    std::vector<Item> items_;
};

// Pairs of points as entries and exits of items, as the orderings list them.
std::vector<od::SegmentPoint> listed(const std::vector<Point2>& at) {
    std::vector<od::SegmentPoint> pts;
    for (std::size_t i = 0; i < at.size(); ++i) pts.push_back({at[i], i / 2, i % 2 == 1, std::nullopt});
    return pts;
}

// The greedy walk of the orderings: from the last end taken, the nearest point; its item's two points
// are removed and the walk goes on from the item's other end.
template <class Index>
std::vector<std::size_t> greedy_walk(Index& index, const std::vector<od::SegmentPoint>& pts) {
    std::vector<std::size_t> walk;
    index.remove(0);
    index.remove(1);
    Point2 at = pts[1].position;
    while (const auto id = index.nearest(at)) {
        walk.push_back(*id);
        const std::size_t item = *id / 2;
        index.remove(2 * item);
        index.remove(2 * item + 1);
        at = pts[*id ^ 1].position;
    }
    return walk;
}

enum class Layout { Uniform, Grid, Coincident, Collinear, Huge, Tiny, Clustered, FineGrid, Stacks };

std::vector<Point2> points_of(Layout layout, std::size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    std::uniform_int_distribution<int> cell(0, 6);
    std::vector<Point2> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (layout) {
            case Layout::Uniform: out[i] = {u(rng), u(rng)}; break;
            case Layout::Grid: out[i] = {double(cell(rng)), double(cell(rng))}; break;  // equal distances everywhere
            case Layout::Coincident: out[i] = {3.0, -1.0}; break;
            case Layout::Collinear: out[i] = {double(cell(rng)) * 0.5, 2.0}; break;    // boxes of no height
            case Layout::Huge: out[i] = {u(rng) * 1e300, u(rng) * 1e300}; break;       // squares overflow
            case Layout::Tiny: out[i] = {u(rng) * 1e-310, u(rng) * 1e-310}; break;     // subnormal, squares underflow
            case Layout::Clustered: out[i] = {std::round(u(rng)) + 1e-9 * cell(rng), (i % 3) * 10.0}; break;
            // Many leaves on a 65 x 65 grid spanning 64: its points lie on the borders of the key cells,
            // so equally near points sit on both sides of many leaf borders.
            case Layout::FineGrid: out[i] = {double(rng() % 65), double(rng() % 65)}; break;
            // Five places holding far more than a leaf each: runs of equal keys cut across leaves.
            case Layout::Stacks: out[i] = {double(rng() % 5) * 7.0, double(rng() % 5) * 0.5}; break;
        }
    }
    return out;
}

class PointIndexAgainstScan : public ::testing::TestWithParam<Layout> {};

TEST_P(PointIndexAgainstScan, NearestIsTheFirstListedOfTheNearest) {
    std::mt19937_64 rng(7 + static_cast<int>(GetParam()));
    for (std::size_t n : {1u, 2u, 9u, 17u, 300u, 3000u}) {
        const std::vector<od::SegmentPoint> pts = listed(points_of(GetParam(), n, rng));
        od::PointIndex index(pts);
        std::vector<bool> present(n, true);
        std::uniform_real_distribution<double> u(-60.0, 60.0);
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t k = 0; k <= n; ++k) {
            // Queries at listed points (distance 0, often shared) and between them.
            const Point2 qs[] = {pts[order[k % n]].position, {u(rng), u(rng)}, {std::round(u(rng) / 10), 2.0}};
            for (const Point2 q : qs) ASSERT_EQ(index.nearest(q), scan_nearest(pts, present, q)) << n << " " << k;
            if (k == n) break;
            index.remove(order[k]);
            index.remove(order[k]);  // twice: nothing more
            present[order[k]] = false;
        }
        ASSERT_FALSE(index.nearest({0, 0}));
    }
}

// The walk of the segment ordering, each search from the point the head stands on (the point found or
// the other end of its item, so the search starts in that point's leaf), against the scan; between
// steps a search from a point the head does not stand on, which must not mislead it either.
TEST_P(PointIndexAgainstScan, WalkFromTheStandingPointIsTheScans) {
    std::mt19937_64 rng(19 + static_cast<int>(GetParam()));
    for (std::size_t n : {2u, 33u, 640u, 4000u}) {
        const std::vector<od::SegmentPoint> pts = listed(points_of(GetParam(), n, rng));
        od::PointIndex index(pts, true);
        std::vector<bool> present(n, true);
        std::uniform_real_distribution<double> u(-60.0, 60.0);
        index.remove(0);
        index.remove(1);
        present[0] = present[1] = false;
        std::size_t standing = 1, steps = 0;
        bool elsewhere_last = false;
        while (true) {
            const Point2 q = pts[standing].position;
            // The index knows where the point the last search found and its twin lie.
            if (steps > 0 && !elsewhere_last) {
                const auto w = index.where(standing);
                ASSERT_TRUE(w && w->x == q.x && w->y == q.y) << n << " step " << steps;
            }
            const auto id = index.nearest(q, standing);
            ASSERT_EQ(id, scan_nearest(pts, present, q)) << n << " step " << steps;
            if (!id) break;
            elsewhere_last = steps++ % 7 == 3;
            if (elsewhere_last) {
                // From the point found, but asked at another place.
                const Point2 elsewhere{u(rng), u(rng)};
                ASSERT_EQ(index.nearest(elsewhere, *id), scan_nearest(pts, present, elsewhere)) << n;
            }
            const std::size_t item = *id / 2;
            // The next search from the point found or from the other end, as the walk goes on.
            standing = rng() % 3 == 0 ? *id : *id ^ 1;
            for (std::size_t end : {2 * item, 2 * item + 1})
                if (end < n) index.remove(end), present[end] = false;
            if (standing >= n) standing = *id;
        }
        ASSERT_EQ(steps, (n - 1) / 2) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PointIndexAgainstScan,
                         ::testing::Values(Layout::Uniform, Layout::Grid, Layout::Coincident, Layout::Collinear,
                                           Layout::Huge, Layout::Tiny, Layout::Clustered, Layout::FineGrid,
                                           Layout::Stacks));

TEST(PointIndex, EmptyList) {
    od::PointIndex index(std::vector<od::SegmentPoint>{});
    EXPECT_FALSE(index.nearest({1, 2}));
}

// Without equally near points the walk cannot depend on a tie rule: the tours are the R-tree's.
TEST(PointIndex, GreedyToursOfTheRtreeWithoutTies) {
    std::mt19937_64 rng(11);
    for (std::size_t n : {4u, 50u, 1000u, 20000u}) {
        const std::vector<od::SegmentPoint> pts = listed(points_of(Layout::Uniform, 2 * n, rng));
        od::PointIndex index(pts);
        RtreeIndex old(pts);
        EXPECT_EQ(greedy_walk(index, pts), greedy_walk(old, pts)) << n;
    }
}

}  // namespace

}  // namespace test_travel_index
