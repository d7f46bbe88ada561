// Contour sets worked over the pool: grow_geometry's outline groups, which must come out as the groups
// grown one after the other in ascending outline order, and normalize_winding_orders, which must turn
// exactly the contours wound against their nesting depth and drop only the empty ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include <tbb/global_control.h>

#include "geo/algo/offset.hpp"
#include "geo/algo/regions/contours.hpp"
#include "geo/algo/topology.hpp"
#include "geo/geometry.hpp"

namespace test_pooled_contour_sets {

namespace off = kelvane::geo::algo::offset;
using kelvane::geo::Geometry;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;

namespace {

// One input contour: its ring (without the closing repeat), its z, and the contour it is a hole of.
struct Ring {
    Polygon points;
    double z = 0;
    int hole_of = -1;  // input index of the outline; -1 for an outline
};

Polygon square(double x, double y, double side, bool clockwise) {
    if (clockwise) return {{x, y}, {x, y + side}, {x + side, y + side}, {x + side, y}};
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

// Two 3 mm squares joined by a 0.4 mm bar: an inset of 0.3 mm cuts it in two.
Polygon dumbbell(double x, double y) {
    return {{x, y},         {x + 3, y},     {x + 3, y + 1.3}, {x + 5, y + 1.3}, {x + 5, y},         {x + 8, y},
            {x + 8, y + 3}, {x + 5, y + 3}, {x + 5, y + 1.7}, {x + 3, y + 1.7}, {x + 3, y + 3}, {x, y + 3}};
}

// Letters on a grid, each at its own z: squares with holes, some holding an island that is given before
// its container, dumbbells, and squares too small to survive an inset.
std::vector<Ring> letters(int count) {
    std::vector<Ring> rings;
    for (int k = 0; k < count; ++k) {
        const double x = 12.0 * (k % 25), y = 12.0 * (k / 25), z = 0.5 * (k % 4);
        switch (k % 4) {
            case 0: {
                rings.push_back({square(x + 4.5, y + 4.5, 1, false), z, -1});  // the island, first
                const int outline = static_cast<int>(rings.size());
                rings.push_back({square(x, y, 10, false), z, -1});
                rings.push_back({square(x + 2, y + 2, 6, true), z, outline});
                break;
            }
            case 1: {
                const int outline = static_cast<int>(rings.size());
                rings.push_back({square(x, y, 10, false), z, -1});
                rings.push_back({square(x + 1, y + 1, 3, true), z, outline});
                rings.push_back({square(x + 6, y + 6, 3, true), z, outline});
                break;
            }
            case 2: rings.push_back({dumbbell(x, y), z, -1}); break;
            default: rings.push_back({square(x, y, 0.4, false), z, -1}); break;
        }
    }
    return rings;
}

Geometry geometry_of(const std::vector<Ring>& rings) {
    Geometry g;
    for (const Ring& r : rings) {
        std::vector<Point3> pts;
        for (const Point2& p : r.points) pts.push_back({p.x, p.y, r.z});
        g.extend(Geometry::from_points(pts, true));
    }
    return g;
}

// The plain construction: each outline, in input order, offset with its own holes.
Geometry grown_one_by_one(const std::vector<Ring>& rings, double amount) {
    Geometry out;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        if (rings[i].hole_of >= 0) continue;
        std::vector<Polygon> holes;
        for (const Ring& r : rings)
            if (r.hole_of == static_cast<int>(i)) holes.push_back(r.points);
        for (const Polygon& piece : off::offset_contour_group(rings[i].points, holes, off::JoinStyle::Miter, amount)) {
            std::vector<Point3> pts;
            for (const Point2& p : piece) pts.push_back({p.x, p.y, rings[i].z});
            out.extend(Geometry::from_points(pts, true));
        }
    }
    return out;
}

}  // namespace

TEST(GrowGeometry, PooledGroupsEqualTheGroupsGrownOneByOne) {
    const std::vector<Ring> rings = letters(300);
    const Geometry g = geometry_of(rings);
    for (const double amount : {0.25, -0.3, -0.6}) {
        SCOPED_TRACE(amount);
        const Geometry pooled = off::grow_geometry(g, amount);
        const Geometry plain = grown_one_by_one(rings, amount);
        ASSERT_FALSE(plain.commands.empty());
        EXPECT_EQ(pooled, plain);
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(off::grow_geometry(g, amount), pooled);
    }
}

TEST(NormalizeWindingOrders, PooledContoursAreTurnedByTheirDepthInInputOrder) {
    namespace topo = kelvane::geo::algo::topology;
    // Per letter: an outline, its hole and an island in the hole (depths 0, 1, 2), each wound either way,
    // then an empty contour and an open polyline (no depth: kept as they are, the empty one dropped).
    std::vector<Geometry> input, expected;
    auto ring = [](const Polygon& p, double z) {
        std::vector<Point3> pts;
        for (const Point2& q : p) pts.push_back({q.x, q.y, z});
        return Geometry::from_points(pts, true);
    };
    for (int k = 0; k < 200; ++k) {
        const double x = 12.0 * (k % 20), y = 12.0 * (k / 20), z = k;
        const Polygon outline = square(x, y, 10, false), hole = square(x + 2, y + 2, 6, true),
                      island = square(x + 4, y + 4, 2, false);
        const bool flip = k % 3 == 1, flip_hole = k % 5 == 2;
        const std::vector<std::pair<Geometry, Geometry>> rings = {
            {ring(outline, z), ring(square(x, y, 10, true), z)},
            {ring(hole, z), ring(square(x + 2, y + 2, 6, false), z)},
            {ring(island, z), ring(square(x + 4, y + 4, 2, true), z)},
        };
        for (std::size_t d = 0; d < rings.size(); ++d) {
            const auto& [right, wrong] = rings[d];
            const bool turned = d == 1 ? flip_hole : flip;
            input.push_back(turned ? wrong : right);
            expected.push_back(turned ? kelvane::geo::algo::regions::reverse_contour(wrong) : right);
        }
        input.push_back(Geometry{});
        Geometry open;
        open.move_to(x, y - 1, z).line_to(x + 5, y - 1, z);
        input.push_back(open);
        expected.push_back(open);
    }
    const std::vector<Geometry> pooled = topo::normalize_winding_orders(input);
    EXPECT_EQ(pooled, expected);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(topo::normalize_winding_orders(input), pooled);
}

TEST(SplitIntoContours, PooledSlotsEqualTheContoursCutAtEveryMove) {
    namespace regions = kelvane::geo::algo::regions;
    // Lines before the first move, runs of moves (each a contour of its own), and thousands of contours
    // of different lengths, so that the pool shares them out.
    Geometry g;
    g.line_to(1, 1, 0).line_to(2, 0, 0);
    for (int k = 0; k < 3000; ++k) {
        g.move_to(k, 0, 1);
        if (k % 5 == 0) g.move_to(k, 1, 2);
        for (int i = 0; i < k % 7; ++i) g.line_to(k + i, i, 0);
        if (k % 11 == 0) g.arc_to(k, 3, 0, 1, true, 0);
    }
    g.last_move_to = {9, 9, 9};
    g.uniform_scalable = false;
    std::vector<Geometry> plain;
    for (const kelvane::geo::Command& c : g.commands) {
        if (plain.empty() || c.is_move()) {
            plain.emplace_back();
            plain.back().last_move_to = c.end;
        }
        plain.back().commands.push_back(c);
    }
    const std::vector<Geometry> pooled = regions::split_into_contours(g);
    EXPECT_EQ(pooled, plain);
    EXPECT_TRUE(regions::split_into_contours(Geometry{}).empty());

    // Growing the contours as they are gives the contours of growing them joined.
    const Geometry letters_joined = geometry_of(letters(120));
    const std::vector<Geometry> contours = regions::split_into_contours(letters_joined);
    for (const double amount : {0.25, -0.3}) {
        const std::vector<Geometry> pieces = off::grow_contours(contours, amount);
        EXPECT_EQ(pieces, regions::split_into_contours(off::grow_geometry(letters_joined, amount)));
        EXPECT_GT(pieces.size(), contours.size() / 3);
    }
    EXPECT_TRUE(off::grow_contours({}, 0.25).empty());
}

TEST(GrowContours, ReusingTheNormalisedHierarchyEqualsGrowingAfresh) {
    // The letters with every third outline and every fifth hole wound the wrong way (normalising turns
    // them, so their rings change), an empty contour first (the indices shift), an open contour and a
    // square crossing its letter's outline (the grow detaches it from its container).
    namespace topo = kelvane::geo::algo::topology;
    std::vector<Ring> rings = letters(200);
    for (std::size_t i = 0; i < rings.size(); ++i)
        if ((rings[i].hole_of < 0 && i % 3 == 0) || (rings[i].hole_of >= 0 && i % 5 == 0))
            std::reverse(rings[i].points.begin(), rings[i].points.end());
    rings.push_back({square(9, 4, 3, false), 0, -1});
    std::vector<Geometry> contours{Geometry{}};
    for (const Geometry& c : kelvane::geo::algo::regions::split_into_contours(geometry_of(rings))) contours.push_back(c);
    Geometry open;
    open.move_to(-5, -5, 0).line_to(-1, -5, 0);
    contours.insert(contours.begin() + 7, open);
    const topo::NormalizedContours kept = topo::normalize_winding_orders_kept(contours);
    EXPECT_EQ(kept.contours, topo::normalize_winding_orders(contours));
    ASSERT_EQ(kept.source.size(), kept.contours.size());
    for (const double amount : {0.25, -0.3}) {
        SCOPED_TRACE(amount);
        const std::vector<Geometry> fresh = off::grow_contours(kept.contours, amount);
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(off::grow_contours(kept.contours, amount, kept.memo, kept.source), fresh);
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(off::grow_contours(kept.contours, amount, kept.memo, kept.source), fresh);
    }
}

}  // namespace test_pooled_contour_sets
