// The union of many polygons against one NonZero pass of the clipping engine over all of them, on inputs
// made to break a decomposition: holes whose outer sits elsewhere, boxes that touch, nesting, paths run
// either way and paths that wind negatively somewhere although their area is positive.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/grid.hpp"

#include <tbb/global_control.h>

namespace test_polygon_union {

using namespace kelvane::geo::shape::polygon;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;

namespace {

PolygonGroup one_pass(const PolygonGroup& polygons) {
    return paths_to_polygons_min3(clipper::execute(clipper::ClipOp::Union, polygons_to_paths(polygons), {}));
}

double region_area(const GridPaths& paths) {
    double a = 0;
    for (const GridPath& p : paths) a += grid_area(p);
    return a;
}

// Area of the symmetric difference, in squared grid units.
double xor_area(const PolygonGroup& a, const PolygonGroup& b) {
    const GridPaths pa = polygons_to_paths(a), pb = polygons_to_paths(b);
    return region_area(clipper::execute(clipper::ClipOp::Difference, pa, pb)) +
           region_area(clipper::execute(clipper::ClipOp::Difference, pb, pa));
}

double perimeter(const PolygonGroup& g) {
    double s = 0;
    for (const Polygon& p : g)
        for (std::size_t i = 0; i < p.size(); ++i) {
            const Point2& a = p[i];
            const Point2& b = p[(i + 1) % p.size()];
            s += std::hypot(b.x - a.x, b.y - a.y);
        }
    return s * GeoScale;
}

Polygon rect(double x0, double y0, double x1, double y1, bool clockwise = false) {
    Polygon p{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (clockwise) std::reverse(p.begin(), p.end());
    return p;
}

// Polygons compared as cycles: each rotated to start at its smallest vertex, then the list sorted.
std::vector<Polygon> canonical(PolygonGroup g) {
    for (Polygon& p : g) {
        auto lowest = std::min_element(p.begin(), p.end(), [](const Point2& a, const Point2& b) {
            return a.x < b.x || (a.x == b.x && a.y < b.y);
        });
        std::rotate(p.begin(), lowest, p.end());
    }
    std::sort(g.begin(), g.end(), [](const Polygon& a, const Polygon& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const Point2& u, const Point2& v) {
            return u.x < v.x || (u.x == v.x && u.y < v.y);
        });
    });
    return g;
}

void expect_same_region(const PolygonGroup& input, const char* what) {
    const PolygonGroup ours = get_polygons_union(input);
    const PolygonGroup ref = one_pass(input);
    // Unions of unions round intersections onto the grid once more: allow a unit along the boundary.
    const double tol = 2.0 * (perimeter(ref) + perimeter(ours)) + 1.0;
    EXPECT_LE(xor_area(ours, ref), tol) << what << ": " << input.size() << " polygons";
}

}  // namespace

TEST(PolygonUnion, HoleWhoseOuterLandsInAnotherLeaf) {
    PolygonGroup input{rect(0, 0, 100, 100), rect(10, 10, 20, 20, true)};
    for (int i = 0; i < 90; ++i) input.push_back(rect(30 + i % 10 * 6, 30 + i / 10 * 6, 33 + i % 10 * 6, 33 + i / 10 * 6));
    const PolygonGroup out = get_polygons_union(input);
    EXPECT_DOUBLE_EQ(region_area(polygons_to_paths(out)) * k_grid_area_unit, 9900.0);
    EXPECT_EQ(canonical(out), canonical(one_pass(input)));
}

TEST(PolygonUnion, PositiveAreaPathWithANegativeLobe) {
    // A figure eight whose small lobe runs clockwise: positive area, winding -1 in the lobe.  A square
    // covering the lobe cancels it under NonZero, and squares beside that square put the two apart in the
    // spatial order of a large group.
    PolygonGroup input{{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 50}, {-4, 48}, {-4, 52}, {0, 50}}};
    for (int i = 0; i < 40; ++i) input.push_back(rect(-3 - 2 * (i % 4), 12 * (i / 4) + 6, -2 - 2 * (i % 4), 12 * (i / 4) + 7));
    input.push_back(rect(-4, 48, 0, 52));
    const PolygonGroup out = get_polygons_union(input);
    EXPECT_NEAR(region_area(polygons_to_paths(out)) * k_grid_area_unit, 10000.0 + 16.0 - 8.0 + 40.0, 1e-6);
    expect_same_region(input, "negative lobe");
}

TEST(PolygonUnion, SmallGroupsMatchOnePass) {
    // Clusters of up to three squares in a row of cells: inside a cluster the squares nest, share edges or
    // corners, cancel or stand apart, clockwise or not (a lone clockwise path is a region of its own under
    // NonZero); a cluster in an even cell may touch the next cell's.  No rounding happens, so the region is
    // the one pass's exactly.  Outlines are compared as NonZero regions: where boundaries coincide, how the
    // engine splits them into paths (and even their orientation around cancelled parts) depends on the
    // other paths of the call, in one pass as well.
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        PolygonGroup input;
        const int cells = 1 + static_cast<int>(rng() % 40);
        for (int c = 0; c < cells; ++c) {
            const int squares = 1 + static_cast<int>(rng() % 3);
            const double reach = c % 2 == 0 ? 6 : 5;
            for (int i = 0; i < squares; ++i) {
                const double x = static_cast<double>(rng() % 5), y = static_cast<double>(rng() % 5);
                const double w = std::min(1.0 + static_cast<double>(rng() % 3), reach - x);
                const double h = std::min(1.0 + static_cast<double>(rng() % 3), 5.0 - y);
                input.push_back(rect(6.0 * c + x, y, 6.0 * c + x + w, y + h, rng() % 4 == 0));
            }
        }
        const PolygonGroup out = get_polygons_union(input), ref = one_pass(input);
        ASSERT_LE(xor_area(out, ref), 0.0) << "trial " << trial;
    }
}

TEST(PolygonUnion, EdgeToEdgeRowMergesIntoOneOutline) {
    // Thirty unit squares in a row, each sharing an edge with the next, among groups far away.
    PolygonGroup input;
    for (int i = 0; i < 30; ++i) input.push_back(rect(i, 0, i + 1, 1));
    for (int i = 0; i < 30; ++i) input.push_back(rect(3.0 * i, 10, 3.0 * i + 1, 11));
    PolygonGroup out = get_polygons_union(input);
    std::erase_if(out, [](const Polygon& p) { return p[0].y >= 10; });
    // One outline of the whole row; the engine keeps the collinear corners of the squares along it.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(signed_area(out[0]), 30.0);
    for (const Point2& q : out[0]) EXPECT_TRUE(q.y == 0.0 || q.y == 1.0 || q.x == 0.0 || q.x == 30.0);
}

TEST(PolygonUnion, LonePathsComeBackAsOnePassCleansThem) {
    // Paths far from each other, stars around their centre (some convex, some not) run either way, with
    // repeated vertices, a repeated first vertex and exact midpoints in straight runs: the one pass's
    // outlines, vertex for vertex.  With paths that are no star among them (a spike, a path crossing
    // itself), which only the engine can clean: the same region, wound positively throughout.
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 400; ++trial) {
        const bool stars_only = trial % 2 == 0;
        PolygonGroup input;
        const int count = 2 + static_cast<int>(rng() % 30);
        for (int i = 0; i < count; ++i) {
            Polygon p;
            const int n = 3 + static_cast<int>(rng() % 10);
            for (int k = 0; k < n; ++k) {
                const double a = 2 * std::numbers::pi * k / n;
                const double r = 4 + static_cast<double>(rng() % 12);
                // Coordinates on a 1/8 mm lattice, so midpoints are exact on the grid.
                p.push_back({100.0 * i + std::round(8 * r * std::cos(a)) / 8, std::round(8 * r * std::sin(a)) / 8});
            }
            Polygon q;
            for (std::size_t k = 0; k < p.size(); ++k) {
                const Point2 a = p[k], b = p[(k + 1) % p.size()];
                q.push_back(a);
                if (rng() % 4 == 0) q.push_back(a);
                if (rng() % 3 == 0) q.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
            }
            if (rng() % 5 == 0) q.push_back(q.front());
            if (rng() % 3 == 0) std::reverse(q.begin(), q.end());
            if (!stars_only && rng() % 3 == 0) {
                if (rng() % 2 == 0) {
                    std::swap(q[0], q[q.size() / 2]);  // usually crosses itself
                } else {
                    const Point2 tip{q[0].x + 20, q[0].y};
                    q.insert(q.begin() + 1, {tip, q[0]});  // a spike out of the first vertex
                }
            }
            input.push_back(std::move(q));
        }
        const PolygonGroup out = get_polygons_union(input), ref = one_pass(input);
        if (stars_only) {
            ASSERT_EQ(canonical(out), canonical(ref)) << "trial " << trial;
        } else {
            const GridPaths positive = clipper::signed_union(polygons_to_paths(out), clipper::SignedFill::Positive);
            ASSERT_LE(xor_area(paths_to_polygons(positive), ref), 0.0) << "trial " << trial;
        }
    }
}

TEST(PolygonUnion, LatticeSquaresMatchOnePass) {
    // Dense lattice squares, either way round, in large groups: the same region exactly (no rounding).
    std::mt19937_64 rng(9);
    for (int trial = 0; trial < 300; ++trial) {
        PolygonGroup input;
        const int n = 2 + static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) {
            const double x = static_cast<double>(rng() % 12), y = static_cast<double>(rng() % 12);
            const double w = 1 + static_cast<double>(rng() % 3), h = 1 + static_cast<double>(rng() % 3);
            input.push_back(rect(x, y, x + w, y + h, trial % 2 == 0 && rng() % 4 == 0));
        }
        ASSERT_LE(xor_area(get_polygons_union(input), one_pass(input)), 0.0) << "trial " << trial;
    }
}

TEST(PolygonUnion, RandomMixedInputsMatchOnePass) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto star = [&](double cx, double cy, double r, int n, bool clockwise) {
        Polygon p;
        for (int k = 0; k < n; ++k) {
            const double a = 2 * std::numbers::pi * k / n;
            const double rr = r * (0.4 + 0.6 * unit(rng));
            p.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
        }
        if (clockwise) std::reverse(p.begin(), p.end());
        return p;
    };
    for (int trial = 0; trial < 200; ++trial) {
        PolygonGroup input;
        const int clusters = 1 + static_cast<int>(rng() % 4);
        const int kind = trial % 4;  // 0 all counter-clockwise, 1 all clockwise, 2 mixed, 3 self-intersecting
        for (int c = 0; c < clusters; ++c) {
            const double cx = 100.0 * c, cy = 50.0 * (c % 2);
            const int n = 1 + static_cast<int>(rng() % 40);
            if (rng() % 3 == 0) input.push_back(rect(cx - 20, cy - 20, cx + 20, cy + 20, kind == 1));
            for (int i = 0; i < n; ++i) {
                const bool cw = kind == 1 || (kind == 2 && rng() % 3 == 0);
                Polygon p = star(cx + 30 * (unit(rng) - 0.5), cy + 30 * (unit(rng) - 0.5), 1 + 6 * unit(rng),
                                 3 + static_cast<int>(rng() % 12), cw);
                if (kind == 3 && rng() % 4 == 0) std::swap(p[0], p[p.size() / 2]);
                input.push_back(std::move(p));
            }
        }
        expect_same_region(input, kind == 0 ? "ccw" : kind == 1 ? "cw" : kind == 2 ? "mixed" : "self-intersecting");
        if (::testing::Test::HasFailure()) FAIL() << "trial " << trial;
    }
}

TEST(PolygonUnion, GroupsOnThePoolJoinInAFixedOrder) {
    // Hundreds of separate clusters (lone stars, small batches, large overlapping groups) are united on
    // the TBB pool: the output is the same, point for point, as with one thread, and the region one
    // pass gives.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    PolygonGroup input;
    for (int c = 0; c < 300; ++c) {
        const double cx = 40.0 * (c % 20), cy = 40.0 * (c / 20);
        const int n = c % 3 == 0 ? 1 : c % 3 == 1 ? 4 : 30;
        for (int i = 0; i < n; ++i) {
            Polygon p;
            const double x = cx + 10 * unit(rng), y = cy + 10 * unit(rng), r = 2 + 4 * unit(rng);
            for (int k = 0; k < 24; ++k)
                p.push_back({x + r * std::cos(2 * std::numbers::pi * k / 24), y + r * (0.5 + 0.5 * unit(rng)) * std::sin(2 * std::numbers::pi * k / 24)});
            input.push_back(std::move(p));
        }
    }
    PolygonGroup serial;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        serial = get_polygons_union(input);
    }
    const PolygonGroup pooled = get_polygons_union(input);
    ASSERT_EQ(pooled.size(), serial.size());
    for (std::size_t i = 0; i < pooled.size(); ++i) {
        ASSERT_EQ(pooled[i].size(), serial[i].size()) << i;
        for (std::size_t k = 0; k < pooled[i].size(); ++k) {
            EXPECT_EQ(pooled[i][k].x, serial[i][k].x);
            EXPECT_EQ(pooled[i][k].y, serial[i][k].y);
        }
    }
    expect_same_region(input, "clusters");
}

TEST(PolygonUnion, FailureAndDegenerateInputsAsOnePass) {
    // A path beyond the engine's range fails the whole union, as one engine call would.
    PolygonGroup input;
    for (int i = 0; i < 20; ++i) input.push_back(rect(3.0 * i, 0, 3.0 * i + 1, 1));
    input.push_back({{1e300, 0}, {1e300, 1}, {0, 1}});
    EXPECT_TRUE(get_polygons_union(input).empty());
    // Empty and two-point paths add nothing.
    PolygonGroup sparse{{}, {{0, 0}, {1, 1}}};
    for (int i = 0; i < 20; ++i) sparse.push_back(rect(3.0 * i, 0, 3.0 * i + 1, 1, i % 2 == 1));
    sparse.push_back({});
    EXPECT_EQ(canonical(get_polygons_union(sparse)), canonical(one_pass(sparse)));
}

// One ring shown simple, without a sweep: the merge of it alone (a difference with nothing) as a cycle,
// vertex for vertex, on stars with off-grid coordinates run either way, repeated vertices, a repeated
// first vertex, midpoints in straight runs and vertices one grid unit apart; nothing for rings that are
// not shown simple.
TEST(PolygonUnion, SimpleRingRegionIsTheMergeOfTheRingAlone) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Polygon> rings;
    for (const int n : {400, 4000}) {  // the benchmark's star: spikes down to 0.008 mm apart
        Polygon s;
        for (int k = 0; k < n; ++k) {
            const double a = 2 * std::numbers::pi * k / n, r = k % 2 == 0 ? 40.0 : 5.0;
            s.push_back({r * std::cos(a), r * std::sin(a)});
        }
        rings.push_back(s);
        rings.emplace_back(s.rbegin(), s.rend());
    }
    for (int trial = 0; trial < 200; ++trial) {
        Polygon q;
        const int n = 3 + static_cast<int>(rng() % 40);
        const Point2 c{1000 * u(rng) - 500, 1000 * u(rng) - 500};
        for (int k = 0; k < n; ++k) {
            const double a = 2 * std::numbers::pi * (k + 0.3 * u(rng)) / n, r = 0.5 + 10 * u(rng);
            const Point2 p{c.x + r * std::cos(a), c.y + r * std::sin(a)};
            q.push_back(p);
            if (rng() % 5 == 0) q.push_back(p);
            if (rng() % 7 == 0) q.push_back({p.x + 1e-7, p.y});  // one grid unit on
        }
        for (std::size_t k = 0; k + 1 < q.size(); k += 3)
            if (rng() % 2 == 0) q.insert(q.begin() + static_cast<std::ptrdiff_t>(k) + 1, {(q[k].x + q[k + 1].x) / 2, (q[k].y + q[k + 1].y) / 2});
        if (rng() % 4 == 0) q.push_back(q.front());
        if (rng() % 2 == 0) std::reverse(q.begin(), q.end());
        rings.push_back(std::move(q));
    }
    std::size_t shown = 0;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        const Polygon& q = rings[i];
        const PolygonGroup merged = get_polygons_group_difference(std::vector<Polygon>{q}, {});
        const auto region = get_simple_ring_region(q);
        if (!region) continue;
        ++shown;
        ASSERT_EQ(canonical({*region}), canonical(merged)) << "ring " << i;
    }
    EXPECT_GE(shown, 40u);  // the stars among them
    // A comb, a bowtie and a spike out of a square are not shown simple.
    for (const Polygon& q : {Polygon{{0, 0}, {10, 0}, {10, 5}, {7, 5}, {7, 1}, {3, 1}, {3, 5}, {0, 5}},
                             Polygon{{0, 0}, {4, 4}, {4, 0}, {0, 4}}, Polygon{{0, 0}, {4, 0}, {9, 2}, {4, 0}, {4, 4}, {0, 4}}})
        EXPECT_FALSE(get_simple_ring_region(q));
}

}  // namespace test_polygon_union
