// The clearing planner's walk over regions and passages, read through the engine records (Python sees
// steps without their plan regions): scoping, island carrying, start points, passage steps, roots for
// regions no edge reaches, and the face failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cnc/plan/clearing.hpp"
#include "cnc/plan/entry.hpp"
#include "geo/geometry.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/profile/options.hpp"
#include "ops/assembly/slot.hpp"
#include "ops/assembly/toroid.hpp"
#include "ops/feature/region.hpp"
#include "ops/part/part.hpp"
#include "prof_capture.hpp"

namespace test_cnc_plan {

namespace plan = kelvane::cnc::plan;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::ops::assembly::ProfileSpec;
using kelvane::ops::assembly::SlotSpec;
using kelvane::ops::assembly::ToroidalClearSpec;
using kelvane::ops::assembly::adaptive::AdaptiveClearingSpec;
using kelvane::ops::feature::NarrowClass;
using kelvane::ops::feature::NarrowRegion;
using kelvane::ops::feature::Region;
using kelvane::ops::part::Part;

namespace {

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// A 40 x 40 square (x 0..40) and a 30 x 30 square (x 60..90), joined by a corridor of width w.
Polygon dumbbell(double w) {
    const double y0 = 20 - w / 2, y1 = 20 + w / 2;
    return {{0, 0}, {40, 0}, {40, y0}, {60, y0}, {60, 5}, {90, 5}, {90, 35}, {60, 35}, {60, y1}, {40, y1}, {40, 40}, {0, 40}};
}

// The 40 x 40 square with a blind corridor of width w, 20 long, on its right side.
Polygon blind_corridor(double w) {
    const double y0 = 20 - w / 2, y1 = 20 + w / 2;
    return {{0, 0}, {40, 0}, {40, y0}, {60, y0}, {60, y1}, {40, y1}, {40, 40}, {0, 40}};
}

// A 60 x 60 square and a 50 x 50 square joined by a corridor of width w, each with room for an island
// that leaves no narrow gap.
Polygon big_dumbbell(double w) {
    const double y0 = 30 - w / 2, y1 = 30 + w / 2;
    return {{0, 0}, {60, 0}, {60, y0}, {80, y0}, {80, 5}, {130, 5}, {130, 55}, {80, 55}, {80, y1}, {60, y1}, {60, 60}, {0, 60}};
}
Polygon island_left() { return square(10, 10, 14, 14); }
Polygon island_right() { return square(90, 15, 94, 19); }

plan::Plan plan_of(const Polygon& boundary, std::vector<Polygon> islands = {}, plan::ClearingOptions o = {}) {
    const Part part = Part::from_polygons(boundary, islands, {100, 50});
    auto planned = plan::plan_clearing(part, "", o);
    EXPECT_TRUE(planned) << planned.error().message();
    return planned ? std::move(*planned) : plan::Plan{};
}

std::vector<std::string> kinds(const std::vector<plan::PlanStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.emplace_back(s.spec->name());
    return out;
}

template <class Spec>
const Spec& spec_of(const plan::PlanStep& s) {
    const Spec* spec = s.spec->as_any().get<Spec>();
    EXPECT_NE(spec, nullptr) << s.spec->name();
    static const Spec empty{};
    return spec ? *spec : empty;
}

plan::ClearingOptions finishing() {
    plan::ClearingOptions o;
    o.finishing = true;
    return o;
}

}  // namespace

TEST(ClearingPlan, OneRegionIsEnteredClearedInScopeAndFinishedAsAWhole) {
    const plan::Plan p = plan_of(square(0, 0, 60, 60), {island_left()}, finishing());
    EXPECT_EQ(kinds(p.steps), (std::vector<std::string>{"helix", "spiral", "adaptive_clearing", "profile_inner"}));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(p.steps[i].region) << i;
        EXPECT_EQ(p.steps[i].region->boundary.size(), 4u);
        // The island inside the region travels with it, so the scoped stock keeps it uncut.
        EXPECT_EQ(p.steps[i].region->islands, (std::vector<Polygon>{island_left()}));
    }
    EXPECT_FALSE(p.steps[3].region);
    const auto& clearing = spec_of<AdaptiveClearingSpec>(p.steps[2]);
    EXPECT_FALSE(clearing.start_pos);
    EXPECT_EQ(clearing.tolerance, 0.01);
    EXPECT_EQ(clearing.expansion_batch_size, 20u);
    const auto& finish = spec_of<ProfileSpec>(p.steps[3]);
    EXPECT_EQ(finish.params.tolerance, 0.05);
    EXPECT_EQ(finish.params.engagement_angle_threshold, 30.0);
    EXPECT_EQ(p.pocket_boundary, square(0, 0, 60, 60));
    EXPECT_EQ(p.islands, (std::vector<Polygon>{island_left()}));
    EXPECT_EQ(p.safe_z, 2.0);
}

TEST(ClearingPlan, ANarrowPassageLeadsToAnUnscopedClearingFromItsFarEnd) {
    plan::ClearingOptions o;
    o.target_z = -4.0;
    const plan::Plan p = plan_of(dumbbell(7), {}, o);
    EXPECT_EQ(kinds(p.steps), (std::vector<std::string>{"helix", "spiral", "adaptive_clearing", "toroidal_clear",
                                                         "adaptive_clearing"}));
    EXPECT_TRUE(p.steps[2].region);
    EXPECT_FALSE(p.steps[3].region);
    EXPECT_FALSE(p.steps[4].region);
    const auto& passage = spec_of<ToroidalClearSpec>(p.steps[3]);
    // Found without a hint: the carrier is not shortened.
    EXPECT_EQ(passage.carrier, (std::vector<Point2>{{43, 20}, {57, 20}}));
    EXPECT_EQ(passage.start, (Point3{50, 20, 2.0}));
    EXPECT_NEAR(passage.step_over, 2 * 0.3 * 0.25881904510252074, 1e-12);
    const auto& far = spec_of<AdaptiveClearingSpec>(p.steps[4]);
    ASSERT_TRUE(far.start_pos);
    EXPECT_EQ(*far.start_pos, (Point3{57, 20, -4.0}));
}

TEST(ClearingPlan, AnUnreachablePassageGivesEachRegionItsOwnEntryAndFinishing) {
    const plan::Plan p = plan_of(big_dumbbell(5), {island_left(), island_right()}, finishing());
    EXPECT_EQ(kinds(p.steps), (std::vector<std::string>{"helix", "spiral", "adaptive_clearing", "helix", "spiral",
                                                         "adaptive_clearing", "profile_inner", "profile_inner"}));
    for (const auto& s : p.steps) ASSERT_TRUE(s.region);
    // Each region carries only the island whose centroid lies inside it.
    for (int i : {0, 1, 2, 6}) EXPECT_EQ(p.steps[i].region->islands, (std::vector<Polygon>{island_left()})) << i;
    for (int i : {3, 4, 5, 7}) EXPECT_EQ(p.steps[i].region->islands, (std::vector<Polygon>{island_right()})) << i;
    EXPECT_FALSE(spec_of<AdaptiveClearingSpec>(p.steps[5]).start_pos);
}

TEST(ClearingPlan, ADeadEndPassageFollowsItsRegionsClearingOnce) {
    // Without finishing, the whole-face step last takes the corridor's mouth, which neither the room's walk
    // nor the slot (from 44.6 mm, its band from 41.6) reaches: 6.6 mm² of it was left.
    const plan::Plan slot = plan_of(blind_corridor(6.2));
    EXPECT_EQ(kinds(slot.steps),
              (std::vector<std::string>{"helix", "spiral", "adaptive_clearing", "slot", "adaptive_clearing"}));
    EXPECT_TRUE(slot.steps[4].region);
    EXPECT_FALSE(slot.steps[3].region);
    EXPECT_GE(spec_of<SlotSpec>(slot.steps[3]).carrier.size(), 2u);

    // A dead-end narrow passage is machined toward the region's entry point: its far end gives up the
    // room the tool has beside it (8 / 2 - 3 - 0.2).
    const plan::Plan narrow = plan_of(blind_corridor(8));
    EXPECT_EQ(kinds(narrow.steps), (std::vector<std::string>{"helix", "spiral", "adaptive_clearing", "toroidal_clear",
                                                             "adaptive_clearing"}));
    const auto& t = spec_of<ToroidalClearSpec>(narrow.steps[3]);
    ASSERT_EQ(t.carrier.size(), 2u);
    EXPECT_EQ(t.carrier[0], (Point2{43, 20}));
    EXPECT_NEAR(t.carrier[1].x, 57 - 0.8, 1e-9);
    EXPECT_NEAR(t.carrier[1].y, 20, 1e-9);
    EXPECT_EQ(t.start, (Point3{50, 20, 2.0}));
    EXPECT_NEAR(t.step_over, 2 * 0.8 * 0.25881904510252074, 1e-12);
}

namespace {

Region region_at(double x0, double area) {
    return Region{.polygon = square(x0, 0, x0 + 30, 30), .area = area, .entry_pt = {x0 + 15, 15}, .r_max = 15};
}

NarrowRegion passage_between(double x0, double x1, NarrowClass c) {
    return NarrowRegion{.polygon = square(x0, 10, x1, 20), .entry_edge_indices = {1, 3}, .min_width = 0, .narrow_class = c};
}

std::vector<std::string> walk(std::vector<Region> regions, std::vector<NarrowRegion> narrows, std::vector<plan::PlanStep>* out = nullptr) {
    auto steps = plan::plan_region_steps(regions, narrows, {}, "", {});
    EXPECT_TRUE(steps);
    if (!steps) return {};
    if (out) *out = *steps;
    return kinds(*steps);
}

}  // namespace

TEST(ClearingPlan, RegionsNoEdgeReachesBecomeRootsLargestFirst) {
    // No narrow regions at all, as after a failed pocket analysis: every region is planned as a root, in
    // order of area.  Regions of r_max 15 get a helix and a spiral each.
    std::vector<plan::PlanStep> steps;
    const auto k = walk({region_at(0, 100), region_at(100, 300), region_at(200, 200)}, {}, &steps);
    ASSERT_EQ(k.size(), 9u);
    const double centres[] = {115, 215, 15};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(k[3 * r], "helix");
        EXPECT_EQ(k[3 * r + 2], "adaptive_clearing");
        ASSERT_TRUE(steps[3 * r + 2].region);
        EXPECT_EQ(steps[3 * r + 2].region->boundary[0].x, centres[r] - 15) << r;
    }

    // Regions 0 and 1 are joined; region 2 (the largest) and region 3 stand alone.  The walk from region 2
    // comes first, then region 0 with its neighbour, then region 3.
    const auto joined = walk({region_at(0, 200), region_at(40, 100), region_at(200, 300), region_at(400, 50)},
                             {passage_between(29, 41, NarrowClass::Narrow)}, &steps);
    std::vector<double> cleared_at;
    for (const auto& s : steps)
        if (s.spec->name() == "adaptive_clearing") cleared_at.push_back(s.region ? s.region->boundary[0].x : -1);
    // Region 1 is reached through the passage: cleared on the whole face.
    EXPECT_EQ(cleared_at, (std::vector<double>{200, 0, -1, 400}));
}

TEST(ClearingPlan, APassageWithoutAStepStillLeadsToItsFarRegion) {
    // A slot without entry edges has no slot path: no passage step, and the far region is cleared on the
    // whole face from no particular start, without an entry of its own.
    NarrowRegion blind = passage_between(29, 41, NarrowClass::Slot);
    blind.entry_edge_indices.clear();
    std::vector<plan::PlanStep> steps;
    EXPECT_EQ(walk({region_at(0, 200), region_at(40, 100)}, {blind}, &steps),
              (std::vector<std::string>{"helix", "spiral", "adaptive_clearing", "adaptive_clearing"}));
    EXPECT_TRUE(steps[2].region);
    EXPECT_FALSE(steps[3].region);
    EXPECT_FALSE(spec_of<AdaptiveClearingSpec>(steps[3]).start_pos);
}

TEST(ClearingPlan, PassageEdgesComeFromBoxTestsInNarrowOrder) {
    const std::vector<Region> regions = {region_at(0, 1), region_at(40, 1), region_at(80, 1)};
    const std::vector<NarrowRegion> narrows = {
        passage_between(25, 85, NarrowClass::Narrow),   // touches all three
        passage_between(300, 310, NarrowClass::Slot),   // touches none
        passage_between(60, 71, NarrowClass::Slot),     // reaches region 1 only: its grown box ends at 72
    };
    EXPECT_EQ(plan::find_passage_edges(regions, narrows),
              (std::vector<plan::PassageEdge>{{0, 0, 1}, {0, 0, 2}, {0, 1, 2}, {2, 1, 1}}));
    // Boxes that only meet along a line do not touch.
    EXPECT_TRUE(plan::find_passage_edges(regions, std::vector{passage_between(31, 39, NarrowClass::Narrow)}).empty());
}

TEST(ClearingPlan, RegionOrderIsByAreaAndStable) {
    EXPECT_EQ(plan::sort_regions_by_size(std::vector{region_at(0, 5), region_at(0, 9), region_at(0, 5), region_at(0, 9)}),
              (std::vector<std::size_t>{1, 3, 0, 2}));
}

TEST(PassageStep, TheWidthProbeFindsTheNarrowestCrossSection) {
    // A passage 8 wide with a waist of 6.2 in the middle: no room beside the tool, so the carrier stays
    // whole and the step-over takes its floor.
    const NarrowRegion waist{.polygon = {{0, 0}, {20, 0}, {20, 0.9}, {30, 0.9}, {40, 0}, {60, 0}, {60, 8}, {40, 8},
                                         {30, 7.1}, {20, 7.1}, {20, 8}, {0, 8}},
                             .entry_edge_indices = {5, 11},
                             .min_width = 0,
                             .narrow_class = NarrowClass::Narrow};
    std::vector<plan::PlanStep> steps;
    const auto ends = plan::emit_passage_step(steps, waist, {}, Point2{-10, 4}, 3.0, -5.0, 2.0, "1");
    ASSERT_TRUE(ends);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].face_id, "1");
    const auto& t = spec_of<ToroidalClearSpec>(steps[0]);
    EXPECT_EQ(t.carrier, (std::vector<Point2>{ends->first, ends->second}));
    EXPECT_EQ(t.step_over, 0.05);
    EXPECT_EQ(t.angular_step, 0.1);
    EXPECT_EQ(t.max_ramp_angle_deg, 45.0);

    EXPECT_FALSE(plan::emit_passage_step(steps, passage_between(0, 10, NarrowClass::Unreachable), {}, std::nullopt,
                                         3.0, -5.0, 2.0, ""));
    EXPECT_EQ(steps.size(), 1u);
}

TEST(PassageStep, AVeryLongCarrierTakesABoundedNumberOfProbes) {
    const NarrowRegion longest{.polygon = square(0, 0, 1e9, 8), .entry_edge_indices = {1, 3}, .min_width = 0,
                               .narrow_class = NarrowClass::Narrow};
    std::vector<plan::PlanStep> steps;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(plan::emit_passage_step(steps, longest, {}, std::nullopt, 3.0, -5.0, 2.0, ""));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_NEAR(spec_of<ToroidalClearSpec>(steps[0]).step_over, 2 * 0.8 * 0.25881904510252074, 1e-9);
}

TEST(ClearingPlan, FaceFailuresNameTheFace) {
    Part part = Part::from_polygons(square(0, 0, 40, 40), {}, {40, 40});
    EXPECT_EQ(plan::plan_clearing(part, "7", {}).error().message(), "internal error: Part has no face \"7\"");
    EXPECT_EQ(plan::plan_clearing(part, "a\"b", {}).error().message(), "internal error: Part has no face \"a\\\"b\"");
    ASSERT_TRUE(part.add_face("1", std::nullopt));
    EXPECT_EQ(plan::plan_clearing(part, "1", {}).error().message(), "internal error: Face has no boundary geometry");
    kelvane::geo::Geometry two_points;
    two_points.move_to(0, 0, 0);
    two_points.line_to(5, 0, 0);
    two_points.close_path();
    ASSERT_TRUE(part.add_face("2", two_points));
    EXPECT_EQ(plan::plan_clearing(part, "2", {}).error().message(), "internal error: Face has no boundary geometry");
    plan::ClearingOptions o;
    o.step_length = 0;
    EXPECT_EQ(plan::plan_clearing(part, "", o).error().message(),
              "internal error: step_length must be a positive finite number");
}

TEST(ClearingPlan, ThePlannersTimeTheirSections) {
    const std::string text = kelvane::test::on_fresh_thread([] {
        const Part part = Part::from_polygons(blind_corridor(8), {}, {60, 40});
        (void)plan::plan_clearing(part, "", {});
        (void)plan::plan_clearing(part, "missing", {});
    });
    // The report names sections without the package word; the failing call is counted too.
    const std::size_t at = text.find("cnc::plan::clearing::plan_clearing: ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(" 2 calls"), std::string::npos) << line;
    EXPECT_NE(text.find("cnc::plan::clearing::emit_passage_step: "), std::string::npos) << text;
    EXPECT_NE(text.find("cnc::plan::entry::plan_entry: "), std::string::npos) << text;
}

namespace {

// n x n unit islands `gap` apart, the first at (x0, x0).
std::vector<Polygon> island_grid(int n, double x0, double gap) {
    std::vector<Polygon> out;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = x0 + i * (1 + gap), y = x0 + j * (1 + gap);
            out.push_back(square(x, y, x + 1, y + 1));
        }
    return out;
}

// An L: the 20 x 20 square without its top right 10 x 10 quarter.
Polygon ell() { return {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}; }

struct DeadEndCase {
    const char* name;
    Polygon region;
    std::vector<Polygon> passages, islands;
    bool inside;
};

}  // namespace

TEST(DeadEnds, TheShortcutGivesThePlainRing) {
    // A grid of islands 0.1 mm apart inside a square pocket: its passages open only into the region
    // around them, which holds all of them.
    const Polygon pocket = square(0, 0, 20.3, 20.3);
    const std::vector<Polygon> islands = island_grid(4, 6, 0.1);
    const auto found = kelvane::ops::feature::find_regions_and_passages(pocket, islands, 2.0, 0.5);
    std::vector<std::vector<Polygon>> dead(found.regions.size());
    for (const plan::PassageEdge& e : plan::find_passage_edges(found.regions, found.passages))
        if (e.region_a == e.region_b && found.passages[e.narrow].narrow_class == NarrowClass::Unreachable)
            dead[e.region_a].push_back(found.passages[e.narrow].polygon);
    std::size_t inside = 0;
    for (std::size_t r = 0; r < dead.size(); ++r) {
        if (dead[r].empty()) continue;
        const Polygon& region = found.regions[r].polygon;
        inside += plan::passages_inside(region, dead[r], 0.15);
        EXPECT_EQ(plan::region_with_dead_ends(region, dead[r], pocket, islands),
                  plan::region_with_dead_ends(region, dead[r], pocket, islands, plan::DeadEndShortcut::None));
    }
    EXPECT_GE(inside, 1u);

    // Passages touching each other, crossing islands, along the outline, near the region's edge, outside
    // an L or across its inner corner.
    const Polygon box = square(0, 0, 20, 20);
    const std::vector<DeadEndCase> cases = {
        {"touching, across islands", box, {square(5, 5, 8, 6), square(8, 5, 9, 9), square(12, 12, 15, 12.2)},
         {square(7, 4, 7.5, 7), square(14, 11, 15, 13)}, true},
        {"along the outline", box, {square(5, 5, 8, 6), square(3, 0.05, 12, 0.5)}, {}, false},
        {"near the region's edge", box, {square(19.7, 4, 19.9, 9)}, {}, false},
        {"in the L's notch", ell(), {square(3, 3, 5, 5), square(14, 14, 16, 16)}, {}, false},
        {"across the L's inner corner", ell(), {square(9.5, 9.5, 9.9, 12)}, {}, false},
        {"in an arm of the L", ell(), {square(3, 14, 6, 15), square(14, 3, 15, 6)}, {square(4, 13, 5, 16)}, true},
    };
    for (const DeadEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan::passages_inside(c.region, c.passages, 0.15), c.inside);
        for (const Polygon& outline : {box, square(-1, -1, 21, 21)})
            EXPECT_EQ(plan::region_with_dead_ends(c.region, c.passages, outline, c.islands),
                      plan::region_with_dead_ends(c.region, c.passages, outline, c.islands, plan::DeadEndShortcut::None));
    }
}

}  // namespace test_cnc_plan
