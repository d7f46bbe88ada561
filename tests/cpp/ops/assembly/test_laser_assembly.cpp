// The laser assemblers from the engine side: contour ordering, offsets, overcut and fitting with the
// effects they push, the raster's slab loading, passes and sections, and the scan-line burn map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "geo/algo/topology.hpp"
#include "geo/geometry.hpp"
#include "image/scan.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/assembly/contour.hpp"
#include "ops/assembly/raster.hpp"
#include "ops/material/burn.hpp"

namespace test_laser_assembly {

namespace asm_ = kelvane::ops::assembly;
namespace mat = kelvane::ops::material;
using kelvane::geo::Geometry;
using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::ops::Marker;
using kelvane::ops::MarkerKind;
using kelvane::ops::OpNode;
using kelvane::ops::Ops;
using kelvane::ops::OpTag;
using kelvane::ops::RasterMode;
using kelvane::ops::SectionType;
using kelvane::ops::State;
using kelvane::ops::part::FaceState;
using kelvane::ops::part::ImageDimensions;
using kelvane::ops::part::Part;
using kelvane::ops::part::Pixels;

namespace {

// The base's callbacks are const, so what they record is mutable; a test can then pass a `const
// Recorder` and still read what arrived.
class Recorder final : public kelvane::ops::callbacks::Callbacks {
public:
    // Kept in call order, so front and back are the first and last report. The message is copied
    // because a string_view need not outlive the call.
    mutable std::vector<std::pair<double, std::string>> reports;
    mutable std::vector<kelvane::ops::callbacks::ChunkPayload> chunks;
    // Counts just the polls made while cancelling is switched on, since the test of cancel_at_poll
    // short-circuits before the increment.
    mutable int polls = 0;
    int cancel_at_poll = -1;  // the poll (from 0) that first answers true
    void report_progress(double f, std::string_view m) const override { reports.emplace_back(f, std::string(m)); }
    // With cancel_at_poll = 1 the first call compares 0 >= 1 and answers false, the second
    // compares 1 >= 1 and answers true, and later calls stay true because polls keeps growing. The
    // default of -1 never cancels.
    bool is_cancelled() const override { return cancel_at_poll >= 0 && polls++ >= cancel_at_poll; }
    void emit_chunk(kelvane::ops::callbacks::ChunkPayload p) const override { chunks.push_back(std::move(p)); }
};

// Closed rectangle contour, counter-clockwise.
void add_rect(Geometry& g, double x0, double y0, double x1, double y1) {
    // One move and four lines; the last line returns exactly to the start, which is what makes the
    // contour closed. Passing y0 greater than y1 turns the winding round, which letter_grid uses
    // for its holes.
    g.move_to(x0, y0, 0).line_to(x1, y0, 0).line_to(x1, y1, 0).line_to(x0, y1, 0).line_to(x0, y0, 0);
}

// The 100 x 50 rectangle holding a 10 mm square hole at (45, 20).
Geometry plate() {
    Geometry g;
    add_rect(g, 0, 0, 100, 50);
    // The hole winds the same way as the outline, so tests that expect it to be treated as a hole
    // rest on its lying inside the other contour, not on its direction.
    add_rect(g, 45, 20, 55, 30);
    return g;
}

struct Box {
    // Starts inside out, so the first point added sets both corners and no special case is needed
    // for it.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    // Z is ignored: the boxes compare contours in the plane.
    void add(Point3 p) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
};

// The bounds of each cut contour (a MoveTo starts one), in cutting order.
std::vector<Box> contour_boxes(const Ops& ops) {
    std::vector<Box> out;
    for (const OpNode& n : ops.commands()) {
        if (!n.is_moving()) continue;
        // Relies on the first moving command being a MoveTo, since out.back() needs a box to
        // exist. The move's own end is added too, as it is the contour's first point.
        if (n.tag() == OpTag::MoveTo) out.emplace_back();
        // Takes command ends alone, so the bulge of an arc between its ends would not widen the
        // box.
        out.back().add(n.end);
    }
    return out;
}

// Sums the cutting length in the plane, leaving out travel. An arc would count as its chord, so
// use this on paths made of lines.
double path_length(const Ops& ops) {
    double len = 0;
    Point3 at{};
    for (const OpNode& n : ops.commands()) {
        if (!n.is_moving()) continue;
        if (n.tag() != OpTag::MoveTo) len += std::hypot(n.end.x - at.x, n.end.y - at.y);
        // Updated for moves as well, so that the next line is measured from where the move landed
        // and not from the previous contour's end.
        at = n.end;
    }
    return len;
}

// Null for a command that is not a marker. The pointer looks into the node, so it is valid no
// longer than the Ops that holds it.
const Marker* marker_of(const OpNode& n) { return std::get_if<Marker>(&n.category); }

// (kind, section type, raster mode byte, text) of every marker.
std::vector<std::tuple<MarkerKind, SectionType, int, std::string>> markers(const Ops& ops) {
    std::vector<std::tuple<MarkerKind, SectionType, int, std::string>> out;
    // A marker without text is listed with an empty string, so callers can compare texts without
    // testing for null.
    for (const OpNode& n : ops.commands())
        if (const Marker* m = marker_of(n))
            out.emplace_back(m->kind, m->section_type, m->raster_mode, m->text ? std::string(m->text.view()) : "");
    return out;
}

bool same_commands(const Ops& a, const Ops& b) {
    // The sizes are compared first because this form of std::equal assumes the second range is at
    // least as long as the first. State outside the commands, such as last_move_to, is not
    // compared.
    return a.size() == b.size() && std::equal(a.commands().begin(), a.commands().end(), b.commands().begin());
}

asm_::ContourOutput contour(const Geometry& g, asm_::ContourSpec spec = {}) {
    // Calls the assembler directly, without the face loop. The third argument is left at its
    // default, which also fills outlines, closed and footprint; passing false leaves them empty.
    auto r = asm_::assemble_contour(FaceState(g), spec);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
}

void expect_box(const Box& b, double x0, double y0, double x1, double y1) {
    // The tolerance absorbs rounding in the offset geometry; it is far below the 1 mm shifts the
    // tests look for.
    EXPECT_NEAR(b.x0, x0, 1e-6);
    EXPECT_NEAR(b.y0, y0, 1e-6);
    EXPECT_NEAR(b.x1, x1, 1e-6);
    EXPECT_NEAR(b.y1, y1, 1e-6);
}

}  // namespace

// ---- contour --------------------------------------------------------------------------------------

TEST(ContourAssembler, CutOrder) {
    struct Case {
        const char* order;
        bool hole_first;
    };
    // The text is matched without regard to letter case, and an unknown one is not an error:
    // "anything" gives the same order as "outside_inside".
    for (const Case c : {Case{"inside_outside", true}, Case{"outside_inside", false}, Case{"anything", false},
                         Case{"Inside_Outside", true}}) {
        SCOPED_TRACE(c.order);
        asm_::ContourSpec spec;
        spec.cut_order = c.order;
        const asm_::ContourOutput out = contour(plate(), spec);
        const std::vector<Box> boxes = contour_boxes(out.ops);
        ASSERT_EQ(boxes.size(), 2u);
        // The plate's two boxes differ in every coordinate, so finding each at its expected index
        // proves the order.
        expect_box(boxes[c.hole_first ? 0 : 1], 45, 20, 55, 30);
        expect_box(boxes[c.hole_first ? 1 : 0], 0, 0, 100, 50);
        const auto m = markers(out.ops);
        // One section encloses both contours; there is not one per contour.
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(std::get<0>(m[0]), MarkerKind::OpsSectionStart);
        EXPECT_EQ(std::get<1>(m[0]), SectionType::VECTOR_OUTLINE);
        EXPECT_EQ(std::get<3>(m[0]), "contour");
        EXPECT_EQ(std::get<0>(m[1]), MarkerKind::OpsSectionEnd);
        // The markers are the very first and last commands, so no cutting command falls outside
        // the section.
        EXPECT_TRUE(out.ops[0].tag() == OpTag::Marker && out.ops[out.ops.size() - 1].tag() == OpTag::Marker);
    }
}

TEST(ContourAssembler, OffsetBySide) {
    struct Case {
        const char* side;
        // Signed growth of the outline in mm: positive when the tool runs outside the part,
        // negative inside, zero on the line.
        double t;
    };
    // "centerline" is run with offset_mm = 1 as well, which shows that the side decides whether
    // the distance is used. The upper-case entry shows that letter case does not matter here
    // either.
    for (const Case c : {Case{"outside", 1}, Case{"INSIDE", -1}, Case{"centerline", 0}}) {
        SCOPED_TRACE(c.side);
        asm_::ContourSpec spec;
        spec.cut_side = c.side;
        spec.offset_mm = 1;
        // The cut order is left at its default, which puts the hole first; hence index 0 for the
        // hole below.
        const std::vector<Box> boxes = contour_boxes(contour(plate(), spec).ops);
        ASSERT_EQ(boxes.size(), 2u);
        expect_box(boxes[0], 45 + c.t, 20 + c.t, 55 - c.t, 30 - c.t);  // holes shrink as outlines grow
        // For "outside" the outline becomes -1..101 by -1..51 and the hole 46..54 by 21..29. For
        // "INSIDE" the outline becomes 1..99 by 1..49 and the hole 44..56 by 19..31.
        expect_box(boxes[1], -c.t, -c.t, 100 + c.t, 50 + c.t);
    }
}

TEST(ContourAssembler, AnInsetThatConsumesEverythingFallsBackToNoOffset) {
    Geometry g;
    add_rect(g, 0, 0, 10, 10);
    asm_::ContourSpec spec;
    spec.cut_side = "inside";
    // A 10 mm square vanishes once the inset passes 5 mm, so 20 leaves no contour at all. The
    // assembler then cuts the drawn outline instead of returning an empty path.
    spec.offset_mm = 20;
    const std::vector<Box> boxes = contour_boxes(contour(g, spec).ops);
    ASSERT_EQ(boxes.size(), 1u);
    expect_box(boxes[0], 0, 0, 10, 10);
}

TEST(ContourAssembler, OpenPolylineIsNeverOffsetNorOvercutAndComesLast) {
    Geometry g;
    g.move_to(200, 0, 0).line_to(210, 0, 0).line_to(210, 5, 0);  // open, drawn first
    add_rect(g, 0, 0, 10, 10);
    asm_::ContourSpec spec;
    spec.cut_side = "outside";
    spec.offset_mm = 1;
    // Offset and overcut are both set, so either one being applied to the polyline would show in
    // its box or in its point count.
    spec.overcut = 3;
    const asm_::ContourOutput out = contour(g, spec);
    const std::vector<Box> boxes = contour_boxes(out.ops);
    ASSERT_EQ(boxes.size(), 2u);
    // The closed square is cut first although it was drawn second, and it has grown by the 1 mm
    // offset.
    expect_box(boxes[0], -1, -1, 11, 11);
    expect_box(boxes[1], 200, 0, 210, 5);
    std::vector<Point3> open_ends;
    bool in_open = false;
    for (const OpNode& n : out.ops.commands())
        if (n.is_moving()) {
            // X tells the two contours apart: the grown square reaches no further than 11, while
            // the polyline starts at 200.
            if (n.tag() == OpTag::MoveTo) in_open = n.end.x >= 200;
            if (in_open) open_ends.push_back(n.end);
        }
    EXPECT_EQ(open_ends.size(), 3u);  // the polyline as drawn, no overcut pieces
    // Effects: the open polyline is not part of the footprint and has no closing edge.
    ASSERT_EQ(out.footprint.size(), 1u);
    for (const Point2& p : out.footprint[0]) EXPECT_LT(p.x, 20);
    // Outlines do include the open polyline, in cutting order and alongside closed, which holds
    // one flag for each.
    ASSERT_EQ(out.outlines.size(), 2u);
    EXPECT_EQ(out.closed, (std::vector<bool>{false, false}));  // the overcut rectangle runs past its start
}

TEST(ContourAssembler, Overcut) {
    Geometry g;
    add_rect(g, 0, 0, 10, 10);
    for (double overcut : {2.0, 0.0, -1.0}) {
        SCOPED_TRACE(overcut);
        asm_::ContourSpec spec;
        spec.overcut = overcut;
        const asm_::ContourOutput out = contour(g, spec);
        // The perimeter is 40, so an overcut of 2 gives 42. A negative overcut counts as none and
        // does not shorten the path.
        EXPECT_NEAR(path_length(out.ops), 40 + std::max(overcut, 0.0), 1e-9);
        // Braces make a list of one flag here. A path that runs on past its start no longer ends
        // there, so it is reported as open.
        EXPECT_EQ(out.closed, std::vector<bool>{overcut <= 0});
    }
}

TEST(ContourAssembler, ArcToleranceRoutes) {
    Geometry g;
    // Two half turns that together make a closed circle of radius 10 about the origin.
    g.move_to(10, 0, 0).arc_to_3d({-10, 0, 0}, {-10, 0, 0}, {0, 0, 1}).arc_to_3d({10, 0, 0}, {10, 0, 0}, {0, 0, 1});
    auto tags = [&](double tol, bool arcs, bool curves) {
        asm_::ContourSpec spec;
        // The tolerance is the switch between routes: zero leaves arcs alone, and a positive one
        // makes the path lines, or fitted arcs if arcs are allowed.
        spec.arc_tolerance = tol;
        spec.allow_arcs = arcs;
        spec.supports_curves = curves;
        std::vector<OpTag> out;
        const auto result = contour(g, spec);  // held: a range-for keeps only the last temporary alive
        for (const OpNode& n : result.ops.commands())
            if (n.is_moving() && n.tag() != OpTag::MoveTo) out.push_back(n.tag());
        return out;
    };
    // With a tolerance of 0 both arcs come through unchanged, even though allow_arcs and
    // supports_curves are false.
    const std::vector<OpTag> kept = tags(0, false, false);
    EXPECT_EQ(kept, (std::vector<OpTag>{OpTag::ArcTo, OpTag::ArcTo}));
    const std::vector<OpTag> lines = tags(0.05, false, false);
    // Keeping within 0.05 of a circle of radius 10 takes about 32 chords, so 8 is a loose lower
    // bound that leaves the exact count free.
    EXPECT_GT(lines.size(), 8u);
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](OpTag t) { return t == OpTag::LineTo; }));
    const std::vector<OpTag> fitted = tags(0.05, true, false);
    // At least one arc is enough: the fit may leave some lines between arcs, and the number of
    // arcs is not fixed.
    EXPECT_TRUE(std::any_of(fitted.begin(), fitted.end(), [](OpTag t) { return t == OpTag::ArcTo; }));
}

TEST(ContourAssembler, NoGeometryGivesNothing) {
    // A face without geometry is a success with empty output, not an error, so callers need no
    // test of their own beforehand.
    const auto r = asm_::assemble_contour(FaceState(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->ops.empty());
    EXPECT_TRUE(r->outlines.empty());
    // The same through the face loop, with a part that has a size but no geometry. No section
    // markers are written around nothing.
    Part part(std::nullopt, {10, 10});
    const Recorder cb;
    auto out = asm_::assemble_faces(*asm_::make_assembler(asm_::ContourSpec{}), part, State{}, cb, {}, std::nullopt);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(contour_boxes(out->ops).empty());
    EXPECT_TRUE(markers(out->ops).empty());
    // Both an absent list and an empty one count as no effects.
    EXPECT_TRUE(!out->material_effects || out->material_effects->empty());
}

TEST(ContourAssembler, RemoveInnerFootprintIsTheClosedContoursBeforeRemoval) {
    asm_::ContourSpec spec;
    spec.remove_inner = true;
    // The overcut makes the cut outline run past its start, so the footprint cannot simply be the
    // polygons of what is cut.
    spec.overcut = 1;
    const asm_::ContourOutput out = contour(plate(), spec);
    const std::vector<Box> boxes = contour_boxes(out.ops);
    ASSERT_EQ(boxes.size(), 1u);  // the hole is gone from the path
    ASSERT_EQ(out.footprint.size(), 2u);  // but the footprint holds both contours
}

namespace {

// The two flags at the end are the effects expected: a vector effect needs closed contours, while
// a raster effect needs a configured burn and a power above zero.
struct EffectCase {
    const char* name;
    bool configured;
    double power;
    Geometry geometry;
    bool vector, raster;
};

}  // namespace

TEST(ContourAssembler, EffectsThroughTheFaceLoop) {
    Geometry open;
    // An L of two edges that never returns to its start, so it bounds no area and yields no vector
    // effect, yet it can still burn along its edges.
    open.move_to(0, 0, 0).line_to(10, 0, 0).line_to(10, 10, 0);
    const std::vector<EffectCase> cases = {
        {"configured", true, 0.5, plate(), true, true},
        {"zero power", true, 0.0, plate(), true, false},
        {"unconfigured", false, 1.0, plate(), true, false},
        {"open only", true, 1.0, open, false, true},
    };
    for (const EffectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Part part(c.geometry, {100, 50});
        mat::BurnParams burn;
        // A maximum power is what makes the burn usable in these cases; a default BurnParams gives
        // no map, as the last check of ScanlineFluenceMap.NothingToBurn shows.
        if (c.configured) burn.max_power_watts = 10;
        else burn.scan_speed_mm_per_s = 0;
        State state;
        // The face's power comes from the state, apart from the burn's maximum, so zero here stops
        // the raster effect even with a configured burn.
        state.power = c.power;
        const Recorder cb;
        auto out = asm_::assemble_faces(*asm_::make_assembler(asm_::ContourSpec{}), part, state, cb, burn,
                                        std::nullopt);
        ASSERT_TRUE(out.has_value()) << out.error();
        // The list may be absent just when neither effect is expected; otherwise it has to be
        // there before it is read below.
        ASSERT_TRUE(out->material_effects.has_value() || (!c.vector && !c.raster));
        // The two arms of the conditional differ in value category, so the result is a temporary
        // copy whose life the const reference extends to the end of the loop body.
        const auto& effects = out->material_effects ? *out->material_effects : std::vector<mat::MaterialEffect>{};
        const auto vectors = std::count_if(effects.begin(), effects.end(), [](const auto& e) {
            return std::holds_alternative<mat::VectorEffect>(e);
        });
        const auto rasters = std::count_if(effects.begin(), effects.end(), [](const auto& e) {
            return std::holds_alternative<mat::RasterEffect>(e);
        });
        EXPECT_EQ(vectors, c.vector ? 1 : 0);
        EXPECT_EQ(rasters, c.raster ? 1 : 0);
        if (c.vector) {
            // The order matters: the vector effect comes first and the raster effect last, which
            // is why the raster check below reads back().
            const auto& v = std::get<mat::VectorEffect>(effects[0]);
            // The plate gives two polygons, its outline and its hole, in one effect.
            EXPECT_EQ(v.polygons.size(), 2u);
            EXPECT_FALSE(v.z_from.has_value());
            EXPECT_FALSE(v.z_to.has_value());
        }
        if (c.raster) EXPECT_FALSE(std::get<mat::RasterEffect>(effects.back()).cut_fluence_threshold.has_value());
        // The face loop puts the assembler's name before its own first and last report, whatever
        // the assembler reports in between.
        EXPECT_EQ(cb.reports.front().second, "contour: assemble");
        EXPECT_EQ(cb.reports.back().second, "contour: done");
    }
}

TEST(ContourAssembler, AnOpenOutlineBurnsNoClosingEdge) {
    // An L from (0, 0) to (10, 0) to (10, 10): its closing diagonal would pass the pixel near (3, 7).
    Geometry g;
    g.move_to(0, 0, 0).line_to(10, 0, 0).line_to(10, 10, 0);
    const asm_::ContourOutput out = contour(g);
    // This flag is what the map goes by: it draws the edge from last point to first only for
    // outlines marked closed.
    ASSERT_EQ(out.closed, std::vector<bool>{false});
    mat::BurnParams burn;
    burn.max_power_watts = 10;
    // The map is made at 20 pixels per mm, so 3 mm along x is column 60 and 7 mm along y is row
    // 140.
    auto map = mat::outline_fluence_map(out.outlines, out.closed, 1, burn, 20.0, 1.0);
    ASSERT_TRUE(map.has_value());
    const std::vector<float> values = map->fluence.decompress_to_vec_f32().value();
    const std::size_t w = map->size_px.width;
    // Rows are stored one after another, w values each, with row 0 at y = 0. The scan-line map
    // further down counts its rows the other way.
    EXPECT_EQ(values[140 * w + 60], 0.0f);  // (3, 7) mm
    EXPECT_GT(values[0 * w + 60], 0.0f);    // (3, 0) mm, on the first edge
}

TEST(ContourAssembler, CancellationBeforeAndAfter) {
    // Poll 0 cancels before the assembler runs. Poll 1 lets it run and cancels afterwards, and
    // then the finished result is dropped and the same error returned.
    for (int poll : {0, 1}) {
        Part part(plate(), {100, 50});
        Recorder cb;
        cb.cancel_at_poll = poll;
        auto out = asm_::assemble_faces(*asm_::make_assembler(asm_::ContourSpec{}), part, State{}, cb, {},
                                        std::nullopt);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "cancelled");
    }
}

namespace {

// Squares with square holes on a grid, every third one holding an island in its hole, with an open
// polyline after every seventh: enough contours for the pool to share them out.
Geometry letter_grid(int count) {
    Geometry g;
    for (int k = 0; k < count; ++k) {
        // Twenty cells a row at a 10 mm pitch; integer division gives the row. Cell 47 is in
        // column 7 of row 2, at (70, 20).
        const double x = 10.0 * (k % 20), y = 10.0 * (k / 20);
        add_rect(g, x, y, x + 8, y + 8);
        // The y bounds are given high to low, so this hole winds against its square, unlike the
        // hole in plate().
        add_rect(g, x + 2, y + 6, x + 6, y + 2);
        // The 1 mm island sits inside the 4 mm hole, giving a third level of nesting for the cut
        // order to handle.
        if (k % 3 == 0) add_rect(g, x + 3.5, y + 3.5, x + 4.5, y + 4.5);
        // The polyline lies in the 2 mm gap below its square, at 1 and 1.5 mm under it, so it
        // touches no other contour.
        if (k % 7 == 0) g.move_to(x, y - 1, 0).line_to(x + 8, y - 1, 0).line_to(x + 8, y - 1.5, 0);
    }
    return g;
}

}  // namespace

// The contours are overcut and measured over the pool, and the outlines of contours that are not overcut
// are their footprints: the result is that of one thread, the outlines are the polygons of the cut
// contours read back from the Ops, the footprint is the one taken without overcut, and the Ops does not
// depend on whether the effects are made.
TEST(ContourAssembler, PooledContoursEqualThePlainConstruction) {
    // 150 cells give 300 squares and holes, 50 islands and 22 open polylines, 372 contours in all.
    const Geometry g = letter_grid(150);
    for (const bool remove_inner : {false, true})
        for (const double overcut : {0.0, 1.5})
            for (const char* order : {"inside_outside", "outside_inside"}) {
                SCOPED_TRACE(std::string(order) + (remove_inner ? " remove_inner" : "") + " overcut " +
                             std::to_string(overcut));
                asm_::ContourSpec spec;
                spec.cut_side = "outside";
                // Small enough that neighbours stay apart: a square grown by 0.25 mm still clears
                // the polyline 1 mm below it.
                spec.offset_mm = 0.25;
                spec.overcut = overcut;
                spec.cut_order = order;
                spec.remove_inner = remove_inner;
                const asm_::ContourOutput pooled = contour(g, spec);
                asm_::ContourOutput serial;
                {
                    // The limit lasts as long as this object, so the block ends it before the next
                    // pooled run; serial is declared outside to outlive it.
                    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
                    serial = contour(g, spec);
                }
                // Exact equality, not closeness: sharing the work out must not change the order or
                // a single coordinate.
                EXPECT_TRUE(same_commands(pooled.ops, serial.ops));
                EXPECT_EQ(pooled.outlines, serial.outlines);
                EXPECT_EQ(pooled.closed, serial.closed);
                EXPECT_EQ(pooled.footprint, serial.footprint);

                std::vector<Polygon> read_back;
                std::vector<bool> closed;
                // Rebuilds the outlines from the finished path alone. Each polygon gets the flag
                // of the contour it came from, so both lists stay the same length and in the same
                // order.
                for (const Geometry& c : kelvane::geo::algo::topology::split_into_contours(pooled.ops.to_geometry()))
                    for (Polygon& p : c.to_polygons(0.01)) {
                        read_back.push_back(std::move(p));
                        closed.push_back(kelvane::geo::algo::topology::is_closed_contour(c));
                    }
                EXPECT_EQ(pooled.outlines, read_back);
                EXPECT_EQ(pooled.closed, closed);
                // The polylines stay open; an overcut contour no longer ends at its start.
                EXPECT_TRUE(std::count(closed.begin(), closed.end(), false) > 0);
                // Without overcut some contours are closed; with 1.5 mm none is, since the closed
                // ones now run past their starts and the polylines were open already.
                EXPECT_EQ(std::count(closed.begin(), closed.end(), true) > 0, overcut == 0);

                asm_::ContourSpec plain = spec;
                plain.overcut = 0;
                // Overcut must not leak into the footprint: the extra length is tool travel and
                // encloses no part of its own.
                EXPECT_EQ(pooled.footprint, contour(g, plain).footprint);

                // The third argument turns the effects off. The path must come out the same, while
                // the three effect lists stay empty.
                auto bare = asm_::assemble_contour(FaceState(g), spec, false);
                ASSERT_TRUE(bare.has_value());
                EXPECT_TRUE(same_commands(bare->ops, pooled.ops));
                EXPECT_TRUE(bare->outlines.empty() && bare->closed.empty() && bare->footprint.empty());
            }
}

// Commands before a face's first move form an open contour that, joined after the closed contours, runs on
// from the last of them: that contour is then open and cut last, with or without an offset.
TEST(ContourAssembler, LeadingCommandsWithoutAMoveContinueTheLastClosedContour) {
    Geometry g;
    // No move_to precedes these lines, so this contour has no start command of its own to carry
    // along when the contours are reordered.
    g.line_to(200, 0, 0).line_to(200, 10, 0);
    add_rect(g, 0, 0, 10, 10);
    add_rect(g, 20, 0, 30, 10);
    // A zero offset and a real one are both tried, because the joining must come out the same
    // whether or not the closed contours were rebuilt by offsetting.
    for (const double offset : {0.0, 1.0}) {
        SCOPED_TRACE(offset);
        asm_::ContourSpec spec;
        spec.cut_side = "outside";
        spec.offset_mm = offset;
        const asm_::ContourOutput r = contour(g, spec);
        const std::vector<Box> boxes = contour_boxes(r.ops);
        // Three contours go in but two boxes come out, because contour_boxes starts a box at a
        // MoveTo and the leading lines have none.
        ASSERT_EQ(boxes.size(), 2u);
        expect_box(boxes[0], -offset, -offset, 10 + offset, 10 + offset);
        // The second square and the joined lines share this box: its left edge is the square's,
        // moved by the offset, and its right edge is the lines' x of 200.
        expect_box(boxes[1], 20 - offset, -offset, 200, 10 + offset);
        EXPECT_EQ(r.closed, (std::vector<bool>{true, false}));
        // Just the first square remains closed, so it alone makes up the footprint.
        EXPECT_EQ(r.footprint.size(), 1u);
        // The last command is the section end marker, so the last cutting command is the one
        // before it.
        const auto& last = r.ops.commands()[r.ops.size() - 2];
        EXPECT_EQ(last.end, (Point3{200, 10, 0}));
    }
}

TEST(ContourAssembler, VectorOutlineWrappedInPlaceEqualsTheCopiedWrapping) {
    Ops ops = Ops::from_geometry(letter_grid(40));
    // A value that no command in the path would produce, so that losing it in either way of
    // wrapping shows up below.
    ops.set_last_move_to({3, 4, 5});
    const Ops copied = asm_::wrap_vector_outline(ops, "contour");
    // A temporary is passed so that the wrapping may reuse its buffer, while the named ops above
    // has to be copied and stays as it was.
    const Ops in_place = asm_::wrap_vector_outline(Ops(ops), "contour");
    EXPECT_TRUE(same_commands(in_place, copied));
    EXPECT_EQ(in_place.last_move_to(), copied.last_move_to());
    // Wrapping adds the start and end markers and nothing else.
    EXPECT_EQ(copied.size(), ops.size() + 2);
    // An empty path gets no markers, so wrapping nothing does not leave an empty section behind.
    const Ops empty = asm_::wrap_vector_outline(Ops(), "contour");
    EXPECT_TRUE(empty.empty());
}

// ---- raster ---------------------------------------------------------------------------------------

namespace {

// A source that cannot hand over its image: pixel (x, y) is (x + 3y) mod 256 (or `fill`), read in slabs.
class SlabSource final : public kelvane::ops::part::ImageSource {
public:
    SlabSource(std::uint32_t w, std::uint32_t h, std::optional<std::uint8_t> fill = {}) : w_(w), h_(h), fill_(fill) {}
    mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
    // Matched against the first row asked for, so it must be a row at which a read really starts,
    // such as 2048 for a width of 4096.
    std::optional<std::uint32_t> zero_at;  // a read starting here returns no rows
    std::uint32_t most = UINT32_MAX;       // rows copied per read at most
    std::uint32_t over = 0;                // rows reported beyond those copied
    ImageDimensions dimensions() const override { return {w_, h_}; }
    kelvane::Result<std::uint32_t> read_slab(std::uint32_t y0, std::uint32_t y1,
                                             std::span<std::uint8_t> dst) const override {
        // Recorded before anything can cut the read short, so failed reads are listed too, with
        // the range asked for and not the rows delivered.
        reads.emplace_back(y0, y1);
        if (zero_at == y0) return 0u;
        // The rows really copied, after the range is limited to the image and then to most.
        const std::uint32_t n = std::min(most, kelvane::ops::part::slab_rows(y0, y1, h_));
        // Values follow the row in the image, y0 + y, not the row in the slab. Pixel (5, 2049) is
        // (5 + 6147) mod 256 = 8.
        for (std::uint32_t y = 0; y < n; ++y)
            for (std::uint32_t x = 0; x < w_; ++x)
                dst[std::size_t{y} * w_ + x] = fill_ ? *fill_ : static_cast<std::uint8_t>((x + 3 * (y0 + y)) % 256);
        // With over set, the count claims rows that were never written to dst, which is what the
        // over-reported case needs.
        return n + over;
    }
    // Returning nothing here is what makes the assembler fall back to read_slab.
    std::optional<Pixels> read_all() const override { return std::nullopt; }
    bool is_cancelled() const override { return false; }

private:
    std::uint32_t w_, h_;
    std::optional<std::uint8_t> fill_;
};

kelvane::ops::part::WholeImageSource whole(std::vector<std::uint8_t> px, std::uint32_t w, std::uint32_t h) {
    // The pixels are copied, so the result does not depend on the vector passed in.
    return {Pixels::copy_of(px), w, h};
}

// A dark disc on white, 40 x 30 pixels: every pass of every strategy has something to cut.
std::vector<std::uint8_t> disc(std::uint32_t w = 40, std::uint32_t h = 30) {
    std::vector<std::uint8_t> px(std::size_t{w} * h, 255);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Distance from the centre, which is (20, 15) for the default size.
            const double d = std::hypot(x - w / 2.0, y - h / 2.0);
            // Runs from 0 at the centre to just under 180 at the rim, which fits a byte and leaves
            // a step up to the white of 255 around it.
            if (d < 12) px[std::size_t{y} * w + x] = static_cast<std::uint8_t>(d * 15);
        }
    return px;
}

// The contents of each RASTER_FILL section, with the section's raster mode byte.
std::vector<std::pair<int, Ops>> raster_sections(const Ops& ops) {
    std::vector<std::pair<int, Ops>> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Marker* m = marker_of(ops[i]);
        if (!m) continue;
        // Checked for each marker, so a section of another type in the result fails the test and
        // is not passed over.
        EXPECT_EQ(m->section_type, SectionType::RASTER_FILL);
        if (m->kind == MarkerKind::OpsSectionStart) {
            EXPECT_EQ(m->text.view(), "raster");
            start = i + 1;
        } else {
            Ops content;
            // The range stops before i, so neither marker is part of the content. Commands lying
            // between sections are not returned.
            content.extend_range(ops, start, i);
            // The mode byte is read from the end marker, so it has to be written there as well as
            // at the start.
            out.emplace_back(m->raster_mode, std::move(content));
        }
    }
    return out;
}


const kelvane::ops::callbacks::NoCallbacks k_quiet;
// Ten pixels per mm, so the 40 x 30 disc covers 4 x 3 mm.
constexpr Point2 k_density{10, 10};

}  // namespace

TEST(RasterAssembler, SlabsOfAnImageWithoutWholeRead) {
    // A slab holds 8388608 bytes at most, which is 2048 rows of 4096 pixels; the other 952 rows
    // make the second slab.
    SlabSource src(4096, 3000);
    Recorder cb;
    asm_::RasterSpec spec;
    spec.mode = "mask_scan";
    auto r = asm_::assemble_raster(src, spec, k_density, cb);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(src.reads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2048}, {2048, 3000}}));
    ASSERT_EQ(cb.reports.size(), 2u);
    EXPECT_EQ(cb.reports[0].second, "loading slab 1/2");
    // Loading fills the first half of the progress range by rows done: 0.5 * 2048 / 3000 is about
    // 0.341, and the last slab ends at 0.5.
    EXPECT_DOUBLE_EQ(cb.reports[0].first, 0.5 * 2048 / 3000);
    EXPECT_EQ(cb.reports[1].second, "loading slab 2/2");
    EXPECT_DOUBLE_EQ(cb.reports[1].first, 0.5);
    ASSERT_EQ(cb.chunks.size(), 2u);
    // A chunk carries the same text as the report, with its first row and the row after its last.
    EXPECT_EQ(cb.chunks[0], (kelvane::ops::callbacks::ChunkPayload{"loading slab 1/2", 0, 2048}));
    EXPECT_EQ(cb.chunks[1], (kelvane::ops::callbacks::ChunkPayload{"loading slab 2/2", 2048, 3000}));
    // 8388608 / 10000 is 838.86, rounded down to 838 whole rows. A width of 0 counts as 1, and a
    // row larger than the whole budget still gives 1, so loading always moves forward.
    EXPECT_EQ(asm_::raster_slab_rows(10000), 838u);
    EXPECT_EQ(asm_::raster_slab_rows(0), 8388608u);
    EXPECT_EQ(asm_::raster_slab_rows(20000000), 1u);
}

TEST(RasterAssembler, SlabReadsGiveTheSameToolpathAsTheWholeImage) {
    // Slabs of one row each (width above 8 MiB / 2) must reassemble the image exactly.
    const std::uint32_t w = 4194305, h = 3;
    SlabSource slabs(w, h);
    std::vector<std::uint8_t> px(std::size_t{w} * h);
    // Must use the same formula as SlabSource, since the two toolpaths are compared command by
    // command.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) px[std::size_t{y} * w + x] = static_cast<std::uint8_t>((x + 3 * y) % 256);
    asm_::RasterSpec spec;
    spec.mode = "mask_scan";
    const Point2 density{1000, 1};
    auto a = asm_::assemble_raster(slabs, spec, density, k_quiet);
    auto b = asm_::assemble_raster(whole(std::move(px), w, h), spec, density, k_quiet);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(slabs.reads.size(), 3u);
    EXPECT_TRUE(same_commands(*a, *b));
}

TEST(RasterAssembler, ShortAndOverReportedSlabReads) {
    // The slab buffer is not zeroed before each read: a source copying fewer rows than asked is asked again
    // from where it stopped, and rows it reports beyond those asked for (never offered to it) read as 0.
    const std::uint32_t w = 4096, h = 3000;
    struct Case {
        const char* name;
        std::uint32_t most, over;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads, zero_rows;
    };
    // Each read starts at the row reached so far and asks for up to 2048 more: 900 copied rows
    // lead to 900..2948, then 1800..3000. When 5 extra rows are reported, the next read starts at
    // 2053 and rows 2048 to 2052 are never filled.
    const std::vector<Case> cases = {
        {"short reads", 900, 0, {{0, 2048}, {900, 2948}, {1800, 3000}, {2700, 3000}}, {}},
        {"over-reported", UINT32_MAX, 5, {{0, 2048}, {2053, 3000}}, {{2048, 2053}}},
    };
    asm_::RasterSpec spec;
    spec.mode = "mask_scan";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlabSource src(w, h);
        src.most = c.most;
        src.over = c.over;
        std::vector<std::uint8_t> px(std::size_t{w} * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) px[std::size_t{y} * w + x] = static_cast<std::uint8_t>((x + 3 * y) % 256);
        // Blanks the skipped rows in the reference image, so equal toolpaths prove that they read
        // as 0 and not as leftovers in the buffer.
        for (const auto& [y0, y1] : c.zero_rows)
            std::fill(px.begin() + std::size_t{y0} * w, px.begin() + std::size_t{y1} * w, std::uint8_t{0});
        auto a = asm_::assemble_raster(src, spec, k_density, k_quiet);
        auto b = asm_::assemble_raster(whole(std::move(px), w, h), spec, k_density, k_quiet);
        ASSERT_TRUE(a && b);
        // The exact ranges are checked as well, since the right image could also be reached by
        // reading rows twice.
        EXPECT_EQ(src.reads, c.reads);
        EXPECT_TRUE(same_commands(*a, *b));
    }
}

TEST(RasterAssembler, LoadingFailures) {
    asm_::RasterSpec spec;
    {
        // A zero height is refused before the source is read at all.
        SlabSource src(10, 0);
        auto r = asm_::assemble_raster(src, spec, k_density, k_quiet);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "contour error: image has zero dimension");
        EXPECT_TRUE(src.reads.empty());
    }
    {
        SlabSource src(4096, 3000);
        // The first slab succeeds and the second gives nothing. That must end in an error, because
        // asking again from the same row would go on without end.
        src.zero_at = 2048;
        auto r = asm_::assemble_raster(src, spec, k_density, k_quiet);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "contour error: ImageSource::read_slab returned 0 rows at y=2048");
    }
    {
        SlabSource src(4096, 3000);
        Recorder cb;
        // Cancellation is polled before each slab: poll 0 comes before the first read, poll 1
        // before the second, so one read has happened.
        cb.cancel_at_poll = 1;  // before the second slab
        auto r = asm_::assemble_raster(src, spec, k_density, cb);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), kelvane::ErrorKind::Cancelled);
        EXPECT_EQ(src.reads.size(), 1u);
    }
}

TEST(RasterAssembler, ModeAndScanModeTexts) {
    const auto src = whole(disc(), 40, 30);
    struct Case {
        const char* mode;
        const char* scan;
        const char* error;  // null: accepted
    };
    // Unlike the contour texts, these are matched with letter case: "Power_Modulated" and
    // "fullsweep" are refused, while the spellings "FullSweep" and "Segmented" are accepted.
    // "dither" is a valid mode too.
    for (const Case c : {
             Case{"Power_Modulated", "segmented", "contour error: Unknown mode 'Power_Modulated' — expected "
                                                  "'power_modulated', 'mask_scan', or 'multi_pass'"},
             Case{"dither", "FullSweep", nullptr},
             Case{"mask_scan", "Segmented", nullptr},
             Case{"mask_scan", "fullsweep", "contour error: Unknown scan_mode 'fullsweep' — expected "
                                            "'segmented' or 'full_sweep'"},
             // The scan mode is read before the mode.
             Case{"nope", "nope", "contour error: Unknown scan_mode 'nope' — expected 'segmented' or 'full_sweep'"},
         }) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.scan);
        asm_::RasterSpec spec;
        spec.mode = c.mode;
        spec.scan_mode = c.scan;
        auto r = asm_::assemble_raster(src, spec, k_density, k_quiet);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
        } else {
            EXPECT_TRUE(r.has_value());
        }
    }
}

TEST(RasterAssembler, SectionsPerPass) {
    const std::vector<std::uint8_t> px = disc();
    const auto src = whole(px, 40, 30);
    const auto scan = kelvane::image::scan::ScanMode::Segmented;
    {
        asm_::RasterSpec spec;
        spec.cross_hatch = true;
        // Cross-hatching adds a second pass turned by 90 degrees, so the sections are at 15 and
        // 105.
        spec.angle = 15;
        auto r = asm_::assemble_raster(src, spec, k_density, k_quiet);
        ASSERT_TRUE(r.has_value());
        const auto sections = raster_sections(*r);
        ASSERT_EQ(sections.size(), 2u);
        // The direct call has to be given an alpha image; the assembler treats a missing one as
        // fully opaque, which this matches.
        const std::vector<std::uint8_t> opaque(px.size(), 255);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(sections[i].first, static_cast<int>(RasterMode::VARIABLE_POWER));
            // Height comes before width here. The plain numbers stand for values that the spec
            // above leaves at their defaults, so changing a RasterSpec default means changing them
            // too.
            const Ops direct = Ops::from_power_modulated_image(px, opaque, 30, 40, k_density, 0, 0, 0.1, 0.05, 0, 1, 0.1,
                                                               10, i == 0 ? 15.0 : 105.0, scan, 0);
            EXPECT_TRUE(same_commands(sections[i].second, direct)) << i;
        }
    }
    {
        asm_::RasterSpec spec;
        spec.mode = "multi_pass";
        spec.num_depth_levels = 3;
        spec.z_step_down = 0.5;
        spec.cross_hatch = true;
        auto r = asm_::assemble_raster(src, spec, k_density, k_quiet);
        ASSERT_TRUE(r.has_value());
        const auto sections = raster_sections(*r);
        // The two results differ just in angle, 0 and 90, and each holds one Ops per depth level.
        const auto a = Ops::multi_pass_ops(px, 30, 40, 3, k_density, 0, 0, 0.1, 0.5, 0, 0, scan);
        const auto b = Ops::multi_pass_ops(px, 30, 40, 3, k_density, 0, 0, 0.1, 0.5, 90, 0, scan);
        ASSERT_EQ(a.size(), 3u);
        ASSERT_EQ(sections.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(sections[i].first, static_cast<int>(RasterMode::DEPTH_MAP));
            // Both directions of a level are cut before the next level down: sections run a[0],
            // b[0], a[1], b[1], a[2], b[2], so i = 3 is level 1 at 90 degrees.
            EXPECT_TRUE(same_commands(sections[i].second, (i % 2 ? b : a)[i / 2])) << i;
        }
    }
    {
        // Without cross-hatching the one multi-pass result is cut into its depth levels.
        asm_::RasterSpec spec;
        spec.mode = "multi_pass";
        spec.num_depth_levels = 3;
        spec.z_step_down = 0.5;
        auto r = asm_::assemble_raster(src, spec, k_density, k_quiet);
        ASSERT_TRUE(r.has_value());
        const auto sections = raster_sections(*r);
        const auto a = Ops::multi_pass_ops(px, 30, 40, 3, k_density, 0, 0, 0.1, 0.5, 0, 0, scan);
        ASSERT_EQ(sections.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same_commands(sections[i].second, a[i])) << i;
    }
}

namespace {

// The passes between RASTER_FILL markers, each wrapped in an Ops of its own and then copied onto the
// result: the plain construction the assembler's in-place wrapping must reproduce.
Ops wrapped_by_copy(const std::vector<Ops>& passes, RasterMode mode) {
    Ops out;
    for (const Ops& pass : passes) {
        // A fresh Ops for each pass, so a pass without commands still contributes its pair of
        // markers.
        Ops wrapped;
        EXPECT_TRUE(wrapped.ops_section_start(SectionType::RASTER_FILL, "raster", mode));
        wrapped.extend(pass);
        EXPECT_TRUE(wrapped.ops_section_end(SectionType::RASTER_FILL, mode));
        out.extend(wrapped);
    }
    return out;
}

// Both image and spec are held by value, so one image can serve several cases without tying them
// together.
struct WrapCase {
    const char* name;
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
    asm_::RasterSpec spec;
    std::vector<Ops> passes;  // what the assembler wraps, in order
    RasterMode mode;
};

}  // namespace

TEST(RasterAssembler, PassesWrappedInPlaceEqualTheCopiedWrapping) {
    const auto scan = kelvane::image::scan::ScanMode::Segmented;
    // Every other column engraved: 200 runs a line, enough commands for a mapped command buffer.
    const std::uint32_t sw = 400, sh = 400;
    std::vector<std::uint8_t> stripes(std::size_t{sw} * sh);
    // Odd columns are 200 and even ones 0. With 200 runs on each of 400 lines, the pass has 80,000
    // runs.
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % sw) % 2 ? 200 : 0;
    const std::vector<std::uint8_t> blank(std::size_t{40} * 30, 0), px = disc(), opaque(px.size(), 255);
    asm_::RasterSpec mask;
    mask.mode = "mask_scan";
    // Copied from mask, so the two specs differ just in the hatching and the angle.
    asm_::RasterSpec hatched = mask;
    hatched.cross_hatch = true;
    hatched.angle = 30;
    // The mode stays at its default, which is the power-modulated one, at angle 0; its two passes
    // are therefore at 0 and 90 degrees.
    asm_::RasterSpec power;
    power.cross_hatch = true;
    asm_::RasterSpec depth;
    depth.mode = "multi_pass";
    depth.num_depth_levels = 3;
    depth.z_step_down = 0.5;
    depth.cross_hatch = true;
    auto scan_of = [&](const std::vector<std::uint8_t>& image, std::uint32_t w, std::uint32_t h, double angle) {
        // Takes width before height like the rest of this test, and swaps them for the call, which
        // wants height first.
        return Ops::from_mask_scan(image, h, w, scan, k_density, 0, 0, 0.1, 0.1, angle, 0);
    };
    const auto a = Ops::multi_pass_ops(px, 30, 40, 3, k_density, 0, 0, 0.1, 0.5, 0, 0, scan);
    const auto b = Ops::multi_pass_ops(px, 30, 40, 3, k_density, 0, 0, 0.1, 0.5, 90, 0, scan);
    // Passes are listed in the order the assembler has to cut them; for the depth levels that
    // alternates between the two directions.
    const std::vector<WrapCase> cases = {
        {"one long pass", sw, sh, stripes, mask, {scan_of(stripes, sw, sh, 0)}, RasterMode::CONSTANT_POWER},
        {"cross-hatched", sw, sh, stripes, hatched, {scan_of(stripes, sw, sh, 30), scan_of(stripes, sw, sh, 120)},
         RasterMode::CONSTANT_POWER},
        {"empty passes", 40, 30, blank, hatched, {scan_of(blank, 40, 30, 30), scan_of(blank, 40, 30, 120)},
         RasterMode::CONSTANT_POWER},
        {"power-modulated", 40, 30, px, power,
         {Ops::from_power_modulated_image(px, opaque, 30, 40, k_density, 0, 0, 0.1, 0.05, 0, 1, 0.1, 10, 0, scan, 0),
          Ops::from_power_modulated_image(px, opaque, 30, 40, k_density, 0, 0, 0.1, 0.05, 0, 1, 0.1, 10, 90, scan, 0)},
         RasterMode::VARIABLE_POWER},
        {"interleaved depth levels", 40, 30, px, depth, {a[0], b[0], a[1], b[1], a[2], b[2]}, RasterMode::DEPTH_MAP},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = asm_::assemble_raster(whole(c.px, c.w, c.h), c.spec, k_density, k_quiet);
        ASSERT_TRUE(r.has_value());
        const Ops expected = wrapped_by_copy(c.passes, c.mode);
        EXPECT_TRUE(same_commands(*r, expected));
        // Compared apart from the commands, because same_commands does not look at it and wrapping
        // in place could carry over a pass's own value.
        EXPECT_EQ(r->last_move_to(), expected.last_move_to());
    }
    // The first pass ends away from the origin, where the result's last move target stays.
    EXPECT_NE(cases[0].passes[0].last_move_to(), Point3{});
}

TEST(RasterAssembler, OpaqueUnlessAlphaGiven) {
    const std::vector<std::uint8_t> px = disc();
    const auto src = whole(px, 40, 30);
    asm_::RasterSpec spec;
    auto none = asm_::assemble_raster(src, spec, k_density, k_quiet);
    // The image serves as its own alpha, so its dark centre becomes nearly transparent and the
    // toolpath has to change.
    spec.alpha = px;
    auto own = asm_::assemble_raster(src, spec, k_density, k_quiet);
    spec.alpha = std::vector<std::uint8_t>(px.size(), 255);
    auto opaque = asm_::assemble_raster(src, spec, k_density, k_quiet);
    ASSERT_TRUE(none && own && opaque);
    EXPECT_TRUE(same_commands(*none, *opaque));
    EXPECT_FALSE(same_commands(*none, *own));
    // One byte short, 1199 for 1200 pixels, is enough to be refused; alpha is neither padded nor
    // cut to size.
    spec.alpha = std::vector<std::uint8_t>(px.size() - 1, 255);
    auto short_alpha = asm_::assemble_raster(src, spec, k_density, k_quiet);
    ASSERT_FALSE(short_alpha.has_value());
    EXPECT_EQ(short_alpha.error().message(), "contour error: Alpha array dimensions must match image dimensions");
}

TEST(RasterAssembler, ThroughTheFaceLoop) {
    auto run = [](Part& part, const Recorder& cb, mat::BurnParams burn = {}) {
        asm_::RasterSpec spec;
        // Mask scan is chosen, so the face loop sees an assembler without varying power.
        spec.mode = "mask_scan";
        spec.step_power = 1;
        return asm_::assemble_faces(*asm_::make_assembler(spec), part, State{}, cb, burn, std::nullopt);
    };
    {
        Part part(std::nullopt, {4, 3});
        const Recorder cb;
        // Image and density are both missing at this point, and the image is the one reported, so
        // it is tested first.
        auto out = run(part, cb);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "Part has no image — set part.image before calling raster");
        part.set_pixels_per_mm(k_density);
        (void)part.set_image_source(std::make_unique<SlabSource>(40, 30, 255));
        // Taken away again after the image has been set, so that the density is the one thing
        // missing in the next run.
        part.set_pixels_per_mm(std::nullopt);
        out = run(part, cb);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "Part has no pixels_per_mm — required for raster");
    }
    Part part(std::nullopt, {4, 3});
    // Set before the image source; at 10 pixels per mm the 40 x 30 image matches the part's 4 x 3
    // mm.
    part.set_pixels_per_mm(k_density);
    (void)part.set_image_source(std::make_unique<SlabSource>(40, 30, 255));
    {
        Recorder cb;
        cb.cancel_at_poll = 1;  // the test before the first slab
        auto out = run(part, cb);
        ASSERT_FALSE(out.has_value());
        // The assembler's Cancelled error arrives as the same plain text that the face loop gives
        // for a cancelled contour.
        EXPECT_EQ(out.error(), "cancelled");
    }
    {
        const Recorder cb;
        auto out = run(part, cb);
        ASSERT_TRUE(out.has_value()) << out.error();
        // A raster is tied to its pixel density, so its result must not be marked as one that can
        // be scaled afterwards.
        EXPECT_FALSE(out->is_scalable);
        EXPECT_FALSE(raster_sections(out->ops).empty());
        EXPECT_TRUE(!out->material_effects || out->material_effects->empty());  // burn not configured
        EXPECT_EQ(cb.reports.front().second, "raster: assemble");
        EXPECT_EQ(cb.reports.back().second, "raster: done");
    }
    {
        const Recorder cb;
        mat::BurnParams burn;
        burn.max_power_watts = 10;
        auto out = run(part, cb, burn);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_TRUE(out->material_effects.has_value());
        // A raster face yields its burn alone, with no vector effect, as no contour is cut
        // through.
        ASSERT_EQ(out->material_effects->size(), 1u);
        const auto& e = std::get<mat::RasterEffect>(out->material_effects->front());
        EXPECT_FALSE(e.cut_fluence_threshold.has_value());
        // The effect keeps the image's 40 x 30 pixels, which is the part's size in mm times the
        // density.
        EXPECT_EQ(e.size_px, (mat::PixelSize{40, 30}));
    }
}

// ---- scan-line burn map ----------------------------------------------------------------------------

TEST(ScanlineFluenceMap, NothingToBurn) {
    // Each call below breaks one condition and keeps the rest valid: no width, a negative height,
    // no scan commands, and an unconfigured burn.
    mat::BurnParams burn;
    burn.max_power_watts = 10;
    Ops scan;
    scan.move_to(0, 0.05, 0);
    const std::uint8_t full[] = {255, 255, 255, 255};
    scan.scan_to(2, 0.05, 0, kelvane::ops::PowerValues::copy_of(full));
    EXPECT_FALSE(mat::scanline_fluence_map(scan, burn, {0, 10}, {10, 10}).has_value());
    EXPECT_FALSE(mat::scanline_fluence_map(scan, burn, {10, -1}, {10, 10}).has_value());
    Ops lines;
    lines.move_to(0, 0, 0);
    lines.line_to(5, 5, 0);
    EXPECT_FALSE(mat::scanline_fluence_map(lines, burn, {10, 10}, {10, 10}).has_value());
    // A default BurnParams gives no map even for a real scan over a valid area.
    EXPECT_FALSE(mat::scanline_fluence_map(scan, mat::BurnParams{}, {10, 10}, {10, 10}).has_value());
}

TEST(ScanlineFluenceMap, ALineAtSmallYLandsInRowZero) {
    mat::BurnParams burn;
    burn.max_power_watts = 10;
    Ops scan;
    scan.move_to(0, 0.12, 0);
    // Twenty full-power values over 2 mm are ten per mm, one for each pixel at the basic density.
    const std::vector<std::uint8_t> full(20, 255);
    scan.scan_to(2, 0.12, 0, kelvane::ops::PowerValues::copy_of(full));
    struct Case {
        Point2 density;
        double expected;
    };
    // One density serves both axes: 10 and 20 give 10, and NaN beside 10 gives 10. The huge
    // request is cut to 409.6, which makes the 10 mm side 4096 pixels long.
    for (const Case c : {Case{{10, 10}, 10}, Case{{NAN, 10}, 10}, Case{{10, 20}, 10}, Case{{1e6, 1e6}, 409.6}}) {
        auto map = mat::scanline_fluence_map(scan, burn, {10, 5}, c.density);
        ASSERT_TRUE(map.has_value());
        EXPECT_DOUBLE_EQ(map->px_per_mm.x, c.expected);
        EXPECT_EQ(map->size_px.width, static_cast<std::size_t>(std::ceil(10 * c.expected)));
        EXPECT_EQ(map->origin_mm.x, 0.0);
        // Each value is a pixel's fluence, 0 where nothing was burnt, so counting the nonzero ones
        // below measures the line itself.
        const std::vector<float> v = map->fluence.decompress_to_vec_f32().value();
        const std::size_t w = map->size_px.width;
        const std::size_t h = map->size_px.height;
        // The texture's row from the top, counted back from the bottom: row 0 at 10 px/mm.
        const auto row = h - 1 - static_cast<std::size_t>(std::round(static_cast<double>(h) - 0.12 * c.expected));
        if (c.expected == 10) EXPECT_EQ(row, 0u);
        // A power byte of 255 counts as full power, so the pixel holds exactly the fluence worked
        // out for 1.0, with no blending from neighbours.
        EXPECT_EQ(v[row * w + 0], mat::pixel_fluence(burn, 1.0));
        EXPECT_EQ(v[(h - 1) * w + 0], 0.0f);
        // The line is one pixel thick and 2 mm long: 20 pixels at density 10, and 819 at 409.6,
        // where 819.2 is cut down by the cast.
        EXPECT_EQ(std::count_if(v.begin(), v.end(), [](float f) { return f != 0; }), static_cast<long>(2 * c.expected));
    }
}

}  // namespace test_laser_assembly
