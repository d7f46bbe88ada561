// Extents of an Ops in the XY plane and its visual (rotary) form.
#include <cmath>
#include <limits>

#include "geo/shape/arc.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::container {
namespace {

// Walks the command list once per query and grows an XY box from the segments that count for it.
// The full and powered boxes carry the end of each moving command forward as the start of the next
// and leave curved segments to a shared helper that bounds control points and arcs. The scanline
// box and the baked copy instead take their ends from a mapping that puts a rotary axis value in
// place of y. A walk that adds nothing yields no box.
constexpr double k_inf = std::numeric_limits<double>::infinity();

// Lowers the minima and raises the maxima; a NaN coordinate compares false and is ignored.
inline void extend_box(double& x_min, double& y_min, double& x_max, double& y_max, double x, double y) {
    x_min = x < x_min ? x : x_min;
    y_min = y < y_min ? y : y_min;
    x_max = x > x_max ? x : x_max;
    y_max = y > y_max ? y : y_max;
}

// A box under construction.
struct Box2 {
    // Inverted infinities make the first finite point set all four sides, so no first-point case
    // is needed.
    double x_min = k_inf, y_min = k_inf, x_max = -k_inf, y_max = -k_inf;
    // Tells an empty box from a real one, since the infinite limits must not leave as a rectangle.
    bool touched = false;
    void add(double x, double y) {
        extend_box(x_min, y_min, x_max, y_max, x, y);
        touched = true;
    }
    void add(geo::Point2 p) { add(p.x, p.y); }
    void step(const OpNode& n, geo::Point2 s, geo::Point2 e) {
        // Straight moves need only their two end points (the common case, kept inline).
        const OpTag t = n.tag();
        if (t == OpTag::LineTo || t == OpTag::ScanTo) {
            add(s);
            add(e);
            return;
        }
        // The helper writes the limits through references and bypasses add, so the flag has to be
        // set here.
        Ops::update_cut_extremes(x_min, y_min, x_max, y_max, n, s, e);
        touched = true;
    }
    std::optional<geo::Rect> rect() const {
        if (!touched) return std::nullopt;
        return geo::Rect{x_min, y_min, x_max, y_max};
    }
};

geo::Point2 xy(const Point3& p) { return {p.x, p.y}; }

}  // namespace

void Ops::update_cut_extremes(double& x_min, double& y_min, double& x_max, double& y_max, const OpNode& command,
                              geo::Point2 start, geo::Point2 end) {
    auto add = [&](double x, double y) { extend_box(x_min, y_min, x_max, y_max, x, y); };
    add(start.x, start.y);
    add(end.x, end.y);
    if (const auto* q = std::get_if<QuadraticBezierTo>(&command.category)) {
        // The curve stays inside the triangle of its ends and control, so the box can be loose:
        // (0,0), (5,10), (10,0) gives a top of 10 although the curve peaks at 5.
        add(q->control.x, q->control.y);
    } else if (const auto* b = std::get_if<BezierTo>(&command.category)) {
        // The control polygon bounds the curve.
        add(b->data->control1.x, b->data->control1.y);
        add(b->data->control2.x, b->data->control2.y);
    } else if (const auto* a = std::get_if<ArcTo>(&command.category)) {
        const ArcData& d = *a->data;
        const double r = std::hypot(d.i, d.j);
        // Coinciding ends mean a full circle, bounded by its centre plus and minus the radius.
        // Start (10,0) with offset (-5,0) has centre (5,0) and radius 5, giving (0,-5) to (10,5).
        if (std::fabs(start.x - end.x) < 1e-9 && std::fabs(start.y - end.y) < 1e-9 && r > 1e-9) {
            add(start.x + d.i - r, start.y + d.j - r);
            add(start.x + d.i + r, start.y + d.j + r);
        } else {
            const geo::Rect box = geo::shape::arc::get_arc_bounds(d.clockwise, start, end, {d.i, d.j});
            add(box.x_min, box.y_min);
            add(box.x_max, box.y_max);
        }
    }
}

std::optional<geo::Rect> Ops::rect(bool include_travel) const {
    Box2 box;
    // Without travel, a cut that comes before any move is measured from the origin.
    geo::Point2 cur = include_travel ? xy(last_move_to()) : geo::Point2{};
    for (const OpNode& n : commands()) {
        if (!n.is_moving()) continue;
        const geo::Point2 e = xy(n.end);
        if (n.tag() == OpTag::MoveTo) {
            if (include_travel) {
                box.add(cur);
                box.add(e);
            }
        } else {
            box.step(n, cur, e);
        }
        // Skipped travel still updates the position, otherwise the next cut would start at the
        // wrong point.
        cur = e;
    }
    return box.rect();
}

std::optional<geo::Rect> Ops::powered_rect() const {
    Box2 box;
    geo::Point2 cur{};
    // Cuts before the first SetPower count as unpowered.
    double power = 0.0;
    for (const OpNode& n : commands()) {
        if (const auto* c = std::get_if<StateCommand>(&n.category)) {
            if (c->kind == StateKind::SetPower) power = c->value.f64;
            continue;
        }
        if (!n.is_moving()) continue;
        const geo::Point2 e = xy(n.end);
        // A scan is judged by its own power bytes alone; the running power plays no part.
        if (const auto* scan = std::get_if<ScanTo>(&n.category)) {
            const auto bytes = scan->power_values.span();
            // The size serves as the "no non-zero byte yet" mark, so an empty or all-zero scan
            // adds nothing.
            std::size_t first = bytes.size(), last = 0;
            for (std::size_t i = 0; i < bytes.size(); ++i)
                if (bytes[i] != 0) {
                    if (first == bytes.size()) first = i;
                    last = i;
                }
            if (first < bytes.size()) {
                const double n_px = static_cast<double>(bytes.size());
                const geo::Point2 d = e - cur;
                box.add(cur + d * (static_cast<double>(first) / n_px));
                // The +1 reaches the far edge of the last lit pixel: 10 bytes lit at 2 to 4 over x
                // 0 to 10 cover 2 to 5.
                box.add(cur + d * (static_cast<double>(last + 1) / n_px));
            }
        } else if (n.tag() != OpTag::MoveTo && power > 0) {
            box.step(n, cur, e);
        }
        cur = e;
    }
    return box.rect();
}

Point3 Ops::visual_end(const OpNode& n) {
    if (!n.is_moving() || n.extra_axes.is_null()) return n.end;
    const auto values = n.extra_axes.span();
    // The axis order is the outer loop, so it outranks the order of the stored values: Y=3 listed
    // before A=90 still gives 90.
    for (const Axis want : {Axis::A, Axis::B, Axis::C, Axis::U, Axis::Y})
        for (const AxisValue& v : values)
            if (v.axis == want) return {n.end.x, v.value, n.end.z};
    return n.end;
}

std::optional<geo::Rect> Ops::scanline_bbox() const {
    Box2 box;
    bool any_scan = false;
    geo::Point2 prev{};
    for (const OpNode& n : commands()) {
        const OpTag t = n.tag();
        if (t == OpTag::MoveTo) {
            prev = xy(visual_end(n));
        } else if (t == OpTag::ScanTo) {
            const geo::Point2 e = xy(visual_end(n));
            box.add(prev);
            box.add(e);
            any_scan = true;
            prev = e;
        }
    }
    if (!any_scan) return std::nullopt;
    return geo::Rect{box.x_min, box.y_min, box.x_max - box.x_min, box.y_max - box.y_min};
}

Ops Ops::bake_visual_positions() const {
    Ops out;
    const auto cmds = commands();
    if (cmds.empty()) return out;
    NodeBuffer& buf = out.commands_.make_exclusive(cmds.size());
    for (const OpNode& n : cmds) {
        OpNode copy = n;
        // The extra axes stay on the copy, so baking the result again gives the same ends.
        copy.end = visual_end(n);
        buf.push_back(std::move(copy));
    }
    return out;
}

}  // namespace kelvane::ops::container
