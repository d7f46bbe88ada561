// Pruned offsets against the full computation (one union of the whole raw outline): the same region
// within grid rounding, on outlines made to break the pruning: holes, zero-width slits, spikes,
// near-collinear runs, saw teeth, fine waves, self-intersecting and doubly wound input, both
// orientations, both signs, every join and end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/offset_outline.hpp"
#include "geo/shape/polygon/offset_prune.hpp"

#include <tbb/global_control.h>

#include "wavy_outline.hpp"

namespace test_polygon_offset_prune {

using namespace kelvane::geo::shape::polygon;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;


namespace {

// The offsets here run the pruned computation at every size (it starts from k_offset_prune_min_points
// outline points otherwise), so that it is compared with the plain one on small inputs.
struct PrunedAtEverySize {
    PrunedAtEverySize() { clipper::detail::set_offset_prune_min_points(0); }
    ~PrunedAtEverySize() { clipper::detail::set_offset_prune_min_points(clipper::k_offset_prune_min_points); }
    PrunedAtEverySize(const PrunedAtEverySize&) = delete;
    PrunedAtEverySize& operator=(const PrunedAtEverySize&) = delete;
};


constexpr double k_pi = std::numbers::pi;

double region_area(const GridPaths& paths) {
    double a = 0;
    for (const GridPath& p : paths) a += grid_area(p);
    return a;
}

double perimeter(const GridPaths& paths) {
    double s = 0;
    for (const GridPath& p : paths)
        for (std::size_t i = 0; i < p.size(); ++i) {
            const GridPoint& a = p[i];
            const GridPoint& b = p[(i + 1) % p.size()];
            s += std::hypot(static_cast<double>(b.x - a.x), static_cast<double>(b.y - a.y));
        }
    return s;
}

// Area of the symmetric difference of two regions, in squared grid units.
double xor_area(const GridPaths& a, const GridPaths& b) {
    using clipper::ClipOp;
    return std::fabs(region_area(clipper::execute(ClipOp::Difference, a, b))) +
           std::fabs(region_area(clipper::execute(ClipOp::Difference, b, a)));
}

// The same region, oriented the same way: the symmetric difference within 1e-9 of the area, or within
// half a grid unit along the outlines for small regions (crossings rounded onto the grid differently).
void expect_same_region(const GridPaths& ours, const GridPaths& full, const std::string& what) {
    const double area = std::fabs(region_area(full));
    const double tol = std::max(1e-9 * area, 0.5 * (perimeter(ours) + perimeter(full)) + 1.0);
    EXPECT_LE(xor_area(ours, full), tol) << what;
    EXPECT_NEAR(region_area(ours), region_area(full), tol) << what;
    // Clipper2's rings: as many as its own offset gives.
    EXPECT_EQ(ours.size(), full.size()) << what;
}

GridPaths grid(const std::vector<Polygon>& polygons) { return polygons_to_paths(polygons); }

Polygon reversed(Polygon p) {
    std::reverse(p.begin(), p.end());
    return p;
}

Polygon wavy(std::size_t n, double radius, double amplitude, double waves) {
    return kelvane::test::wavy_outline(n, radius, amplitude, waves);
}

Polygon random_star(std::mt19937& rng, std::size_t n, double r0, double r1) {
    std::uniform_real_distribution<double> u(r0, r1);
    Polygon p;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2 * k_pi * static_cast<double>(i) / static_cast<double>(n);
        const double r = u(rng);
        p.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return p;
}

// A square with a saw-tooth top edge.
Polygon saw(std::size_t teeth, double depth) {
    Polygon p{{0, 0}, {10, 0}};
    for (std::size_t i = 0; i <= 2 * teeth; ++i)
        p.push_back({10.0 - 10.0 * static_cast<double>(i) / static_cast<double>(2 * teeth), 10.0 - (i % 2 ? depth : 0.0)});
    return p;
}

// A 20 mm square with a zero-width slit from the middle of its base at `angle` degrees.
Polygon slit(double angle) {
    const double c = std::cos(angle * k_pi / 180), s = std::sin(angle * k_pi / 180);
    return {{0, 0}, {10, 0}, {10 + 8 * c, 8 * s}, {10, 0}, {20, 0}, {20, 20}, {0, 20}};
}

// A square with a thin spike (1 degree) out of its right side and a thin notch into its left side.
Polygon spikes() {
    const double h = 10 * std::tan(0.5 * k_pi / 180);
    return {{0, 0}, {10, 0}, {10, 5 - h}, {20, 5}, {10, 5 + h}, {10, 10}, {0, 10}, {0, 5 + h}, {9, 5}, {0, 5 - h}};
}

// A square whose base is sampled finely with sub-micrometre jitter: near-collinear runs.
Polygon near_collinear(std::mt19937& rng) {
    std::uniform_real_distribution<double> j(-2e-7, 2e-7);
    Polygon p;
    for (int i = 0; i <= 400; ++i) p.push_back({10.0 * i / 400.0, j(rng)});
    p.push_back({10, 10});
    p.push_back({0, 10});
    return p;
}

// A gear-like real outline with a round hole: two paths, the hole clockwise.
std::vector<Polygon> gear_with_hole() {
    Polygon outer, hole;
    for (int i = 0; i < 240; ++i) {
        const double t = 2 * k_pi * i / 240.0;
        const double r = (i / 6) % 2 ? 10.0 : 8.5;
        outer.push_back({r * std::cos(t), r * std::sin(t)});
    }
    for (int i = 0; i < 90; ++i) {
        const double t = -2 * k_pi * i / 90.0;
        hole.push_back({3 * std::cos(t), 3 * std::sin(t)});
    }
    return {outer, hole};
}

struct Shape {
    std::string name;
    std::vector<Polygon> paths;
};

std::vector<Shape> closed_shapes() {
    std::mt19937 rng(17);
    std::vector<Shape> s;
    s.push_back({"fine waves", {wavy(3000, 20, 0.4, 40)}});
    s.push_back({"random star", {random_star(rng, 400, 5, 10)}});
    s.push_back({"saw teeth", {saw(60, 1.5)}});
    s.push_back({"slit at 37 degrees", {slit(37)}});
    s.push_back({"slit at 90 degrees", {slit(90)}});
    s.push_back({"spike and notch", {spikes()}});
    s.push_back({"near-collinear run", {near_collinear(rng)}});
    s.push_back({"gear with hole", gear_with_hole()});
    // Self-intersecting random points and a path wound twice: the pruning must step aside.
    std::uniform_real_distribution<double> u(0, 10);
    Polygon jagged;
    for (int i = 0; i < 60; ++i) jagged.push_back({u(rng), u(rng)});
    s.push_back({"jagged", {jagged}});
    Polygon twice = wavy(200, 5, 0.3, 7), inner = wavy(200, 4, 0.3, 7);
    twice.insert(twice.end(), inner.begin(), inner.end());
    s.push_back({"wound twice", {twice}});
    s.push_back({"two overlapping squares", {{{0, 0}, {6, 0}, {6, 6}, {0, 6}}, {{3, 3}, {9, 3}, {9, 9}, {3, 9}}}});
    return s;
}

const char* join_name(JoinStyle j) { return j == JoinStyle::Miter ? "miter" : j == JoinStyle::Round ? "round" : "square"; }

// One case of a closed offset: the shape on the grid (reversed when flip), the distance in grid units
// and the case's name.
struct ClosedCase {
    GridPaths in;
    double d;
    std::string what;
};

ClosedCase closed_case(const Shape& shape, bool flip, JoinStyle join, double delta) {
    std::vector<Polygon> paths = shape.paths;
    if (flip)
        for (Polygon& p : paths) p = reversed(p);
    return {grid(paths), delta * GeoScale,
            shape.name + (flip ? " reversed" : "") + " " + join_name(join) + " " + std::to_string(delta)};
}

// The pruned closed offset of the shape (reversed when flip) against the full computation.
void expect_closed_offset_matches(const Shape& shape, bool flip, JoinStyle join, double delta) {
    const auto [in, d, what] = closed_case(shape, flip, join, delta);
    expect_same_region(clipper::offset(in, d, join, clipper::EndKind::Polygon),
                       clipper::offset_unpruned(in, d, join, clipper::EndKind::Polygon), what);
}

}  // namespace

TEST(PolygonOffsetPrune, ClosedOffsetsMatchTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    for (const Shape& shape : closed_shapes())
        for (bool flip : {false, true})
            for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square})
                for (double delta : {0.05, 0.4, 2.5, -0.05, -0.4, -1.5}) {
                    expect_closed_offset_matches(shape, flip, join, delta);
                }
}

TEST(PolygonOffsetPrune, OpenOffsetsMatchTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    std::mt19937 rng(29);
    std::normal_distribution<double> step(0, 0.3);
    Polygon zigzag, walk, arc{wavy(1500, 15, 0.3, 30)};
    for (int i = 0; i < 300; ++i) zigzag.push_back({0.05 * i, (i % 2) * 1.0 + 0.01 * std::sin(i)});
    Point2 at{0, 0};
    for (int i = 0; i < 400; ++i) {
        at = {at.x + step(rng), at.y + step(rng)};
        walk.push_back(at);
    }
    arc.resize(1100);  // an open wavy arc, most of a turn
    const std::vector<std::pair<std::string, Polygon>> lines{{"zig-zag", zigzag}, {"random walk", walk}, {"wavy arc", arc},
                                                             {"doubling back", {{0, 0}, {8, 3}, {4, 1.5}, {9, 1}}}};
    for (const auto& [name, line] : lines)
        for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square})
            for (EndStyle end : {EndStyle::Butt, EndStyle::Square, EndStyle::Round})
                for (double delta : {0.03, 0.3, 2.0}) {
                    const GridPaths in = grid({line});
                    const double d = delta * GeoScale;
                    const clipper::EndKind kind = clipper::end_kind(end);
                    const std::string what = name + " " + join_name(join) + " end " + std::to_string(static_cast<int>(end)) + " " + std::to_string(delta);
                    expect_same_region(clipper::offset(in, d, join, kind), clipper::offset_unpruned(in, d, join, kind), what);
                }
}

namespace {

// Long open paths: the zig-zag runs along x and along y (the sweep turns for one of them), the tight waves
// of the arc make the outline wind below zero, and the random walk crosses itself.
void expect_long_open_paths_match(int zigzag_points, int walk_steps, std::size_t arc_points) {
    std::mt19937 rng(41);
    std::normal_distribution<double> step(0, 0.2);
    Polygon along_x, along_y, walk, arc{wavy(6000, 30, 1.0, 120)};
    for (int i = 0; i < zigzag_points; ++i) {
        along_x.push_back({0.05 * i, (i % 2) * 1.0 + 0.002 * std::sin(0.7 * i)});
        along_y.push_back({-along_x.back().y, along_x.back().x});
    }
    Point2 at{0, 0};
    for (int i = 0; i < walk_steps; ++i) {
        at = {at.x + step(rng), at.y + step(rng)};
        walk.push_back(at);
    }
    arc.resize(arc_points);
    const std::vector<std::pair<std::string, Polygon>> lines{{"zig-zag along x", along_x}, {"zig-zag along y", along_y}, {"random walk", walk}, {"wavy arc", arc}};
    for (const auto& [name, line] : lines)
        for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round})
            for (EndStyle end : {EndStyle::Butt, EndStyle::Round})
                for (double delta : {0.3, 1.5}) {
                    const GridPaths in = grid({line});
                    const double d = delta * GeoScale;
                    const clipper::EndKind kind = clipper::end_kind(end);
                    const std::string what = name + " " + join_name(join) + " end " + std::to_string(static_cast<int>(end)) + " " + std::to_string(delta);
                    expect_same_region(clipper::offset(in, d, join, kind), clipper::offset_unpruned(in, d, join, kind), what);
                }
}

}  // namespace

// Paths of some hundred points, then longer ones.
TEST(PolygonOffsetPrune, LongOpenPathsMatchTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    expect_long_open_paths_match(600, 800, 1500);
}

TEST(PolygonOffsetPrune, SlowLongerOpenPathsMatchTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    expect_long_open_paths_match(1500, 2500, 5000);
}

TEST(PolygonOffsetPrune, SwallowedOutlineShrinksBeforeTheUnion) {
    const PrunedAtEverySize pruned_always;
    // Most of the raw outline of a wide offset of a finely waved outline lies deep inside the result:
    // it is replaced by chords, and rectangles cover what the chords cut off.
    const GridPaths in = grid({wavy(4000, 20, 0.5, 80)});
    const double d = 1.5 * GeoScale;
    const prune::EdgeBand band(in, true, false, prune::band_radius(d));
    // A raw outline: every edge shifted by d, the shifted edges joined end to start.
    GridPath ring;
    for (const GridPath& p : in)
        for (std::size_t i = 0; i < p.size(); ++i) {
            const GridPoint& a = p[i];
            const GridPoint& b = p[(i + 1) % p.size()];
            const double dx = static_cast<double>(b.x - a.x), dy = static_cast<double>(b.y - a.y), len = std::hypot(dx, dy);
            const std::int64_t ox = std::llround(d * dy / len), oy = -std::llround(d * dx / len);
            ring.push_back({a.x + ox, a.y + oy});
            ring.push_back({b.x + ox, b.y + oy});
        }
    const GridPaths raw{ring};
    const prune::PrunedOutline pruned = prune::prune_outline(raw, band);
    ASSERT_EQ(pruned.outline.size(), 1u);
    EXPECT_LT(pruned.outline[0].size(), raw[0].size() / 4);
    EXPECT_FALSE(pruned.cover.empty());
    for (const GridPath& c : pruned.cover) EXPECT_EQ(c.size(), 4u);
    const GridPaths full = clipper::offset_unpruned(in, d, JoinStyle::Round, clipper::EndKind::Polygon);
    expect_same_region(clipper::offset(in, d, JoinStyle::Round, clipper::EndKind::Polygon), full, "waves");
}

TEST(PolygonOffsetPrune, BandRadiusLeavesRoomForChordsAndRounding) {
    const PrunedAtEverySize pruned_always;
    EXPECT_EQ(prune::band_radius(10.0), 0.0);  // too small to prune
    EXPECT_EQ(prune::band_radius(-10.0), 0.0);
    const double d = 1e7;
    EXPECT_LT(prune::band_radius(d), d * (1 - 0.002) - 2);
    EXPECT_GT(prune::band_radius(-d), d * 0.99);
}

namespace {

void expect_same_pruning(const prune::PrunedOutline& a, const prune::PrunedOutline& b, const std::string& what) {
    EXPECT_EQ(a.outline, b.outline) << what;
    EXPECT_EQ(a.cover, b.cover) << what;
    EXPECT_EQ(a.first_cover, b.first_cover) << what;
}

// A 40-gon "O", a 1 mm notched square, a sliver, a thin spike and a 9-point zig-zag: small inputs whose
// outlines come within the band (concave corners, crossings-over of an inset) or stay clear of it.
std::vector<Shape> small_shapes() {
    std::vector<Shape> s;
    s.push_back({"letter O", {wavy(40, 2, 0, 0), reversed(wavy(40, 1, 0, 0))}});
    s.push_back({"notched square", {{{0, 0}, {1, 0}, {1, 1}, {0.6, 1}, {0.5, 0.2}, {0.4, 1}, {0, 1}}}});
    s.push_back({"sliver", {{{0, 0}, {3, 0}, {3, 0.15}, {0, 0.15}}}});
    s.push_back({"spike and notch", {spikes()}});
    s.push_back({"saw teeth", {saw(4, 1.5)}});
    return s;
}

}  // namespace

TEST(PolygonOffsetPrune, SmallOutlinesClearOfTheBandsPassAsTheSearchPassesThem) {
    const PrunedAtEverySize pruned_always;
    // The raw outlines that offsets of small shapes prune: the check that lets them pass at once must
    // agree bit for bit with the search over every chunk, which each call gets a band of its own for.
    std::size_t clear = 0, pruned = 0;
    for (const Shape& shape : small_shapes())
        for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square})
            for (double delta : {0.02, 0.1, 0.5, -0.02, -0.1, -0.4}) {
                const std::string what = shape.name + " " + join_name(join) + " " + std::to_string(delta);
                const GridPaths in = grid(shape.paths);
                clipper::outline::OffsetBuilder b(in, delta * GeoScale, join, clipper::EndKind::Polygon);
                const GridPaths raw = b.build(true);
                const double h = prune::band_radius(b.delta());
                const prune::EdgeBand checked(b.paths(), true, false, h), searched(b.paths(), true, false, h);
                const prune::PrunedOutline fast = prune::prune_outline(raw, checked);
                const prune::PrunedOutline full = prune::search_outline(raw, searched);
                expect_same_pruning(fast, full, what);
                clear += prune::clear_of_every_band(raw, prune::EdgeBand(b.paths(), true, false, h));
                pruned += full.outline != raw;
            }
    EXPECT_GT(clear, 20u);
    EXPECT_GT(pruned, 0u);
}

TEST(PolygonOffsetPrune, PointsAtTheBandsEdgeAreSearched) {
    const PrunedAtEverySize pruned_always;
    // A run of 40 points at h - k below the base of a 1 mm square (h the band radius of a 0.1 mm
    // offset), closed far below it: for k >= 2 the run's cover fits inside the band and the search
    // replaces the run by its chord; the check may pass the outline only when nothing is in any band.
    const double side = GeoScale, d = 0.1 * GeoScale, h = prune::band_radius(d);
    const GridPaths in{{{0, 0}, {static_cast<std::int64_t>(side), 0}, {static_cast<std::int64_t>(side), static_cast<std::int64_t>(side)},
                        {0, static_cast<std::int64_t>(side)}}};
    // Also mirrored across the diagonal: the run then lies left of the square.
    for (const bool mirrored : {false, true})
        for (double k : {-3.0, -1.0, 0.0, 1.0, 2.0, 3.0, 6.0, 50.0}) {
            SCOPED_TRACE(std::to_string(k) + (mirrored ? " mirrored" : ""));
            GridPath ring;
            auto add = [&](std::int64_t x, std::int64_t y) { ring.push_back(mirrored ? GridPoint{y, x} : GridPoint{x, y}); };
            const auto y = static_cast<std::int64_t>(std::llround(-(h - k)));
            for (int i = 1; i <= 40; ++i) add(static_cast<std::int64_t>(side * i / 41), y);
            add(static_cast<std::int64_t>(side * 40 / 41), -3 * static_cast<std::int64_t>(d));
            add(static_cast<std::int64_t>(side / 41), -3 * static_cast<std::int64_t>(d));
            const GridPaths raw{ring};
            const prune::EdgeBand checked(in, true, false, h), searched(in, true, false, h);
            const prune::PrunedOutline full = prune::search_outline(raw, searched);
            expect_same_pruning(prune::prune_outline(raw, checked), full, "run at h - " + std::to_string(k));
            EXPECT_EQ(full.outline != raw, k >= 2.0);
            EXPECT_EQ(prune::clear_of_every_band(raw, prune::EdgeBand(in, true, false, h)), k < -1.0);
        }
}

// ---- offsets of independent groups on the pool -------------------------------------------------

namespace {

Polygon circle_at(double cx, double cy, double r, std::size_t n, double amplitude = 0.0, double waves = 0.0) {
    Polygon p = wavy(n, r, amplitude, waves);
    for (Point2& q : p) q = {q.x + cx, q.y + cy};
    return p;
}

Polygon square_at(double x0, double y0, double side, std::size_t per_side) {
    Polygon p;
    for (int s = 0; s < 4; ++s)
        for (std::size_t i = 0; i < per_side; ++i) {
            const double t = side * static_cast<double>(i) / static_cast<double>(per_side);
            const Point2 q = s == 0 ? Point2{t, 0} : s == 1 ? Point2{side, t} : s == 2 ? Point2{side - t, side} : Point2{0, side - t};
            p.push_back({x0 + q.x, y0 + q.y});
        }
    return p;
}

// Scenes of separate shapes for an offset by `delta` mm, made to break a split into groups.
std::vector<Shape> group_scenes(double delta) {
    std::vector<Shape> s;
    // A grid of wavy circles: apart for small |delta|, merged for large.
    Shape grid_of{"grid of wavy circles", {}};
    for (int i = 0; i < 36; ++i) grid_of.paths.push_back(circle_at(10.0 * (i % 6), 10.0 * (i / 6), 3, 90, 0.2, 9));
    s.push_back(grid_of);
    // Circles whose offsets come within 3 and 60 grid units of each other, in a row.
    const double r = 2.0, grown = r + std::max(delta, 0.0);
    Shape near{"nearly touching after growth", {}};
    double x = 0;
    for (int i = 0; i < 12; ++i) {
        near.paths.push_back(circle_at(x, 0, r, 200));
        x += 2 * grown + (i % 2 ? 6e-6 : 3e-7);
    }
    s.push_back(near);
    // Squares with holes, islands in the holes and a hole in an island; a C with a block in its mouth.
    Shape nested{"nested shapes", {}};
    for (int k = 0; k < 3; ++k) {
        const double o = 40.0 * k;
        nested.paths.push_back(square_at(o, 0, 30, 100));
        nested.paths.push_back(reversed(square_at(o + 3, 3, 24, 80)));
        nested.paths.push_back(circle_at(o + 15, 15, 8, 150, 0.3, 11));
        nested.paths.push_back(reversed(circle_at(o + 15, 15, 3, 60)));
    }
    nested.paths.push_back({{0, 40}, {30, 40}, {30, 44}, {4, 44}, {4, 56}, {30, 56}, {30, 60}, {0, 60}});
    nested.paths.push_back(square_at(12, 47, 6, 60));
    s.push_back(nested);
    // The lowest path clockwise, the others counter-clockwise and mixed: one orientation for the whole input.
    Shape mixed{"mixed orientations", {}};
    mixed.paths.push_back(reversed(circle_at(0, -20, 4, 300, 0.2, 13)));
    for (int i = 0; i < 8; ++i) {
        Polygon c = circle_at(12.0 * i, 0, 4, 150, 0.3, 7);
        mixed.paths.push_back(i % 3 == 0 ? reversed(c) : c);
    }
    s.push_back(mixed);
    // A sharp spike whose miter reaches far past |delta| towards a circle.
    Shape spike{"miter spike towards a neighbour", {}};
    const double h = 10 * std::tan(2.5 * k_pi / 180);
    spike.paths.push_back({{0, -h}, {10, 0}, {0, h}});
    spike.paths.push_back(circle_at(10 + 2.5 + std::fabs(delta) * 3, 0, 2.5, 600, 0.1, 5));
    for (int i = 0; i < 4; ++i) spike.paths.push_back(circle_at(-10.0 - 12.0 * i, 0, 3, 200));
    s.push_back(spike);
    return s;
}

}  // namespace

TEST(PolygonOffsetGroups, GroupsMatchTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    for (double delta : {0.4, 2.5, -0.4, -1.5})
        for (const Shape& shape : group_scenes(delta))
            for (bool flip : {false, true})
                for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square}) {
                    expect_closed_offset_matches(shape, flip, join, delta);
                }
}

TEST(PolygonOffsetGroups, GroupsFollowTheGrownOutlines) {
    const PrunedAtEverySize pruned_always;
    const auto count = [](const std::vector<Polygon>& paths, double delta, JoinStyle join) {
        return clipper::offset_group_count(grid(paths), delta * GeoScale, join, clipper::EndKind::Polygon);
    };
    const auto scenes = [](double delta) { return group_scenes(delta); };
    EXPECT_EQ(count(scenes(0.4)[0].paths, 0.4, JoinStyle::Round), 36u);
    EXPECT_EQ(count(scenes(2.5)[0].paths, 2.5, JoinStyle::Round), 1u);    // offsets overlap
    EXPECT_EQ(count(scenes(0.4)[1].paths, 0.4, JoinStyle::Round), 6u);    // 3 units apart: pairs join
    EXPECT_EQ(count(scenes(0.4)[2].paths, 0.4, JoinStyle::Round), 4u);    // holes and islands with their outers
    EXPECT_EQ(count(scenes(0.4)[4].paths, 0.4, JoinStyle::Round), 6u);    // the spike's arc stays short
    EXPECT_EQ(count(scenes(0.4)[4].paths, 0.4, JoinStyle::Miter), 5u);    // its miter reaches the circle
    EXPECT_EQ(count(scenes(0.4)[0].paths, 0.0, JoinStyle::Round), 36u);
}

TEST(PolygonOffsetGroups, OpenPathsInGroupsMatchTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    // Zig-zags side by side, some close enough for their offsets to meet, one crossing itself.
    std::vector<Polygon> lines;
    for (int k = 0; k < 6; ++k) {
        Polygon z;
        for (int i = 0; i < 250; ++i) z.push_back({0.05 * i, 3.0 * k + (k == 4 ? 1.5 : 0.0) + (i % 2) * 1.0});
        lines.push_back(z);
    }
    lines.push_back({{20, 0}, {28, 6}, {28, 0}, {20, 6}});
    for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square})
        for (EndStyle end : {EndStyle::Butt, EndStyle::Square, EndStyle::Round})
            for (double delta : {0.3, 0.9}) {
                const GridPaths in = grid(lines);
                const double d = delta * GeoScale;
                const clipper::EndKind kind = clipper::end_kind(end);
                EXPECT_GT(clipper::offset_group_count(in, d, join, kind), 1u);
                const std::string what = std::string(join_name(join)) + " end " + std::to_string(static_cast<int>(end)) + " " + std::to_string(delta);
                expect_same_region(clipper::offset(in, d, join, kind), clipper::offset_unpruned(in, d, join, kind), what);
            }
}

TEST(PolygonOffsetGroups, ResultDoesNotDependOnTheThreadCount) {
    const PrunedAtEverySize pruned_always;
    std::vector<Polygon> paths;
    for (int i = 0; i < 400; ++i) paths.push_back(circle_at(12.0 * (i % 20), 12.0 * (i / 20), 4, 120, 0.3, 5 + i % 7));
    const GridPaths in = grid(paths);
    for (const auto& [d, end] : {std::pair{0.5, clipper::EndKind::Polygon}, {-0.5, clipper::EndKind::Polygon}, {0.5, clipper::EndKind::Round}}) {
        ASSERT_EQ(clipper::offset_group_count(in, d * GeoScale, JoinStyle::Round, end), 400u);
        GridPaths serial;
        {
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            serial = clipper::offset(in, d * GeoScale, JoinStyle::Round, end);
        }
        const GridPaths pooled = clipper::offset(in, d * GeoScale, JoinStyle::Round, end);
        ASSERT_EQ(pooled.size(), serial.size());
        for (std::size_t i = 0; i < pooled.size(); ++i) EXPECT_TRUE(pooled[i] == serial[i]) << i;
    }
}

// ---- unions in parts glued back along clean lines ----------------------------------------------

namespace {

// r = radius + amplitude * sin(waves t), or with |sin| for cusps pointing inward.
Polygon ring_of(std::size_t n, double radius, double amplitude, double waves, bool cusps) {
    Polygon p;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2 * k_pi * static_cast<double>(i) / static_cast<double>(n);
        const double s = std::sin(waves * t);
        const double r = radius + amplitude * (cusps ? std::fabs(s) : s);
        p.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return p;
}

// A bar with thin teeth up and down along it, finely sampled: every cut across it meets many edges.
Polygon comb(int teeth) {
    Polygon p;
    for (int i = 0; i < teeth; ++i) {
        const double x = 0.4 * i;
        for (int k = 0; k < 40; ++k) p.push_back({x + 0.005 * k, 0.0});
        p.push_back({x + 0.2, 0.0});
        p.push_back({x + 0.2, -3.0 - 0.01 * (i % 7)});
        p.push_back({x + 0.3, -3.0});
        p.push_back({x + 0.3, 0.0});
    }
    p.push_back({0.4 * teeth, 0.0});
    p.push_back({0.4 * teeth, 1.0});
    for (int i = teeth; i-- > 0;) {
        const double x = 0.4 * i;
        p.push_back({x + 0.3, 1.0});
        p.push_back({x + 0.25, 4.0 + 0.01 * (i % 5)});
        p.push_back({x + 0.15, 1.0});
        for (int k = 40; k-- > 0;) p.push_back({x + 0.005 * k, 1.0});
    }
    return p;
}

// Raw outlines large enough for the clean-up union to run in parts.  Waves tighter than the offset
// fold into swallowtails that the cut lines run through; waves whose valleys curve at about the
// offset nearly touch themselves; cusps turn sharply at every valley.  Rings of `points` points, the
// union cut from `split_points` on.
void expect_large_offsets_match(std::size_t points, std::size_t split_points) {
    const std::vector<std::pair<std::string, Polygon>> shapes{
        {"tight waves", ring_of(points, 40, 1.0, 90, false)},
        {"near-tangent waves", ring_of(points, 40, 0.5 * 40 * 40 / (90.0 * 90.0) / 0.3, 90, false)},
        {"cusps", ring_of(points, 40, 0.6, 60, true)}};
    clipper::detail::set_offset_split_min_points(split_points);
    for (const auto& [name, shape] : shapes)
        for (bool flip : {false, true})
            for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square})
                for (double delta : {0.3, -0.3, 0.8, -0.8}) {
                    const GridPaths in = grid({flip ? reversed(shape) : shape});
                    const double d = delta * GeoScale;
                    const std::string what = name + (flip ? " reversed" : "") + " " + join_name(join) + " " + std::to_string(delta);
                    expect_same_region(clipper::offset(in, d, join, clipper::EndKind::Polygon),
                                       clipper::offset_unpruned(in, d, join, clipper::EndKind::Polygon), what);
                }
    clipper::detail::set_offset_split_min_points(clipper::k_union_split_min_points);
}

}  // namespace

TEST(PolygonUnionParts, LargeOffsetsMatchTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    expect_large_offsets_match(3000, 2048);
}

TEST(PolygonUnionParts, SlowLargerOffsetsMatchTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    expect_large_offsets_match(12000, clipper::k_union_split_min_points);
}

TEST(PolygonUnionParts, PartsGlueBackIntoTheWholeUnion) {
    const PrunedAtEverySize pruned_always;
    std::mt19937 rng(53);
    std::uniform_real_distribution<double> u(0, 60);
    std::vector<std::pair<std::string, std::vector<Polygon>>> scenes;
    scenes.push_back({"comb", {comb(300)}});
    // Overlapping circles: many rings cross every cut, some whole on one side.
    std::vector<Polygon> circles;
    for (int i = 0; i < 150; ++i) circles.push_back(circle_at(u(rng), u(rng), 2 + u(rng) / 20, 90));
    scenes.push_back({"overlapping circles", circles});
    // An outer with clockwise holes across the cuts, and an island in one hole.
    std::vector<Polygon> holes{circle_at(30, 30, 30, 6000, 0.5, 40)};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) holes.push_back(reversed(circle_at(10.0 + 10 * i, 10.0 + 10 * j, 3.5, 400, 0.3, 9)));
    holes.push_back(circle_at(30, 30, 2, 200));
    scenes.push_back({"holes", holes});
    // A path wound twice around its middle and crossing itself: winding 2 inside.
    Polygon twice = ring_of(9000, 20, 3, 31, false), inner = ring_of(9000, 17, 3, 29, false);
    twice.insert(twice.end(), inner.begin(), inner.end());
    scenes.push_back({"wound twice", {twice}});
    for (const auto& [name, paths] : scenes)
        for (bool flip : {false, true}) {
            std::vector<Polygon> ps = paths;
            if (flip)
                for (Polygon& p : ps) p = reversed(p);
            const GridPaths in = grid(ps);
            const auto fill = flip ? clipper::SignedFill::Negative : clipper::SignedFill::Positive;
            std::size_t parts = 0;
            const GridPaths glued = clipper::signed_union_in_parts(in, fill, &parts);
            EXPECT_GT(parts, 1u) << name;
            const GridPaths whole = clipper::signed_union(in, fill);
            expect_same_region(glued, whole, name + (flip ? " reversed" : ""));
            EXPECT_EQ(glued.size(), whole.size()) << name;  // the same rings, glued
        }
}

// Cut from smaller sizes, some halves meet the line in stretches that do not pair up (a hole touching its
// outer along the line): those cuts are undone and the part runs whole, still the same region.
TEST(PolygonUnionParts, CutsWhoseHalvesDoNotPairRunWhole) {
    const PrunedAtEverySize pruned_always;
    std::vector<Polygon> holes{circle_at(30, 30, 30, 6000, 0.5, 40)};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) holes.push_back(reversed(circle_at(10.0 + 10 * i, 10.0 + 10 * j, 3.5, 400, 0.3, 9)));
    holes.push_back(circle_at(30, 30, 2, 200));
    const GridPaths in = grid(holes);
    const GridPaths whole = clipper::signed_union(in, clipper::SignedFill::Positive);
    std::size_t undone_total = 0;
    for (std::size_t min_points : {4096u, 2048u, 1024u, 512u}) {
        std::size_t parts = 0, undone = 0;
        const GridPaths glued =
            clipper::signed_union_in_parts(in, clipper::SignedFill::Positive, &parts, min_points, &undone);
        expect_same_region(glued, whole, "cut from " + std::to_string(min_points));
        undone_total += undone;
    }
    EXPECT_GT(undone_total, 0u);  // the undo path ran
}

TEST(PolygonUnionParts, PartsDoNotDependOnTheThreadCount) {
    const PrunedAtEverySize pruned_always;
    const GridPaths in = grid({ring_of(40000, 100, 2, 200, false)});
    for (double delta : {0.5, -0.5}) {
        GridPaths serial;
        {
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            serial = clipper::offset(in, delta * GeoScale, JoinStyle::Round, clipper::EndKind::Polygon);
        }
        const GridPaths pooled = clipper::offset(in, delta * GeoScale, JoinStyle::Round, clipper::EndKind::Polygon);
        ASSERT_EQ(pooled.size(), serial.size());
        for (std::size_t i = 0; i < pooled.size(); ++i) EXPECT_TRUE(pooled[i] == serial[i]) << i;
    }
}

// ---- the band's tables, built in units on the pool --------------------------------------------

namespace {

// The tables as one pass over the paths builds them, in the layout of prune::edge_table.
std::vector<double> serial_edge_table(const GridPaths& paths, bool closed, bool butt_ends) {
    std::vector<double> edges, ends;
    std::size_t count = 0;
    auto add = [&](const GridPoint& a, const GridPoint& b) {
        if (a == b) return;
        const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
        const double bx = static_cast<double>(b.x), by = static_cast<double>(b.y);
        const double len = std::hypot(bx - ax, by - ay);
        edges.insert(edges.end(), {ax, ay, (bx - ax) / len, (by - ay) / len, len, ax, ay, bx, by, static_cast<double>(count++)});
    };
    auto butt = [&](const GridPoint& end, const GridPoint& inward) {
        const double x = static_cast<double>(end.x), y = static_cast<double>(end.y);
        const double dx = static_cast<double>(inward.x) - x, dy = static_cast<double>(inward.y) - y;
        const double len = std::hypot(dx, dy);
        ends.insert(ends.end(), {x, y, dx / len, dy / len});
    };
    for (const GridPath& p : paths) {
        const std::size_t n = p.size();
        if (n < 2) continue;
        for (std::size_t i = 0; i + 1 < n; ++i) add(p[i], p[i + 1]);
        if (closed) add(p[n - 1], p[0]);
        if (!closed && butt_ends) {
            butt(p[0], p[1]);
            butt(p[n - 1], p[n - 2]);
        }
    }
    std::vector<double> out{static_cast<double>(count)};
    out.insert(out.end(), edges.begin(), edges.end());
    out.push_back(static_cast<double>(ends.size() / 4));
    out.insert(out.end(), ends.begin(), ends.end());
    return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(PolygonOffsetPrune, BandTablesMatchOnePassOverThePaths) {
    const PrunedAtEverySize pruned_always;
    // Paths across several units, one exactly a unit long, repeated points (zero-length edges, one at a
    // unit's end), a closing edge of zero length, and paths too short to hold an edge.
    const GridPath once = grid({wavy(5000, 20, 0.5, 80)})[0];
    GridPath doubled;
    for (const GridPoint& q : once) doubled.insert(doubled.end(), {q, q});
    GridPath exact = grid({wavy(4096, 30, 0.5, 80)})[0];
    exact[4095] = exact[4094];
    GridPath closing = grid({wavy(9000, 40, 0.5, 80)})[0];
    closing.push_back(closing.front());
    const GridPaths paths{grid({wavy(20000, 20, 0.5, 80)})[0], {}, {{5, 5}}, doubled, exact, {{0, 0}, {7, 3}}, closing};
    for (const bool closed : {true, false})
        for (const bool butt : {false, true}) {
            if (closed && butt) continue;
            const std::vector<double> want = serial_edge_table(paths, closed, butt);
            EXPECT_TRUE(same_bits(prune::edge_table(prune::EdgeBand(paths, closed, butt, 1e6)), want)) << closed << butt;
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            EXPECT_TRUE(same_bits(prune::edge_table(prune::EdgeBand(paths, closed, butt, 1e6)), want)) << closed << butt << " on one thread";
        }
}

// ---- needle tips ----------------------------------------------------------------------------------
// A near reversal concave for the offset (the tip of a needle for an inset, of a notch for an outset)
// joins by an arc or square cap around the far side of its vertex; the offsets of such outlines prune.

namespace {

// The tip angle, in degrees, below which a corner is a near reversal (cos of the turn at most -0.999).
const double k_needle_deg = 180.0 - std::acos(-0.999) * 180.0 / k_pi;

// A 10 mm square with a needle of the given tip angle and length out of the middle of its right side
// (into the square when `notch`), its tip at `tip` points (repeated, or with a point 1e-4 mm short of the
// tip on each side when `collinear`).
Polygon needle_square(double tip_deg, double length, bool notch, int tip = 1, bool collinear = false) {
    const double h = length * std::tan(0.5 * tip_deg * k_pi / 180.0);
    const double x = notch ? 10.0 - length : 10.0 + length, s = notch ? -1.0 : 1.0;
    Polygon p{{0, 0}, {10, 0}, {10, 5 - h}};
    if (collinear) p.push_back({x - s * 1e-4, 5 - h * 1e-4 / length});
    for (int i = 0; i < tip; ++i) p.push_back({x, 5});
    if (collinear) p.push_back({x - s * 1e-4, 5 + h * 1e-4 / length});
    p.insert(p.end(), {{10, 5 + h}, {10, 10}, {0, 10}});
    return p;
}

// Fine waves (which prune well) with `count` needles of the given tip angle, every other one a notch.
Polygon waves_with_needles(int count, double tip_deg, double length) {
    const Polygon w = wavy(3000, 20, 0.4, 40);
    Polygon p;
    const std::size_t every = w.size() / static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < w.size(); ++i) {
        p.push_back(w[i]);
        if (i % every != every / 2) continue;
        // The tip on the bisector of this point and the next, its base their chord.
        const Point2 a = w[i], b = w[(i + 1) % w.size()];
        const double mx = 0.5 * (a.x + b.x), my = 0.5 * (a.y + b.y), r = std::hypot(mx, my);
        const double half = 0.5 * std::hypot(b.x - a.x, b.y - a.y);
        const double out = half / std::tan(0.5 * tip_deg * k_pi / 180.0);
        const double l = std::min(length, out) * ((i / every) % 2 ? -1.0 : 1.0);
        p.push_back({mx + l * mx / r, my + l * my / r});
    }
    return p;
}

// A star of n vertices (radii 10 and 2): needles side by side whose insets overlap one another.
Polygon needle_star(std::size_t n) {
    Polygon p;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 2 * k_pi * static_cast<double>(k) / static_cast<double>(n), r = k % 2 ? 2.0 : 10.0;
        p.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return p;
}

std::vector<Shape> needle_shapes() {
    std::vector<Shape> s;
    s.push_back({"plain waves", {wavy(3000, 20, 0.4, 40)}});
    // Tip angles on both sides of the threshold, down to a needle within the grid's rounding of a slit.
    for (double deg : {k_needle_deg * 1.01, k_needle_deg * 0.999, 1.0, 0.1, 1e-3, 1e-5})
        for (bool notch : {false, true})
            s.push_back({(notch ? "notch of " : "needle of ") + std::to_string(deg) + " degrees", {needle_square(deg, 4, notch)}});
    s.push_back({"needle with a repeated tip", {needle_square(0.5, 4, false, 3)}});
    s.push_back({"needle with collinear points at its tip", {needle_square(0.5, 4, false, 1, true)}});
    s.push_back({"notch with collinear points at its tip", {needle_square(0.5, 4, true, 1, true)}});
    // The inset vanishes exactly at the base of a needle 3 mm wide there (tip angle about 2.1 degrees).
    s.push_back({"needle 2 x 1.5 mm wide at its base", {needle_square(2 * std::atan(1.5 / 40) * 180 / k_pi, 40, false)}});
    // Needles whose tip caps reach the neighbours: a needle up a slot 1 mm from its walls and its end,
    // and the star's needles side by side.
    s.push_back({"needle in a slot", {{{0, 0}, {6, 0}, {6, 10}, {4, 10}, {4, 2}, {3.005, 9}, {2.995, 9}, {2, 2}, {2, 10}, {0, 10}}}});
    s.push_back({"needle in a slot, a point tip", {{{0, 0}, {6, 0}, {6, 10}, {4, 10}, {4, 2}, {3, 9}, {2, 2}, {2, 10}, {0, 10}}}});
    s.push_back({"star of needles", {needle_star(120)}});
    s.push_back({"waves with needles of 0.2 degrees", {waves_with_needles(12, 0.2, 3)}});
    s.push_back({"waves with needles at the threshold", {waves_with_needles(12, k_needle_deg * 0.99, 3)}});
    // A hole with needles into the material around it, and a hole that is a needle itself.
    Polygon hole{{12, 12}, {12, 18}, {15, 18.02}, {23, 18.05}, {15, 18.08}, {12, 18.1}, {12, 28}, {28, 28}, {28, 12}, {20, 12}, {20.05, 4}, {20.1, 12}};
    s.push_back({"square with a needled hole", {{{0, 0}, {40, 0}, {40, 40}, {0, 40}}, hole}});
    s.push_back({"square with a needle hole", {{{0, 0}, {40, 0}, {40, 40}, {0, 40}}, {{10, 20}, {30, 20.3}, {30, 19.9}}}});
    return s;
}

// Whether the offset's outline is regular only for its needle tips, whether it grows the region, and
// whether its pruning (of the raw outline, untrimmed as the offset builds it then) gives covers.
struct NeedleVerdict {
    bool needles = false, outward = false, covers = false;
};
NeedleVerdict needle_verdict(const GridPaths& in, double d, JoinStyle join) {
    clipper::outline::OffsetBuilder b(in, d, join, clipper::EndKind::Polygon);
    NeedleVerdict v;
    if (!b.regular(&v.needles) || !v.needles) return v;
    v.outward = b.outward();
    const double h = prune::band_radius(b.delta());
    v.covers = h > 0.0 && !prune::prune_outline(b.build(false), prune::EdgeBand(b.paths(), true, false, h)).cover.empty();
    return v;
}

}  // namespace

// Where the needle tips prune, and wherever they let an outset be pruned (the engine's offset is then one
// union of the same outline), the offset is the full computation's ring for ring and point for point;
// everywhere it is the same region.
TEST(PolygonOffsetPrune, NeedleTipsPruneToTheFullComputation) {
    const PrunedAtEverySize pruned_always;
    std::size_t pruned = 0;
    for (const Shape& shape : needle_shapes())
        for (bool flip : {false, true})
            for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square})
                for (double delta : {0.4, 1.0, 2.5, -0.4, -1.0, -1.5, -3.0}) {
                    std::vector<Polygon> paths = shape.paths;
                    if (flip)
                        for (Polygon& p : paths) p = reversed(p);
                    const GridPaths in = grid(paths);
                    const double d = delta * GeoScale;
                    const std::string what = shape.name + (flip ? " reversed" : "") + " " + join_name(join) + " " + std::to_string(delta);
                    const GridPaths ours = clipper::offset(in, d, join, clipper::EndKind::Polygon);
                    const GridPaths full = clipper::offset_unpruned(in, d, join, clipper::EndKind::Polygon);
                    expect_same_region(ours, full, what);
                    const NeedleVerdict v = needle_verdict(in, d, join);
                    pruned += v.covers;
                    if (v.covers || v.outward) {
                        EXPECT_EQ(ours, full) << what;
                    }
                }
    EXPECT_GE(pruned, 12u);
}

// The corners the rule takes and refuses: near reversals concave for the offset with round and square
// joins, and an inset's with miters, unless the turn is within the grid's rounding of a reversal or the
// arc's last step shrinks to a few units.
TEST(PolygonOffsetPrune, NeedleTipsThatKeepTheOutlineRegular) {
    struct Row {
        const char* name;
        Polygon shape;
        JoinStyle join;
        double delta;
        bool regular, needles;
    };
    const Polygon needle = needle_square(0.5, 4, false), notch = needle_square(0.5, 4, true);
    const Polygon blunt = needle_square(k_needle_deg * 1.01, 4, false), sharp = needle_square(k_needle_deg * 0.99, 4, false);
    // Its base 6 grid units wide, |sin| of the turn about 1.5e-7: 0.6 grid units across a 0.4 mm inset, 30
    // across a 20 mm one.
    const Polygon hair = needle_square(1e-5, 4, false);
    const Row rows[] = {
        {"needle, round inset", needle, JoinStyle::Round, -0.4, true, true},
        {"needle, square inset", needle, JoinStyle::Square, -0.4, true, true},
        {"needle, miter inset", needle, JoinStyle::Miter, -0.4, true, true},
        {"needle, round outset", needle, JoinStyle::Round, 0.4, true, false},
        {"notch, round outset", notch, JoinStyle::Round, 0.4, true, true},
        {"notch, square outset", notch, JoinStyle::Square, 0.4, true, true},
        {"notch, miter outset", notch, JoinStyle::Miter, 0.4, false, false},
        {"notch, round inset", notch, JoinStyle::Round, -0.4, true, false},
        {"reversed needle, round inset", reversed(needle), JoinStyle::Round, -0.4, true, true},
        {"reversed notch, miter outset", reversed(notch), JoinStyle::Miter, 0.4, false, false},
        {"tip just blunter than a reversal", blunt, JoinStyle::Round, -0.4, true, false},
        {"tip just sharper", sharp, JoinStyle::Round, -0.4, true, true},
        {"hair, round inset of 0.4 mm", hair, JoinStyle::Round, -0.4, false, false},
        {"hair, round inset of 20 mm", hair, JoinStyle::Round, -20.0, true, true},
        {"hair, miter inset", hair, JoinStyle::Miter, -20.0, false, false},
    };
    for (const Row& r : rows) {
        const clipper::outline::OffsetBuilder b(grid({r.shape}), r.delta * GeoScale, r.join, clipper::EndKind::Polygon);
        bool needles = !r.needles;
        EXPECT_EQ(b.regular(&needles), r.regular) << r.name;
        EXPECT_EQ(needles, r.needles) << r.name;
    }
}

}  // namespace test_polygon_offset_prune

namespace test_polygon_offset_prune {
namespace {

// Unions of any size run whole (the reference: one union of the whole outline).
struct UnionsWhole {
    UnionsWhole() { clipper::detail::set_offset_split_min_points(std::numeric_limits<std::size_t>::max()); }
    ~UnionsWhole() { clipper::detail::set_offset_split_min_points(clipper::k_union_split_min_points); }
    UnionsWhole(const UnionsWhole&) = delete;
    UnionsWhole& operator=(const UnionsWhole&) = delete;
};

// Insets run with and without the dropping of their outline's closed pieces (set back on afterwards).
struct PiecesOff {
    PiecesOff() { clipper::detail::set_offset_pieces(false); }
    ~PiecesOff() { clipper::detail::set_offset_pieces(true); }
    PiecesOff(const PiecesOff&) = delete;
    PiecesOff& operator=(const PiecesOff&) = delete;
};

// A star of n vertices alternating between the radii, its first vertex on the x axis.
Polygon radii_star(std::size_t n, double inner, double outer) {
    Polygon p;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 2 * k_pi * static_cast<double>(k) / static_cast<double>(n), r = k % 2 ? inner : outer;
        p.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return p;
}

// A comb: `teeth` needles `length` long and `width` wide at their roots, `pitch` apart, up from a bar
// 3 mm high; the last tooth `lean`s over toward its neighbour by that much at its tip.
Polygon needle_comb(int teeth, double pitch, double width, double length, double lean = 0.0) {
    Polygon p{{0, 0}, {pitch * teeth + 2, 0}, {pitch * teeth + 2, 3}};
    for (int i = teeth - 1; i >= 0; --i) {
        const double x = 1 + pitch * i + pitch / 2;
        p.push_back({x + width / 2, 3});
        p.push_back({x + (i == teeth - 1 ? -lean : 0.0), 3 + length});
        p.push_back({x - width / 2, 3});
    }
    p.push_back({0, 3});
    return p;
}

std::vector<Shape> pieces_shapes() {
    std::vector<Shape> s;
    for (std::size_t n : {60u, 400u, 1200u}) s.push_back({"star of " + std::to_string(n), {radii_star(n, 5, 40)}});
    s.push_back({"star of needles", {needle_star(120)}});
    s.push_back({"comb", {needle_comb(40, 0.3, 0.05, 12)}});
    // Needles whose roots meet (no gap between the teeth), and one leaning onto its neighbour's tip.
    s.push_back({"comb of touching needles", {needle_comb(40, 0.05, 0.05, 12)}});
    s.push_back({"comb with a leaning tooth", {needle_comb(40, 0.3, 0.05, 12, 0.3)}});
    // Needles whose tips stop 0.5 mm short of a wall: the comb under a second bar joined to it on the left.
    Polygon walled = needle_comb(40, 0.3, 0.05, 12);
    const double w = 0.3 * 40 + 2;
    walled.front() = {-3, 0};
    walled.insert(walled.end(), {{0, 15.5}, {w, 15.5}, {w, 20}, {-3, 20}});
    s.push_back({"needles near a wall", {walled}});
    // A square with the star as its hole (the square's material between the star's spikes: needles), and
    // two stars side by side.
    s.push_back({"square with a star hole", {{{-50, -50}, {50, -50}, {50, 50}, {-50, 50}}, reversed(radii_star(400, 5, 40))}});
    s.push_back({"two stars", {radii_star(400, 5, 40), [] {
                                   Polygon p = radii_star(400, 5, 40);
                                   for (Point2& q : p) q.x += 60;
                                   return p;
                               }()}});
    s.push_back({"waves with needles of 0.2 degrees", {waves_with_needles(12, 0.2, 3)}});
    return s;
}

}  // namespace

// Dropping the closed pieces of an inset's outline gives the engine's union of the whole outline point
// for point, on needles side by side, touching, leaning onto one another, near a wall and round holes,
// both ways round, with every join, whether the checks take the pieces or turn them down; outsets are
// left alone.
TEST(PolygonOffsetPieces, DroppedPiecesLeaveTheUnionOfTheWholeOutline) {
    const PrunedAtEverySize pruned_always;
    const UnionsWhole whole_unions;
    const std::size_t refused = clipper::detail::offset_pieces_count().refused;
    for (const Shape& shape : pieces_shapes())
        for (bool flip : {false, true})
            for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square})
                for (double delta : {-2.0, -0.9, -0.3, 0.5}) {
                    const auto [in, d, what] = closed_case(shape, flip, join, delta);
                    const std::size_t taken = clipper::detail::offset_pieces_count().offsets;
                    const GridPaths ours = clipper::offset(in, d, join, clipper::EndKind::Polygon);
                    if (delta > 0) {
                        EXPECT_EQ(clipper::detail::offset_pieces_count().offsets, taken) << what;
                    }
                    GridPaths whole;
                    {
                        const PiecesOff off;
                        whole = clipper::offset(in, d, join, clipper::EndKind::Polygon);
                    }
                    EXPECT_EQ(ours, whole) << what;
                    expect_same_region(ours, clipper::offset_unpruned(in, d, join, clipper::EndKind::Polygon), what);
                    // The stars' round insets take the pieces at every distance.
                    const bool stars = shape.name == "star of 400" || shape.name == "star of 1200" || shape.name == "two stars";
                    if (delta < 0 && join == JoinStyle::Round && stars) {
                        EXPECT_EQ(clipper::detail::offset_pieces_count().offsets, taken + 1) << what;
                    }
                }
    // Somewhere the checks turn the pieces down (a loop meets the rest's region or winds the fill's
    // way), and the whole outline's union gives the same rings.
    EXPECT_GT(clipper::detail::offset_pieces_count().refused, refused);
}

// The inset of a 4,000-vertex star of needles by 2 mm (every needle narrower than 4 mm) unites a few
// points per needle instead of its raw outline's 50.
TEST(PolygonOffsetPieces, TheStarsUnionTakesAFewPointsPerNeedle) {
    const GridPaths in = grid({radii_star(4000, 5, 40)});
    const double d = -2.0 * GeoScale;
    const std::size_t raw = clipper::offset_outline_points(in, d, JoinStyle::Round, clipper::EndKind::Polygon);
    const clipper::detail::PiecesCount before = clipper::detail::offset_pieces_count();
    const GridPaths ours = clipper::offset(in, d, JoinStyle::Round, clipper::EndKind::Polygon);
    const clipper::detail::PiecesCount after = clipper::detail::offset_pieces_count();
    ASSERT_EQ(after.offsets - before.offsets, 1u);
    EXPECT_GE(raw, 2000u * 50u);
    EXPECT_LE(after.union_points - before.union_points, 2000u * 8u);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].size(), 2000u);
}

namespace {

// A disc of radius 4.9 whose sectors [a0, a1] (degrees) hold `spikes` needles each, from roots at
// radius 5 to tips at radius `tip`, every root shared by two needles (a sharp gap between them, where an
// inset's miter reaches far across the disc).
Polygon needle_fans(const std::vector<std::pair<double, double>>& sectors, int spikes, double tip = 40.0) {
    const auto at = [](double r, double deg) { return Point2{r * std::cos(deg * k_pi / 180), r * std::sin(deg * k_pi / 180)}; };
    Polygon p;
    double from = sectors.back().second - 360.0;
    for (const auto& [a0, a1] : sectors) {
        for (double a = from + 2.0; a < a0 - 1.0; a += 2.0) p.push_back(at(4.9, a));
        const double step = (a1 - a0) / spikes;
        p.push_back(at(5.0, a0));
        for (int k = 0; k < spikes; ++k) {
            p.push_back(at(tip, a0 + (k + 0.5) * step));
            p.push_back(at(5.0, a0 + (k + 1) * step));
        }
        from = a1;
    }
    return p;
}

// A fan of needles with radial sides: flat tips, their sides on lines through the centre, those of
// opposite needles on one line.
Polygon radial_fan(int spikes) {
    const auto at = [](double r, double deg) { return Point2{r * std::cos(deg * k_pi / 180), r * std::sin(deg * k_pi / 180)}; };
    Polygon p;
    const double step = 360.0 / spikes;
    for (int k = 0; k < spikes; ++k) {
        const double a = k * step;
        p.insert(p.end(), {at(5, a), at(40, a), at(40, a + step / 2), at(5, a + step / 2)});
    }
    return p;
}

Polygon moved(Polygon p, double dx, double dy) {
    for (Point2& q : p) q = {q.x + dx, q.y + dy};
    return p;
}

Polygon turned_half(Polygon p) {
    for (Point2& q : p) q = {-q.x, -q.y};
    return p;
}

struct TeethCase {
    Shape shape;
    std::vector<double> deltas;
};

std::vector<TeethCase> teeth_cases() {
    std::vector<TeethCase> s;
    // Needles on the axes (a spike along the lines a union is cut on), in two opposite quarters as
    // the region finder leaves a star's, and 24 needles 0.327 mm wide at their roots inset by just less
    // and just more than half that.
    s.push_back({{"quarter fan on the axes", {needle_fans({{0, 90}}, 120)}}, {-2.0, -0.3, 0.5}});
    s.push_back({{"two opposite quarters", {needle_fans({{1, 89}, {181, 269}}, 150)}}, {-2.0, -0.9}});
    const double half = 5 * std::sin(90.0 / 24 / 2 * k_pi / 180);
    s.push_back({{"24 needles", {needle_fans({{0, 90}}, 24)}}, {-0.99 * half, -1.01 * half}});
    // Tips touching: two fans pointing at each other, their middle tips on one point.
    const Polygon right = needle_fans({{-10, 10}}, 20);
    s.push_back({{"two fans tip to tip", {right, moved(turned_half(right), 80, 0)}}, {-2.0, -0.3}});
    // Collinear sides (no sharp gaps: nothing reaches far), and a fan round a hole, inside a square.
    s.push_back({{"radial fan", {radial_fan(60)}}, {-2.0, -0.3}});
    s.push_back({{"fan round a hole", {needle_fans({{0, 180}}, 100), {{-0.5, -2.5}, {0.5, -2.5}, {0.5, -3.5}, {-0.5, -3.5}}}},
                 {-2.0, -0.5}});
    s.push_back({{"square with a fan hole", {{{-50, -50}, {50, -50}, {50, 50}, {-50, 50}}, reversed(needle_fans({{0, 90}}, 60))}},
                 {-2.0, 0.5}});
    return s;
}

}  // namespace

// The far-reaching miters between needles leave the union of the whole outline point for point when
// they go from it: needles on the axes, in opposite quarters, just narrower and just wider than twice the
// distance, touching at their tips, with collinear sides, round holes; both ways round, every join.
TEST(PolygonOffsetPieces, TeethLeaveTheUnionOfTheWholeOutline) {
    const PrunedAtEverySize pruned_always;
    const UnionsWhole whole_unions;
    const clipper::detail::PiecesCount before = clipper::detail::offset_pieces_count();
    for (const TeethCase& c : teeth_cases())
        for (bool flip : {false, true})
            for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Square})
                for (double delta : c.deltas) {
                    const auto [in, d, what] = closed_case(c.shape, flip, join, delta);
                    const std::size_t teeth = clipper::detail::offset_pieces_count().teeth;
                    const GridPaths ours = clipper::offset(in, d, join, clipper::EndKind::Polygon);
                    // Only a miter reaches far.
                    if (join != JoinStyle::Miter || delta > 0 || c.shape.name == "radial fan") {
                        EXPECT_EQ(clipper::detail::offset_pieces_count().teeth, teeth) << what;
                    }
                    GridPaths whole;
                    {
                        const PiecesOff off;
                        whole = clipper::offset(in, d, join, clipper::EndKind::Polygon);
                    }
                    EXPECT_EQ(ours, whole) << what;
                }
    const clipper::detail::PiecesCount after = clipper::detail::offset_pieces_count();
    // The teeth went, and somewhere a check sent some back.
    EXPECT_GT(after.teeth, before.teeth);
    EXPECT_GT(after.teeth_back, before.teeth_back);
}

// An inset by 2 mm of two quarters of 1,000 needles each (as the region finder leaves an 8,000-vertex
// star): the raw outline's miters cross the whole disc, and its union would sweep about a thousand
// edges on every scanline; the union of the rest spans less than a tenth of that height.
TEST(PolygonOffsetPieces, TheFansUnionSweepsFewLongEdges) {
    const GridPaths in = grid({needle_fans({{1, 89}, {181, 269}}, 1000)});
    const double d = -2.0 * GeoScale;
    clipper::outline::OffsetBuilder builder(in, d, JoinStyle::Miter, clipper::EndKind::Polygon);
    double raw = 0.0;
    for (const GridPath& p : builder.build())
        for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) raw += std::fabs(static_cast<double>(p[i].y - p[j].y));
    const clipper::detail::PiecesCount before = clipper::detail::offset_pieces_count();
    const GridPaths ours = clipper::offset(in, d, JoinStyle::Miter, clipper::EndKind::Polygon);
    const clipper::detail::PiecesCount after = clipper::detail::offset_pieces_count();
    ASSERT_EQ(after.offsets - before.offsets, 1u);
    EXPECT_GE(after.teeth - before.teeth, 1800u);
    EXPECT_LE(after.union_height - before.union_height, raw / 10);
    EXPECT_FALSE(ours.empty());
}

// Polygons offset each on its own over the pool: the results of offsetting them one after the other,
// in input order, on the pool and on one thread alike; among them rings too short to offset, an inset
// that splits a dumbbell in two, one that removes a small square, and clockwise rings.
TEST(PolygonOffsetEach, EachPolygonAsOnItsOwnInInputOrder) {
    std::vector<Polygon> rings;
    for (int k = 0; k < 40; ++k) {
        const double x = 12.0 * k;
        rings.push_back({{x, 0}, {x + 10, 0}, {x + 10, 10}, {x, 10}});
        rings.push_back({{x, 0}, {x + 1, 1}});
        rings.push_back({{x, 20}, {x + 4, 20}, {x + 4, 21.5}, {x + 6, 21.5}, {x + 6, 20}, {x + 10, 20},
                         {x + 10, 24}, {x + 6, 24}, {x + 6, 22.5}, {x + 4, 22.5}, {x + 4, 24}, {x, 24}});
        rings.push_back({{x, 30}, {x + 0.8, 30}, {x + 0.8, 30.8}, {x, 30.8}});
        rings.push_back({{x, 40}, {x, 45}, {x + 5, 45}, {x + 5, 40}});
    }
    const std::vector<std::span<const Point2>> spans(rings.begin(), rings.end());
    for (const double d : {-0.6, 0.3})
        for (const JoinStyle join : {JoinStyle::Round, JoinStyle::Miter}) {
            PolygonGroup plain;
            for (const Polygon& r : rings)
                for (Polygon& p : offset_polygon(r, d, join)) plain.push_back(std::move(p));
            EXPECT_EQ(offset_polygons(spans, d, join), plain) << d;
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            EXPECT_EQ(offset_polygons(spans, d, join), plain) << d;
        }
    EXPECT_TRUE(offset_polygons({}, 1.0, JoinStyle::Round).empty());
}

}  // namespace test_polygon_offset_prune
