// The power form of holding tabs: each tab cut at a lowered power.
#include "ops/transform/tabs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "ops/transform/clip.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::transform {

using geo::Point3;

// Sorts by start and joins regions that overlap or touch: 5 to 8, 0 to 3 and 2 to 6 become 0 to 8.
// Without this, the end of one tab would switch the power back while another still covers the
// path.
std::vector<TabRegion> merge_tab_regions(std::vector<TabRegion> regions) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const TabRegion& a, const TabRegion& b) { return a.start < b.start; });
    std::vector<TabRegion> out;
    out.reserve(regions.size());
    for (const TabRegion& r : regions) {
        // The maximum keeps the longer end when a region lies wholly inside the one before it.
        if (!out.empty() && r.start <= out.back().end) out.back().end = std::max(out.back().end, r.end);
        else out.push_back(r);
    }
    return out;
}

namespace {

// The output of a power-mode walk and the power it is taken to be cutting at.
class PowerWriter {
public:
    PowerWriter(const Ops& src, double tab_power, double original_power)
        : src_(src), tab_(tab_power), original_(original_power), running_(original_power) {}
    void copy(std::size_t i) { (void)out_.copy_command_from(src_, i); }
    void line(Point3 p) { out_.line_to(p.x, p.y, p.z); }
    void bezier(Point3 c1, Point3 c2, Point3 end) { out_.bezier_to(c1, c2, end); }
    void switch_to(double p) {
        // Leaves out a command that would repeat the running power.
        if (std::abs(p - running_) > 1e-9) {
            out_.set_power(p);
            running_ = p;
        }
    }
    void cross(EventType e) { switch_to(power_after(e)); }
    double power_after(EventType e) const { return e == EventType::TabStart ? tab_ : original_; }
    double running() const { return running_; }
    Ops finish() {
        // The output takes over the source's last move-to before it is moved out; the writer is
        // spent afterwards.
        out_.set_last_move_to(src_.last_move_to());
        return std::move(out_);
    }

private:
    const Ops& src_;
    Ops out_;
    double tab_, original_, running_;
};

// Splits the curve at the events first, then writes each piece behind its power. With a tab from t
// 0.4 to 0.6, original power 1 and tab power 0.2, the pieces are 0 to 0.4 at 1, 0.4 to 0.6 at 0.2,
// and 0.6 to 1 at 1. Events must come in order of position.
void power_bezier(PowerWriter& w, std::span<const TabEvent> events, Point3 p0, Point3 c1, Point3 c2, Point3 p3,
                  double d0) {
    struct Piece {
        double t0, t1, power;
    };
    std::vector<Piece> pieces;
    double t_prev = 0, q = w.running();
    for (const TabEvent& e : events) {
        const double t = bezier_t_at_distance(p0, c1, c2, p3, e.position - d0);
        // An event at the curve's start adds no empty piece, yet below it still sets the power of
        // the piece that follows.
        if (t > t_prev + k_tab_t_lo) pieces.push_back({t_prev, t, q});
        t_prev = t;
        q = w.power_after(e.type);
    }
    if (t_prev < k_tab_t_hi) pieces.push_back({t_prev, 1, q});
    for (const Piece& piece : pieces) {
        w.switch_to(piece.power);
        const auto b = extract_bezier_subsegment_3d(p0, c1, c2, p3, piece.t0, piece.t1);
        w.bezier(b[1], b[2], b[3]);
    }
    // A tab ending at the curve's end leaves no piece after it; the power still returns.
    w.switch_to(q);
}

// An arc that a tab touches, as its straight pieces with the boundaries placed along its true length;
// the last piece ends at the arc's end.
void power_arc(PowerWriter& w, std::span<const TabEvent> events, const ArcPieces& a) {
    // Distance of the last point written; it keeps a boundary that falls on a vertex from adding a
    // line of no length.
    double at = a.at.front();
    std::size_t j = 1;
    for (const TabEvent& e : events) {
        // Writes the vertices up to the boundary. The index never goes back, so events must be in
        // rising order.
        for (; j < a.points.size() && a.at[j] <= e.position; ++j) {
            w.line(a.points[j]);
            at = a.at[j];
        }
        if (j < a.points.size() && e.position > at + 1e-9) {
            // With vertices at 10 and 12 and a boundary at 11.5, u is 0.75. The index stays, so
            // the rest of this piece is drawn up to the same vertex later.
            const double u = (e.position - a.at[j - 1]) / (a.at[j] - a.at[j - 1]);
            w.line(lerp(a.points[j - 1], a.points[j], u));
            at = e.position;
        }
        // Comes after the line to the boundary, so that line is still cut at the former power.
        w.cross(e.type);
    }
    for (; j < a.points.size(); ++j) w.line(a.points[j]);
}

}  // namespace

// Walks the path as the gap form does, with distances restarting at each MoveTo, but keeps the
// cuts and only splits them where the power changes.
Ops insert_power_commands_curve_aware(const Ops& input, std::span<const TabClip> clips, double tab_power,
                                      double original_power) {
    const Ops s = straighten_quadratics_and_scans(input);
    std::vector<TabRegion> regions = compute_gap_regions_from_original(s, clips);
    if (regions.empty()) return input;
    regions = merge_tab_regions(std::move(regions));
    PowerWriter w(s, tab_power, original_power);
    std::optional<Point3> cur;
    double d = 0;
    const auto cmds = s.commands();
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        if (!n.is_moving()) {
            w.copy(i);  // a SET_POWER of the sub-path does not change the running power
            continue;
        }
        if (n.tag() == OpTag::MoveTo || !cur) {
            w.copy(i);
            // A drawing command without a start point also lands here; it sets the position but
            // leaves the distance alone.
            if (n.tag() == OpTag::MoveTo) d = 0;
            cur = n.end;
            continue;
        }
        const double len = curve_aware_length(n, *cur);
        const double d0 = d, d1 = d + len;
        if (len >= 1e-9) {
            const std::vector<TabEvent> events = collect_events(regions, d0, d1);
            if (events.empty()) {
                w.copy(i);
            } else if (const auto* b = std::get_if<BezierTo>(&n.category)) {
                power_bezier(w, events, *cur, b->data->control1, b->data->control2, n.end, d0);
            } else if (n.tag() == OpTag::ArcTo) {
                power_arc(w, events, arc_pieces(n, *cur, d0, len));
            } else {
                for (const TabEvent& e : events) {
                    // The fraction is measured from the start of the whole line, not from the
                    // previous split. On a line of 10 with a tab at 3 to 5, the points fall at 0.3
                    // and 0.5.
                    if (e.position > d0 + 1e-9) w.line(lerp(*cur, n.end, (e.position - d0) / len));
                    w.cross(e.type);
                }
                // A line stores just its end, so the copied command draws the remainder from the
                // last split. An arc could not be finished this way, as its centre is an offset
                // from its start.
                w.copy(i);
            }
        }
        d = d1;
        cur = n.end;
    }
    return w.finish();
}

// The form for sub-paths without curves. Unlike the curve-aware walk, its distance runs on across
// a MoveTo instead of restarting.
Ops insert_power_commands(const Ops& subpath, std::span<const TabClip> clips, double tab_power,
                          double original_power) {
    // Works on a copy because linearizing changes it in place, and the early returns hand back the
    // sub-path as it came.
    Ops p = subpath;
    p.linearize_all();
    const auto cmds = p.commands();
    const auto is_vertex = [](const OpNode& n) { return n.tag() == OpTag::MoveTo || n.tag() == OpTag::LineTo; };
    // Fewer than two vertices make no line to cut.
    if (cmds.size() < 2 || std::count_if(cmds.begin(), cmds.end(), is_vertex) < 2) return subpath;
    TabMeasure m = polyline_tab_regions(p, p.to_geometry(), clips);
    if (m.regions.empty()) return subpath;
    const std::vector<TabRegion> regions = merge_tab_regions(std::move(m.regions));
    PowerWriter w(p, tab_power, original_power);
    // The loop starts at 1, so the first command is written here, whatever its kind; the position
    // comes from the first vertex, which may stand later.
    w.copy(0);
    Point3 cur = std::find_if(cmds.begin(), cmds.end(), is_vertex)->end;
    double d0 = 0;
    for (std::size_t i = 1; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        if (n.tag() == OpTag::MoveTo) {
            w.copy(i);
            cur = n.end;
        } else if (n.tag() != OpTag::LineTo) {
            w.copy(i);
        } else {
            const Point3 e = n.end;
            const double len = xy_dist(cur, e);
            // A line this short is left out and adds no distance, though the position still moves
            // to its end.
            if (len >= 1e-9) {
                const double d1 = d0 + len;
                const std::vector<TabEvent> events = collect_events(regions, d0, d1);
                if (events.empty()) {
                    w.copy(i);
                } else {
                    double prev = d0;
                    for (const TabEvent& ev : events) {
                        if (ev.position > prev + 1e-9) w.line(lerp(cur, e, (ev.position - d0) / len));
                        prev = ev.position;
                        w.cross(ev.type);
                    }
                    // When the last event lies at the line's end, the split already reached it and
                    // a copy would add a line of no length.
                    if (prev + 1e-9 < d1) w.copy(i);
                }
                d0 = d1;
            }
            cur = e;
        }
    }
    return w.finish();
}

void apply_tab_power(Ops& ops, std::span<const TabClip> clips, double tab_power, double original_power) {
    rebuild_with_tabs(ops, clips, [=](const Ops& sub, std::span<const TabClip> c) {
        // The choice is made per sub-path, so one Ops may have sub-paths handled either way.
        return has_curves(sub) ? insert_power_commands_curve_aware(sub, c, tab_power, original_power)
                               : insert_power_commands(sub, c, tab_power, original_power);
    });
}

}  // namespace kelvane::ops::transform
