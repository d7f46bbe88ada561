// The edits of a whole Ops that move every point at once: an affine matrix (and its translate and rotate
// shorthands), per-layer offsets, and the frame rectangle about what the sequence cuts.
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <variant>

#include "geo/matrix.hpp"
#include "geo/shape/arc.hpp"
#include "lib/numeric.hpp"
#include "ops/container/ops.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::container {
namespace {

using geo::Matrix4;

// The arc of `node` from `start`, as linearize_node cuts it (0.1 mm).
geo::shape::arc::ArcSampler sample_arc(const OpNode& node, const ArcData& arc, Point3 start) {
    const Point3 normal{0.0, 0.0, arc.clockwise ? -1.0 : 1.0};
    return {start, node.end, {arc.i, arc.j, 0.0}, normal, transform::k_linearize_arc_resolution};
}

std::size_t line_count(const geo::shape::arc::ArcSampler& s) {
    return s.single() ? 1 : static_cast<std::size_t>(s.count());
}

// A matrix keeps circles circles when its XY columns have equal lengths and are perpendicular.  Equal
// lengths alone are not enough: a shear such as columns (1, 0) and (0.6, 0.8) maps circles to ellipses.
bool is_uniform(const Matrix4& m) {
    const double sx = std::hypot(m.x[0], m.x[1]), sy = std::hypot(m.y[0], m.y[1]);
    return std::fabs(sx - sy) <= 1e-9 && std::fabs(m.x[0] * m.y[0] + m.x[1] * m.y[1]) <= 1e-9 * sx * sy;
}

// The points a moving command carries besides its end: the arc's centre offset (a vector: no translation;
// the direction flips under a mirror) and the Bézier controls.
void map_payload(OpNode& c, const Matrix4& m, bool mirrored) {
    if (auto* arc = std::get_if<ArcTo>(&c.category)) {
        ArcData& d = *arc->data;
        const double i = d.i, j = d.j;
        d.i = m.x[0] * i + m.y[0] * j;
        d.j = m.x[1] * i + m.y[1] * j;
        if (mirrored) d.clockwise = !d.clockwise;
    } else if (auto* b = std::get_if<BezierTo>(&c.category)) {
        b->data->control1 = m.apply(b->data->control1);
        b->data->control2 = m.apply(b->data->control2);
    } else if (auto* q = std::get_if<QuadraticBezierTo>(&c.category)) {
        q->control = m.apply(q->control);
    }
}

// Every moving command of `nodes` through `m`, one command for one.
void move_in_place(std::span<OpNode> nodes, const Matrix4& m, bool mirrored) {
    for (OpNode& n : nodes) {
        if (!n.is_moving()) continue;
        n.end = m.apply(n.end);
        map_payload(n, m, mirrored);
    }
}

}  // namespace

void Ops::transform(const Matrix4& m) {
    const bool mirrored = m.x[0] * m.y[1] < m.y[0] * m.x[1];
    const bool uniform = is_uniform(m);
    const auto cmds = commands();

    // The whole output is counted and reserved first, so an arc count no memory can hold fails here,
    // before anything changes.
    std::size_t total = cmds.size();
    bool arcs_to_lines = false;
    if (!uniform) {
        Point3 cur{};
        for (const OpNode& n : cmds) {
            if (!n.is_moving()) continue;
            if (const auto* a = std::get_if<ArcTo>(&n.category)) {
                arcs_to_lines = true;
                const auto more = checked_add(total, line_count(sample_arc(n, *a->data, cur)) - 1);
                if (!more) throw std::bad_alloc();
                total = *more;
            }
            cur = n.end;
        }
    }
    if (!arcs_to_lines) {
        // One command for one: the points change in place, in a list this Ops holds alone (a shared list
        // is copied first, so the other holders keep the old points).
        move_in_place(edit_commands(), m, mirrored);
        last_move_to_ = m.apply(last_move_to_);
        mark_stale();
        return;
    }
    Ops out;
    NodeBuffer& buf = out.commands_.make_exclusive(total);

    Point3 cur{};
    for (const OpNode& n : cmds) {
        if (!n.is_moving()) {
            buf.push_back(n);
            continue;
        }
        if (const auto* a = std::get_if<ArcTo>(&n.category); a && !uniform) {
            const auto s = sample_arc(n, *a->data, cur);
            const std::size_t k = line_count(s);
            for (std::size_t i = 1; i <= k; ++i) {
                // The last point is the end itself, where the next command starts.
                OpNode line = OpNode::line_to(m.apply(i == k ? n.end : s.point(i)), n.extra_axes);
                line.state = n.state;
                buf.push_back(std::move(line));
            }
            cur = n.end;
            continue;
        }
        OpNode c = n;
        c.end = m.apply(n.end);
        map_payload(c, m, mirrored);
        buf.push_back(std::move(c));
        cur = n.end;
    }
    commands_ = std::move(out.commands_);
    last_move_to_ = m.apply(last_move_to_);
    mark_stale();
}

void Ops::translate_from(std::size_t first, double dx, double dy, double dz) {
    if (first >= size()) return;
    Matrix4 m;
    m.w = {dx, dy, dz, 1.0};
    move_in_place(edit_commands().subspan(first), m, false);
    mark_stale();
}

void Ops::translate(double dx, double dy, double dz) {
    Matrix4 m;
    m.w = {dx, dy, dz, 1.0};
    transform(m);
}

void Ops::rotate(double angle_deg, double cx, double cy) {
    const double t = angle_deg * geo::k_deg_to_rad;
    const double c = std::cos(t), s = std::sin(t);
    // T(cx, cy) · R · T(−cx, −cy): the rotation's columns, and its image of (−cx, −cy) moved back.
    Matrix4 m;
    m.x = {c, s, 0.0, 0.0};
    m.y = {-s, c, 0.0, 0.0};
    m.w = {c * -cx + -s * -cy + cx, s * -cx + c * -cy + cy, 0.0, 1.0};
    transform(m);
}

void Ops::translate_layers(Point3 default_offset, std::span<const std::pair<std::string, Point3>> layer_offsets) {
    auto offset_of = [&](const SharedText& uid) {
        const std::string_view v = uid.view();
        for (const auto& [name, off] : layer_offsets)
            if (name == v) return off;
        return default_offset;
    };
    auto shift = [](Point3& p, Point3 o) { p = {p.x - o.x, p.y - o.y, p.z - o.z}; };

    if (!empty()) {
        NodeBuffer& buf = commands_.make_exclusive();
        bool in_layer = false;
        Point3 off = default_offset;
        for (OpNode& n : buf) {
            if (const auto* mk = std::get_if<Marker>(&n.category)) {
                if (mk->kind == MarkerKind::LayerStart) {
                    off = offset_of(mk->text);
                    in_layer = true;
                } else if (mk->kind == MarkerKind::LayerEnd) {
                    off = default_offset;
                    in_layer = false;
                } else if (!in_layer) {
                    off = default_offset;
                }
                continue;
            }
            if (!n.is_moving()) {
                if (!in_layer) off = default_offset;
                continue;
            }
            if (off.x == 0.0 && off.y == 0.0 && off.z == 0.0) continue;
            shift(n.end, off);
            if (auto* b = std::get_if<BezierTo>(&n.category)) {
                shift(b->data->control1, off);
                shift(b->data->control2, off);
            } else if (auto* q = std::get_if<QuadraticBezierTo>(&n.category)) {
                shift(q->control, off);
            }
        }
    }
    mark_stale();
}

Ops Ops::get_frame(std::optional<double> power, std::optional<double> feed_rate) const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double x_min = inf, y_min = inf, x_max = -inf, y_max = -inf;
    bool cut = false;
    geo::Point2 cur{};
    for (const OpNode& n : commands()) {
        if (!n.is_moving()) continue;
        const geo::Point2 e{n.end.x, n.end.y};
        if (n.tag() != OpTag::MoveTo) {
            update_cut_extremes(x_min, y_min, x_max, y_max, n, cur, e);
            cut = true;
        }
        cur = e;
    }
    Ops out;
    if (!cut) return out;
    if (power) out.set_power(*power);
    if (feed_rate) out.set_feed_rate(saturating_cast<std::int32_t>(*feed_rate));
    out.move_to(x_min, y_min, 0.0);
    out.line_to(x_min, y_max, 0.0);
    out.line_to(x_max, y_max, 0.0);
    out.line_to(x_max, y_min, 0.0);
    out.line_to(x_min, y_min, 0.0);
    return out;
}

}  // namespace kelvane::ops::container
