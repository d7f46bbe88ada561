// Native entry points of the medial axis that Python does not reach: the triangulation's vertex list,
// the branch walk around cycles, the ancestor tables of unreached nodes, the cleared-path queries and
// their profiling sections, and the clustering order of the narrow-passage search.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "geo/algo/medial_axis.hpp"
#include "geo/algo/narrow.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "lib/memory.hpp"
#include "prof_capture.hpp"

namespace test_medial_axis {

using kelvane::KelvaneError;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace ma = kelvane::geo::algo::medial_axis;
using ma::MedialAxis;

namespace {

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Polygon around(Point2 p) { return square(p.x - 0.1, p.y - 0.1, p.x + 0.1, p.y + 0.1); }

// A hand-made axis: nodes at (i, 0) with the given parents (root: none) and clearances 1.
MedialAxis hand_axis(const ma::ParentList& parent, std::size_t root) {
    MedialAxis m;
    for (std::size_t i = 0; i < parent.size(); ++i) m.nodes.push_back({static_cast<double>(i), 0.0, 1.0});
    for (std::size_t i = 0; i < parent.size(); ++i)
        if (parent[i]) m.edges.emplace_back(*parent[i], i);
    m.root = root;
    m.lca_cache = MedialAxis::build_lca_cache(parent, root);
    return m;
}

// Root 0; 1 under 0; 2 under 1; 3 under 2; 4 under 1; 5 under 4; node 6 unreached.
//   0 - 1 - 2 - 3
//        \- 4 - 5        6
MedialAxis forked() { return hand_axis({std::nullopt, 0, 1, 2, 1, 4, std::nullopt}, 0); }

std::vector<Point2> at(std::initializer_list<double> xs) {
    std::vector<Point2> out;
    for (double x : xs) out.push_back({x, 0.0});
    return out;
}

}  // namespace

TEST(MedialAxisCdt, RepeatedPointsShareOneVertexAndTrianglesNameTheLaterIndex) {
    const Polygon outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};  // the first point repeated last
    auto t = ma::try_build_cdt(outer, {});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->vertices, outer);
    ASSERT_EQ(t->triangles.size(), 2u);
    for (const auto& tri : t->triangles)
        for (std::size_t v : tri) EXPECT_NE(v, 0u);
}

TEST(MedialAxisCdt, NoPointsOrCollinearPointsGiveNoTriangles) {
    for (const Polygon& p : {Polygon{}, Polygon{{0, 0}}, Polygon{{0, 0}, {1, 0}, {2, 0}}}) {
        auto t = ma::try_build_cdt(p, {});
        ASSERT_TRUE(t.has_value());
        EXPECT_TRUE(t->triangles.empty());
        EXPECT_EQ(t->vertices, p);
    }
}

TEST(MedialAxisCdt, EngineFailuresBecomeOneText) {
    const Polygon bowtie{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    const Polygon nan_point{{0, 0}, {std::nan(""), 0}, {10, 10}};
    const Polygon infinite{{0, 0}, {std::numeric_limits<double>::infinity(), 0}, {10, 10}};
    for (const Polygon& p : {bowtie, nan_point, infinite}) {
        auto t = ma::try_build_cdt(p, {});
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error(), KelvaneError::runtime_error("CDT construction panicked"));
    }
    // A hole that crosses the outer fails the same way.
    auto t = ma::try_build_cdt(square(0, 0, 10, 10), std::vector<Polygon>{square(5, 5, 15, 15)});
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error(), KelvaneError::runtime_error("CDT construction panicked"));
}

// A cycle of non-junctions (a link outside the tree closes 1 - 0 - 2 - 1): the walk as written would
// circle 1 -> 0 -> 2 -> 1 -> 0 ... for ever; it closes on coming back to its own path instead.
TEST(MedialAxisBranches, WalkAroundACycleOfNonJunctionsEnds) {
    const std::vector<ma::MaNode> nodes{{0, 0, 3}, {1, 0, 2}, {2, 0, 4}, {3, 0, 6}, {4, 0, 5}};
    const ma::Adjacency adj{{1, 2}, {0, 2, 3}, {0, 1, 4}, {1}, {2}};
    const ma::ParentList parent{1, 3, 0, std::nullopt, 2};  // tree 3 - 1 - 0 - 2 - 4, root 3
    const auto branches = ma::contract_to_branches(nodes, adj, parent, 3);
    ASSERT_EQ(branches.size(), 2u);
    EXPECT_EQ(branches[0].nodes, (std::vector<std::size_t>{3, 1, 0, 2, 1}));  // 1 closes the loop
    // From the leaf 4: 2, then the link 2 - 0 already walked closes the branch; 4 has the larger clearance.
    EXPECT_EQ(branches[1].nodes, (std::vector<std::size_t>{4, 2, 0}));
    EXPECT_EQ(branches[1].clearances, (std::vector<double>{5, 4, 3}));
    EXPECT_EQ(branches[1].points, (std::vector<Point2>{{4, 0}, {2, 0}, {0, 0}}));
}

TEST(MedialAxisBranches, UnreachedNodesAreJunctionsWithTwoNodeBranches) {
    const std::vector<ma::MaNode> nodes{{0, 0, 1}, {1, 0, 2}, {5, 0, 1}, {6, 0, 3}};
    const ma::Adjacency adj{{1}, {0}, {3}, {2}};
    const ma::ParentList parent{1, std::nullopt, std::nullopt, std::nullopt};  // root 1; 2 and 3 unreached
    const auto branches = ma::contract_to_branches(nodes, adj, parent, 1);
    ASSERT_EQ(branches.size(), 2u);
    EXPECT_EQ(branches[0].nodes, (std::vector<std::size_t>{1, 0}));  // reversed: 1 has the larger clearance
    EXPECT_EQ(branches[1].nodes, (std::vector<std::size_t>{3, 2}));
}

TEST(MedialAxisLca, TablesOfUnreachedNodesAndTheEmptyAxis) {
    const MedialAxis m = forked();
    const auto& c = m.lca_cache;
    EXPECT_EQ(c.depth, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 3, 0}));
    ASSERT_EQ(c.up.size(), 3u);  // 7 nodes: 3 bits
    EXPECT_EQ(c.up[0], (std::vector<std::uint32_t>{0, 0, 1, 2, 1, 4, 6}));
    EXPECT_EQ(c.up[1], (std::vector<std::uint32_t>{0, 0, 0, 1, 0, 1, 6}));
    EXPECT_EQ(c.up[2], (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 6}));
    EXPECT_EQ(m.find_lca(3, 5), 1u);
    EXPECT_EQ(m.find_lca(3, 2), 2u);
    EXPECT_EQ(m.find_lca(0, 5), 0u);
    const ma::LcaCache empty = MedialAxis::build_lca_cache({}, 0);
    EXPECT_TRUE(empty.depth.empty() && empty.up.empty());
    const ma::LcaCache one = MedialAxis::build_lca_cache({std::nullopt}, 0);
    EXPECT_EQ(one.up, (std::vector<std::vector<std::uint32_t>>{{0}}));
}

TEST(MedialAxisQueries, PathsAlongTheTree) {
    const MedialAxis m = forked();
    EXPECT_EQ(m.path_between({3, 1}, {5, -1}), at({3, 2, 1, 4, 5}));
    EXPECT_EQ(m.path_between({0, 0}, {3.2, 0}), at({0, 1, 2, 3}));  // root to a leaf: the leaf's ancestors
    EXPECT_EQ(m.path_between({2.1, 0}, {1.9, 0}), at({2}));
    EXPECT_EQ(m.path_between({6, 0}, {0, 0}), std::nullopt);  // 6 lies outside the tree
    EXPECT_EQ(m.path_between({0, 0}, {6, 0}), std::nullopt);
    EXPECT_EQ(MedialAxis{}.path_between({0, 0}, {1, 1}), std::nullopt);
    // Equidistant from 1 and 2: the lower index.
    EXPECT_EQ(m.nearest_node({1.5, 3}), 1u);
}

TEST(MedialAxisQueries, ClearedPaths) {
    const MedialAxis m = forked();
    auto cleared = [&](std::initializer_list<double> xs) {
        std::vector<Polygon> out;
        for (double x : xs) out.push_back(around({x, 0}));
        return out;
    };
    const std::vector<Polygon> none;
    EXPECT_EQ(m.build_cleared_mask(cleared({0, 3})), (std::vector<bool>{true, false, false, true, false, false, false}));
    EXPECT_EQ(m.path_between_cleared(none, {3, 0}, {5, 0}), std::nullopt);
    EXPECT_EQ(hand_axis({std::nullopt}, 0).path_between_cleared(none, {0, 0}, {0, 0}), std::nullopt);
    EXPECT_EQ(hand_axis({std::nullopt}, 0).path_between_cleared(cleared({0}), {9, 9}, {-9, 0}), at({0}));
    // Only the root cleared: the two ends snap up to it.
    EXPECT_EQ(m.path_between_cleared(cleared({0}), {3, 0}, {5, 0}), at({0}));
    // Both ends nearest to one uncleared node: no path, even with its ancestor cleared.
    EXPECT_EQ(m.path_between_cleared(cleared({0, 1}), {3.1, 0}, {2.9, 0}), std::nullopt);
    // Uncleared ancestors are skipped: only cleared nodes, the meeting node snapped up to the root.
    EXPECT_EQ(m.path_between_cleared(cleared({0, 3, 5}), {3, 0}, {5, 0}), at({3, 0, 5}));
    EXPECT_EQ(m.path_between_cleared(cleared({1, 2, 3, 4, 5}), {3, 0}, {5, 0}), at({3, 2, 1, 4, 5}));
    EXPECT_EQ(m.path_between_cleared(cleared({2, 3, 5}), {3, 0}, {5, 0}), std::nullopt);  // snaps past 1 to none
    // A node outside the tree: no path.
    EXPECT_EQ(m.path_between_cleared(cleared({0, 1, 2, 3, 4, 5, 6}), {6, 0}, {3, 0}), std::nullopt);
    // The collecting climb on its own.
    const std::vector<bool> mask{true, false, false, true, false, false, false};
    EXPECT_EQ(m.collect_cleared_path_to_meeting(3, 0, mask), (std::vector<std::size_t>{3, 0}));
    EXPECT_EQ(m.collect_cleared_path_to_meeting(2, 0, mask), (std::vector<std::size_t>{0}));
    EXPECT_EQ(m.collect_cleared_path_to_meeting(6, 0, mask), std::nullopt);
    EXPECT_EQ(m.collect_cleared_path_to_meeting(4, 4, mask), (std::vector<std::size_t>{4}));
}

TEST(MedialAxisTrim, ACoverOfEveryNodeKeepsTheTables) {
    auto axis = MedialAxis::compute(square(0, 0, 60, 30), std::vector<Polygon>{square(20, 10, 40, 20)}, 0.5, 1.0);
    ASSERT_TRUE(axis.has_value());
    const MedialAxis t = axis->trim_to_polygons(std::vector<Polygon>{square(-1, -1, 61, 31)});
    EXPECT_EQ(t.nodes, axis->nodes);
    EXPECT_EQ(t.edges, axis->edges);
    EXPECT_EQ(t.root, axis->root);
    EXPECT_EQ(t.lca_cache, axis->lca_cache);
    EXPECT_TRUE(t.branches.empty());
}

TEST(MedialAxisQueries, ManyThreadsQueryOneAxis) {
    auto axis = MedialAxis::compute(square(0, 0, 60, 30), std::vector<Polygon>{square(20, 10, 40, 20)}, 0.5, 1.0);
    ASSERT_TRUE(axis.has_value());
    const auto want = axis->path_between_cleared(std::vector<Polygon>{square(0, 0, 60, 30)}, {1, 1}, {59, 29});
    ASSERT_TRUE(want.has_value());
    std::vector<std::thread> threads;
    std::vector<int> same(4, 0);
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 20; ++i)
                same[k] += axis->path_between_cleared(std::vector<Polygon>{square(0, 0, 60, 30)}, {1, 1}, {59, 29}) == want;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(same, (std::vector<int>{20, 20, 20, 20}));
}

TEST(MedialAxisProfile, SectionsCloseOnEveryReturn) {
    const std::string text = kelvane::test::on_fresh_thread([] {
        (void)MedialAxis::compute(Polygon{{0, 0}, {1, 0}}, {}, 1.0, 1.0);         // fails first
        (void)MedialAxis::compute(square(0, 0, 10, 10), {}, 100.0, 1.0);          // fails last
        auto axis = MedialAxis::compute(square(0, 0, 10, 10), {}, 0.5, 1.0);
        (void)MedialAxis{}.path_between({0, 0}, {1, 1});                          // no nodes
        (void)axis->path_between_cleared({}, {0, 0}, {9, 9});
        (void)axis->trim_to_polygons({});
    });
    for (const char* name : {"geo::algo::medial_axis::compute: ", "geo::algo::medial_axis::path_between: ",
                             "geo::algo::medial_axis::path_between_cleared: ",
                             "geo::algo::medial_axis::build_cleared_mask: ",
                             "geo::algo::medial_axis::path_between_indices_cleared: ",
                             "geo::algo::medial_axis::trim_to_polygons: "})
        EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
}

// union(a, b) makes the root of b the parent of the root of a; find halves the path.
TEST(NarrowUnionFind, RootOfTheSecondBecomesTheParent) {
    kelvane::geo::algo::narrow::UnionFind u(5);
    u.unite(0, 1);
    EXPECT_EQ(u.find(0), 1u);
    u.unite(2, 0);
    EXPECT_EQ(u.find(2), 1u);
    u.unite(1, 4);
    for (std::size_t i : {0, 1, 2, 4}) EXPECT_EQ(u.find(i), 4u);
    EXPECT_EQ(u.find(3), 3u);
    u.unite(4, 4);
    EXPECT_EQ(u.find(4), 4u);
}

// The bucketed containment and the gridded mask are speed-ups: they answer as the plain scan, also
// for points on edges and vertices, degenerate rings and boxes beyond the nodes' extent.
TEST(MedialAxisQueries, ClearedMaskMatchesThePlainScan) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-50, 50);
    for (int round = 0; round < 20; ++round) {
        std::vector<Polygon> polygons;
        for (int k = 0; k < 12; ++k) {
            Polygon p;
            const double cx = u(rng), cy = u(rng), r = 2 + std::abs(u(rng)) / 3;
            const int n = 3 + static_cast<int>(rng() % 40);
            for (int i = 0; i < n; ++i) {
                const double a = 6.283185307179586 * i / n, rr = r * (0.5 + (rng() % 100) / 100.0);
                p.push_back({std::round(cx + rr * std::cos(a)), std::round(cy + rr * std::sin(a))});
            }
            polygons.push_back(std::move(p));
        }
        polygons.push_back({{0, 0}, {1, 1}});                       // below 3 vertices
        polygons.push_back(square(500, 500, 600, 600));              // beyond every node
        polygons.push_back({{-60, 3}, {60, 3}, {60, 3.5}, {-60, 3.5}});  // a thin slab across
        MedialAxis m;
        for (int i = 0; i < 3000; ++i) {
            // Integer points land on vertices and axis-parallel edges of the rounded rings.
            const bool grid = i % 3 == 0;
            m.nodes.push_back({grid ? std::round(u(rng)) : u(rng), grid ? std::round(u(rng)) : u(rng), 1.0});
        }
        std::vector<bool> want(m.nodes.size());
        for (std::size_t i = 0; i < m.nodes.size(); ++i)
            for (const Polygon& p : polygons)
                if (kelvane::geo::shape::polygon::is_point_in_polygon(p, m.nodes[i].x, m.nodes[i].y)) {
                    want[i] = true;
                    break;
                }
        EXPECT_EQ(m.build_cleared_mask(polygons), want) << round;
        for (const Polygon& p : polygons) {
            const kelvane::geo::shape::polygon::PreparedRing ring(p);
            for (const auto& n : m.nodes)
                ASSERT_EQ(ring.contains({n.x, n.y}), kelvane::geo::shape::polygon::is_point_in_polygon(p, n.x, n.y));
        }
    }
}

// The sample budget reads the system's figures only past what is always affordable, and then decides as
// the plain min(available / bytes, cap) does.  The cap (1,000,000 samples of 512 bytes) is below any test
// machine's memory, so the plain budget is the cap.
TEST(SampleBudget, DecidesAsThePlainBudget) {
    constexpr std::size_t cap = 1'000'000, free_items = kelvane::k_always_affordable_bytes / 512;
    ASSERT_GT(kelvane::available_memory() / 512, cap);
    kelvane::ItemBudget budget(512, cap);
    const std::pair<std::size_t, std::size_t> asks[] = {
        {0, 1},         {0, free_items},     {free_items, 1}, {1, free_items},   {0, cap},
        {0, cap + 1},   {cap / 2, cap / 2},  {cap / 2, cap / 2 + 1}, {cap, 0}, {cap + 1, 0},
        {0, SIZE_MAX},  {SIZE_MAX, 1},       {free_items - 1, 1},
    };
    for (const auto& [used, more] : asks)
        EXPECT_EQ(budget.admits(used, more), used <= cap && more <= cap - used) << used << " + " << more;
}

}  // namespace test_medial_axis
