// The gap form of holding tabs: each tab cut out of its sub-path.
#include "ops/transform/tabs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "ops/transform/clip.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::transform {

using geo::Point3;

// Places each clip as a distance along the sub-path: the walk adds up lengths until it reaches the
// moving command the clip hit, then goes the fraction t into it. With lines of 10 and 20 after a
// MoveTo, a hit at index 2 and t 0.25 gives 10 + 0.25 * 20 = 15. Regions are appended clip by
// clip, so a caller that needs them sorted and disjoint must merge them.
std::vector<TabRegion> compute_gap_regions_from_original(const Ops& subpath, std::span<const TabClip> clips) {
    std::vector<TabRegion> regions;
    const geo::Geometry g = subpath.to_geometry();
    if (g.commands.empty()) return regions;
    const double total = curve_aware_total(subpath);
    const bool closed = geometry_closed(g);
    for (const TabClip& clip : clips) {
        const auto hit = hit_in_reach(g, clip);
        if (!hit) continue;
        std::optional<double> centre;
        std::optional<Point3> at;
        double run = 0;
        std::size_t count = 0;
        for (const OpNode& n : subpath.commands()) {
            if (!n.is_moving()) continue;
            // The hit's index counts moving commands only, so state and marker commands are
            // skipped before the count advances.
            const std::size_t k = count++;
            if (n.tag() == OpTag::MoveTo) {
                run = 0;  // as the walks that cut measure it
                if (k == hit->index) {
                    centre = run;
                    break;
                }
            } else if (at) {
                const double len = curve_aware_length(n, *at);
                if (k == hit->index) {
                    centre = run + hit->t * len;
                    break;
                }
                run += len;
            }
            at = n.end;
        }
        // No centre is found when the hit is on a drawing command with no start point before it;
        // that clip adds no region.
        if (centre) append_clip_regions(regions, *centre, clip.width, total, closed);
    }
    return regions;
}

namespace {

// The output of the curve-aware walk, with the held state and marker commands.
class GapWriter {
public:
    explicit GapWriter(const Ops& src) : src_(src) {}
    // Puts off a command that lies inside a gap; flush() writes the held ones in source order
    // ahead of whatever is output next.
    void hold(std::size_t i) { held_.push_back(i); }
    void copy(std::size_t i) {
        flush();
        (void)out_.copy_command_from(src_, i);
        note(src_[i]);
    }
    // A travel to `p` when the output has cut something that ends more than 1e-6 from it.
    void travel_to(Point3 p) {
        // The distance is taken in XY, so a difference in Z alone causes no travel, and neither
        // does an output without a moving command.
        if (last_ && xy_dist(*last_, p) > 1e-6) {
            flush();
            out_.move_to(p.x, p.y, p.z);
            last_ = p;
        }
    }
    void line(Point3 a, Point3 b) {
        travel_to(a);
        // Needed when travel_to() had nothing to do; after a travel the held list is already
        // empty, so nothing is written twice.
        flush();
        out_.line_to(b.x, b.y, b.z);
        last_ = b;
    }
    void bezier(const std::array<Point3, 4>& q) {
        travel_to(q[0]);
        flush();
        out_.bezier_to(q[1], q[2], q[3]);
        last_ = q[3];
    }
    const std::optional<Point3>& last() const { return last_; }
    // Writes commands still held from a gap at the path's end, then the closing travel. The output
    // is moved out, so this must be the last call.
    Ops finish(std::optional<Point3> closing) {
        flush();
        if (closing) {
            out_.move_to(closing->x, closing->y, closing->z);
        }
        return std::move(out_);
    }
    void flush() {
        for (std::size_t i : held_) (void)out_.copy_command_from(src_, i);
        held_.clear();
    }

private:
    void note(const OpNode& n) {
        // State and marker commands have the origin as their end, which would be a false position
        // here.
        if (n.is_moving()) last_ = n.end;
    }
    const Ops& src_;
    Ops out_;
    std::vector<std::size_t> held_;
    std::optional<Point3> last_;  // end of the output's last moving command
};

// Maps each kept range from sub-path distances to fractions of the line a to b. For d0 = 20, d1 =
// 30 and a tab at 23 to 25, the fractions are 0 to 0.3 and 0.5 to 1. The length is a divisor, so
// callers skip lines of almost no length.
void emit_line_pieces(GapWriter& w, std::span<const TabRegion> regions, Point3 a, Point3 b, double d0, double d1) {
    const double len = d1 - d0;
    for (const auto& [p, q] : compute_kept_ranges(regions, d0, d1)) {
        const double u0 = (p - d0) / len, u1 = (q - d0) / len;
        w.line(lerp(a, b, u0), lerp(a, b, u1));
    }
}

}  // namespace

Ops curve_tab_gaps(const Ops& input, std::span<const TabClip> clips) {
    const Ops s = straighten_quadratics_and_scans(input);
    // Regions are measured on the same straightened copy that is walked below, so distances agree;
    // with no region the input is returned with its quadratics and scans intact.
    const std::vector<TabRegion> regions = compute_gap_regions_from_original(s, clips);
    if (regions.empty()) return input;
    const double total = curve_aware_total(s);
    GapWriter w(s);
    std::optional<Point3> cur;
    double d = 0;
    const auto cmds = s.commands();
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        if (n.tag() == OpTag::MoveTo) {
            w.copy(i);
            cur = n.end;
            d = 0;
            continue;
        }
        if (!n.is_moving()) {
            // A state change inside a gap still has to reach the next cut, so it is held rather
            // than dropped.
            if (within_region(regions, d)) w.hold(i);
            else w.copy(i);
            continue;
        }
        // Without a start point the command has no measurable length, so it passes uncut and only
        // sets the position.
        if (!cur) {
            w.copy(i);
            cur = n.end;
            continue;
        }
        const double len = curve_aware_length(n, *cur);
        const double d0 = d, d1 = d + len;
        if (len >= 1e-9) {
            // A command clear of the tabs is copied whole, so arcs and curves stay what they are.
            if (tab_overlaps_of_piece(regions, d0, d1).empty()) {
                w.travel_to(*cur);  // the cut may have stopped short of its start
                w.copy(i);
            } else if (const auto* b = std::get_if<BezierTo>(&n.category)) {
                const Point3 c1 = b->data->control1, c2 = b->data->control2;
                for (const auto& [p, q] : compute_kept_ranges(regions, d0, d1)) {
                    // Equal steps in t are not equal lengths on a curve, so both ends of the range
                    // are turned from distance into t.
                    const double t0 = bezier_t_at_distance(*cur, c1, c2, n.end, p - d0);
                    const double t1 = bezier_t_at_distance(*cur, c1, c2, n.end, q - d0);
                    w.bezier(extract_bezier_subsegment_3d(*cur, c1, c2, n.end, t0, t1));
                }
            } else if (n.tag() == OpTag::ArcTo) {
                const ArcPieces a = arc_pieces(n, *cur, d0, len);
                for (std::size_t j = 1; j < a.points.size(); ++j)
                    if (a.at[j] - a.at[j - 1] >= 1e-12)
                        emit_line_pieces(w, regions, a.points[j - 1], a.points[j], a.at[j - 1], a.at[j]);
            } else {
                emit_line_pieces(w, regions, *cur, n.end, d0, d1);
            }
        }
        // Distance and position advance even when a piece was cut out or was too short to write,
        // or later regions would be misplaced.
        d = d1;
        cur = n.end;
    }
    std::optional<Point3> closing;
    if (const auto end = last_moving_end(s)) {
        const bool at_end = w.last() && xy_dist(*w.last(), *end) <= 1e-6;
        // The closing travel restores the source's end position when the output stops elsewhere,
        // unless the end itself lies inside a tab.
        if (!at_end && !within_region(regions, total)) closing = *end;
    }
    return w.finish(closing);
}


void apply_tab_gaps(Ops& ops, std::span<const TabClip> clips) {
    rebuild_with_tabs(ops, clips, [](const Ops& sub, std::span<const TabClip> c) {
        return has_curves(sub) ? curve_tab_gaps(sub, c) : polyline_tab_gaps(sub, c);
    });
}

}  // namespace kelvane::ops::transform
