#include "geo/algo/curves/linearize.hpp"

#include <algorithm>
#include <cmath>

#include "geo/algo/curves/simplify.hpp"
#include "geo/shape/arc.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::algo::curves {
namespace {
constexpr double k_half_pi = k_pi / 2;
}  // namespace

std::vector<Command> linearize_data(std::span<const Command> commands, double tolerance) {
    std::vector<Command> out;
    out.reserve(commands.size());
    std::vector<Segment3> segs;
    Point3 cur{};
    for (const Command& c : commands) {
        if (c.is_arc() || c.is_bezier()) {
            Point3 s = cur;
            c.linearize(s, tolerance, segs);
            for (const Segment3& sg : segs) out.push_back(Command::line(sg.second));
        } else {
            out.push_back(c);
        }
        cur = c.end;
    }
    return out;
}

namespace {

// Walks the commands from the origin and hands the points of their runs to `sink`: start(p) opens a run,
// add(p) extends it (opening one first when none is open, for commands before the first Move) and
// finish() closes an open run.  Curves give their flattened points at step length `step`.
template <class Sink>
void walk_runs(std::span<const Command> commands, double step, Sink& sink) {
    std::vector<Segment3> segs;
    Point3 cur{};
    for (const Command& c : commands) {
        if (c.is_move()) {
            sink.finish();
            sink.start(c.end);
        } else if (c.is_arc()) {
            // The points of Command::linearize, taken from the sampler without the segment list.
            const shape::arc::ArcSampler arc(cur, c.end, c.center_offset(), c.normal(), step);
            if (arc.single()) {
                sink.add(c.end);
            } else {
                const std::uint64_t k = arc.count();
                sink.expect(static_cast<std::size_t>(k));
                for (std::uint64_t i = 1; i <= k; ++i) sink.add(arc.point(i));
            }
        } else if (c.is_bezier()) {
            Point3 s = cur;
            c.linearize(s, step, segs);
            sink.expect(segs.size());
            for (const Segment3& sg : segs) sink.add(sg.second);
        } else {
            sink.add(c.end);
        }
        cur = c.end;
    }
    sink.finish();
}

// Room for `more` items, growing geometrically.
template <class V>
void make_room(V& v, std::size_t more) {
    const std::size_t need = v.size() + more;
    if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

struct RunLists {
    std::vector<std::vector<Point3>> runs;
    std::vector<Point3> run;
    void start(Point3 p) { run.push_back(p); }
    void add(Point3 p) { run.push_back(p); }
    void expect(std::size_t more) { make_room(run, more); }
    void finish() {
        if (!run.empty()) runs.push_back(std::move(run));
        run.clear();
    }
};

// Each run held as packed XY and a column of heights, simplified as simplify_polyline_3d would (the same
// XY values measured) and emitted as a Move and Lines.
struct SimplifiedRuns {
    double tolerance;
    std::vector<Command> out;
    std::vector<Point2> xy;
    std::vector<double> z;
    std::vector<std::uint8_t> keep;
    void start(Point3 p) { add(p); }
    void add(Point3 p) {
        xy.push_back({p.x, p.y});
        z.push_back(p.z);
    }
    void expect(std::size_t more) {
        make_room(xy, more);
        make_room(z, more);
    }
    void finish() {
        if (xy.empty()) return;
        mark_kept_points(xy, tolerance, keep);
        bool first = true;
        for (std::size_t i = 0; i < xy.size(); ++i) {
            if (!keep[i]) continue;
            const Point3 p{xy[i].x, xy[i].y, z[i]};
            out.push_back(first ? Command::move(p) : Command::line(p));
            first = false;
        }
        xy.clear();
        z.clear();
    }
};

}  // namespace

std::vector<std::vector<Point3>> flatten_to_points_3d(std::span<const Command> commands, double tolerance) {
    RunLists sink;
    walk_runs(commands, tolerance, sink);
    return std::move(sink.runs);
}

std::vector<Command> linearize_geometry(std::span<const Command> commands, double tolerance) {
    SimplifiedRuns sink{tolerance, {}, {}, {}, {}};
    // The columns are sized once for the points of the arcs, lines and moves (Béziers grow them as they
    // come): a long flattened path then costs no reallocation copies and half the fresh pages.
    std::size_t points = 0;
    Point3 cur{};
    for (const Command& c : commands) {
        if (c.is_arc()) {
            const shape::arc::ArcSampler arc(cur, c.end, c.center_offset(), c.normal(), tolerance / 4);
            points += arc.single() ? 1 : static_cast<std::size_t>(arc.count());
        } else {
            ++points;
        }
        cur = c.end;
    }
    sink.expect(points);
    walk_runs(commands, tolerance / 4, sink);
    return std::move(sink.out);
}

void append_arc_as_beziers(Point3 s, Point3 e, bool cw, double i, double j, std::vector<Command>& out) {
    const double cx = s.x + i, cy = s.y + j;
    const double r0 = std::hypot(i, j);
    const double r1 = std::hypot(e.x - cx, e.y - cy);
    if (!(r0 >= k_length_tolerance)) return;
    const double a0 = std::atan2(s.y - cy, s.x - cx);
    const double chord = std::hypot(e.x - s.x, e.y - s.y);
    const double delta = std::atan2(e.y - cy, e.x - cx) - a0;
    double sweep;
    if (chord >= k_parameter_tolerance && std::fabs(delta) >= k_angle_tolerance) {
        if (cw)
            sweep = delta > k_angle_tolerance ? delta - k_two_pi : delta;
        else
            sweep = delta < -k_angle_tolerance ? delta + k_two_pi : delta;
    } else {
        sweep = cw ? -k_two_pi : k_two_pi;
    }
    if (!(std::fabs(sweep) >= 1e-8)) return;
    // |sweep| < 2π + π/2, so at most 5 pieces.
    const int m = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / k_half_pi)));
    const double step = sweep / m;
    const double k = (4.0 / 3.0) * std::tan(std::fabs(step) / 4);
    auto tangent = [cw](double wx, double wy) { return cw ? Point2{wy, -wx} : Point2{-wy, wx}; };
    Point3 prev = s;
    for (int n = 1; n <= m; ++n) {
        Point3 p;
        if (n == m) {
            p = e;
        } else {
            const double f = static_cast<double>(n) / m;
            const double rad = r0 + (r1 - r0) * f;
            const double ang = a0 + step * n;
            p = {cx + rad * std::cos(ang), cy + rad * std::sin(ang), s.z + (e.z - s.z) * f};
        }
        const Point2 tu = tangent(prev.x - cx, prev.y - cy);
        const Point2 tv = tangent(p.x - cx, p.y - cy);
        const double dz = p.z - prev.z;
        const Point3 c1{prev.x + k * tu.x, prev.y + k * tu.y, prev.z + dz / 3};
        const Point3 c2{p.x - k * tv.x, p.y - k * tv.y, prev.z + 2 * dz / 3};
        out.push_back(Command::bezier(p, c1, c2));
        prev = p;
    }
}

std::vector<Command> convert_arc_to_beziers_from_array(Point3 start, Point3 end, bool clockwise, double i,
                                                       double j) {
    std::vector<Command> out;
    append_arc_as_beziers(start, end, clockwise, i, j, out);
    return out;
}

std::vector<Command> convert_arcs_to_beziers(std::span<const Command> commands) {
    std::vector<Command> out;
    out.reserve(commands.size());
    Point3 cur{};
    for (const Command& c : commands) {
        if (c.is_arc())
            append_arc_as_beziers(cur, c.end, c.clockwise(), c.center_offset().x, c.center_offset().y, out);
        else
            out.push_back(c);
        cur = c.end;
    }
    return out;
}

}  // namespace kelvane::geo::algo::curves
