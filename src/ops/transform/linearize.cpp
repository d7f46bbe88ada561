/*
 * Replaces one command by straight moves appended to an Ops. linearize_node_into copies what it
 * needs out of the node, then picks the path by tag: arcs are sampled, scan lines are cut where
 * the power byte changes, and quadratics are raised to cubics so that both curve kinds share one
 * flattening. A node stores only its end, so the caller has to pass the position reached by the
 * command before it.
 */
#include "ops/transform/linearize.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"

namespace kelvane::ops::transform {
namespace {

void line(Ops& out, Point3 p, const ExtraAxes& extra) { out.line_to(p.x, p.y, p.z, extra); }

// The arc data comes by value, so appends to `out` cannot disturb it. The centre offset is
// relative to `start`, and the sign of the normal alone sets the turning direction.
void arc_into(Ops& out, Point3 end, ArcData arc, Point3 start, const ExtraAxes& extra) {
    const Point3 normal{0.0, 0.0, arc.clockwise ? -1.0 : 1.0};
    const geo::shape::arc::ArcSampler sampler(start, end, {arc.i, arc.j, 0.0}, normal, k_linearize_arc_resolution);
    if (!sampler.single()) {
        const std::uint64_t n = sampler.count();
        // Point 0 is the start, already reached, and point n is left to the exact end below: a
        // count of 4 gives three sampled lines and the closing one.
        for (std::uint64_t k = 1; k < n; ++k) line(out, sampler.point(k), extra);
    }
    // The sampled last point equals the end only up to rounding; the next command starts at the end.
    line(out, end, extra);
}

// Bytes {10, 10, 200, 200} from x = 0 to x = 8 give power 10/255, a line to x = 4 (k = 2, 8 ·
// 2/4), power 200/255 and a line to x = 8.
void scan_into(Ops& out, Point3 e, const PowerValues& powers, Point3 s, const ExtraAxes& extra) {
    const std::size_t n = powers.size();
    // Must come before p[0] is read.
    if (n == 0) return;
    const std::uint8_t* p = powers.data();
    const double nd = static_cast<double>(n);
    std::uint8_t c = p[0];
    out.set_power(static_cast<double>(c) / 255.0);
    for (std::size_t k = 1; k < n; ++k) {
        if (p[k] == c) continue;
        const double kd = static_cast<double>(k);
        line(out, {s.x + (e.x - s.x) * kd / nd, s.y + (e.y - s.y) * kd / nd, s.z + (e.z - s.z) * kd / nd},
             extra);
        c = p[k];
        out.set_power(static_cast<double>(c) / 255.0);
    }
    // The loop draws a run only when a different byte follows, so the last run, or the only one,
    // is drawn here.
    line(out, e, extra);
}

// start + ⅔ (control − start), per coordinate.
Point3 two_thirds_toward(Point3 from, Point3 control) {
    // With start 0, control 3 and end 6, the two calls give the cubic controls 2 and 4, which
    // trace the same curve.
    constexpr double t = 2.0 / 3.0;
    return {from.x + t * (control.x - from.x), from.y + t * (control.y - from.y), from.z + t * (control.z - from.z)};
}

}  // namespace

void linearize_bezier_into(Ops& out, Point3 start, Point3 control1, Point3 control2, Point3 end,
                           const ExtraAxes& extra_axes) {
    // Shared by all calls on a thread; nothing in the loop below may flatten another curve, or the
    // points would change under it.
    thread_local std::vector<Point3> points;
    geo::shape::bezier::linearize_bezier_segment(start, control1, control2, end, std::nullopt, points);
    for (std::size_t k = 1; k < points.size(); ++k) line(out, points[k], extra_axes);
}

Ops linearize_bezier_to(Point3 start, Point3 control1, Point3 control2, Point3 end, const ExtraAxes& extra_axes) {
    Ops out;
    linearize_bezier_into(out, start, control1, control2, end, extra_axes);
    return out;
}

void linearize_node_into(Ops& out, const OpNode& node, Point3 start) {
    // Everything is read out of `node` before the first append: it may be a command of `out`, whose
    // buffer can move as it grows.  The handles (extra axes, powers) are shared, not copied.
    const Point3 end = node.end;
    const ExtraAxes extra = node.extra_axes;
    switch (node.tag()) {
        case OpTag::MoveTo:
            out.move_to(end.x, end.y, end.z, extra);
            return;
        case OpTag::LineTo:
            line(out, end, extra);
            return;
        case OpTag::ArcTo:
            arc_into(out, end, *std::get<ArcTo>(node.category).data, start, extra);
            return;
        case OpTag::BezierTo: {
            const BezierData b = *std::get<BezierTo>(node.category).data;
            linearize_bezier_into(out, start, b.control1, b.control2, end, extra);
            return;
        }
        case OpTag::QuadraticBezierTo: {
            const Point3 control = std::get<QuadraticBezierTo>(node.category).control;
            linearize_bezier_into(out, start, two_thirds_toward(start, control), two_thirds_toward(end, control), end,
                                  extra);
            return;
        }
        case OpTag::ScanTo: {
            // This handle keeps the bytes alive while scan_into reads them through a raw pointer
            // and `out` grows.
            const PowerValues powers = std::get<ScanTo>(node.category).power_values;
            scan_into(out, end, powers, start, extra);
            return;
        }
        case OpTag::State:
        case OpTag::Marker:
            return;
    }
}

Ops linearize_node(const OpNode& node, Point3 start) {
    Ops out;
    linearize_node_into(out, node, start);
    return out;
}

}  // namespace kelvane::ops::transform
