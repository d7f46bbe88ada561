// The cleared-area tracker's native entry points that Python does not reach (clone, set_fragments,
// the error value of a refused batch) and what only the profiler shows: which calls did polygon work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/part/cleared_area.hpp"
#include "region_difference.hpp"
#include "prof_capture.hpp"

namespace test_cleared_area {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::geo::Rect;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::CutArea;
using kelvane::ops::part::StockRegion;
namespace poly = kelvane::geo::shape::polygon;
using kelvane::test::area_of;
using kelvane::test::region_difference;

namespace {

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The call count the profiler reports for a section ("kelvane::" dropped), 0 when it never ran.
int calls(const std::string& report, const std::string& section) {
    const std::regex line("\\s" + section + ":[^\\n]*?(\\d+) calls");
    std::smatch m;
    return std::regex_search(report, m, line) ? std::stoi(m[1]) : 0;
}

constexpr const char* k_sweep = "ops::part::crescent::sweep_area";
constexpr const char* k_inset = "geo::algo::offset::compute_inset_region";


// A half-cleared pocket: a grid of overlapping disks swept along rows, committed locally.
ClearedArea half_cleared(int rows) {
    ClearedArea c;
    for (int row = 0; row < rows; ++row) {
        c.begin_batch();
        for (int k = 0; k < 20; ++k) {
            const double y = 5 + 4 * row;
            EXPECT_TRUE(c.expand_batched({5.0 + 2.5 * k, y}, {5.0 + 2.5 * (k + 1), y}, 3.0));
        }
        c.commit_batch_local();
    }
    return c;
}

}  // namespace

TEST(ClearedAreaSweepCache, RepeatedStepsDoNoPolygonWork) {
    const std::string report = kelvane::test::on_fresh_thread([] {
        const ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(-50, 0, 50, 50)});
        const CutArea a = c.cut_area_split({0, 0}, {1, 0}, 1.0);
        const CutArea b = c.cut_area_split({0, 0}, {1, 0}, 1.0);
        EXPECT_EQ(a, b);
        EXPECT_NEAR(a.total, 0.956611, 1e-6);
        EXPECT_EQ(a.left, 0.0);
        EXPECT_EQ(c.cut_area({0, 0}, {1, 0}, 1.0), a.total);
    });
    EXPECT_EQ(calls(report, "ops::part::cleared_area::cut_area_split"), 3);
    EXPECT_EQ(calls(report, "ops::part::cleared_area::cut_area"), 1);
    EXPECT_EQ(calls(report, k_sweep), 1);
}

TEST(ClearedAreaSweepCache, TheNinthDistinctStepEvictsTheLeastRecent) {
    const std::string report = kelvane::test::on_fresh_thread([] {
        const ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(-50, 0, 50, 50)});
        for (int i = 0; i < 8; ++i) c.cut_area_split({0, 0}, {1.0 + 0.1 * i, 0}, 1.0);
        c.cut_area_split({0, 0}, {1.0, 0}, 1.0);    // step 0 used again: step 1 is now the least recent
        c.cut_area_split({0, 0}, {5.0, 0}, 1.0);    // the ninth step takes step 1's slot
        c.cut_area_split({0, 0}, {1.0, 0}, 1.0);    // still cached
        c.cut_area_split({0, 0}, {1.0 + 0.1 * 7, 0}, 1.0);    // still cached
        c.cut_area_split({0, 0}, {1.0 + 0.1 * 1, 0}, 1.0);    // evicted: computed again
    });
    EXPECT_EQ(calls(report, k_sweep), 10);
}

TEST(ClearedAreaSweepCache, RadiiWithin1e12ShareASlot) {
    for (const auto& [delta, extra] : std::vector<std::pair<double, int>>{{1e-13, 0}, {1e-11, 1}}) {
        const std::string report = kelvane::test::on_fresh_thread([d = delta] {
            const ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(-50, 0, 50, 50)});
            c.cut_area_split({0, 0}, {1, 0}, 1.0);
            c.cut_area_split({0, 0}, {1, 0}, 1.0 + d);
        });
        EXPECT_EQ(calls(report, k_sweep), 1 + extra) << delta;
    }
}

TEST(ClearedAreaSweepCache, AMutationClearsTheSlotsAndTheNearbyWindow) {
    const std::string report = kelvane::test::on_fresh_thread([] {
        ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(-50, 0, 50, 50)});
        const std::uint64_t g = c.generation();
        EXPECT_NEAR(c.cut_area({0, 0}, {1, 0}, 1.0), 0.956611, 1e-6);
        c.cut(std::vector<Polygon>{square(-50, -50, 50, 0)});
        EXPECT_EQ(c.generation(), g + 1);
        EXPECT_EQ(c.cut_area({0, 0}, {1, 0}, 1.0), 0.0);
    });
    EXPECT_EQ(calls(report, "ops::part::cleared_area::cut_area_split"), 2);
}

// The slots are the calling thread's, for one state of one area: a reset of the sweep cache empties them
// with the fragments unchanged, and a thread stepping on two areas in turn gets each area's own answers.
TEST(ClearedAreaSweepCache, TheSlotsAnswerForOneStateOfOneArea) {
    const std::string report = kelvane::test::on_fresh_thread([] {
        ClearedArea a = ClearedArea::with_fragments(std::vector<Polygon>{square(-50, 0, 50, 50)});
        const CutArea first = a.cut_area_split({0, 0}, {1, 0}, 1.0);
        a.clear_sweep_cache();
        EXPECT_EQ(a.cut_area_split({0, 0}, {1, 0}, 1.0), first);
    });
    EXPECT_EQ(calls(report, k_sweep), 2);
    kelvane::test::on_fresh_thread([] {
        const ClearedArea a = ClearedArea::with_fragments(std::vector<Polygon>{square(-50, 0, 50, 50)});
        const ClearedArea b = ClearedArea::with_fragments(std::vector<Polygon>{square(-50, -50, 50, 0)});
        const CutArea first = a.cut_area_split({0, 0}, {1, 0}, 1.0), other = b.cut_area_split({0, 0}, {1, 0}, 1.0);
        EXPECT_NE(other.left, first.left);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(a.cut_area_split({0, 0}, {1, 0}, 1.0), first);
            EXPECT_EQ(b.cut_area_split({0, 0}, {1, 0}, 1.0), other);
        }
    });
}

TEST(ClearedAreaSweepCache, TheNearbyWindowIsCentredOnTheStart) {
    // A fragment over disk(c2) but outside the cells of c1's window takes no part: the step sees the
    // whole disk as fresh.
    const ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(10, 0, 14, 10)});
    const CutArea r = c.cut_area_split({5, 5}, {11, 5}, 3.0);
    // Within the crescent's own error here (its events 1e-16 apart merge at the disks' extreme x).
    EXPECT_NEAR(r.total, 9 * std::numbers::pi, 1e-7);
    // From a start whose window reaches it, it counts.
    EXPECT_LT(c.cut_area_split({9, 5}, {15, 5}, 3.0).total, 9 * std::numbers::pi - 1);
}

namespace {

// Every step, cached or cropped window or not (cropped at its first or second use), is the crescent of
// the fragments in its start's window (in their order), to the last bit: steps of every length from
// starts over fragments and holes, the disks drawn with `disk_points` vertices.
void expect_steps_match_the_window(int disk_points) {
    std::vector<Polygon> disks;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            Polygon d;
            const double cx = 3 + 5.0 * i + 0.3 * j, cy = 3 + 5.0 * j;
            for (int k = 0; k < disk_points; ++k) {
                const double a = 2 * std::numbers::pi * k / disk_points;
                d.push_back({cx + 3 * std::cos(a), cy + 3 * std::sin(a)});
            }
            if (j % 3 == 1) std::reverse(d.begin(), d.end());   // some holes
            disks.push_back(std::move(d));
        }
    // Long bars across the field and a ring around all of it: the windows of later steps crop them.
    for (int j = 0; j < 6; ++j) disks.push_back(square(-20, 2 + 7.0 * j, 60, 3.5 + 7.0 * j));
    disks.push_back(square(-30, -30, 70, 70));
    disks.push_back(square(18, -40, 19, 80));
    std::reverse(disks.back().begin(), disks.back().end());
    const ClearedArea c = ClearedArea::with_fragments(disks);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    Point2 c1;
    for (int s = 0; s < 300; ++s) {
        // Every other start lies near the one before (a window of many vertices keeps its crop for such
        // starts, off the crop's centre, out to where their disks leave the box).
        if (s % 2 == 0) c1 = {5 + 30 * u(rng), 5 + 30 * u(rng)};
        else c1 = {c1.x + 16 * u(rng) - 8, c1.y + 16 * u(rng) - 8};
        std::vector<Polygon> window;
        for (const Polygon* p : c.query_window({c1.x - 3, c1.y - 3, c1.x + 3, c1.y + 3})) window.push_back(*p);
        // The first step from a start is short or long (a long first step leaves the later ones outside
        // the box it crops to), then short and long ones in turn.
        const bool long_first = s % 2 == 1;
        for (int k = 0; k < 6; ++k) {
            const bool is_long = (k % 2 == 1) != long_first;
            const double a = 2 * std::numbers::pi * u(rng), len = is_long ? 0.2 + 5.8 * u(rng) : 0.1 + 0.9 * u(rng);
            const Point2 c2{c1.x + len * std::cos(a), c1.y + len * std::sin(a)};
            // Half the starts, near and far ones alike, take their steps as a stepper's trials, which crop
            // the window at its first use.
            const CutArea got = s % 4 >= 2 ? c.cut_area_split_trial(c1, c2, 3.0) : c.cut_area_split(c1, c2, 3.0);
            EXPECT_EQ(got, kelvane::ops::part::cut_area(window, {}, c1, c2, 3.0))
                << disk_points << " " << s << " " << k;
        }
    }
}

}  // namespace

// Windows of a few vertices are cropped from their second step; windows of many keep a crop for nearby starts.
TEST(ClearedAreaSweepCache, StepsGiveTheCrescentOfTheStartsWindowBitForBit) { expect_steps_match_the_window(24); }
TEST(ClearedAreaSweepCache, StepsOverLargeWindowsGiveTheCrescentBitForBit) { expect_steps_match_the_window(360); }

namespace {

// Steps from c1 (first use, a later one, a stepper's trial) give, bit for bit, the crescent of a copy of
// c1's window.
void expect_window_bits(const ClearedArea& c, Point2 c1, const std::string& when) {
    std::vector<Polygon> window;
    for (const Polygon* p : c.query_window({c1.x - 3, c1.y - 3, c1.x + 3, c1.y + 3})) window.push_back(*p);
    const auto plain = [&](Point2 c2) { return kelvane::ops::part::cut_area(window, {}, c1, c2, 3.0); };
    for (int k = 0; k < 6; ++k) {
        const double a = 0.9 * k + 0.2, len = k % 2 ? 2.5 : 0.6;
        const Point2 c2{c1.x + len * std::cos(a), c1.y + len * std::sin(a)};
        EXPECT_EQ(c.cut_area_split(c1, c2, 3.0), plain(c2)) << when << " " << k;
        const Point2 c3{c1.x + 1.01 * (c2.x - c1.x), c2.y}, c4{c2.x, c1.y + 0.99 * (c2.y - c1.y)};
        EXPECT_EQ(c.cut_area_split(c1, c3, 3.0), plain(c3)) << when << " " << k;
        EXPECT_EQ(c.cut_area_split_trial(c1, c4, 3.0), plain(c4)) << when << " " << k;
    }
}

Polygon jagged_ring(double cx, double cy, double r, int n, bool clockwise) {
    Polygon out;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * (clockwise ? -k : k) / n, rr = r * (1 + 0.05 * std::sin(7.0 * k));
        out.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return out;
}

}  // namespace

// The windows read the stored rings in place: after each mutation (merges that move and drop fragments,
// a replaced list) a step from the same start measures the new fragments, also beside rings with a NaN
// or an infinite coordinate (whose boxes mean nothing).
TEST(ClearedAreaSweepCache, WindowsReadInPlaceFollowEveryMutation) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{
        square(-8, -8, -1, 8), {{1, 1}, {nan, 2}, {2, 3}}, {{0.5, -2}, {inf, -2}, {0.5, -1}}, square(2, -1, 3, 1)});
    expect_window_bits(c, {0, 0}, "seeded");
    c.cut_fast(std::vector<Polygon>{square(-2, -6, 1.5, -2.5)});  // merges with the first square, moves rings
    expect_window_bits(c, {0, 0}, "merged");
    c.begin_batch();
    ASSERT_TRUE(c.expand_batched({-1, 2}, {1, 2.5}, 0.8).has_value());
    c.commit_batch_local();
    expect_window_bits(c, {0, 0}, "swept");
    c.set_fragments({square(-1, 1, 1, 2), square(1.5, -3, 2, 3)});
    expect_window_bits(c, {0, 0}, "replaced");
}

// A thread keeps the crop of a window of many vertices for nearby starts; the rings it reads in place are
// never taken for those of another tracker, nor for the same fragment indices after a mutation.
TEST(ClearedAreaSweepCache, AKeptLargeWindowNeverOutlivesItsFragments) {
    const std::vector<Polygon> first{jagged_ring(-2, 0, 2.5, 600, false), jagged_ring(2, 0.5, 2.5, 600, false),
                                     jagged_ring(2, 0.5, 1.2, 300, true)};
    const std::vector<Polygon> second{jagged_ring(-2, 1, 2, 600, false), jagged_ring(1.5, -1, 2.8, 600, false),
                                      jagged_ring(-2, 1, 0.8, 300, true)};
    ClearedArea a = ClearedArea::with_fragments(first);
    const ClearedArea b = ClearedArea::with_fragments(second);
    for (const Point2 c1 : {Point2{0, 0}, Point2{0.3, 0.2}}) {
        expect_window_bits(a, c1, "a");
        expect_window_bits(b, c1, "b");
    }
    a.set_fragments(second);
    a.set_fragments(first);  // the same rings again, in new storage
    expect_window_bits(a, {0, 0}, "first again");
    a.set_fragments(second);
    expect_window_bits(a, {0.3, 0.2}, "second");
    ClearedArea moved = std::move(a);
    expect_window_bits(moved, {0.3, 0.2}, "moved");
}

TEST(ClearedAreaCaches, ActionableIsKeyedByInsetAndGeneration) {
    const StockRegion pocket{square(0, 0, 100, 60), {}};
    const std::string report = kelvane::test::on_fresh_thread([&] {
        ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(0, 0, 50, 60)});
        const double a = c.actionable_remaining(pocket, 2.0);
        EXPECT_NEAR(a, 48 * 56, 1e-3);
        EXPECT_EQ(c.actionable_remaining(pocket, 2.0), a);
        EXPECT_EQ(c.actionable_remaining(pocket, 2.0 + 1e-10), a);   // within 1e-9: cached
        c.actionable_remaining(pocket, 2.0 + 1e-8);                   // computed again
        c.cut(std::vector<Polygon>{square(50, 0, 60, 60)});
        EXPECT_NEAR(c.actionable_remaining(pocket, 2.0 + 1e-8), 38 * 56, 1e-3);
    });
    // The zone of one region and distance is inset once; only what is left of it is measured again.
    EXPECT_EQ(calls(report, k_inset), 2);
}

// A move hands the cached answers over with the fragments; the source, left without fragments, answers as
// an empty area does (a cut step, the actionable and the remaining area), after a construction or an
// assignment.
TEST(ClearedAreaCaches, AMovedFromAreaKeepsNoCachedAnswer) {
    const StockRegion pocket{square(0, 0, 100, 60), {}};
    const Point2 c1{48, 30}, c2{52, 31};
    const ClearedArea empty;
    for (const bool assign : {false, true}) {
        ClearedArea a = ClearedArea::with_fragments(std::vector<Polygon>{square(0, 0, 50, 60)});
        const CutArea step = a.cut_area_split(c1, c2, 3.0);
        const double actionable = a.actionable_remaining(pocket, 2.0), remaining = a.remaining_area(pocket);
        std::optional<ClearedArea> b;
        if (assign) {
            b = ClearedArea::with_fragments(std::vector<Polygon>{square(49, 0, 70, 60)});
            b->cut_area_split(c1, c2, 3.0);  // answers of its own fragments, which a's replace
            b->actionable_remaining(pocket, 2.0);
            *b = std::move(a);
        } else {
            b.emplace(std::move(a));
        }
        EXPECT_EQ(b->cut_area_split(c1, c2, 3.0), step) << assign;
        EXPECT_EQ(b->actionable_remaining(pocket, 2.0), actionable) << assign;
        EXPECT_EQ(b->remaining_area(pocket), remaining) << assign;
        EXPECT_EQ(a.cut_area_split(c1, c2, 3.0), empty.cut_area_split(c1, c2, 3.0)) << assign;
        EXPECT_EQ(a.actionable_remaining(pocket, 2.0), empty.actionable_remaining(pocket, 2.0)) << assign;
        EXPECT_EQ(a.remaining_area(pocket), empty.remaining_area(pocket)) << assign;
    }
}

// The window of fragments near a step's start is kept per thread for the trials from that start: threads
// stepping from different starts at once answer as fresh copies of the area do (small windows, and the
// cropped windows of large ones), and after a sweep changes the fragments no thread reads its old window.
TEST(ClearedAreaCaches, StepWindowsKeptPerThreadAnswerAsAFreshArea) {
    PolygonGroup rings{square(0, 0, 30, 40)};
    for (int k = 0; k < 6; ++k) {  // scalloped bands: windows of many points
        PolygonGroup band = kelvane::geo::shape::polygon::get_segment_swept_polygon({30, 4.0 + 6 * k}, {44, 6.0 + 6 * k}, 2.5);
        rings.insert(rings.end(), band.begin(), band.end());
    }
    ClearedArea area = ClearedArea::with_fragments(rings);
    const auto trials = [](Point2 c1) {
        std::vector<Point2> out;
        for (int k = 0; k < 12; ++k) out.push_back({c1.x + 0.6 * std::cos(0.5 * k), c1.y + 0.6 * std::sin(0.5 * k)});
        return out;
    };
    const std::vector<std::vector<Point2>> starts{{{31, 5}, {31, 22}, {33, 12}, {29, 20}, {36, 28}}, {{40, 9}, {31, 33}, {28, 2}, {45, 18}}};
    const auto check = [&](const ClearedArea& a) {
        const ClearedArea fresh = a.clone();
        std::vector<std::vector<CutArea>> expected(2);
        for (std::size_t t = 0; t < 2; ++t)
            for (const Point2 c1 : starts[t])
                for (const Point2 c2 : trials(c1)) expected[t].push_back(fresh.clone().cut_area_split_trial(c1, c2, 3.0));
        std::vector<std::vector<CutArea>> got(2);
        // Each thread runs the trials of its starts twice, interleaved with the other's.
        tbb::parallel_for(std::size_t{0}, std::size_t{2}, [&](std::size_t t) {
            std::vector<CutArea> mine;
            for (int pass = 0; pass < 2; ++pass)
                for (const Point2 c1 : starts[t])
                    for (const Point2 c2 : trials(c1)) mine.push_back(a.cut_area_split_trial(c1, c2, 3.0));
            got[t] = std::move(mine);
        });
        for (std::size_t t = 0; t < 2; ++t) {
            ASSERT_EQ(got[t].size(), 2 * expected[t].size());
            for (std::size_t i = 0; i < got[t].size(); ++i)
                EXPECT_EQ(got[t][i], expected[t][i % expected[t].size()]) << "thread " << t << " step " << i;
        }
    };
    check(area);
    // Each start's trials once more on this thread, then a sweep across every start: the windows kept must
    // not answer for the new fragments.
    for (const auto& list : starts)
        for (const Point2 c1 : list)
            for (const Point2 c2 : trials(c1)) (void)area.cut_area_split_trial(c1, c2, 3.0);
    const ClearedArea before = area.clone();
    const std::vector<Point2> sweep{{28, 1}, {46, 30}, {30, 34}};
    area.expand(sweep, 2.0);
    std::size_t changed = 0;
    for (const auto& list : starts)
        for (const Point2 c1 : list)
            for (const Point2 c2 : trials(c1)) {
                const CutArea now = area.cut_area_split_trial(c1, c2, 3.0);
                EXPECT_EQ(now, area.clone().cut_area_split_trial(c1, c2, 3.0));
                changed += !(now == before.clone().cut_area_split_trial(c1, c2, 3.0));
            }
    EXPECT_GT(changed, 20u);
    check(area);
}

TEST(ClearedAreaCaches, RemainingAreaIsKeyedByTheRegion) {
    const StockRegion a{square(0, 0, 100, 60), {}}, b{square(0, 0, 20, 20), {}};
    StockRegion a_again = a;
    const std::string report = kelvane::test::on_fresh_thread([&] {
        const ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(0, 0, 10, 10)});
        EXPECT_NEAR(c.remaining_area(a), 5900, 1e-9);
        EXPECT_NEAR(c.remaining_area(a_again), 5900, 1e-9);   // equal coordinates: the stored value
        EXPECT_NEAR(c.remaining_area(b), 300, 1e-9);
        EXPECT_NEAR(c.remaining_area(a), 5900, 1e-9);
    });
    EXPECT_EQ(calls(report, "ops::part::cleared_area::stock"), 3);
}

TEST(ClearedAreaMutation, SetFragmentsEmptiesEveryCacheAndAdvancesTwice) {
    const StockRegion pocket{square(0, 0, 100, 60), {}};
    ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(0, 0, 10, 10)});
    EXPECT_NEAR(area_of(c.frontier(pocket, 0.1)), 100, 1e-9);
    EXPECT_TRUE(c.has_union_cache());
    const double before = c.actionable_remaining(pocket, 1.0);
    const std::uint64_t g = c.generation();
    // Unfiltered: a two-point ring is kept.
    c.set_fragments({square(20, 20, 40, 40), {{0, 0}, {1, 1}}});
    EXPECT_EQ(c.len(), 2u);
    EXPECT_EQ(c.generation(), g + 2);
    EXPECT_FALSE(c.has_union_cache());
    EXPECT_NEAR(area_of(c.frontier(pocket, 0.1)), 400, 1e-9);
    EXPECT_NE(c.actionable_remaining(pocket, 1.0), before);
    EXPECT_EQ(c.query_window({25, 25, 26, 26}).size(), 1u);
}

// Thirty squares apart: a frontier of 120 points that no compaction brings below a threshold of 75.
TEST(ClearedAreaMutation, CompactionWaitsForTheFragmentsToDoubleUntilReArmed) {
    const StockRegion pocket{square(0, 0, 100, 60), {}};
    PolygonGroup squares;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 3; ++j) squares.push_back(square(5 + 10 * i, 5 + 10 * j, 7 + 10 * i, 7 + 10 * j));
    constexpr const char* k_replace = "ops::part::cleared_area::replace_fragments";
    const std::string report = kelvane::test::on_fresh_thread([&] {
        ClearedArea c = ClearedArea::with_fragments(squares);
        EXPECT_EQ(c.compaction_rearm_points(), 0u);
        for (int k = 0; k < 100; ++k) c.compact_if_needed_threshold(pocket, 75, 0.1);  // one compaction
        EXPECT_EQ(c.point_count(), 120u);
        EXPECT_EQ(c.compaction_rearm_points(), 241u);
        // A copy compacts as the original would; set_fragments and a re-arm start at the threshold again.
        ClearedArea copy = c.clone();
        EXPECT_EQ(copy.compaction_rearm_points(), 241u);
        copy.compact_if_needed_threshold(pocket, 75, 0.1);                            // none
        ClearedArea moved = std::move(copy);
        EXPECT_EQ(moved.compaction_rearm_points(), 241u);
        moved.set_fragments(squares);
        EXPECT_EQ(moved.compaction_rearm_points(), 0u);
        moved.compact_if_needed_threshold(pocket, 75, 0.1);                           // one
        c.rearm_compaction();
        c.compact_if_needed_threshold(pocket, 75, 0.1);                               // one
        EXPECT_EQ(c.compaction_rearm_points(), 241u);
    });
    EXPECT_EQ(calls(report, k_replace), 3);
}

TEST(ClearedAreaMutation, ExpandBatchedOutsideABatchIsAnErrorValue) {
    ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{square(0, 0, 10, 10)});
    const std::uint64_t g = c.generation();
    const auto r = c.expand_batched({0, 0}, {5, 0}, 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "expand_batched called without begin_batch");
    EXPECT_TRUE(c.batch_path().empty());
    EXPECT_FALSE(c.batch_active());
    EXPECT_EQ(c.generation(), g);
    EXPECT_EQ(c.len(), 1u);
}

TEST(ClearedAreaMutation, ACloneWithAnOpenBatchCommitsTheSameSweep) {
    ClearedArea c = half_cleared(2);
    c.begin_batch();
    ASSERT_TRUE(c.expand_batched({0, 30}, {20, 30}, 2.0));
    ASSERT_TRUE(c.expand_batched({0, 0}, {20, 40}, 9.0));
    c.cut_area_split({0, 30}, {1, 30}, 2.0);
    ClearedArea copy = c.clone();
    EXPECT_TRUE(copy.batch_active());
    EXPECT_EQ(copy.batch_path(), c.batch_path());
    EXPECT_EQ(copy.batch_radius(), 2.0);
    EXPECT_EQ(copy.generation(), c.generation());
    EXPECT_EQ(copy.cell_size(), c.cell_size());
    EXPECT_FALSE(copy.has_union_cache());
    c.commit_batch_local();
    copy.commit_batch_local();
    EXPECT_EQ(copy.fragments(), c.fragments());
    EXPECT_EQ(copy.cut_area_split({0, 30}, {1, 30}, 2.0), c.cut_area_split({0, 30}, {1, 30}, 2.0));
}

TEST(ClearedAreaMutation, TheLocalMergeSearchesTwiceAndRemovesBySwapping) {
    // A lies within the 10 mm margin of the new sweep, B within that of the sweep merged with A, C only
    // within that of all three: two rounds take A and B and leave C.
    const Polygon a = square(12, 0, 13, 1), b = square(25, 0, 26, 1), cc = square(36, 0, 37, 1),
                  d = square(500, 0, 501, 1);
    ClearedArea c = ClearedArea::with_fragments(std::vector<Polygon>{a, b, cc, d});
    c.begin_batch();
    ASSERT_TRUE(c.expand_batched({0.5, 0.5}, {0.6, 0.5}, 0.4));
    c.commit_batch_local();
    // B's place went to D, then A's to C; the merged rings (three apart) follow.
    ASSERT_EQ(c.len(), 5u);
    EXPECT_EQ(c.fragments()[0], cc);
    EXPECT_EQ(c.fragments()[1], d);
    EXPECT_NEAR(area_of(c.fragments()), 4 + 0.08 + std::numbers::pi * 0.16, 1e-2);
    // The fast cut tests the new piece's own box for neighbours: a cell without fragments appends.
    const std::size_t before = c.len();
    EXPECT_EQ(c.cut_fast(std::vector<Polygon>{square(60, 0, 61, 1)}).size(), 1u);
    EXPECT_EQ(c.len(), before + 1);
    EXPECT_NEAR(poly::signed_area(c.fragments().back()), 1.0, 1e-12);
}

TEST(ClearedAreaMutation, IncrementalStateMatchesARebuild) {
    // Many local commits and fast cuts: the grid, the point count and the union cache must describe the
    // fragments exactly as a tracker built from scratch from them.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 100);
    ClearedArea c;
    for (int i = 0; i < 60; ++i) {
        const Point2 p{u(rng), u(rng) * 0.6};
        if (i % 3 == 0) {
            c.cut_fast(std::vector<Polygon>{square(p.x, p.y, p.x + 2, p.y + 3)});
        } else {
            c.begin_batch();
            ASSERT_TRUE(c.expand_batched(p, {p.x + 4, p.y + 1}, 1.5));
            c.commit_batch_local();
        }
    }
    c.cut(std::vector<Polygon>{square(40, 40, 45, 47)});
    c.expand(std::vector<Point2>{{70, 10}, {80, 12}, {85, 20}}, 1.0);
    c.begin_batch();
    ASSERT_TRUE(c.expand_batched({10, 50}, {20, 55}, 1.0));
    c.commit_batch();
    for (int i = 0; i < 5; ++i) c.cut_fast(std::vector<Polygon>{square(3 + 9 * i, 57, 5 + 9 * i, 59)});
    ASSERT_GT(c.len(), 8u);   // enough for the windowed distance search
    const ClearedArea fresh = ClearedArea::with_fragments(c.fragments());
    std::size_t points = 0;
    for (const Polygon& r : c.fragments()) points += r.size();
    EXPECT_EQ(c.point_count(), points);
    for (int k = 0; k < 200; ++k) {
        const double x = u(rng) * 1.2 - 10, y = u(rng) * 0.8 - 10;
        const Rect box{x, y, x + u(rng) * 0.2, y + u(rng) * 0.2};
        EXPECT_EQ(c.query_window(box).size(), fresh.query_window(box).size());
        EXPECT_EQ(c.signed_boundary_distance({x, y}),
                  poly::get_signed_boundary_distance({x, y}, c.fragments()));
    }
    const StockRegion pocket{square(0, 0, 100, 60), {}};
    ASSERT_TRUE(c.has_union_cache());
    EXPECT_LT(region_difference(c.frontier(pocket, 0.0), fresh.frontier(pocket, 0.0)), 1e-6);
    EXPECT_NEAR(c.actionable_remaining(pocket, 1.0), fresh.actionable_remaining(pocket, 1.0), 1e-6);
}

TEST(ClearedAreaQueries, ConcurrentQueriesGiveTheSerialValues) {
    const ClearedArea serial_area = half_cleared(6);
    const StockRegion pocket{square(0, 0, 100, 60), {square(70, 30, 80, 40)}};
    struct Values {
        CutArea step;
        double engagement, distance, remaining, actionable, frontier;
        bool operator==(const Values&) const = default;
    };
    auto ask = [&](const ClearedArea& c, int i) {
        const double a = 0.3 * i, x = 10 + (i % 40) * 2.0, y = 10 + (i / 40) * 3.0;
        const Point2 c1{x, y}, c2{x + 1.5 * std::cos(a), y + 1.5 * std::sin(a)};
        return Values{c.cut_area_split(c1, c2, 3.0), c.get_angular_engagement(c2, 3.0), c.signed_boundary_distance(c2),
                      c.remaining_area(pocket), c.actionable_remaining(pocket, 1.0 + (i % 3)),
                      area_of(c.frontier(pocket, 0.05))};
    };
    constexpr int n = 400;
    std::vector<Values> expected;
    for (int i = 0; i < n; ++i) expected.push_back(ask(ClearedArea(serial_area), i));
    const ClearedArea shared = serial_area.clone();
    std::vector<Values> got(n);
    tbb::parallel_for(0, n, [&](int i) { got[i] = ask(shared, i); });
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[i], expected[i]) << i;
}

}  // namespace test_cleared_area
