// grow_geometry over many outline groups: the groups are grown over the pool, and the result must be the
// groups grown one after the other in ascending outline order.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <tbb/global_control.h>

#include "geo/algo/offset.hpp"
#include "geo/geometry.hpp"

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
