// The entry and passage generators as assemblers: the progress reports, the single cancellation test,
// failures as texts with nothing written or cut, and the plunge point of the slot and toroidal clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "geo/algo/trochoid.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/assembly/carrier.hpp"
#include "ops/assembly/ramp.hpp"
#include "ops/assembly/slot.hpp"
#include "ops/assembly/spiral.hpp"
#include "ops/assembly/toroid.hpp"
#include "ops/assembly/tracelet.hpp"
#include "progress_recorder.hpp"

namespace test_entry_generators {

namespace {

using namespace kelvane::ops::assembly;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::ops::State;
using kelvane::ops::part::Part;

// The name has to equal what the assembler's own name() returns, because the tests build the
// expected report texts from it. The unique_ptr makes the struct move-only, so loops over a vector
// of these take each entry by const reference.
struct Named {
    std::string name;
    std::unique_ptr<Assembler> assembler;
};

// Builds a fresh set on each call, one assembler per generator, with specs that are all valid so
// that success is the expected result. The entries are pushed one by one because an initializer
// list would have to copy them.
std::vector<Named> assemblers() {
    std::vector<Named> out;
    out.push_back({"ramp", make_assembler(RampSpec{{{0, 0}, {10, 0}, 0, -2, 10, 1, RampStyle::ZIG_ZAG}})});
    out.push_back({"spiral", make_assembler(SpiralSpec{{{5, 5}, -1, 1, 3, 2, HelixDirection::CCW, 0.1, 0}})});
    out.push_back({"slot", make_assembler(SlotSpec{{{0, 0}, {10, 0}}, 1, -1})});
    out.push_back({"toroid", make_assembler(ToroidSpec{{{0, 0}, {10, 0}}, 1, 0.5, -1})});
    // The last value is the ramp angle in degrees. Over this 10 mm carrier a pass drops 10 *
    // tan(5°) = 0.875, so the 1 mm depth takes two ramped passes, the second covering the
    // remaining 0.125.
    out.push_back({"toroidal_clear", make_assembler(ToroidalClearSpec{{{0, 0}, {10, 0}}, {0, 0, 0}, -1, 1, 0.5, 5})});
    return out;
}

// Holds everything a single assembler run reads and writes, so a test can look at the tracelet,
// the cleared area and the reports after the run. Use a new one per run, since cleared area,
// commands and reports would otherwise carry over into the counts.
struct FaceRun {
    Part part{std::nullopt, {100, 50}};
    Tracelet tracelet;
    State state;
    kelvane::test::ProgressRecorder callbacks;
    std::vector<AssemblyWarning> warnings;
    std::vector<MaterialEffect> effects;
    AssembleResult assemble(const Assembler& a) {
        // The context is temporary, but what the assembler does through it lands in this struct's
        // members, which the tests inspect afterwards.
        AssembleCtx ctx{std::nullopt, "", nullptr, part.face_mut(""), tracelet, state, callbacks, warnings, effects,
                        part.size_mm(), nullptr, {}};
        return a.assemble(ctx);
    }
};

TEST(EntryGenerators, AssemblersReportAroundTheirWork) {
    for (const Named& n : assemblers()) {
        FaceRun run;
        // This zero baseline makes the later check on cleared area prove that the assembler itself
        // did the cutting.
        EXPECT_EQ(run.part.face_mut("").cleared.total_area(), 0.0);
        const AssembleResult r = run.assemble(*n.assembler);
        ASSERT_TRUE(r) << n.name << ": " << r.error();
        EXPECT_EQ(n.assembler->name(), n.name);
        ASSERT_EQ(run.callbacks.reports.size(), 2u) << n.name;
        EXPECT_EQ(run.callbacks.reports[0], std::make_pair(0.0, n.name + ": assemble"));
        EXPECT_EQ(run.callbacks.reports[1], std::make_pair(1.0, n.name + ": done"));
        EXPECT_GT(run.tracelet.ops().size(), 2u) << n.name;
        EXPECT_GT(run.part.face_mut("").cleared.total_area(), 0.0) << n.name;
        // The second state of the result has to agree with where the written commands really end,
        // since whatever follows continues from that state.
        EXPECT_EQ(run.tracelet.last_position(), r->second.pos) << n.name;
    }
}

// Runs the same assemblers through assemble_faces on a part with two faces. Progress is expected
// as 0, 1, 0, 1: it restarts for each face and is not spread over the whole part.
TEST(EntryGenerators, AssemblersRunThroughTheFaceLoop) {
    for (const Named& n : assemblers()) {
        Part part(std::nullopt, {100, 50});
        ASSERT_TRUE(part.add_face("b", std::nullopt));
        kelvane::test::ProgressRecorder callbacks;
        auto out = assemble_faces(*n.assembler, part, State{}, callbacks, {}, std::nullopt);
        ASSERT_TRUE(out) << n.name << ": " << out.error();
        EXPECT_TRUE(out->warnings.empty());
        // One run per face, each reported before and after its work.
        std::vector<std::pair<double, std::string>> expected;
        for (int face = 0; face < 2; ++face) {
            expected.emplace_back(0.0, n.name + ": assemble");
            expected.emplace_back(1.0, n.name + ": done");
        }
        EXPECT_EQ(callbacks.reports, expected) << n.name;
        ASSERT_TRUE(out->cleared_fragments) << n.name;
        // The added face is checked by name, so a loop that cut the first face twice would fail
        // here even with the right number of reports.
        EXPECT_GT(part.face("b")->cleared.total_area(), 0.0) << n.name;
        EXPECT_TRUE(out->is_scalable) << n.name;
    }
}

TEST(EntryGenerators, CancelledAssemblersWriteAndCutNothing) {
    for (const Named& n : assemblers()) {
        FaceRun run;
        // Cancellation is set before the run starts, so the assembler meets it at its first test.
        run.callbacks.cancelled = true;
        const AssembleResult r = run.assemble(*n.assembler);
        ASSERT_FALSE(r) << n.name;
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_EQ(run.tracelet.ops().size(), 0u) << n.name;
        EXPECT_EQ(run.part.face_mut("").cleared.total_area(), 0.0) << n.name;
        // The one report is the opening one: it goes out before the cancellation stops the run,
        // and no "done" may follow.
        ASSERT_EQ(run.callbacks.reports.size(), 1u) << n.name;
    }
}

TEST(EntryGenerators, FailuresAreTextsWithNothingWrittenOrCut) {
    struct Case {
        std::unique_ptr<Assembler> assembler;
        std::string text;
    };
    std::vector<Case> cases;
    // A ramp angle of 0 gives a drop per pass of length * tan(0) = 0, so the passes would never
    // reach the target depth. The limit on passes has to turn that into an error instead of an
    // endless loop.
    cases.push_back({make_assembler(ToroidalClearSpec{{{0, 0}, {10, 0}}, {0, 0, 0}, -1, 1, 0.5, 0}),
                     "internal error: toroidal clear exceeded maximum number of passes"});
    cases.push_back({make_assembler(SlotSpec{{{0, 0}, {NAN, 0}}, 1, -1}), "internal error: carrier must be finite"});
    cases.push_back({make_assembler(ToroidalClearSpec{{{0, 0}, {10, 0}}, {0, 0, INFINITY}, -1, 1, 0.5, 5}),
                     "internal error: start must be finite"});
    cases.push_back({make_assembler(SpiralSpec{{{0, 0}, 0, 1, 2, 1e6, HelixDirection::CW, 0.1}}),
                     "internal error: spiral would need 62831918 points (limit 10000000)"});
    // All points but the last coincide, so the carrier is only 1 mm long: it is the number of
    // points that breaks the limit, not the length. The slot needs two output points per carrier
    // point, and 2 * 5,000,001 = 10,000,002 is just over 10,000,000.
    std::vector<Point2> long_carrier(5'000'001, Point2{0, 0});
    long_carrier.back() = {1, 0};
    cases.push_back({make_assembler(SlotSpec{std::move(long_carrier), 1, 0}),
                     "internal error: slot would need 10000002 points (limit 10000000)"});
    for (const Case& c : cases) {
        FaceRun run;
        const AssembleResult r = run.assemble(*c.assembler);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
        EXPECT_EQ(run.tracelet.ops().size(), 0u);
        EXPECT_EQ(run.part.face_mut("").cleared.total_area(), 0.0);
        // The opening report is still made when the run fails, so a failure is told apart by the
        // absence of the second one.
        ASSERT_EQ(run.callbacks.reports.size(), 1u);  // no "done"
    }
}

// A pocket face with a cleared disc around (20, 20); the carrier starts in stock 13 mm from its centre.
Part pocket_with_cleared_disc() {
    const std::vector<Point2> boundary{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    Part part = Part::from_polygons(boundary, {}, {100, 100});
    // With its corners on the circle, a 256-sided polygon strays less than 0.001 mm from it, well
    // inside the 1e-2 tolerance used on the plunge point.
    const kelvane::geo::Polygon disc = kelvane::geo::shape::polygon::get_circle_polygon({20, 20}, 10, 256);
    // The span views the local disc as a group of one polygon without building a vector; it is
    // needed only during the call.
    part.face_mut("").cleared.cut(std::span<const kelvane::geo::Polygon>(&disc, 1));
    return part;
}

// Runs both generators on a carrier that begins in stock, then compares them with a direct
// generator call that starts at the carrier itself. The difference between the two shows that the
// assembler is what moves the entry back into the cleared disc.
TEST(EntryGenerators, SlotAndToroidalClearAssemblersPlungeInsideTheClearedArea) {
    const std::vector<Point2> carrier{{33, 20}, {60, 20}};
    std::vector<Named> cases;
    cases.push_back({"slot", make_assembler(SlotSpec{carrier, 2, -1})});
    cases.push_back({"toroidal_clear", make_assembler(ToroidalClearSpec{carrier, {33, 20, 0}, -1, 2, 0.5, 5})});
    for (const Named& n : cases) {
        FaceRun run;
        run.part = pocket_with_cleared_disc();
        const AssembleResult r = run.assemble(*n.assembler);
        ASSERT_TRUE(r) << n.name;
        // The nearest point of the safe disc (radius 10 - 2) to the first carrier point is (28, 20).
        const SlotSpec* slot = n.assembler->as_any().get<SlotSpec>();
        // A null pointer here means the entry holds the other spec type. Only two kinds are in the
        // list, so the else branches read the toroidal spec without a check; adding a third kind
        // means changing them.
        if (slot) {
            EXPECT_NEAR(r->first.pos.x, 28, 1e-2) << n.name;
            EXPECT_NEAR(r->first.pos.y, 20, 1e-2);
            EXPECT_EQ(slot->carrier, carrier);  // the spec is not changed
            EXPECT_NEAR(r->second.pos.x, 28, 1e-2);
        } else {
            // The loops start one loop radius to the left of the carrier's first point.
            const double loop = std::max(0.5 / (2 * std::sin(M_PI / 12)), 0.15);
            // The loop radius is 0.5 / (2 * sin 15°) = 0.966, above the 0.15 floor, so y is
            // expected near 20.966 while x is still that of the plunge point.
            EXPECT_NEAR(r->first.pos.x, 28, 1e-2) << n.name;
            EXPECT_NEAR(r->first.pos.y, 20 + loop, 1e-2);
            EXPECT_EQ(n.assembler->as_any().get<ToroidalClearSpec>()->carrier, carrier);
        }
        // The cleared band reaches back to the plunge point: more is cleared than along the carrier alone.
        FaceRun direct;
        direct.part = pocket_with_cleared_disc();
        FaceState& face = direct.part.face_mut("");
        // The gtest assertion macros guard against a dangling else, so this unbraced if and else
        // pair as written.
        if (slot) ASSERT_TRUE(generate_slot(face, direct.tracelet, *slot, direct.state));
        else ASSERT_TRUE(generate_toroidal_clear(face, direct.tracelet, *n.assembler->as_any().get<ToroidalClearSpec>(),
                                                 direct.state));
        // For the slot, a band of radius 2 drawn back from x = 33 to 28 adds about 6 square mm
        // between the disc and the carrier's own rounded end. Asking for 3 leaves room for polygon
        // rounding.
        EXPECT_GT(run.part.face_mut("").cleared.total_area(), face.cleared.total_area() + 3) << n.name;
    }
}

TEST(EntryGenerators, NoPlungePointKeepsTheCarrier) {
    FaceRun run;  // nothing cleared: no safe point
    const auto a = make_assembler(SlotSpec{{{33, 20}, {60, 20}}, 2, -1});
    const AssembleResult r = run.assemble(*a);
    ASSERT_TRUE(r);
    // The comparison is exact because the first carrier point must be passed on untouched, at the
    // target depth.
    EXPECT_EQ(r->first.pos, (Point3{33, 20, -1}));
}

// The passes, made a few at a time in parallel, come out as the kernels make them one after another:
// 22 passes (three batches) of ramped loops alternating along a bent carrier, then the flat one.
TEST(EntryGenerators, ToroidalClearPassesEqualTheKernelsInOrder) {
    namespace trochoid = kelvane::geo::algo::trochoid;
    const std::vector<Point2> carrier{{0, 0}, {6, 0}, {6, 4}};
    const ToroidalClearSpec spec{carrier, {0, 0, 0}, -7, 1, 0.5, 2};
    const std::vector<Point2> reversed(carrier.rbegin(), carrier.rend());
    const double length = carrier_length(carrier), depth = spec.start.z - spec.target_z;
    // This reduces to length * tan(angle) = 10 * tan(2°) = 0.3492, but the points are compared for
    // equality below, and a rearranged formula could round differently.
    const double drop = depth * length / (depth / std::tan(spec.max_ramp_angle_deg * (M_PI / 180.0)));
    const double diameter = 2 * spec.tool_radius, ratio = spec.step_over / diameter;
    const double min_radius = std::max(0.3 * spec.step_over, 0.05);
    std::vector<Point3> expected;
    std::size_t passes = 0;
    // Twenty full drops reach z = -6.984 and the 21st takes the last 0.016, cut short by the min.
    // The 1e-9 margin keeps a rounding remainder from adding another pass.
    for (double z = spec.start.z; z > spec.target_z + 1e-9; ++passes) {
        const double next = std::max(z - std::min(z - spec.target_z, drop), spec.target_z);
        // Odd passes run the carrier backwards, so each ramped pass begins at the end where the
        // one before it finished.
        const auto pass = trochoid::get_trochoid_along_3d_ramped(passes % 2 == 0 ? carrier : reversed,
                                                                 {diameter, 30.0, ratio, min_radius, z, next});
        ASSERT_TRUE(pass);
        expected.insert(expected.end(), pass->begin(), pass->end());
        z = next;
    }
    ASSERT_EQ(passes, 21u);
    const auto flat = trochoid::get_trochoid_along_3d(carrier, {diameter, 30.0, ratio, min_radius, spec.target_z});
    ASSERT_TRUE(flat);
    expected.insert(expected.end(), flat->begin(), flat->end());

    FaceRun run;
    ASSERT_TRUE(generate_toroidal_clear(run.part.face_mut(""), run.tracelet, spec, run.state));
    std::vector<Point3> written;
    // Commands that do not move carry no path point and are left out; the order of the rest is
    // kept, so passes joined out of order would fail.
    for (const auto& n : run.tracelet.ops().commands())
        if (n.is_moving()) written.push_back(n.end);
    EXPECT_EQ(written, expected);
}

// A long carrier that crosses itself: chords through the middle of a circle, each crossing nearly all others.
std::vector<Point2> star_carrier(int n, double radius) {
    // Each chord steps m/n of a turn, just under half, and so passes close to the centre. For n =
    // 400, m is 199, a step of 179.1°. With m and n coprime, all n corners are visited before the
    // path closes; a common factor would retrace a smaller star.
    int m = n / 2 - 1;
    while (std::gcd(n, m) != 1) --m;
    std::vector<Point2> out;
    // The bound is inclusive, so n + 1 points come out and the last returns to the first, up to
    // rounding.
    for (int k = 0; k <= n; ++k) {
        const double a = 2 * M_PI * m * k / n;
        out.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return out;
}

// Sums signed areas, so a hole wound opposite to its outer ring is subtracted rather than added.
double group_area(const kelvane::geo::PolygonGroup& g) {
    double a = 0;
    for (const auto& r : g) a += kelvane::geo::shape::polygon::signed_area(r);
    return a;
}

// Projects the point onto each segment and clamps to its ends. For (12, 0) against (0, 0) to (10,
// 0), t is 1.2, clamped to 1, giving a distance of 2. Neighbouring points must differ, since the
// projection divides by the squared segment length.
double distance_to_carrier(Point2 p, const std::vector<Point2>& c) {
    double best = 1e300;
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
        const double ax = c[i + 1].x - c[i].x, ay = c[i + 1].y - c[i].y;
        const double t = std::clamp(((p.x - c[i].x) * ax + (p.y - c[i].y) * ay) / (ax * ax + ay * ay), 0.0, 1.0);
        best = std::min(best, std::hypot(p.x - c[i].x - t * ax, p.y - c[i].y - t * ay));
    }
    return best;
}

TEST(CarrierBand, LongCarriersAreSweptInPiecesThatShareTheirEnds) {
    std::vector<Point2> carrier = star_carrier(400, 20);
    // Passing an element of the vector to its own insert is allowed by the standard library. The
    // carrier then has 402 points, and band_points must bring it back to 401.
    carrier.insert(carrier.begin() + 7, carrier[7]);  // a repeated point is taken as one
    const std::vector<Point2> points = band_points(carrier);
    ASSERT_EQ(points.size(), 401u);
    const auto pieces = band_pieces(points);
    // Twelve pieces of 31 segments and one of 28 make up the 400 segments, so no segment is lost
    // or swept twice.
    ASSERT_EQ(pieces.size(), 13u);  // 12 of 32 points and one of 29, the joints counted twice
    // Addresses are compared, not values: the pieces are views into the points vector, which must
    // therefore outlive them.
    EXPECT_EQ(pieces.front().data(), points.data());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].size(), k_band_piece_points);
        EXPECT_GE(pieces[i].size(), 2u);
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(&pieces[i].back(), &pieces[i + 1].front());
        }
    }
    EXPECT_EQ(&pieces.back().back(), &points.back());
    // A single point has no segment to sweep, so there is no piece.
    EXPECT_TRUE(band_pieces(std::vector<Point2>{{1, 1}}).empty());
}

TEST(CarrierBand, OnlyACarrierThatCrowdsItselfIsSweptInPieces) {
    namespace poly = kelvane::geo::shape::polygon;
    // A long spiral whose turns keep apart, a short carrier, a zig-zag whose legs overlap: only the
    // star and the zig-zag are crowded.
    std::vector<Point2> spiral, zigzag;
    for (int i = 0; i < 4000; ++i) {
        // One turn is about 126 steps, in which the radius grows by 1.26. That is well over the
        // band's width of 0.4, so neighbouring turns never touch.
        const double rho = 5 + 0.01 * i, a = 0.05 * i;
        spiral.push_back({rho * std::cos(a), rho * std::sin(a)});
    }
    // Each leg rises only 0.05 while the band is 1 wide, so a leg overlaps many of its neighbours.
    for (int i = 0; i < 300; ++i) zigzag.push_back({i % 2 ? 10.0 : 0.0, 0.05 * i});
    EXPECT_TRUE(band_is_crowded(star_carrier(300, 20), 1));
    EXPECT_TRUE(band_is_crowded(zigzag, 0.5));
    EXPECT_FALSE(band_is_crowded(spiral, 0.2));
    // This star crosses itself too, but with just 21 points it counts as short, so crossing alone
    // does not make a carrier crowded.
    EXPECT_FALSE(band_is_crowded(star_carrier(20, 20), 1));
    // Not crowded: the one outline, as before.
    EXPECT_EQ(carrier_band(spiral, 0.2), poly::get_polyline_swept_polygon(spiral, 0.2));
    const std::vector<Point2> line{{0, 0}, {10, 0}, {10, 5}};
    EXPECT_EQ(carrier_band(line, 1), poly::get_polyline_swept_polygon(line, 1));
}

TEST(CarrierBand, PiecesCoverTheOneOutlineWithinTheSweptDisks) {
    namespace poly = kelvane::geo::shape::polygon;
    for (const double r : {0.3, 1.0}) {
        const std::vector<Point2> carrier = star_carrier(300, 20);
        const auto band = carrier_band(carrier, r);
        // Subtracting an empty group removes nothing; it puts the single outline through the same
        // kind of boolean operation, so its area can be compared with that of the merged pieces.
        const auto plain = poly::get_polygons_group_difference(poly::get_polyline_swept_polygon(carrier, r), {});
        ASSERT_FALSE(band.empty());
        // Nothing of the one outline's area is missing, and what the caps at the joints add is slight.
        EXPECT_LE(group_area(poly::get_polygons_group_difference(plain, band)), 1e-6 * group_area(plain));
        // The area difference limits how much is added in total, but not where. The distance check
        // below catches a small patch lying outside the swept disks.
        EXPECT_LE(group_area(band) - group_area(plain), 1e-3 * group_area(plain));
        for (const auto& ring : band)
            for (const Point2& p : ring) ASSERT_LE(distance_to_carrier(p, carrier), r + 1e-6);
    }
}

}  // namespace

}  // namespace test_entry_generators
