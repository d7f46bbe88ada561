// The workpiece's native entry points that Python does not reach: face_mut, the face-id order with its
// ties, seeding and scoping of a face, the deep copy without the image source, and the refusal of a
// too-short destination by the in-memory source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "counting_new.hpp"
#include "geo/algo/regions/contours.hpp"
#include "geo/algo/regions/hierarchy.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "ops/part/image_source.hpp"
#include "ops/part/part.hpp"

namespace test_part {

using kelvane::geo::Geometry;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::compare_face_ids;
using kelvane::ops::part::FaceState;
using kelvane::ops::part::ImageDimensions;
using kelvane::ops::part::Part;
using kelvane::ops::part::Pixels;
using kelvane::ops::part::StockRegion;
using kelvane::ops::part::WholeImageSource;

namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Geometry rings(std::initializer_list<Polygon> polygons) {
    Geometry g;
    for (const Polygon& p : polygons) {
        g.move_to(p[0].x, p[0].y, 0);
        for (std::size_t i = 1; i < p.size(); ++i) g.line_to(p[i].x, p[i].y, 0);
        g.close_path();
    }
    return g;
}

// The radius of a seeded 32-gon about its centre, or -1 when the face holds anything else.
double seed_radius(const FaceState& f, Point2 centre) {
    const auto& fr = f.cleared.fragments();
    if (fr.size() != 1 || fr[0].size() != 32) return -1;
    return std::hypot(fr[0][0].x - centre.x, fr[0][0].y - centre.y);
}

}  // namespace

TEST(PartFaces, FaceMutInsertsAnEmptyFaceThatAddFaceThenRefuses) {
    Part part(rings({square(0, 0, 10, 10)}), {20, 10});
    FaceState& seven = part.face_mut("7");
    EXPECT_FALSE(seven.geometry);
    EXPECT_TRUE(seven.stock_region.boundary.empty());
    EXPECT_TRUE(seven.cleared.is_empty());
    seven.cleared.set_fragments({square(1, 1, 2, 2)});
    EXPECT_EQ(&part.face_mut("7"), &seven);  // found, not inserted again

    const auto added = part.add_face("7", rings({square(0, 0, 1, 1)}));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), "face 7 already exists");
    EXPECT_EQ(part.add_face("", std::nullopt).error().text(), "face  already exists");
    EXPECT_EQ(part.face_ids_ordered(), (std::vector<std::string>{"", "7"}));
    EXPECT_FALSE(part.face("7")->geometry);  // unchanged by the refusals
    EXPECT_EQ(part.face("7")->cleared.len(), 1u);
    EXPECT_TRUE(part.face("")->geometry);
    EXPECT_EQ(part.face("8"), nullptr);
    EXPECT_EQ(part.faces().size(), 2u);
}

TEST(PartFaces, FaceIdOrderTiesEqualNumbersAndKeepsTextBytewise) {
    struct Case {
        const char* a;
        const char* b;
        int expected;  // sign of a <=> b
    };
    const Case cases[] = {
        {"1", "01", 0},  {"+1", "1", 0},  {"007", "+7", 0}, {"", "0", -1},    {"0", "", 1},
        {"2", "10", -1}, {"10", "a", -1}, {"+", "0", 1},    {"-1", "99", 1},  {"+", "-", -1},
        {"18446744073709551615", "a", -1}, {"18446744073709551616", "1", 1},  // 2^64 overflows to text
        {"18446744073709551616", "a", -1}, {"ab", "abc", -1}, {"b", "ab", 1}, {"\xc3\xa9", "z", 1},
        {"1a", "1", 1},  {" 1", "1", 1},  {"x", "x", 0},
    };
    for (const Case& c : cases) {
        const auto order = compare_face_ids(c.a, c.b);
        const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(FaceSeeding, SeedCircleRadiusIsAQuarterOfTheRadiusOrTheToolRadius) {
    struct Case {
        double radius, tool_radius, expected;  // expected < 0: nothing seeded
    };
    const Case cases[] = {
        {8, 3, 3}, {20, 3, 5}, {0, 3, -1}, {-4, 3, -1}, {8, k_nan, 2}, {k_nan, 3, 3}, {12, 0, 3},
    };
    const Point2 centre{5, -2};
    for (const Case& c : cases) {
        FaceState face;
        face.seed_circle(centre, c.radius, c.tool_radius);
        if (c.expected < 0) {
            EXPECT_TRUE(face.cleared.is_empty()) << c.radius;
            continue;
        }
        EXPECT_NEAR(seed_radius(face, centre), c.expected, 1e-12) << c.radius << " " << c.tool_radius;
        // Counter-clockwise from +x.
        EXPECT_NEAR(face.cleared.fragments()[0][0].x, centre.x + c.expected, 1e-12);
        EXPECT_NEAR(face.cleared.fragments()[0][0].y, centre.y, 1e-12);
    }
}

TEST(FaceSeeding, SeedingIsIgnoredOnceAnythingIsCleared) {
    FaceState face(rings({square(0, 0, 100, 100)}));
    face.cleared.set_fragments({square(1, 1, 2, 2)});
    face.seed_circle({50, 50}, 40, 3);
    face.seed_from_largest_circle(3);
    ASSERT_EQ(face.cleared.len(), 1u);
    EXPECT_EQ(face.cleared.fragments()[0], square(1, 1, 2, 2));
}

TEST(FaceSeeding, LargestCircleOfASquareSitsAtItsCentre) {
    for (const double tool : {3.0, 20.0}) {
        FaceState face(rings({square(0, 0, 100, 100)}));
        face.seed_from_largest_circle(tool);
        ASSERT_EQ(face.cleared.len(), 1u);
        const Point2 c = kelvane::geo::shape::polygon::get_polygon_centroid(face.cleared.fragments()[0]);
        EXPECT_NEAR(c.x, 50, 0.1);
        EXPECT_NEAR(c.y, 50, 0.1);
        EXPECT_NEAR(seed_radius(face, c), std::max(12.5, tool), 0.03);
    }
    // An island at the centre pushes the pole away from it; no boundary gives no pole.
    FaceState holed(std::nullopt, StockRegion{square(0, 0, 100, 100), {square(30, 30, 70, 70)}}, ClearedArea());
    holed.seed_from_largest_circle(1);
    ASSERT_EQ(holed.cleared.len(), 1u);
    const Point2 c = kelvane::geo::shape::polygon::get_polygon_centroid(holed.cleared.fragments()[0]);
    EXPECT_FALSE(c.x > 30 && c.x < 70 && c.y > 30 && c.y < 70);
    FaceState empty;
    empty.seed_from_largest_circle(1);
    EXPECT_TRUE(empty.cleared.is_empty());
}

// The area of a symmetric difference of two ring sets under NonZero, mm².
double area_apart(const std::vector<Polygon>& a, const std::vector<Polygon>& b) {
    namespace poly = kelvane::geo::shape::polygon;
    double apart = 0;
    for (const Polygon& r : poly::get_polygons_group_difference(a, b)) apart += poly::signed_area(r);
    for (const Polygon& r : poly::get_polygons_group_difference(b, a)) apart += poly::signed_area(r);
    return apart;
}

TEST(FaceScoping, IslandsGoByTheirCentroidAndTheClearedSetIsCutToTheRegion) {
    const Polygon inside = square(2, 2, 4, 4);
    const Polygon straddling_in = square(8, 2, 14, 4);   // centroid (11, 3): inside the region [0, 12]
    const Polygon straddling_out = square(10, 6, 20, 8);  // centroid (15, 7): outside, though it overlaps
    const Polygon outside = square(30, 30, 32, 32);
    FaceState face(rings({square(0, 0, 40, 40)}));
    face.stock_region.islands = {outside, inside, straddling_out, straddling_in};
    face.cleared.set_fragments({straddling_out, square(1, 1, 3, 3), outside, straddling_in, {{5, 5}, {6, 5}}});
    const Polygon region = square(0, 0, 12, 12);

    const FaceState scoped = face.scoped_to(region);
    EXPECT_FALSE(scoped.geometry);
    EXPECT_EQ(scoped.stock_region.boundary, region);
    EXPECT_EQ(scoped.stock_region.islands, (std::vector<Polygon>{inside, straddling_in}));
    // Every fragment that overlaps the region brings its part inside, and no more: a fragment grown over
    // several regions leaves no region's copy uncut, and none reaches past its region.
    EXPECT_NEAR(area_apart(scoped.cleared.fragments(), {square(1, 1, 3, 3), square(8, 2, 12, 4), square(10, 6, 12, 8)}),
                0, 1e-9);
    EXPECT_EQ(face.stock_region.islands.size(), 4u);  // the face itself is unchanged
    EXPECT_EQ(face.cleared.len(), 5u);
    EXPECT_TRUE(face.geometry);

    const FaceState none = face.scoped_to(square(100, 100, 110, 110));
    EXPECT_TRUE(none.stock_region.islands.empty());
    EXPECT_TRUE(none.cleared.is_empty());
}

// The cleared set inside a ring is read under NonZero: overlapping fragments count once, a hole stays
// uncut where the ring cuts through it, and a ring the clipping grid cannot hold is left out rather than
// emptying the answer.
TEST(FaceScoping, TheClearedSetInsideARingReadsTheFragmentsAsOneRegion) {
    Polygon hole = square(4, 4, 6, 6);
    std::reverse(hole.begin(), hole.end());
    const ClearedArea cleared = ClearedArea::with_fragments(std::vector<Polygon>{
        square(2, 2, 10, 10), hole, square(8, 0, 12, 4), {{1e300, 0}, {2e300, 0}, {2e300, 1e300}},
        {{k_nan, 0}, {1, 0}, {1, 1}}});
    const Polygon ring = square(0, 0, 5, 12);
    const std::vector<Polygon> in = cleared.inside(ring);
    EXPECT_NEAR(ClearedArea::with_fragments(in).total_area(), 3 * 8 - 1 * 2, 1e-9);
    Polygon hole_part = square(4, 4, 5, 6);
    std::reverse(hole_part.begin(), hole_part.end());
    EXPECT_NEAR(area_apart(in, {square(2, 2, 5, 10), hole_part}), 0, 1e-9);
    // The overlap of the two squares [8, 10] x [2, 4] counts once.
    EXPECT_NEAR(ClearedArea::with_fragments(cleared.inside(square(6, 0, 14, 5))).total_area(), 4 * 3 + 4 * 4 - 2 * 2, 1e-9);
    EXPECT_TRUE(cleared.inside(square(20, 20, 30, 30)).empty());
    EXPECT_TRUE(cleared.inside(Polygon{{0, 0}, {5, 0}}).empty());
    EXPECT_TRUE(ClearedArea().inside(ring).empty());
}

TEST(FaceStock, BoundaryIsTheLargestOuterPolygonAndIslandsAreEveryHole) {
    // Equal areas: the later one wins.
    auto [b1, i1] = FaceState::boundary_and_islands(rings({square(0, 0, 10, 10), square(20, 0, 30, 10)}));
    ASSERT_TRUE(b1);
    EXPECT_EQ(kelvane::geo::shape::polygon::get_polygon_centroid(*b1).x, 25);
    EXPECT_TRUE(i1.empty());
    // A square with a hole beside a larger square: the larger is the boundary, the hole an island.
    auto [b2, i2] = FaceState::boundary_and_islands(
        rings({square(0, 0, 10, 10), square(3, 3, 6, 6), square(20, 0, 50, 30)}));
    ASSERT_TRUE(b2);
    EXPECT_DOUBLE_EQ(kelvane::geo::shape::polygon::get_polygon_area(*b2), 900);
    ASSERT_EQ(i2.size(), 1u);
    EXPECT_DOUBLE_EQ(kelvane::geo::shape::polygon::get_polygon_area(i2[0]), 9);
    // Open lines only: no boundary, no islands; the face keeps the geometry with an empty stock region.
    Geometry open;
    open.move_to(0, 0, 0).line_to(10, 0, 0).line_to(10, 10, 0);
    auto [b3, i3] = FaceState::boundary_and_islands(open);
    EXPECT_FALSE(b3);
    EXPECT_TRUE(i3.empty());
    const FaceState face(open);
    EXPECT_TRUE(face.stock_region.boundary.empty());
    EXPECT_EQ(*face.geometry, open);
}

TEST(PartCopy, CopyWithoutImageSourceKeepsEverythingElseAndClonesTheClearedAreas) {
    Part part(rings({square(0, 0, 50, 40)}), {50, 40});
    part.set_pixels_per_mm(Point2{10, 12});
    part.set_image_source(std::make_unique<WholeImageSource>(Pixels::copy_of(std::vector<std::uint8_t>{1, 2, 3, 4}), 2, 2));
    part.face_mut("").cleared.set_fragments({square(1, 1, 5, 5)});
    ASSERT_TRUE(part.add_face("2", rings({square(60, 0, 70, 10)})));
    part.face_mut("9");

    Part copy = part.copy_without_image_source();
    EXPECT_EQ(copy.image_source(), nullptr);
    EXPECT_NE(part.image_source(), nullptr);
    EXPECT_EQ(copy.size_mm(), (Point2{50, 40}));
    EXPECT_EQ(copy.pixels_per_mm(), (Point2{10, 12}));
    ASSERT_EQ(copy.face_ids_ordered(), part.face_ids_ordered());
    for (const std::string& id : part.face_ids_ordered()) {
        const FaceState& a = *part.face(id);
        const FaceState& b = *copy.face(id);
        EXPECT_EQ(a.geometry, b.geometry) << id;
        EXPECT_EQ(a.stock_region, b.stock_region) << id;
        EXPECT_EQ(a.cleared.fragments(), b.cleared.fragments()) << id;
    }
    // The copy's cleared areas are its own.
    copy.face_mut("").cleared.cut(std::vector<Polygon>{square(20, 20, 30, 30)});
    copy.face_mut("new");
    EXPECT_EQ(part.face("")->cleared.len(), 1u);
    EXPECT_EQ(part.face("new"), nullptr);
}

TEST(WholeImageSourceCore, ShortDestinationIsRefusedAndLeftUntouched) {
    const WholeImageSource src(Pixels::copy_of(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}), 2, 3);
    EXPECT_EQ(src.dimensions(), (ImageDimensions{2, 3}));
    std::vector<std::uint8_t> dst(3, 0xEE);
    const auto refused = src.read_slab(1, 10, dst);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "read_slab: dst too small (have 3, need 4 bytes for 2 rows of width 2)");
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{0xEE, 0xEE, 0xEE}));
    // An empty range copies nothing, whatever the destination.
    EXPECT_EQ(src.read_slab(3, 5, {}).value(), 0u);
    EXPECT_EQ(src.read_slab(2, 1, {}).value(), 0u);
    dst.assign(5, 0xEE);
    EXPECT_EQ(src.read_slab(1, 3, dst).value(), 2u);
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{3, 4, 5, 6, 0xEE}));
    EXPECT_FALSE(src.is_cancelled());
    EXPECT_TRUE(src.read_all()->shares_with(src.pixels()));
}

// The contour hierarchy and the ring cleaning behind the multi-face split run over the pool; with one
// thread the faces must come out the same.  Nested, overlapping and equal-area contours (ties broken by
// input order), far more of them than one task takes.
TEST(PartMultiFace, PooledSplitEqualsOneThread) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    Geometry g;
    auto add = [&](const Polygon& p) {
        g.move_to(p[0].x, p[0].y, 0);
        for (std::size_t i = 1; i < p.size(); ++i) g.line_to(p[i].x, p[i].y, 0);
        g.close_path();
    };
    for (int k = 0; k < 300; ++k) {
        const double x = 40 * (k % 20), y = 40 * (k / 20), s = 10 + 20 * u(rng);
        add(square(x, y, x + s, y + s));
        add(square(x, y, x + s, y + s));  // an equal twin
        add(square(x + 2, y + 2, x + s - 2, y + s - 2));
        add(square(x + 4, y + 4, x + 4 + 2 * u(rng) + 1, y + 7));
        if (k % 4 == 0) add(square(x + s - 3, y + s - 3, x + s + 15, y + s + 2));  // straddles two cells
    }
    const Part pooled = Part::from_geometry_multi_face(g, {1, 1});
    const auto h_pooled = kelvane::geo::algo::regions::build_hierarchy(kelvane::geo::algo::regions::split_into_contours(g));
    std::optional<Part> single;
    kelvane::geo::algo::regions::ContourHierarchy h_single;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        single.emplace(Part::from_geometry_multi_face(g, {1, 1}));
        h_single = kelvane::geo::algo::regions::build_hierarchy(kelvane::geo::algo::regions::split_into_contours(g));
    }
    EXPECT_EQ(h_pooled.depths, h_single.depths);
    EXPECT_EQ(h_pooled.parents, h_single.parents);
    EXPECT_EQ(h_pooled.infos, h_single.infos);
    ASSERT_EQ(pooled.face_ids_ordered(), single->face_ids_ordered());
    EXPECT_GT(pooled.faces().size(), 300u);
    for (const auto& [id, face] : pooled.faces()) {
        EXPECT_EQ(face.geometry, single->face(id)->geometry) << id;
        EXPECT_EQ(face.stock_region, single->face(id)->stock_region) << id;
    }
}

namespace {

// Bytes allocated while building a part of n square islands, from polygons or from one geometry.
std::size_t bytes_of_part(std::size_t n, bool multi_face) {
    std::vector<Polygon> islands;
    Geometry g;
    const double side = std::ceil(std::sqrt(static_cast<double>(n)));
    const Polygon outline = square(0, 0, 10 * side + 10, 10 * side + 10);
    g = rings({outline});
    for (std::size_t k = 0; k < n; ++k) {
        const double x = 10.0 * static_cast<double>(k % static_cast<std::size_t>(side)) + 5;
        const double y = 10.0 * std::floor(static_cast<double>(k) / side) + 5;
        islands.push_back(square(x, y, x + 4, y + 4));
        g.extend(rings({islands.back()}));
    }
    const kelvane::test::Counting counting;
    const Part part = multi_face ? Part::from_geometry_multi_face(g, {1, 1}) : Part::from_polygons(outline, islands, {1, 1});
    EXPECT_EQ(part.face("")->stock_region.islands.size(), n);
    return counting.count().bytes;
}

}  // namespace

// Each ring's commands are appended with geometric growth: four times the islands, about four times the
// bytes (an exact reserve per ring copies all earlier rings again, a square law).
TEST(PartGrowth, BuildingFromManyIslandsAllocatesLinearly) {
    for (const bool multi_face : {false, true}) {
        const std::size_t small = bytes_of_part(2000, multi_face), large = bytes_of_part(8000, multi_face);
        EXPECT_LT(static_cast<double>(large), 5.0 * static_cast<double>(small)) << multi_face;
    }
}

}  // namespace test_part
