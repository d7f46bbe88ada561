// Lead-in and lead-out, drag-knife and tangential-knife compensation: the rewrites of the contours of
// vector outline sections, on the walk of contour_buffer.hpp.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "geo/matrix.hpp"
#include "ops/transform/contour_buffer.hpp"
#include "ops/transform/contour_rewrites.hpp"

namespace kelvane::ops::transform {
namespace {

bool is_set_power(const OpNode& n) {
    const auto* s = std::get_if<StateCommand>(&n.category);
    return s && s->kind == StateKind::SetPower;
}

bool is_cutting(const OpNode& n) { return n.is_moving() && n.tag() != OpTag::MoveTo; }

double snapshot_power(const OpNode& n) { return n.state ? n.state->power : 0.0; }

// The moving commands of a contour, in order: indices into the source, in a list reused per walk.
const std::vector<std::size_t>& moving_of(const Ops& src, std::span<const std::size_t> contour) {
    thread_local std::vector<std::size_t> moving;
    moving.clear();
    for (const std::size_t i : contour)
        if (src[i].is_moving()) moving.push_back(i);
    return moving;
}

// At least two moving commands, the first a MoveTo: the shape every contour rewrite needs.
bool rewritable(const Ops& src, std::span<const std::size_t> moving) {
    return moving.size() >= 2 && src[moving[0]].tag() == OpTag::MoveTo;
}

bool holds_unpaired_curve(const Ops& src, std::span<const std::size_t> moving) {
    for (const std::size_t i : moving) {
        const OpTag t = src[i].tag();
        if (t == OpTag::QuadraticBezierTo || t == OpTag::ScanTo) return true;
    }
    return false;
}

double xy_distance(Point3 a, Point3 b) { return std::hypot(b.x - a.x, b.y - a.y); }

ExtraAxes a_axis(double value) {
    const AxisValue v{Axis::A, value};
    return make_extra_axes(std::span<const AxisValue>(&v, 1));
}

}  // namespace

// ---- the shared walk -------------------------------------------------------------------------------

void ContourSink::append_unchanged(std::span<const std::size_t> contour) {
    bool sets_power = false;
    if (power_left_zero) {
        const OpNode* first_moving = nullptr;
        bool power_before_cut = false, cuts = false;
        for (const std::size_t i : contour) {
            const OpNode& n = src[i];
            if (!first_moving && n.is_moving()) first_moving = &n;
            if (is_cutting(n)) {
                cuts = true;
                break;
            }
            power_before_cut = power_before_cut || is_set_power(n);
        }
        if (cuts && !power_before_cut && first_moving) {
            const double p = snapshot_power(*first_moving);
            if (p != 0.0) {
                out.set_power(p);
                sets_power = true;
            }
        }
    }
    for (const std::size_t i : contour) {
        copy(i);
        sets_power = sets_power || is_set_power(src[i]);
    }
    if (sets_power) power_left_zero = false;
}

const geo::Geometry& contour_geometry(const Ops& src, std::span<const std::size_t> contour) {
    thread_local geo::Geometry g;
    g.clear();
    for (const std::size_t i : contour) container::append_to_geometry(g, src[i]);
    return g;
}

// ---- lead-in and lead-out -----------------------------------------------------------------------------

namespace {

struct Leads {
    double lead_in, lead_out;

    void operator()(ContourSink& sink, std::span<const std::size_t> contour) const {
        const Ops& src = sink.src;
        Ops& out = sink.out;
        const auto& moving = moving_of(src, contour);
        if (!rewritable(src, moving)) return sink.append_unchanged(contour);

        std::optional<geo::Point2> in_dir, out_dir;
        if (lead_in > 0 || lead_out > 0) {
            const geo::Geometry& g = contour_geometry(src, contour);
            const auto& c = g.commands;
            if (lead_in > 0 && c.size() >= 2 && xy_distance(c[0].end, c[1].end) >= 1e-9)
                in_dir = c[1].tangent_at(c[0].end, 0.0);
            const std::size_t k = c.size();
            if (lead_out > 0 && k >= 2 && xy_distance(c[k - 2].end, c[k - 1].end) >= 1e-9)
                out_dir = c[k - 1].tangent_at(c[k - 2].end, 1.0);
        }
        if (!in_dir && !out_dir) return sink.append_unchanged(contour);

        std::optional<double> power;
        for (std::size_t k = 1; k < moving.size() && !power; ++k) {
            const OpNode& n = src[moving[k]];
            const OpTag t = n.tag();
            if ((t == OpTag::LineTo || t == OpTag::ArcTo || t == OpTag::BezierTo) && n.state) power = n.state->power;
        }
        if (!power) return sink.append_unchanged(contour);

        const Point3 p0 = src[moving.front()].end, pn = src[moving.back()].end;
        if (in_dir) {
            out.move_to(p0.x - lead_in * in_dir->x, p0.y - lead_in * in_dir->y, p0.z);
            out.set_power(0.0);
            out.line_to(p0.x, p0.y, p0.z);
        } else {
            sink.copy(contour[0]);
        }
        if (!(contour.size() > 1 && is_set_power(src[contour[1]]))) out.set_power(*power);
        for (std::size_t k = 1; k < contour.size(); ++k) sink.copy(contour[k]);
        sink.power_left_zero = false;
        if (out_dir) {
            out.set_power(0.0);
            out.line_to(pn.x + lead_out * out_dir->x, pn.y + lead_out * out_dir->y, pn.z);
            sink.power_left_zero = true;
        }
    }
};

}  // namespace

void apply_lead_in_out(Ops& ops, const LeadInOutSpec& spec) {
    const double lead_in_mm = spec.lead_in_mm, lead_out_mm = spec.lead_out_mm;
    if (!(lead_in_mm > 0 || lead_out_mm > 0) || ops.empty()) return;
    rewrite_contours(ops, SectionType::VECTOR_OUTLINE, Leads{lead_in_mm, lead_out_mm});
}

// ---- drag knife ---------------------------------------------------------------------------------------

namespace {

struct Seg {
    OpTag kind;
    bool clockwise = false;
    geo::Point2 centre;
    Point3 control1, control2;
    std::size_t source;
    Point3 start, end;
    geo::Point2 start_tangent, end_tangent;
};

// Commands of a contour that the pivot path keeps, in their place among the segments.
bool kept_by_drag_knife(const OpNode& n) {
    if (n.tag() == OpTag::Marker) return true;
    const auto* s = std::get_if<StateCommand>(&n.category);
    return s && (s->kind == StateKind::Dwell || s->kind == StateKind::Custom);
}

struct DragKnife {
    double d, swivel;

    void operator()(ContourSink& sink, std::span<const std::size_t> contour) const {
        const Ops& src = sink.src;
        Ops& out = sink.out;
        const auto& moving = moving_of(src, contour);
        if (!rewritable(src, moving) || holds_unpaired_curve(src, moving)) return sink.append_unchanged(contour);

        // One Geometry command per moving command: the contour holds no command the Geometry leaves out.
        const geo::Geometry& g = contour_geometry(src, contour);
        thread_local std::vector<Seg> segs;  // reused by the next contour on this thread
        segs.clear();
        segs.reserve(moving.size() - 1);
        for (std::size_t k = 1; k < moving.size(); ++k) {
            const OpNode& n = src[moving[k]];
            const geo::Command& c = g.commands[k];
            const Point3 s = g.commands[k - 1].end;
            Seg seg{n.tag(), false, {}, {}, {}, moving[k], s, c.end, *c.tangent_at(s, 0.0), *c.tangent_at(s, 1.0)};
            if (const auto* a = std::get_if<ArcTo>(&n.category)) {
                seg.clockwise = a->data->clockwise;
                seg.centre = {s.x + a->data->i, s.y + a->data->j};
            } else if (const auto* b = std::get_if<BezierTo>(&n.category)) {
                seg.control1 = b->data->control1;
                seg.control2 = b->data->control2;
            }
            segs.push_back(seg);
        }
        std::optional<double> cutting;
        for (const Seg& s : segs)
            if (src[s.source].state) {
                cutting = src[s.source].state->power;
                break;
            }
        if (!cutting) return sink.append_unchanged(contour);
        double p = *cutting;

        // The kept commands between moving commands, re-emitted before the segment they precede.
        std::size_t next = 1;  // position in `contour` of the next command not yet looked at
        auto emit_kept_up_to = [&](std::size_t source) {
            for (; next < contour.size() && contour[next] != source; ++next)
                if (kept_by_drag_knife(src[contour[next]])) sink.copy(contour[next]);
            if (next < contour.size()) ++next;
        };

        const Point3 s0 = segs.front().start;
        const geo::Point2 t0 = segs.front().start_tangent;
        out.move_to(s0.x - d * t0.x, s0.y - d * t0.y, s0.z);
        out.set_power(p);
        out.arc_to(s0.x + d * t0.x, s0.y + d * t0.y, d * t0.x, d * t0.y, false, s0.z);
        geo::Point2 pivot{s0.x + d * t0.x, s0.y + d * t0.y};

        for (std::size_t k = 0; k < segs.size(); ++k) {
            const Seg& seg = segs[k];
            emit_kept_up_to(seg.source);
            if (k > 0) {
                const geo::Point2 t1 = segs[k - 1].end_tangent, ts = seg.start_tangent;
                const double angle = std::atan2(t1.x * ts.y - ts.x * t1.y, t1.x * ts.x + t1.y * ts.y);
                if (std::fabs(angle) > 1e-9) {
                    const bool lift = std::fabs(angle) > swivel;
                    if (lift) out.set_power(0.0);
                    const Point3 c = seg.start;
                    out.arc_to(c.x + d * ts.x, c.y + d * ts.y, -d * t1.x, -d * t1.y, angle < 0, s0.z);
                    if (lift) out.set_power(p);
                    pivot = {c.x + d * ts.x, c.y + d * ts.y};
                }
            }
            const Point3 e = seg.end;
            const geo::Point2 t = seg.end_tangent;
            const Point3 e2{e.x + d * t.x, e.y + d * t.y, e.z};
            switch (seg.kind) {
                case OpTag::LineTo:
                    out.line_to(e2.x, e2.y, e2.z);
                    break;
                case OpTag::ArcTo:
                    out.arc_to(e2.x, e2.y, seg.centre.x - pivot.x, seg.centre.y - pivot.y, seg.clockwise, e2.z);
                    break;
                case OpTag::BezierTo: {
                    const geo::Point2 ts = seg.start_tangent;
                    const Point3 c1{seg.control1.x + d * ts.x, seg.control1.y + d * ts.y, seg.control1.z};
                    geo::Point2 u = t;
                    const double gx = e.x - seg.control2.x, gy = e.y - seg.control2.y, gl = std::hypot(gx, gy);
                    if (gl > 1e-9) u = {gx / gl, gy / gl};
                    const Point3 c2{seg.control2.x + d * u.x, seg.control2.y + d * u.y, seg.control2.z};
                    out.bezier_to(c1, c2, e2);
                    break;
                }
                default:
                    sink.copy(seg.source);
                    break;
            }
            if (const auto& st = src[seg.source].state) {
                sink.share_state(st);
                p = st->power;
            }
            pivot = {e2.x, e2.y};
        }
        const Point3 e = segs.back().end;
        const geo::Point2 t = segs.back().end_tangent;
        out.arc_to(e.x - d * t.x, e.y - d * t.y, -d * t.x, -d * t.y, true, e.z);
        out.set_power(0.0);
        emit_kept_up_to(std::numeric_limits<std::size_t>::max());
        sink.power_left_zero = true;
    }
};

}  // namespace

void apply_drag_knife(Ops& ops, const DragKnifeSpec& spec) {
    const double offset_mm = spec.offset_mm, swivel_angle_deg = spec.swivel_angle_deg;
    if (!(offset_mm > 0) || ops.empty()) return;
    rewrite_contours(ops, SectionType::VECTOR_OUTLINE, DragKnife{offset_mm, swivel_angle_deg * geo::k_deg_to_rad});
}

// ---- tangential knife ------------------------------------------------------------------------------------

namespace {

constexpr double k_heading_threshold = 5.7295779513082324e-8;  // degrees: 1e-9 radians

double heading(geo::Point2 t) { return std::atan2(t.y, t.x) * geo::k_rad_to_deg; }

// Into [−180, 180); +180 becomes −180.
double wrap(double x) {
    double r = std::fmod(x + 180.0, 360.0);
    if (r < 0) r += 360.0;
    return r - 180.0;
}

struct TangentialKnife {
    double angle_tolerance, radius_tolerance, safe_z;

    void operator()(ContourSink& sink, std::span<const std::size_t> contour) const {
        const Ops& src = sink.src;
        Ops& out = sink.out;
        const auto& moving = moving_of(src, contour);
        if (!rewritable(src, moving)) return sink.append_unchanged(contour);
        const geo::Geometry& g = contour_geometry(src, contour);
        const std::size_t count = moving.size() - 1;
        if (g.commands.size() < moving.size()) return sink.append_unchanged(contour);
        std::vector<double> h0(count + 1), h1(count + 1);
        for (std::size_t k = 1; k <= count; ++k) {
            const Point3 s = g.commands[k - 1].end;
            const auto a = g.commands[k].tangent_at(s, 0.0), b = g.commands[k].tangent_at(s, 1.0);
            if (!a || !b) return sink.append_unchanged(contour);
            h0[k] = heading(*a);
            h1[k] = heading(*b);
        }

        auto line_with_a = [&](double x, double y, double z, double a) { out.line_to(x, y, z, a_axis(a)); };
        auto set_a = [&](double a) {
            const AxisValue v{Axis::A, a};
            (void)out.set_extra_axes(out.size() - 1, std::span<const AxisValue>(&v, 1));
        };
        double u = 0;  // U[m]
        std::size_t m = 0;
        Point3 s{};
        for (const std::size_t i : contour) {
            const OpNode& c = src[i];
            if (!c.is_moving()) {
                sink.copy(i);
                continue;
            }
            if (c.tag() == OpTag::MoveTo) {
                sink.copy(i);
                set_a(h0[1]);
                s = c.end;
                continue;
            }
            const Point3 e = c.end;
            const auto* arc = std::get_if<ArcTo>(&c.category);
            const double r = arc ? std::hypot(arc->data->i, arc->data->j) : std::numeric_limits<double>::infinity();
            const bool tight = arc && r < radius_tolerance && s.z + 1e-9 < safe_z;
            double h;
            if (m == 0) {
                h = h0[1];
                if (tight) line_with_a(s.x, s.y, safe_z, h);
            } else {
                const double turn = wrap(h0[m + 1] - h1[m]);
                h = u + turn;
                const bool changes = std::fabs(h - u) >= k_heading_threshold;
                if (tight) {
                    line_with_a(s.x, s.y, safe_z, u);
                    if (changes) line_with_a(s.x, s.y, safe_z, h);
                } else if (changes) {
                    if ((r >= radius_tolerance && std::fabs(turn) <= angle_tolerance) || safe_z <= s.z + 1e-9) {
                        line_with_a(s.x, s.y, s.z, h);
                    } else {
                        line_with_a(s.x, s.y, safe_z, u);
                        line_with_a(s.x, s.y, safe_z, h);
                        line_with_a(s.x, s.y, s.z, h);
                    }
                }
            }
            std::optional<double> arc_change;
            if (arc) {
                const geo::Point2 centre{s.x + arc->data->i, s.y + arc->data->j};
                double dd = std::fmod(heading({e.x - centre.x, e.y - centre.y}) - heading({s.x - centre.x, s.y - centre.y}),
                                      360.0);
                if (dd < 0) dd += 360.0;
                if (dd >= 1e-9) arc_change = arc->data->clockwise ? dd - 360.0 : dd;
            }
            const double next_u = h + (arc_change ? *arc_change : wrap(h1[m + 1] - h0[m + 1]));
            if (tight) {
                out.arc_to(e.x, e.y, arc->data->i, arc->data->j, arc->data->clockwise, safe_z, a_axis(next_u));
                line_with_a(e.x, e.y, e.z, next_u);
            } else {
                sink.copy(i);
                set_a(next_u);
            }
            u = next_u;
            s = e;
            ++m;
        }
    }
};

}  // namespace

void apply_tangential_knife(Ops& ops, const TangentialKnifeSpec& spec) {
    if (ops.empty()) return;
    rewrite_contours(ops, SectionType::VECTOR_OUTLINE,
                     TangentialKnife{spec.angle_tolerance_deg, spec.radius_tolerance_mm, spec.safe_z});
}

void LeadInOutSpec::apply(TransformContext& context) const { apply_lead_in_out(context.ops, *this); }
void DragKnifeSpec::apply(TransformContext& context) const { apply_drag_knife(context.ops, *this); }
void TangentialKnifeSpec::apply(TransformContext& context) const { apply_tangential_knife(context.ops, *this); }

}  // namespace kelvane::ops::transform
