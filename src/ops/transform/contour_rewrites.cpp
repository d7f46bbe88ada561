// Lead-in and lead-out, drag-knife and tangential-knife compensation: the rewrites of the contours of
// vector outline sections, on the walk of contour_buffer.hpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "geo/matrix.hpp"
#include "ops/transform/contour_buffer.hpp"
#include "ops/transform/contour_rewrites.hpp"
#include "ops/transform/linearize.hpp"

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

// ---- drag knife on the pool ------------------------------------------------------------------------------
//
// Each contour's pivot path depends only on the contour and on one bit entering it: whether the power was
// left at 0 (an arc-out sets it; a contour kept as it is may add a power command when it is set, and a
// power command clears it).  A long list is cut into fixed runs of contours: every run counts what it
// writes for both entering bits (a pivot path does not depend on the bit, a kept contour may), keeping
// its corner angles; the bits and the positions are chained over the runs in order, and every run then
// writes its commands straight into their place in the new list, so the pool shares the work and the
// first touch of the new list's pages.

namespace {

// A command range of the walk: a contour of the section type, or commands copied through.
struct Piece {
    std::size_t first, last;
    bool contour;
    bool sets_power;  // copied through: holds a power command
};

// What a contour kept as it is needs: whether it cuts at its first moving command's power with no power
// command of its own before the cut (and that power is not 0), that power, and whether it holds a power
// command anywhere.
struct KeptContour {
    bool wants_power;
    double power;
    bool sets_power;
};

KeptContour kept_contour(const Ops& src, std::size_t first, std::size_t last) {
    const OpNode* first_moving = nullptr;
    bool power_before_cut = false, cuts = false, sets_power = false;
    for (std::size_t i = first; i < last; ++i) {
        const OpNode& n = src[i];
        sets_power = sets_power || is_set_power(n);
        if (cuts) continue;
        if (!first_moving && n.is_moving()) first_moving = &n;
        if (is_cutting(n)) {
            cuts = true;
            continue;
        }
        power_before_cut = power_before_cut || is_set_power(n);
    }
    const double p = first_moving ? snapshot_power(*first_moving) : 0.0;
    return {cuts && !power_before_cut && first_moving && p != 0.0, p, sets_power};
}

// Counts the commands a rewrite writes.
struct CountingOut {
    std::size_t n = 0;
    void move_to(Point3) { ++n; }
    void set_power(double) { ++n; }
    void line_to(Point3) { ++n; }
    void arc_to(Point3, double, double, bool) { ++n; }
    void bezier_to(Point3, Point3, Point3) { ++n; }
    void copy(std::size_t) { ++n; }
    void share_state(const Box<State>&) {}
};

// Writes the commands into `cap` raw records from `to` on, as ContourSink writes them into an Ops.
struct RecordOut {
    const Ops& src;
    OpNode* to;
    std::size_t cap;
    std::size_t n = 0;
    std::optional<Point3> last_move;  // the last MoveTo written by move_to
    BoxBatch<State> states{};

    // The next raw record; the count said how many there are.
    void* next() {
        if (n == cap) throw std::logic_error("drag knife: more commands written than counted");
        return to + n;
    }
    void move_to(Point3 p) {
        new (next()) OpNode(OpNode::move_to(p));
        ++n;
        last_move = p;
    }
    void set_power(double p) {
        new (next()) OpNode(OpNode::state_command(StateCommand::set_power(p)));
        ++n;
    }
    void line_to(Point3 p) {
        new (next()) OpNode(OpNode::line_to(p));
        ++n;
    }
    void arc_to(Point3 p, double i, double j, bool clockwise) {
        new (next()) OpNode(OpNode::arc_to(p, i, j, clockwise));
        ++n;
    }
    void bezier_to(Point3 c1, Point3 c2, Point3 e) {
        new (next()) OpNode(OpNode::bezier_to(c1, c2, e));
        ++n;
    }
    void copy(std::size_t i) {
        const OpNode& s = src[i];
        void* at = next();
        if (s.state) new (at) OpNode{s.category, s.end, states.share(s.state), s.extra_axes};
        else new (at) OpNode(s);
        ++n;
    }
    void share_state(const Box<State>& state) { to[n - 1].set_state(states.share(state)); }
};

// What the pivot paths of one run reuse from contour to contour, and the corner angles of the run:
// computed while counting, read back in the same order while writing.
struct Scratch {
    std::vector<Seg> segs;
    std::vector<double> angles;
    std::size_t next_angle = 0;
};

// The pivot path of the contour [first, last) written to `out`; false, with nothing written, for a
// contour kept as it is.  The same path as DragKnife above writes.
template <class Out>
bool pivot_path(const Ops& src, std::size_t first, std::size_t last, double d, double swivel, Scratch& scratch,
                Out& out) {
    // The segments after the first moving command, a MoveTo, each with the path command Ops::to_geometry
    // makes of it (its start the end of the moving command before); a quadratic curve or a scan line
    // keeps the contour as it is.
    std::vector<Seg>& segs = scratch.segs;
    segs.clear();
    bool moved = false;
    Point3 s{};
    for (std::size_t i = first; i < last; ++i) {
        const OpNode& n = src[i];
        if (!n.is_moving()) continue;
        if (!moved) {
            if (n.tag() != OpTag::MoveTo) return false;
            moved = true;
            s = n.end;
            continue;
        }
        geo::Command c;
        const ArcData* arc = nullptr;
        const BezierData* bezier = nullptr;
        switch (n.tag()) {
            case OpTag::LineTo:
                c = geo::Command::line(n.end);
                break;
            case OpTag::ArcTo:
                arc = std::get<ArcTo>(n.category).data.get();
                c = geo::Command::arc(n.end, {arc->i, arc->j, 0}, {0, 0, arc->clockwise ? -1.0 : 1.0});
                break;
            case OpTag::BezierTo:
                bezier = std::get<BezierTo>(n.category).data.get();
                c = geo::Command::bezier(n.end, bezier->control1, bezier->control2);
                break;
            default:  // a quadratic curve or a scan line (a MoveTo never follows: it starts the next contour)
                return false;
        }
        // A line's tangent does not depend on the parameter: computed once.
        const geo::Point2 ts = *c.tangent_at(s, 0.0);
        const geo::Point2 te = c.kind == geo::Command::Kind::Line ? ts : *c.tangent_at(s, 1.0);
        Seg& seg = segs.emplace_back(Seg{n.tag(), false, {}, {}, {}, i, s, n.end, ts, te});
        if (arc) {
            seg.clockwise = arc->clockwise;
            seg.centre = {s.x + arc->i, s.y + arc->j};
        } else if (bezier) {
            seg.control1 = bezier->control1;
            seg.control2 = bezier->control2;
        }
        s = n.end;
    }
    if (segs.empty()) return false;
    std::optional<double> cutting;
    for (const Seg& s : segs)
        if (src[s.source].state) {
            cutting = src[s.source].state->power;
            break;
        }
    if (!cutting) return false;
    constexpr bool counting = std::is_same_v<Out, CountingOut>;
    double p = *cutting;

    const std::size_t size = last - first;
    std::size_t next = 1;  // position in the contour of the next command not yet looked at
    auto emit_kept_up_to = [&](std::size_t source) {
        for (; next < size && first + next != source; ++next)
            if (kept_by_drag_knife(src[first + next])) out.copy(first + next);
        if (next < size) ++next;
    };

    const Point3 s0 = segs.front().start;
    const geo::Point2 t0 = segs.front().start_tangent;
    out.move_to({s0.x - d * t0.x, s0.y - d * t0.y, s0.z});
    out.set_power(p);
    out.arc_to({s0.x + d * t0.x, s0.y + d * t0.y, s0.z}, d * t0.x, d * t0.y, false);
    geo::Point2 pivot{s0.x + d * t0.x, s0.y + d * t0.y};

    for (std::size_t k = 0; k < segs.size(); ++k) {
        const Seg& seg = segs[k];
        emit_kept_up_to(seg.source);
        if (k > 0) {
            const geo::Point2 t1 = segs[k - 1].end_tangent, ts = seg.start_tangent;
            double angle;
            if constexpr (counting) {
                angle = std::atan2(t1.x * ts.y - ts.x * t1.y, t1.x * ts.x + t1.y * ts.y);
                scratch.angles.push_back(angle);
            } else {
                angle = scratch.angles.at(scratch.next_angle++);
            }
            if (std::fabs(angle) > 1e-9) {
                const bool lift = std::fabs(angle) > swivel;
                if (lift) out.set_power(0.0);
                const Point3 c = seg.start;
                out.arc_to({c.x + d * ts.x, c.y + d * ts.y, s0.z}, -d * t1.x, -d * t1.y, angle < 0);
                if (lift) out.set_power(p);
                pivot = {c.x + d * ts.x, c.y + d * ts.y};
            }
        }
        const Point3 e = seg.end;
        const geo::Point2 t = seg.end_tangent;
        const Point3 e2{e.x + d * t.x, e.y + d * t.y, e.z};
        switch (seg.kind) {
            case OpTag::LineTo:
                out.line_to(e2);
                break;
            case OpTag::ArcTo:
                out.arc_to(e2, seg.centre.x - pivot.x, seg.centre.y - pivot.y, seg.clockwise);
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
                out.copy(seg.source);
                break;
        }
        if (const auto& st = src[seg.source].state) {
            out.share_state(st);
            p = st->power;
        }
        pivot = {e2.x, e2.y};
    }
    const Point3 e = segs.back().end;
    const geo::Point2 t = segs.back().end_tangent;
    out.arc_to({e.x - d * t.x, e.y - d * t.y, e.z}, -d * t.x, -d * t.y, true);
    out.set_power(0.0);
    emit_kept_up_to(std::numeric_limits<std::size_t>::max());
    return true;
}

// Contours (and the commands between them) per task, and the shortest list sent to the pool.
constexpr std::size_t k_pieces_per_task = 512;
constexpr std::size_t k_pooled_commands = std::size_t{1} << 15;

// The commands that bound the pieces of the walk, found on the pool in fixed blocks: MoveTos, the section
// markers of the type, and power commands.
enum class Bound : std::uint8_t { Move, Start, End, Power };
struct BoundAt {
    std::size_t at;
    Bound bound;
};
constexpr std::size_t k_bound_block = std::size_t{1} << 14;

// The pieces of the walk of rewrite_preloaded_contours: contours of `type` sections and the runs copied
// through between them (adjacent ones joined).  Only the bounds are walked in order.
std::vector<Piece> walk_pieces(const Ops& src, SectionType type) {
    const auto cmds = src.commands();
    const std::size_t blocks = (cmds.size() + k_bound_block - 1) / k_bound_block;
    std::vector<std::vector<BoundAt>> found(blocks);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
            std::vector<BoundAt>& to = found[b];
            const std::size_t last = std::min(cmds.size(), (b + 1) * k_bound_block);
            for (std::size_t i = b * k_bound_block; i < last; ++i) {
                const OpNode& n = cmds[i];
                if (n.tag() == OpTag::MoveTo) to.push_back({i, Bound::Move});
                else if (is_section_marker(n, MarkerKind::OpsSectionStart, type)) to.push_back({i, Bound::Start});
                else if (is_section_marker(n, MarkerKind::OpsSectionEnd, type)) to.push_back({i, Bound::End});
                else if (is_set_power(n)) to.push_back({i, Bound::Power});
            }
        });
    });

    std::vector<Piece> pieces;
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t open = none;  // first command of the contour being gathered
    std::size_t pending = 0;  // first command of the run copied through not yet added
    bool pending_sets = false, in_section = false;
    // Commands [pending, at) copied through, joined to a run that ends where they begin.
    auto add_pending = [&](std::size_t at) {
        if (at > pending) {
            if (!pieces.empty() && !pieces.back().contour && pieces.back().last == pending) {
                pieces.back().last = at;
                pieces.back().sets_power = pieces.back().sets_power || pending_sets;
            } else {
                pieces.push_back({pending, at, false, pending_sets});
            }
        }
        pending = at;
        pending_sets = false;
    };
    // Ends what is being gathered at `at`: the open contour, or the run copied through.
    auto close = [&](std::size_t at) {
        if (open != none) {
            pieces.push_back({open, at, true, false});
            open = none;
            pending = at;
            pending_sets = false;
        } else {
            add_pending(at);
        }
    };
    for (const std::vector<BoundAt>& block : found)
        for (const BoundAt& e : block) {
            switch (e.bound) {
                case Bound::Power:
                    if (open == none) pending_sets = true;  // else inside the open contour
                    break;
                case Bound::Move:
                    if (!in_section) break;  // copied through
                    close(e.at);
                    open = e.at;
                    break;
                case Bound::Start:
                case Bound::End:
                    close(e.at);  // the marker itself starts the next run copied through
                    in_section = e.bound == Bound::Start;
                    break;
            }
        }
    close(cmds.size());
    return pieces;
}

// The pieces [first, last) written to `out`, the power left at 0 on entry when `zero`; returns the bit
// on leaving.
template <class Out>
bool write_pieces(const Ops& src, std::span<const Piece> pieces, double d, double swivel, bool zero, Scratch& scratch,
                  Out& out) {
    for (const Piece& p : pieces) {
        if (!p.contour) {
            for (std::size_t i = p.first; i < p.last; ++i) out.copy(i);
            if (p.sets_power) zero = false;
            continue;
        }
        if (pivot_path(src, p.first, p.last, d, swivel, scratch, out)) {
            zero = true;
            continue;
        }
        const KeptContour k = kept_contour(src, p.first, p.last);
        const bool lead = zero && k.wants_power;
        if (lead) out.set_power(k.power);
        for (std::size_t i = p.first; i < p.last; ++i) out.copy(i);
        if (lead || k.sets_power) zero = false;
    }
    return zero;
}

// For one task: the commands written and the bit on leaving, for each bit on entry (index 0: not zero).
struct TaskCount {
    std::size_t count[2];
    bool leaves[2];
};

TaskCount count_pieces(const Ops& src, std::span<const Piece> pieces, double d, double swivel, Scratch& scratch) {
    TaskCount t{{0, 0}, {false, true}};
    for (const Piece& p : pieces) {
        const std::size_t len = p.last - p.first;
        if (!p.contour) {
            t.count[0] += len;
            t.count[1] += len;
            if (p.sets_power) t.leaves[0] = t.leaves[1] = false;
            continue;
        }
        CountingOut c;
        if (pivot_path(src, p.first, p.last, d, swivel, scratch, c)) {
            t.count[0] += c.n;
            t.count[1] += c.n;
            t.leaves[0] = t.leaves[1] = true;
            continue;
        }
        const KeptContour k = kept_contour(src, p.first, p.last);
        for (int b = 0; b < 2; ++b) {
            const bool lead = t.leaves[b] && k.wants_power;
            t.count[b] += len + (lead ? 1 : 0);
            if (lead || k.sets_power) t.leaves[b] = false;
        }
    }
    return t;
}

// The pooled rewrite of an Ops whose moving commands carry the running state; false, with nothing
// done, for a list short enough to be rewritten on the caller's thread.
bool pooled_drag_knife(Ops& ops, double d, double swivel) {
    const Ops& src = ops;
    if (src.size() < k_pooled_commands) return false;
    const std::vector<Piece> pieces = walk_pieces(src, SectionType::VECTOR_OUTLINE);
    const std::size_t tasks = (pieces.size() + k_pieces_per_task - 1) / k_pieces_per_task;
    if (tasks <= 2) return false;
    auto task_pieces = [&](std::size_t t) {
        const std::size_t first = t * k_pieces_per_task;
        return std::span<const Piece>(pieces).subspan(first, std::min(k_pieces_per_task, pieces.size() - first));
    };

    std::vector<TaskCount> counts(tasks);
    std::vector<std::vector<double>> angles(tasks);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t t) {
            Scratch scratch;
            counts[t] = count_pieces(src, task_pieces(t), d, swivel, scratch);
            angles[t] = std::move(scratch.angles);
        });
    });
    // The bits and positions chained in order: the walk starts with the power not left at 0.
    std::vector<std::size_t> at(tasks), size(tasks);
    std::vector<char> zero(tasks);
    std::size_t total = 0;
    bool bit = false;
    for (std::size_t t = 0; t < tasks; ++t) {
        zero[t] = bit;
        at[t] = total;
        size[t] = counts[t].count[bit];
        if (size[t] > container::NodeBuffer::max_size() - total) throw std::bad_alloc();
        total += size[t];
        bit = counts[t].leaves[bit];
    }

    Ops out;
    std::vector<std::optional<Point3>> last_move(tasks);
    out.append_made(total, [&](OpNode* to) {
        std::vector<char> done(tasks, 0);
        auto destroy = [&](std::size_t t, std::size_t made) {
            for (std::size_t k = made; k > 0; --k) to[at[t] + k - 1].~OpNode();
        };
        try {
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t t) {
                    RecordOut w{src, to + at[t], size[t]};
                    Scratch scratch;
                    scratch.angles = std::move(angles[t]);
                    try {
                        write_pieces(src, task_pieces(t), d, swivel, zero[t] != 0, scratch, w);
                        if (w.n != size[t]) throw std::logic_error("drag knife: fewer commands written than counted");
                    } catch (...) {
                        destroy(t, w.n);
                        throw;
                    }
                    last_move[t] = w.last_move;
                    done[t] = 1;
                });
            });
        } catch (...) {
            for (std::size_t t = 0; t < tasks; ++t)
                if (done[t]) destroy(t, size[t]);
            throw;
        }
    });
    for (std::size_t t = tasks; t > 0; --t)
        if (last_move[t - 1]) {
            out.set_last_move_to(*last_move[t - 1]);
            break;
        }
    ops.replace_with(out);
    return true;
}

}  // namespace

void apply_drag_knife(Ops& ops, const DragKnifeSpec& spec) {
    const double offset_mm = spec.offset_mm, swivel_angle_deg = spec.swivel_angle_deg;
    if (!(offset_mm > 0) || ops.empty()) return;
    const double swivel = swivel_angle_deg * geo::k_deg_to_rad;
    std::vector<Box<State>> saved = ops.preload_state_saving();
    try {
        if (!pooled_drag_knife(ops, offset_mm, swivel)) {
            DragKnife rewrite{offset_mm, swivel};
            rewrite_preloaded_contours(ops, SectionType::VECTOR_OUTLINE, rewrite);
        }
    } catch (...) {
        ops.restore_moving_states(std::move(saved));
        throw;
    }
}

namespace detail {

void apply_drag_knife_contour_by_contour(Ops& ops, const DragKnifeSpec& spec) {
    const double offset_mm = spec.offset_mm, swivel_angle_deg = spec.swivel_angle_deg;
    if (!(offset_mm > 0) || ops.empty()) return;
    rewrite_contours(ops, SectionType::VECTOR_OUTLINE, DragKnife{offset_mm, swivel_angle_deg * geo::k_deg_to_rad});
}

}  // namespace detail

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

// One straight or circular piece of a contour as the knife cuts it: a command of the contour, or one
// line of a curve flattened as the encoder flattens it.
struct KnifePiece {
    std::size_t source;  // the contour's command
    bool flat;           // a line of a flattened curve (else the command itself)
    Point3 end;
};

// The pieces of the contour's moving commands after the first, and the path they make (a move, then one
// command per piece) in `g`.  False for a contour holding a scan line.  A curve is flattened at the
// encoder's tolerance; a line of it shorter than 1e-9 in XY is joined to the next (the last to the one
// before it).
bool knife_pieces(const Ops& src, std::span<const std::size_t> moving, std::vector<KnifePiece>& pieces,
                  geo::Geometry& g) {
    thread_local Ops flat;
    pieces.clear();
    g.clear();
    Point3 at = src[moving[0]].end;
    g.move_to(at.x, at.y, at.z);
    for (std::size_t k = 1; k < moving.size(); ++k) {
        const std::size_t i = moving[k];
        const OpNode& n = src[i];
        const OpTag t = n.tag();
        if (t == OpTag::ScanTo) return false;
        if (t != OpTag::BezierTo && t != OpTag::QuadraticBezierTo) {
            container::append_to_geometry(g, n);
            pieces.push_back({i, false, n.end});
            at = n.end;
            continue;
        }
        flat.clear();
        linearize_node_into(flat, n, at);
        const std::size_t first = pieces.size();
        for (const OpNode& line : flat.commands()) {
            const Point3 e = line.end;
            if (line.tag() != OpTag::LineTo || xy_distance(at, e) < 1e-9) continue;  // joined to the next
            pieces.push_back({i, true, e});
            g.line_to(e.x, e.y, e.z);
            at = e;
        }
        if (pieces.size() == first) {  // no XY length: one piece to the end
            pieces.push_back({i, true, n.end});
            g.line_to(n.end.x, n.end.y, n.end.z);
        }
        pieces.back().end = n.end;  // what is left after the last piece is joined to it
        g.commands.back().end = n.end;
        at = n.end;
    }
    return true;
}

struct TangentialKnife {
    double angle_tolerance, radius_tolerance, safe_z;

    void operator()(ContourSink& sink, std::span<const std::size_t> contour) const {
        const Ops& src = sink.src;
        Ops& out = sink.out;
        const auto& moving = moving_of(src, contour);
        if (!rewritable(src, moving)) return sink.append_unchanged(contour);
        thread_local std::vector<KnifePiece> pieces;
        thread_local geo::Geometry g;
        if (!knife_pieces(src, moving, pieces, g)) return sink.append_unchanged(contour);
        const std::size_t count = pieces.size();
        // H0[k], H1[k]: the headings at the start and the end of piece k (from 1).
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
        auto tight_at = [&](std::size_t k, Point3 s) {
            const KnifePiece& p = pieces[k - 1];
            const auto* arc = p.flat ? nullptr : std::get_if<ArcTo>(&src[p.source].category);
            return arc && std::hypot(arc->data->i, arc->data->j) < radius_tolerance && s.z + 1e-9 < safe_z;
        };
        double u = 0;  // U[m]
        std::size_t m = 0;
        Point3 s{};
        bool travelled_high = false;  // the MoveTo went at safe_z: the blade is up
        // Piece m + 1, from s.
        auto cut_piece = [&] {
            const KnifePiece& p = pieces[m];
            const Point3 e = p.end;
            const auto* arc = p.flat ? nullptr : std::get_if<ArcTo>(&src[p.source].category);
            const double r = arc ? std::hypot(arc->data->i, arc->data->j) : std::numeric_limits<double>::infinity();
            const bool tight = tight_at(m + 1, s);
            double h;
            if (m == 0) {
                // The blade goes down at the start, after the contour's own state commands; a tight first
                // arc is run from up there.
                h = h0[1];
                if (travelled_high && !tight) line_with_a(s.x, s.y, s.z, h);
                if (tight && !travelled_high) line_with_a(s.x, s.y, safe_z, h);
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
                // An arc back to its start angle is a full turn (as it is cut), and so is the blade's.
                else if (r >= 1e-9) arc_change = arc->data->clockwise ? -360.0 : 360.0;
            }
            const double next_u = h + (arc_change ? *arc_change : wrap(h1[m + 1] - h0[m + 1]));
            const bool last = m + 1 == count;
            if (tight) {
                out.arc_to(e.x, e.y, arc->data->i, arc->data->j, arc->data->clockwise, safe_z, a_axis(next_u));
                // The blade goes down at the arc's end, unless the contour ends there and it stays up.
                if (!last) line_with_a(e.x, e.y, e.z, next_u);
            } else if (p.flat) {
                line_with_a(e.x, e.y, e.z, next_u);
                if (const OpNode& c = src[p.source]; c.state) sink.share_state(c.state);
            } else {
                sink.copy(p.source);
                set_a(next_u);
            }
            // Off to the next contour at the safe height.
            if (last && !tight && e.z + 1e-9 < safe_z) out.push_command(OpNode::move_to({e.x, e.y, safe_z}, a_axis(next_u)));
            u = next_u;
            s = e;
            ++m;
        };
        for (const std::size_t i : contour) {
            const OpNode& c = src[i];
            if (!c.is_moving()) {
                sink.copy(i);
                continue;
            }
            if (c.tag() == OpTag::MoveTo) {
                // The travel, and the blade's turn, at the safe height.
                s = c.end;
                travelled_high = s.z + 1e-9 < safe_z;
                if (travelled_high) {
                    sink.copy_moved(i, {s.x, s.y, safe_z}, a_axis(h0[1]));
                } else {
                    sink.copy(i);
                    set_a(h0[1]);
                }
                continue;
            }
            while (m < count && pieces[m].source == i) cut_piece();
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
