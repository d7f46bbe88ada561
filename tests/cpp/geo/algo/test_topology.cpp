// Records that Python does not see: the chord rows of the crossing tests and the contour hierarchy's
// infos, depths and parents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "geo/algo/intersect.hpp"
#include "geo/algo/regions/hierarchy.hpp"

#include <tbb/global_control.h>

namespace test_topology {

using kelvane::geo::Command;
using kelvane::geo::Geometry;
using kelvane::geo::Point3;
namespace intersect = kelvane::geo::algo::intersect;
namespace regions = kelvane::geo::algo::regions;

namespace {

Geometry square(double x0, double y0, double s) {
    Geometry g;
    g.move_to(x0, y0, 0).line_to(x0 + s, y0, 0).line_to(x0 + s, y0 + s, 0).line_to(x0, y0 + s, 0).line_to(x0, y0, 0);
    return g;
}

Geometry two_arc_circle(double cx, double cy, double r) {
    Geometry g;
    g.move_to(cx + r, cy, 0).arc_to(cx - r, cy, -r, 0, false, 0).arc_to(cx + r, cy, r, 0, false, 0);
    return g;
}

// Every chord of one path against every chord of the other: boxes that meet, chords not parallel
// (|denominator| >= 1e-9), both parameters in [0, 1].
bool every_pair_meets(const std::vector<Command>& a, const std::vector<Command>& b) {
    const auto ra = intersect::precompute_cmd_segments(a), rb = intersect::precompute_cmd_segments(b);
    for (const auto& x : ra)
        for (const auto& sa : x.segments)
            for (const auto& y : rb)
                for (const auto& sb : y.segments) {
                    const bool boxes = std::max(sa.first.x, sa.second.x) >= std::min(sb.first.x, sb.second.x) &&
                                       std::max(sb.first.x, sb.second.x) >= std::min(sa.first.x, sa.second.x) &&
                                       std::max(sa.first.y, sa.second.y) >= std::min(sb.first.y, sb.second.y) &&
                                       std::max(sb.first.y, sb.second.y) >= std::min(sa.first.y, sa.second.y);
                    if (!boxes) continue;
                    const double x1 = sa.first.x, y1 = sa.first.y, x2 = sa.second.x, y2 = sa.second.y;
                    const double x3 = sb.first.x, y3 = sb.first.y, x4 = sb.second.x, y4 = sb.second.y;
                    const double den = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
                    if (!(std::fabs(den) >= 1e-9)) continue;
                    const double t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / den;
                    const double u = -((x1 - x2) * (y1 - y3) - (y1 - y2) * (x1 - x3)) / den;
                    if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
                }
    return false;
}

// data_intersect of two separate paths, both ways round, against every chord pair; the answer.
bool agrees_with_every_pair(const std::vector<Command>& a, const std::vector<Command>& b, int trial) {
    const bool want = every_pair_meets(a, b);
    EXPECT_EQ(intersect::data_intersect(a, b, false, false), want) << "trial " << trial;
    EXPECT_EQ(intersect::data_intersect(b, a, false, false), want) << "trial " << trial;
    return want;
}

}  // namespace

TEST(PathsMeet, AgreesWithEveryChordPairOnGridPathsThatTouchAtRunBoxEdges) {
    // Random walks on an integer grid, the second shifted so that the two often only touch: chord ends
    // on the other path's run boxes, axis-parallel chords with flat boxes, and now and then a NaN.
    std::uint32_t state = 2024;
    auto next = [&](std::uint32_t m) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % m);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto walk = [&](double x0, std::size_t n, bool with_nan) {
        std::vector<Command> c{Command::move({x0, static_cast<double>(next(8)), 0})};
        double x = c[0].end.x, y = c[0].end.y;
        for (std::size_t k = 0; k < n; ++k) {
            x = std::clamp(x + next(3) - 1, x0, x0 + 6);
            y = std::clamp(y + next(3) - 1, 0.0, 8.0);
            c.push_back(Command::line({x, y, 0}));
            if (with_nan && next(40) == 0) c.push_back(Command::line({next(2) ? nan : x, next(2) ? y : nan, 0}));
            if (next(25) == 0) c.push_back(Command::move({x, y, 0}));
        }
        return c;
    };
    int met = 0, apart = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const bool with_nan = trial % 5 == 4;
        const std::vector<Command> a = walk(0.0, 20 + next(60), with_nan);
        const std::vector<Command> b = walk(5.0 + next(3), 20 + next(60), with_nan);
        (agrees_with_every_pair(a, b, trial) ? met : apart) += 1;
    }
    EXPECT_GT(met, 200);
    EXPECT_GT(apart, 200);
}

TEST(PathsMeet, AgreesWithEveryChordPairOnLongPaths) {
    // Long walks of short steps on a fine grid, the second shifted by a cell or so (many runs, many
    // grid cells, touches at run-box edges); then the same with long spokes added, whose boxes cover
    // the whole field (too many cells for the grid), and walks that only reach each other's corner.
    std::uint32_t state = 77;
    auto next = [&](std::uint32_t m) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % m);
    };
    auto walk = [&](double x0, double y0, std::size_t n, double step) {
        std::vector<Command> c{Command::move({x0, y0, 0})};
        double x = x0, y = y0;
        for (std::size_t k = 0; k < n; ++k) {
            x = std::clamp(x + step * (next(3) - 1), 0.0, 40.0);
            y = std::clamp(y + step * (next(3) - 1), 0.0, 40.0);
            c.push_back(Command::line({x, y, 0}));
        }
        return c;
    };
    int met = 0, apart = 0;
    for (int trial = 0; trial < 24; ++trial) {
        std::vector<Command> a = walk(10, 10, 1500 + next(1500), 0.5);
        std::vector<Command> b = walk(10 + 0.5 * next(40), 10 + 0.5 * next(3), 1500 + next(1500), 0.5);
        if (trial % 3 == 1)
            for (int s = 0; s < 200; ++s) {
                b.push_back(Command::move({0.5 * next(80), 0.5 * next(80), 0}));
                b.push_back(Command::line({0.5 * next(80), 0.5 * next(80), 0}));
            }
        if (trial % 3 == 2) b = walk(30 + 0.5 * next(4), 30, 2000, 0.25);
        (agrees_with_every_pair(a, b, trial) ? met : apart) += 1;
    }
    EXPECT_GT(met, 3);
    EXPECT_GT(apart, 3);
}

TEST(PathsMeet, FindsTheOneTouchOfTwoWoundSpirals) {
    // Two spirals wound between each other never meet, until one vertex of the second is moved onto a
    // vertex of the first (a touch at chord ends), just across it, or just short of it.
    const std::size_t m = 1500;
    auto spiral = [&](double gap) {
        std::vector<Point3> p;
        for (std::size_t k = 0; k < m; ++k) {
            const double t = 30.0 * M_PI * static_cast<double>(k) / static_cast<double>(m), r = 10.0 + t / M_PI + gap;
            p.push_back({r * std::cos(t), r * std::sin(t), 0});
        }
        return p;
    };
    auto path = [](const std::vector<Point3>& p) {
        std::vector<Command> c{Command::move(p[0])};
        for (std::size_t k = 1; k < p.size(); ++k) c.push_back(Command::line(p[k]));
        return c;
    };
    const std::vector<Point3> pa = spiral(0.0), pb = spiral(0.5);
    const std::vector<Command> a = path(pa);
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<Point3> q = pb;
        const std::size_t k = 1 + (static_cast<std::size_t>(trial) * 97) % (m - 2);
        const double r = std::hypot(pa[k].x, pa[k].y);
        const double f = trial % 3 == 0 ? 1.0 : trial % 3 == 1 ? (r - 0.01) / r : (r + 0.01) / r;
        q[k] = {pa[k].x * f, pa[k].y * f, 0};  // on, across (inward) or short of the first spiral
        const std::vector<Command> b = path(q);
        EXPECT_EQ(agrees_with_every_pair(a, b, trial), trial % 3 != 2) << "trial " << trial;
    }
}

namespace {

// The self test through the R-tree pairing of data_intersect, subpath by subpath as
// check_self_intersection_from_array splits them.
bool tree_self_meets(const std::vector<Command>& c, bool fail_on_t_junction) {
    const std::span<const Command> all(c);
    std::vector<std::size_t> moves;
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i].is_move()) moves.push_back(i);
    if (moves.empty()) return intersect::data_intersect(all, all, true, fail_on_t_junction);
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const std::size_t s = moves[k], e = k + 1 < moves.size() ? moves[k + 1] : c.size();
        if (e - s < 2) continue;
        const auto sub = all.subspan(s, e - s);
        if (intersect::data_intersect(sub, sub, true, fail_on_t_junction)) return true;
    }
    return false;
}

// Both flags against the R-tree pairing; counts the answers that were true.
int agrees_with_tree(const std::vector<Command>& c, int trial) {
    int met = 0;
    for (const bool t : {false, true}) {
        const bool want = tree_self_meets(c, t);
        EXPECT_EQ(intersect::check_self_intersection_from_array(c, t), want) << "trial " << trial << " t " << t;
        met += want;
    }
    return met;
}

}  // namespace

TEST(SelfMeets, AgreesWithTheTreePairingOnHostileWalks) {
    // Short walks on an integer grid: shared vertices, collinear overlaps, repeated points (zero steps),
    // closing edges, spikes out and back by 1e-9, arcs, moves, commands before the first move, NaN and
    // infinite points, and the whole walk scaled and shifted to large or tiny coordinates.
    std::uint32_t state = 99;
    auto next = [&](std::uint32_t m) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % m);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    int met = 0, apart = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const double scale = trial % 7 == 3 ? 1e-6 : trial % 7 == 5 ? 1e9 : 1.0;
        const double shift = trial % 11 == 4 ? 1e15 : 0.0;
        auto pt = [&](double x, double y) { return Point3{shift + scale * x, shift + scale * y, 0}; };
        std::vector<Command> c;
        if (next(6) != 0) c.push_back(Command::move(pt(next(5), next(5))));
        double x = next(5), y = next(5);
        const double x0 = x, y0 = y;
        const std::size_t n = 3 + next(14);
        for (std::size_t k = 0; k < n; ++k) {
            switch (next(12)) {
                case 0:  // a spike out and back
                    c.push_back(Command::line(pt(x + 1e-9, y)));
                    c.push_back(Command::line(pt(x, y)));
                    break;
                case 1:
                    if (trial % 4 == 3) c.push_back(Command::line({next(2) ? nan : inf, next(2) ? y : -inf, 0}));
                    break;
                case 2:
                    c.push_back(Command::move(pt(x, y)));
                    break;
                case 3: {  // a half circle to the right (at unit scale: a huge arc has a million chords)
                    if (scale != 1.0 || shift != 0.0) break;
                    c.push_back(Command::arc(pt(x, y + 2), Point3{0, scale, 0}, Point3{0, 0, next(2) ? 1.0 : -1.0}));
                    y += 2;
                    break;
                }
                default:
                    x = std::clamp(x + next(3) - 1, 0.0, 4.0);
                    y = std::clamp(y + next(3) - 1, 0.0, 4.0);
                    c.push_back(Command::line(pt(x, y)));
            }
        }
        if (next(2)) c.push_back(Command::line(pt(x0, y0)));  // closed
        (agrees_with_tree(c, trial) ? met : apart) += 1;
    }
    EXPECT_GT(met, 300);
    EXPECT_GT(apart, 300);
}

TEST(SelfMeets, AgreesWithTheTreePairingOnLongPaths) {
    // Zig-zags of many runs with one vertex moved onto, across or just short of an earlier chord, and long
    // random walks of short steps with and without long spokes (boxes over too many grid cells).
    const std::size_t n = 6000;
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<Command> c{Command::move({0, 0, 0})};
        for (std::size_t k = 1; k < n; ++k) c.push_back(Command::line({0.01 * k, k % 2 ? 1.0 : 0.0, 0}));
        // Vertex k pulled back short of, onto, or past vertex k - 2 (the same height): the chord into it
        // then misses, touches at vertex k - 2, or crosses the chord into vertex k - 2.
        const std::size_t k = 100 + 479 * trial;
        c[k].end.x -= trial % 3 == 0 ? 0.015 : trial % 3 == 1 ? 0.02 : 0.025;
        const int met = agrees_with_tree(c, trial);
        if (trial % 3 == 0) EXPECT_EQ(met, 0) << "trial " << trial;
        if (trial % 3 == 2) EXPECT_EQ(met, 2) << "trial " << trial;
    }
    std::uint32_t state = 5;
    auto next = [&](std::uint32_t m) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % m);
    };
    int met = 0, apart = 0;
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<Command> c{Command::move({0, 0, 0})};
        double x = 0, y = 0;
        for (int k = 0; k < 3000; ++k) {
            // Mostly forward, so that many walks never come back across themselves.
            x += 0.01 * (1 + next(3));
            y = std::clamp(y + 0.01 * (next(3) - 1) * (trial % 2 ? 3 : 1), -0.5, 0.5);
            c.push_back(Command::line({x, y, 0}));
        }
        if (trial % 5 == 2)
            for (int s = 0; s < 50; ++s) {
                c.push_back(Command::line({0.01 * next(9000), -0.5 + 0.01 * next(100), 0}));
                c.push_back(Command::line({x, y, 0}));
            }
        (agrees_with_tree(c, trial) ? met : apart) += 1;
    }
    EXPECT_GT(met, 3);
    EXPECT_GT(apart, 3);
}

TEST(CommandSegments, RowsSkipMovesAndStartTheFirstCommandAtTheOrigin) {
    const std::vector<Command> cmds = {Command::line({2, 1, 0}), Command::move({5, 5, 0}), Command::line({6, 7, 0})};
    const auto rows = intersect::precompute_cmd_segments(cmds);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row, 0u);
    EXPECT_EQ(rows[0].segments.front().first, (Point3{0, 0, 0}));
    EXPECT_EQ(rows[0].min.x, 0.0);
    EXPECT_EQ(rows[0].max.y, 1.0);
    EXPECT_EQ(rows[1].row, 2u);
    EXPECT_EQ(rows[1].min.x, 5.0);
    EXPECT_EQ(rows[1].max.y, 7.0);
}

TEST(CommandSegments, AnArcGivesOneRowOfChords) {
    Geometry g;
    g.move_to(1, 0, 0).arc_to(-1, 0, -1, 0, false, 0);
    const auto rows = intersect::precompute_cmd_segments(g.commands);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GT(rows[0].segments.size(), 4u);
    EXPECT_NEAR(rows[0].max.y, 1.0, 0.02);
}

TEST(ContourHierarchy, NestedSquaresCountEveryContainerAndKeepTheSmallestAsParent) {
    const std::vector<Geometry> cs = {square(0, 0, 30), square(5, 5, 20), square(10, 10, 10), square(100, 0, 1),
                                      Geometry{}.move_to(0, 0, 0).line_to(1, 1, 0)};
    const auto h = regions::build_hierarchy(cs);
    EXPECT_EQ(h.depths, (std::vector<std::int32_t>{0, 1, 2, 0, -1}));
    EXPECT_FALSE(h.parents[0]);
    EXPECT_EQ(h.parents[1], 0u);
    EXPECT_EQ(h.parents[2], 1u);
    EXPECT_FALSE(h.infos[4]);
    EXPECT_DOUBLE_EQ(h.infos[0]->area, 900.0);
    EXPECT_EQ(h.infos[0]->polygon.size(), 5u);
}

TEST(ContourHierarchy, ATwoArcCircleIsMeasuredByItsOutline) {
    const std::vector<Geometry> cs = {square(-2, -2, 4), two_arc_circle(0, 0, 10)};
    const auto h = regions::build_hierarchy(cs);
    ASSERT_TRUE(h.infos[1]);
    EXPECT_NEAR(h.infos[1]->area, 314.159, 1.5);
    EXPECT_EQ(h.depths, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(h.parents[0], 1u);
    // The box is exact: the arcs' extremes, not their ends.
    EXPECT_DOUBLE_EQ(h.infos[1]->bbox.y_max, 10.0);
}

TEST(ContourHierarchy, EqualContainersGiveTheFirstAsParent) {
    const std::vector<Geometry> cs = {square(0, 0, 10), square(0, 0, 10), square(2, 2, 2)};
    const auto h = regions::build_hierarchy(cs);
    EXPECT_EQ(h.depths, (std::vector<std::int32_t>{0, 0, 2}));
    EXPECT_EQ(h.parents[2], 0u);
}

namespace {

Geometry reversed_square(double x0, double y0, double s) {
    Geometry g;
    g.move_to(x0, y0, 0).line_to(x0, y0 + s, 0).line_to(x0 + s, y0 + s, 0).line_to(x0 + s, y0, 0).line_to(x0, y0, 0);
    return g;
}

void expect_same_hierarchy(const regions::ContourHierarchy& a, const regions::ContourHierarchy& b) {
    EXPECT_EQ(a.infos, b.infos);
    EXPECT_EQ(a.depths, b.depths);
    EXPECT_EQ(a.parents, b.parents);
}

}  // namespace

TEST(ContourHierarchy, ReusedTestsGiveTheHierarchyOfTheFreshBuild) {
    // A first build's tests, reused by a second build of changed contours: a square 99.92 % inside its
    // container grows to 99.84 % (no longer contained), one is turned, one grows to hold its neighbour,
    // entries point at the wrong prior contour or at none, and the order is shuffled.  Only tests
    // between rings unchanged bit for bit may be taken over.
    std::vector<Geometry> first;
    for (int k = 0; k < 40; ++k) {
        const double x = 20.0 * k;
        first.push_back(square(x, 0, 10));
        first.push_back(square(x + 5, 5, 5.002));  // 99.92 % inside
        first.push_back(square(x + 1, 1, 3));
        first.push_back(square(x + 1.5, 1.5, 1));
    }
    std::vector<const Geometry*> first_refs;
    for (const Geometry& g : first) first_refs.push_back(&g);
    regions::ContainmentMemo memo;
    regions::ContourHierarchy h = regions::build_hierarchy(first_refs, &memo, nullptr, {});
    memo.infos = h.infos;
    ASSERT_EQ(h.depths[1], 1);

    std::vector<Geometry> second;
    std::vector<std::size_t> prior;
    for (int k = 39; k >= 0; --k) {
        const double x = 20.0 * k;
        const std::size_t at = 4 * static_cast<std::size_t>(k);
        switch (k % 5) {
            case 0: second.push_back(square(x + 5, 5, 5.004)); prior.push_back(at + 1); break;  // now 99.84 %
            case 1: second.push_back(reversed_square(x + 1, 1, 3)); prior.push_back(at + 2); break;
            case 2: second.push_back(square(x + 1, 1, 3)); prior.push_back(at + 3); break;  // the wrong entry
            case 3: second.push_back(square(x + 1.5, 1.5, 3.5)); prior.push_back(regions::k_no_prior); break;
            default: second.push_back(square(x + 1, 1, 3)); prior.push_back(at + 2); break;
        }
        for (std::size_t j : {std::size_t{3}, std::size_t{0}, std::size_t{1}}) {
            second.push_back(first[at + j]);
            prior.push_back(at + j);
        }
    }
    prior.resize(prior.size() - 3);  // the last contours have no entry
    std::vector<const Geometry*> refs;
    for (const Geometry& g : second) refs.push_back(&g);
    const regions::ContourHierarchy fresh = regions::build_hierarchy(second);
    ASSERT_EQ(fresh.depths[16], 0);  // the 99.84 % square of letter 35 has left its container
    regions::ContainmentMemo kept_fresh, kept_reused;
    const regions::ContourHierarchy plain = regions::build_hierarchy(refs, &kept_fresh, nullptr, {});
    const regions::ContourHierarchy reused = regions::build_hierarchy(refs, &kept_reused, &memo, prior);
    expect_same_hierarchy(reused, fresh);
    expect_same_hierarchy(plain, fresh);
    EXPECT_EQ(kept_reused.tests, kept_fresh.tests);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    expect_same_hierarchy(regions::build_hierarchy(refs, nullptr, &memo, prior), fresh);
}

namespace {

Geometry ring_of(const std::vector<std::pair<double, double>>& pts, double dx = 0, double dy = 0) {
    Geometry g;
    g.move_to(pts[0].first + dx, pts[0].second + dy, 0);
    for (std::size_t i = 1; i < pts.size(); ++i) g.line_to(pts[i].first + dx, pts[i].second + dy, 0);
    g.line_to(pts[0].first + dx, pts[0].second + dy, 0);
    return g;
}

Geometry rect(double x0, double y0, double x1, double y1) { return ring_of({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

Geometry ngon(double cx, double cy, double r, int n, int turns = 1) {
    std::vector<std::pair<double, double>> pts;
    for (int k = 0; k < n * turns; ++k) {
        const double t = 2 * M_PI * k / n;
        pts.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return ring_of(pts);
}

// The hierarchy straight from its rule: every other contour whose box meets the contour's box, is larger by
// the margin and covers 99.9 % of it by the engine's overlap area.
regions::ContourHierarchy plain_hierarchy(const std::vector<Geometry>& cs) {
    regions::ContourHierarchy h;
    const std::size_t n = cs.size();
    for (const Geometry& c : cs) h.infos.push_back(regions::contour_info(c));
    h.depths.assign(n, -1);
    h.parents.assign(n, std::nullopt);
    for (std::size_t j = 0; j < n; ++j) {
        if (!h.infos[j]) continue;
        const auto& cj = *h.infos[j];
        h.depths[j] = 0;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            if (i == j || !h.infos[i]) continue;
            const auto& ci = *h.infos[i];
            if (ci.bbox.x_max < cj.bbox.x_min || cj.bbox.x_max < ci.bbox.x_min || ci.bbox.y_max < cj.bbox.y_min ||
                cj.bbox.y_max < ci.bbox.y_min)
                continue;
            if (!(ci.area > cj.area * 1.000001)) continue;
            if (!(regions::overlap_area(ci.polygon, cj.polygon) >= cj.area * 0.999)) continue;
            ++h.depths[j];
            if (ci.area < best) {
                best = ci.area;
                h.parents[j] = i;
            }
        }
    }
    return h;
}

}  // namespace

TEST(ContourHierarchy, OverlapTestsDecidedWithoutTheEngineAgreeWithIt) {
    // Pairs made to break a test that skips the clipping engine: gaps from a grid unit to a micrometre,
    // shared and touching edges, inner rings poking out by just under and just over 0.1 % of their area,
    // rings wound twice, bowties, spikes, repeated vertices, rings too small for their rounding, far from
    // the origin, of many vertices, not closed exactly, and rings in the mouth of a C.
    std::vector<Geometry> cs;
    auto at = [](double k) { return 40.0 * k; };
    int k = 0;
    for (double gap : {0.0, 1e-7, 4e-7, 1e-6, 1e-5, 1e-3}) {
        cs.push_back(rect(at(k), 0, at(k) + 10, 10));
        cs.push_back(rect(at(k) + gap, gap, at(k) + 5, 5));
        cs.push_back(rect(at(k) + 10 + gap, 2, at(k) + 14, 4));  // outside, beside
        ++k;
    }
    for (double poke : {0.0004, 0.00049, 0.00051, 0.0006, 0.002}) {
        // A 5 x 5 square sticking out of the 10 x 10 container by `poke` of its width: 0.1 % of its area
        // sticks out at poke = 0.001 * 5.
        cs.push_back(rect(at(k), 0, at(k) + 10, 10));
        cs.push_back(rect(at(k) + 10 - 5 + poke * 10, 3, at(k) + 10 + poke * 10, 8));
        ++k;
    }
    cs.push_back(rect(at(k), 0, at(k) + 10, 10));
    cs.push_back(ngon(at(k) + 5, 5, 2, 24, 2));  // wound twice: its area counts twice
    cs.push_back(ring_of({{0, 0}, {4, 0}, {0, 3}, {4, 3}}, at(k) + 1, 6));  // bowtie
    ++k;
    cs.push_back(rect(at(k), 0, at(k) + 10, 10));
    cs.push_back(ring_of({{1, 1}, {4, 1}, {4, 2}, {9.999999, 2.0000001}, {4, 2.0000002}, {4, 4}, {1, 4}}, at(k), 0));  // spike
    cs.push_back(ring_of({{1, 6}, {3, 6}, {3, 6}, {3, 8}, {1, 8}}, at(k), 0));  // repeated vertex
    ++k;
    // Rings of 1e-4 mm whose corners round inwards by 0.45 grid units (area 0.18 % smaller), or not at all.
    for (double off : {0.55e-7, 0.0}) {
        cs.push_back(rect(at(k), 0, at(k) + 1, 1));
        cs.push_back(rect(at(k) + 0.5 + off, 0.5 + off, at(k) + 0.5001 - off, 0.5001 - off));
        ++k;
    }
    for (double far : {1e6, 1e8, 3e9}) {
        cs.push_back(rect(far, far, far + 10, far + 10));
        cs.push_back(rect(far + 2, far + 2, far + 4, far + 4));
    }
    cs.push_back(ngon(at(k), 0, 10, 400));  // many vertices
    cs.push_back(ngon(at(k), 0, 9, 300));
    cs.push_back(ngon(at(k), 0, 3, 48));
    ++k;
    Geometry loose = rect(at(k) + 1, 1, at(k) + 3, 3);
    loose.commands.back().end.x += 1e-13;  // closed within the tolerance, not exactly
    cs.push_back(rect(at(k), 0, at(k) + 10, 10));
    cs.push_back(loose);
    ++k;
    // A C with a block in its mouth and one inside its bowl: boxes overlap, rings do not.
    cs.push_back(ring_of({{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 8}, {10, 8}, {10, 10}, {0, 10}}, at(k), 0));
    cs.push_back(rect(at(k) + 4, 4, at(k) + 9, 6));
    cs.push_back(rect(at(k) + 0.5, 0.5, at(k) + 1.5, 9.5));
    ++k;
    // Letters of random star rings, each inside the next with a random gap.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int l = 0; l < 30; ++l, ++k) {
        for (double r : {8.0, 6.0, 5.99, 3.0}) {
            std::vector<std::pair<double, double>> pts;
            const int n = 12 + static_cast<int>(u(rng) * 40);
            for (int q = 0; q < n; ++q) {
                const double t = 2 * M_PI * q / n, rr = r * (0.97 + 0.03 * u(rng));
                pts.push_back({at(k) + 10 + rr * std::cos(t), 10 + rr * std::sin(t)});
            }
            cs.push_back(ring_of(pts));
        }
    }
    const regions::ContourHierarchy fresh = regions::build_hierarchy(cs);
    const regions::ContourHierarchy plain = plain_hierarchy(cs);
    EXPECT_EQ(fresh.depths, plain.depths);
    EXPECT_EQ(fresh.parents, plain.parents);
    for (std::size_t i = 0; i < cs.size(); ++i)
        EXPECT_EQ(fresh.depths[i], plain.depths[i]) << "contour " << i;
    // Some of the pairs are contained and some are not.
    EXPECT_GT(std::count(plain.depths.begin(), plain.depths.end(), 0), 20);
    EXPECT_GT(std::count_if(plain.depths.begin(), plain.depths.end(), [](std::int32_t d) { return d >= 2; }), 20);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(regions::build_hierarchy(cs).depths, fresh.depths);
}

namespace {

// The self test of one subpath written out: every pair of chords of two different rows (commands) whose
// boxes meet, by the pair rule of data_intersect: chords not parallel, both parameters in [0, 1]; at the
// joint of consecutive rows the meeting point must be away from the first row's end; a touch at the
// second chord's start counts only with fail_on_t_junction, and without it a touch at any other chord
// end does not count either.
bool every_box_meeting_pair_self(const std::vector<Command>& c, bool fail_on_t_junction) {
    const auto rows = intersect::precompute_cmd_segments(c);
    auto near = [](double ax, double ay, double bx, double by) {
        return (ax - bx) * (ax - bx) + (ay - by) * (ay - by) < 1e-12;
    };
    for (std::size_t p = 0; p < rows.size(); ++p)
        for (std::size_t q = p + 1; q < rows.size(); ++q) {
            const bool consecutive = rows[q].row == rows[p].row + 1;
            const Point3 a_end = c[rows[p].row].end;
            for (const auto& sa : rows[p].segments)
                for (const auto& sb : rows[q].segments) {
                    const double x1 = sa.first.x, y1 = sa.first.y, x2 = sa.second.x, y2 = sa.second.y;
                    const double x3 = sb.first.x, y3 = sb.first.y, x4 = sb.second.x, y4 = sb.second.y;
                    if (!(std::max(x1, x2) >= std::min(x3, x4) && std::max(x3, x4) >= std::min(x1, x2) &&
                          std::max(y1, y2) >= std::min(y3, y4) && std::max(y3, y4) >= std::min(y1, y2)))
                        continue;
                    const double den = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
                    if (!(std::fabs(den) >= 1e-9)) continue;
                    const double t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / den;
                    const double u = -((x1 - x2) * (y1 - y3) - (y1 - y2) * (x1 - x3)) / den;
                    if (!(t >= 0 && t <= 1 && u >= 0 && u <= 1)) continue;
                    const double px = x1 + t * (x2 - x1), py = y1 + t * (y2 - y1);
                    bool counts;
                    if (consecutive) counts = !near(px, py, a_end.x, a_end.y);
                    else if (near(px, py, x3, y3)) counts = fail_on_t_junction;
                    else counts = fail_on_t_junction ||
                                  (!near(px, py, x1, y1) && !near(px, py, x2, y2) && !near(px, py, x4, y4));
                    if (counts) return true;
                }
        }
    return false;
}

// An arc from `from` around `center` to the point at angle `to` (radians), counter-clockwise or not.
Command arc_around(Point3 from, Point3 center, double to, bool ccw) {
    const double r = std::hypot(from.x - center.x, from.y - center.y);
    return Command::arc({center.x + r * std::cos(to), center.y + r * std::sin(to), 0},
                        {center.x - from.x, center.y - from.y, 0}, {0, 0, ccw ? 1.0 : -1.0});
}

}  // namespace

TEST(SelfMeets, ArcRowsAgreeWithEveryBoxMeetingChordPair) {
    // Pairs of long arcs (tens of chords each, so their rows pair through the chord grid) in one path:
    // concentric and coincident, crossing, tangent inside and outside, one traversed back over the other,
    // with a line row between them or none; at unit scale and moved far from the origin.
    struct Case {
        double r1, cx2, cy2, r2;
        bool back, ccw2, joined;
    };
    const Case cases[] = {
        {50, 0, 0, 51, false, false, true},     {50, 0, 0, 50, false, false, true},
        {50, 0, 0, 50.01, false, true, true},   {50, 30, 0, 50, false, true, true},
        {50, 30, 10, 40, false, false, false},  {50, 100, 0, 50, false, true, true},
        {50, 99.99, 0, 50, false, false, true}, {50, 20, 0, 30, false, true, true},
        {50, 20, 0, 29.9, false, true, true},   {50, 0, 0, 50, true, false, false},
        {200, 5, 3, 190, false, true, true},    {80, -60, 0, 30, false, false, false},
    };
    int met = 0, apart = 0;
    for (const double shift : {0.0, 1e5})
        for (const Case& k : cases) {
            const Point3 o{shift, shift, 0};
            std::vector<Command> c{Command::move({o.x + k.r1, o.y, 0})};
            c.push_back(arc_around(c[0].end, o, 3.0, true));  // most of a turn
            const Point3 center2{o.x + k.cx2, o.y + k.cy2, 0};
            if (k.back) {
                c.push_back(arc_around(c[1].end, o, 0.2, false));  // back over the first arc
            } else {
                const Point3 start2{center2.x + k.r2 * std::cos(2.5), center2.y + k.r2 * std::sin(2.5), 0};
                if (k.joined) c.push_back(Command::line(start2));
                else c.push_back(Command::move(start2));
                c.push_back(arc_around(start2, center2, k.ccw2 ? 2.5 + 3.5 : 2.5 - 3.5, k.ccw2));
            }
            for (const bool t : {false, true}) {
                // The subpath after a move is tested on its own, as check_self_intersection_from_array
                // splits it.
                bool want = false;
                for (std::size_t s = 0; s < c.size();) {
                    std::size_t e = s + 1;
                    while (e < c.size() && !c[e].is_move()) ++e;
                    std::vector<Command> sub(c.begin() + static_cast<std::ptrdiff_t>(s), c.begin() + static_cast<std::ptrdiff_t>(e));
                    want = want || (sub.size() >= 2 && every_box_meeting_pair_self(sub, t));
                    s = e;
                }
                EXPECT_EQ(intersect::check_self_intersection_from_array(c, t), want)
                    << "r1 " << k.r1 << " r2 " << k.r2 << " cx2 " << k.cx2 << " shift " << shift << " t " << t;
                EXPECT_EQ(tree_self_meets(c, t), want)
                    << "r1 " << k.r1 << " r2 " << k.r2 << " cx2 " << k.cx2 << " shift " << shift << " t " << t;
                (want ? met : apart) += 1;
            }
        }
    EXPECT_GT(met, 8);
    EXPECT_GT(apart, 8);
}

TEST(SelfMeets, ConcentricArcsOfAMillionChordsEachPairOnlyNearChords) {
    // Two concentric half circles of radius 1e9 and 1e9 + 1 joined by a line: a million chords each, whose
    // row boxes meet; the chord pairs that are tested are only those whose boxes meet, a few per chord.
    const double r = 1e9;
    std::vector<Command> c{Command::move({r, 0, 0})};
    c.push_back(Command::arc({-r, 0, 0}, {-r, 0, 0}, {0, 0, 1}));
    c.push_back(Command::line({-r - 1, 0, 0}));
    c.push_back(Command::arc({r + 1, 0, 0}, {r + 1, 0, 0}, {0, 0, -1}));
    EXPECT_FALSE(intersect::check_self_intersection_from_array(c, false));
    EXPECT_FALSE(intersect::check_self_intersection_from_array(c, true));
    EXPECT_FALSE(tree_self_meets(c, false));
    // A line across both arcs near the top crosses them.
    c.push_back(Command::line({0, r - 5, 0}));
    c.push_back(Command::line({1, r + 5, 0}));
    EXPECT_TRUE(intersect::check_self_intersection_from_array(c, false));
    EXPECT_TRUE(tree_self_meets(c, false));
    // The two arcs as separate paths.
    const std::vector<Command> a(c.begin(), c.begin() + 2);
    std::vector<Command> b{Command::move({-r - 1, 0, 0}), c[3]};
    EXPECT_FALSE(intersect::data_intersect(a, b, false, false));
}

// A contour closed within the caller's closure is placed, and nests, only when the caller passes it; the
// default keeps the first and last vertex within 1e-9.
TEST(ContourHierarchy, ACallersClosurePlacesContoursClosedWithinIt) {
    Geometry open_outline;
    open_outline.move_to(0, 0, 0).line_to(100, 0, 0).line_to(100, 50, 0).line_to(0, 50, 0).line_to(0, 5e-7, 0);
    const std::vector<Geometry> contours{open_outline, square(10, 10, 5)};
    std::vector<const Geometry*> refs{&contours[0], &contours[1]};
    const auto by_default = regions::build_hierarchy(refs);
    EXPECT_EQ(by_default.depths, (std::vector<std::int32_t>{-1, 0}));
    const auto placed = regions::build_hierarchy(refs, nullptr, nullptr, {}, 1e-6);
    EXPECT_EQ(placed.depths, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(placed.parents[1], std::optional<std::size_t>(0));
    EXPECT_NEAR(placed.infos[0]->area, 5000.0, 1e-4);
    // Ends farther apart than the closure stay unplaced.
    EXPECT_EQ(regions::build_hierarchy(refs, nullptr, nullptr, {}, 4e-7).depths[0], -1);
}

}  // namespace test_topology
