/*
 * Turns chains of drawn moves into lines and circular arcs that stay within a tolerance, and
 * builds short arcs that link two points. fit_curves gathers consecutive drawing commands into a
 * run of points, simplifies it and hands it to fit_points_recursive, which covers each span with
 * one line or one arc, or splits it in two. An arc candidate starts as a circle fit, has its
 * centre shifted so that both span ends lie on it, and is then checked for deviation and sweep.
 * Circles, deviations and sweeps are computed in XY alone; heights are carried over from the end
 * points. The linking functions reuse the three-point circle but not the splitting.
 */
#include "geo/algo/curves/fitting.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geo/algo/curves/simplify.hpp"
#include "geo/shape/arc.hpp"
#include "geo/vec.hpp"
#include "lib/numeric.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::algo::curves {

using vec::cross;
namespace {

// An arc must sweep less than a full turn by this margin.
constexpr double k_max_arc_sweep = k_two_pi - 0.001;

double dist(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// One piece (p, q) of the arc deviation: each value it contributes goes to `f`; `f` returns false to stop.
template <class F>
bool arc_piece_terms(Point2 p, Point2 q, Point2 c, double r, F&& f) {
    const Point2 u = p - c;
    const double dp = std::hypot(u.x, u.y);
    if (!f(std::fabs(dp - r))) return false;
    const double pq = dist(q, p);
    // A piece of negligible length has no bulge to measure, and q would repeat the term of p. The
    // negated comparison also stops here when the length is NaN.
    if (!(pq >= k_length_tolerance)) return true;
    const Point2 v = q - c;
    const double dq = std::hypot(v.x, v.y);
    if (!f(std::fabs(dq - r))) return false;
    // No chord of the circle is longer than 2r, and the angle between u and v is undefined when
    // either end sits on the centre, so the bulge term is skipped in both cases.
    if (pq <= 2 * r && dp >= k_length_tolerance && dq >= k_length_tolerance) {
        // Rounding can push the cosine just past 1 in magnitude, where acos would return NaN.
        const double cos_t = std::clamp((u.x * v.x + u.y * v.y) / (dp * dq), -1.0, 1.0);
        const double theta = std::acos(cos_t);
        // The height of the arc above its chord, which the end points alone would not reveal. With
        // r = 10 and ends 90 degrees apart it is 10 * (1 - cos 45°), about 2.93.
        if (!f(r * (1 - std::cos(theta / 2)))) return false;
    }
    return true;
}

// Whether the arc deviation of the points stays below `limit`: the same terms as
// get_polyline_arc_deviation, stopping at the first that reaches the limit.
bool arc_deviation_below(std::span<const Point3> pts, Point2 c, double r, double limit) {
    if (pts.size() < 2) return 0.0 < limit;
    // Written as a negation so that a NaN term passes, just as it leaves the maximum in
    // get_polyline_arc_deviation unchanged; both functions must give the same verdict.
    auto below = [limit](double v) { return !(v >= limit); };
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        if (!arc_piece_terms(pts[i].xy(), pts[i + 1].xy(), c, r, below)) return false;
    return true;
}

// Sum of cross(p_i - c, p_(i+1) - c) < 0 (the arithmetic of arc::is_arc_clockwise, read in place).
bool clockwise_about(std::span<const Point3> pts, Point2 c) {
    if (pts.size() < 2) return false;
    double sum = 0.0;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        const Point2 a = pts[k].xy() - c, b = pts[k + 1].xy() - c;
        sum += a.x * b.y - a.y * b.x;
    }
    return sum < 0.0;
}

Command fitted_arc(const Point3& start, const Point3& end, Point2 c, bool cw) {
    // The centre is stored relative to the start point, and the sign of the normal's z gives the
    // direction: -1 is clockwise, 1 counter-clockwise.
    return Command::arc(end, {c.x - start.x, c.y - start.y, 0.0}, {0.0, 0.0, cw ? -1.0 : 1.0});
}

// The arc attempt on points[a..=b]; none when no arc fits within the tolerance.
std::optional<Command> try_arc(std::span<const Point3> points, std::size_t a, std::size_t b, double tol) {
    const Point3& s = points[a];
    const Point3& e = points[b];
    // Three points determine a circle exactly, so that one is tried first. If it is degenerate or
    // fails a check, control falls through to the least-squares fit below.
    if (b - a == 2) {
        const Point3& m = points[a + 1];
        if (auto circle = fit_circle_to_3_points(s.xy(), m.xy(), e.xy())) {
            const Point2 c = project_circle_center_to_bisector(s.xy(), e.xy(), circle->center);
            const double r = dist(s.xy(), c);
            const std::span<const Point3> three = points.subspan(a, 3);
            if (get_polyline_arc_deviation(three, c, r) < tol && angular_traversal(three, c) < k_max_arc_sweep) {
                const bool cw = cross(s.xy() - c, m.xy() - c) + cross(m.xy() - c, e.xy() - c) < 0;
                return fitted_arc(s, e, c, cw);
            }
        }
    }
    const std::span<const Point3> run = points.subspan(a, b - a + 1);
    const auto fit = fit_circle_to_points_3d(run);
    if (!fit) return std::nullopt;
    Point2 c = fit->center;
    const double cx = e.x - s.x, cy = e.y - s.y;
    if (cx * cx + cy * cy >= k_parameter_tolerance) c = project_circle_center_to_bisector(s.xy(), e.xy(), c);
    // The radius is measured from the shifted centre, not taken from the fit, so the arc starts
    // exactly at s and, with the centre on the bisector, also ends at e. The checks below
    // therefore judge the arc that is really emitted, not the fitted circle.
    const double r = dist(s.xy(), c);
    if (!arc_deviation_below(run, c, r, tol) || !(angular_traversal(run, c) < k_max_arc_sweep)) return std::nullopt;
    return fitted_arc(s, e, c, clockwise_about(run, c));
}

}  // namespace

// Intersects the perpendicular bisectors in coordinates relative to a. For (0,0), (2,0), (0,2):
// det = 4, b2 = c2 = 4, d = 8, which gives centre (1,1) and radius 1.414. Nearly collinear,
// coincident or NaN input yields nothing, because the determinant fails the area test.
std::optional<Circle> fit_circle_to_3_points(Point2 a, Point2 b, Point2 c) {
    const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const double det = bx * cy - cx * by;
    if (!(std::fabs(det) >= k_area_tolerance)) return std::nullopt;  // twice the triangle's area
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double d = 2 * det;
    const Point2 center{a.x + (cy * b2 - by * c2) / d, a.y + (bx * c2 - cx * b2) / d};
    return Circle{center, dist(a, center)};
}

// Least-squares circle through the XY of at least three points, solved by Cramer's rule. Runs
// without enough spread are refused first, since a line or a single spot fits circles of arbitrary
// size. The returned error is the largest radial miss at the points themselves; the bulge between
// points is not part of it.
std::optional<CircleFit> fit_circle_to_points_3d(std::span<const Point3> points) {
    const std::size_t n = points.size();
    if (n < 3) return std::nullopt;
    constexpr double k_min_spread = 0.01;
    const Point2 first = points.front().xy(), last = points.back().xy();
    const double chord = dist(last, first);
    // With first and last point together there is no chord to measure against, so it is enough
    // that some point lies 0.01 or more from the first. Otherwise an interior point must lie more
    // than 0.01 off the line through the ends.
    if (!(chord >= k_length_tolerance)) {
        bool spread = false;
        for (const Point3& p : points) spread = spread || !(dist(p.xy(), first) < k_min_spread);
        if (!spread) return std::nullopt;
    } else {
        const Point2 d = last - first;
        bool off_line = false;
        for (std::size_t i = 1; i + 1 < n && !off_line; ++i)
            off_line = std::fabs(cross(points[i].xy() - first, d)) / chord > k_min_spread;
        if (!off_line) return std::nullopt;
    }
    // The normal equations of x² + y² = A x + B y + C, in coordinates centred on the mean: a translation
    // leaves the determinant and the circle unchanged and keeps the sums well conditioned.
    double mx = 0, my = 0;
    for (const Point3& p : points) {
        mx += p.x;
        my += p.y;
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxx = 0, sxy = 0, syy = 0, sx = 0, sy = 0, sxz = 0, syz = 0, sz = 0;
    for (const Point3& p : points) {
        const double x = p.x - mx, y = p.y - my, z = x * x + y * y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sx += x;
        sy += y;
        sxz += x * z;
        syz += y * z;
        sz += z;
    }
    const double sn = static_cast<double>(n);
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    const double det = det3(sxx, sxy, sx, sxy, syy, sy, sx, sy, sn);
    if (!(std::fabs(det) >= 1e-15)) return std::nullopt;
    // A, B and C come from replacing one column of the matrix at a time with (sxz, syz, sz). For
    // the four points (±1,0), (0,±1): det = 16, A = B = 0, C = 1, so the centre is the mean and
    // the radius 1.
    const double A = det3(sxz, sxy, sx, syz, syy, sy, sz, sy, sn) / det;
    const double B = det3(sxx, sxz, sx, sxy, syz, sy, sx, sz, sn) / det;
    const double C = det3(sxx, sxy, sxz, sxy, syy, syz, sx, sy, sz) / det;
    const double a = A / 2, b = B / 2;
    const double r2 = a * a + b * b + C;
    if (!(r2 >= 1e-10)) return std::nullopt;
    // The solution is relative to the mean, so the mean is added back.
    const Point2 center{a + mx, b + my};
    const double r = std::sqrt(r2);
    double err = 0;
    for (const Point3& p : points) err = std::max(err, std::fabs(dist(p.xy(), center) - r));
    return CircleFit{center, r, err};
}

// Finds the interior point farthest from the chord, in XY. The strict comparison keeps the first
// of equal maxima, and index stays at start when no point deviates at all; fit_points_recursive
// relies on that to detect that it has no split point.
LineDeviation get_polyline_line_deviation(std::span<const Point3> points, std::size_t start, std::size_t end) {
    LineDeviation out{start, 0.0};
    if (end <= start + 1) return out;
    const Point2 A = points[start].xy(), B = points[end].xy();
    const double bx = B.x - A.x, by = B.y - A.y;
    const double c = bx * bx + by * by;
    // The ends practically coincide, so the division by the chord length is avoided and distances
    // are taken from the start point.
    if (c < k_parameter_tolerance) {
        for (std::size_t k = start + 1; k < end; ++k) {
            const double d = std::hypot(points[k].x - A.x, points[k].y - A.y);
            if (d > out.distance) out = {k, d};
        }
        return out;
    }
    // From the chord segment: a point whose projection falls beyond an end is measured from that end, so
    // a line never stands in for points that run past it.
    const double len = std::sqrt(c);
    for (std::size_t k = start + 1; k < end; ++k) {
        const double px = points[k].x - A.x, py = points[k].y - A.y;
        const double t = px * bx + py * by;
        // t is the projection scaled by the squared length c, so the chord spans 0 to c. For a
        // chord from (0,0) to (10,0), the point (12,0) has t = 120 >= 100 and is 2 away, although
        // it lies on the line.
        const double d = t <= 0   ? std::hypot(px, py)
                         : t >= c ? std::hypot(points[k].x - B.x, points[k].y - B.y)
                                  : std::fabs(px * by - py * bx) / len;
        if (d > out.distance) out = {k, d};
    }
    return out;
}

double get_polyline_arc_deviation(std::span<const Point3> points, Point2 center, double radius) {
    double worst = 0.0;
    auto take = [&worst](double v) {
        if (v > worst) worst = v;
        // Returning true keeps arc_piece_terms going, so the full maximum is found rather than the
        // first large term.
        return true;
    };
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        arc_piece_terms(points[i].xy(), points[i + 1].xy(), center, radius, take);
    return worst;
}

// Net angle swept about the centre, as a magnitude: steps back cancel steps forward. Each step is
// read as the shorter way round, so the points must be less than half a turn apart for the sum to
// follow the path.
double angular_traversal(std::span<const Point3> points, Point2 center) {
    if (points.size() < 2) return 0.0;
    double sum = 0.0;
    double prev = std::atan2(points[0].y - center.y, points[0].x - center.x);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double ang = std::atan2(points[i].y - center.y, points[i].x - center.x);
        double d = ang - prev;
        // Brings the step into (-pi, pi] where atan2 wraps. Going from 170 to -170 degrees gives
        // -340, which becomes +20.
        if (d > k_pi)
            d -= k_two_pi;
        else if (d <= -k_pi)
            d += k_two_pi;
        sum += d;
        prev = ang;
    }
    return std::fabs(sum);
}

// Removes the part of the centre's offset from the chord midpoint that runs along the chord,
// leaving it equally far from both ends. For ends (0,0), (4,0) and centre (3,5) the result is
// (2,5). Coincident ends have no bisector, and the centre comes back unchanged.
Point2 project_circle_center_to_bisector(Point2 p1, Point2 p2, Point2 center) {
    const Point2 d = p2 - p1;
    const double dd = d.x * d.x + d.y * d.y;
    if (dd < k_parameter_tolerance) return center;
    const Point2 m{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
    const Point2 cm = center - m;
    return center - d * ((cm.x * d.x + cm.y * d.y) / dd);
}

// Interior points are measured from the infinite line, so a point running past an end still counts
// as collinear, unlike in get_polyline_line_deviation. A distance equal to the tolerance passes
// here, but fails in the branch for coincident ends.
bool are_points_collinear_3d(std::span<const Point3> points, double tolerance) {
    const std::size_t n = points.size();
    if (n < 3) return true;
    const Point2 first = points.front().xy(), last = points.back().xy();
    const double chord = dist(last, first);
    if (chord < k_length_tolerance) {
        for (const Point3& p : points)
            if (!(dist(p.xy(), first) < tolerance)) return false;
        return true;
    }
    const Point2 d = last - first;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (std::fabs(cross(points[i].xy() - first, d)) / chord > tolerance) return false;
    return true;
}

// Emits commands that lead from points[start] to points[end]; the start itself is not emitted, so
// the caller must already be there. end must be a valid index, and start >= end gives nothing.
std::vector<Command> fit_points_recursive(std::span<const Point3> points, std::size_t start, std::size_t end,
                                          double tolerance) {
    std::vector<Command> out;
    if (start >= end) return out;
    // Pending spans, the next one on top: a split pushes its right part, then its left, so the commands
    // come out left first, as the recursion would give them.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{start, end}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a == 1) {
            out.push_back(Command::line(points[b]));
            continue;
        }
        const LineDeviation dev = get_polyline_line_deviation(points, a, b);
        if (dev.distance < tolerance) {
            out.push_back(Command::line(points[b]));
            continue;
        }
        const std::size_t k = dev.index;
        bool sharp = false;
        if (a < k && k < b) {
            const Point2 u = points[k].xy() - points[k - 1].xy(), v = points[k + 1].xy() - points[k].xy();
            const double lu = std::hypot(u.x, u.y), lv = std::hypot(v.x, v.y);
            // A cosine below 0.5 is a turn of more than 60 degrees at the farthest point. Such a
            // corner is kept by splitting there instead of being rounded by an arc.
            sharp = lu > k_length_tolerance && lv > k_length_tolerance && (u.x * v.x + u.y * v.y) / (lu * lv) < 0.5;
        }
        if (!sharp && dist(points[a].xy(), points[b].xy()) >= k_point_tolerance) {
            if (auto arc = try_arc(points, a, b, tolerance)) {
                out.push_back(*arc);
                continue;
            }
        }
        // The split must fall strictly between a and b, or a span would be pushed again unchanged
        // and the loop would not end. The midpoint does so because b - a is at least 2 here.
        const std::size_t s = (k == a || k == b) ? a + (b - a) / 2 : k;
        stack.emplace_back(s, b);
        stack.emplace_back(a, s);
    }
    return out;
}

// Rewrites a command list, passing moves through and, when the matching flag is set, arcs or
// beziers too; the remaining curves are linearized and refitted along with the lines. Each command
// kept as it is ends the current run, so fitting does not cross it and the output order follows
// the input.
std::vector<Command> fit_curves(std::span<const Command> commands, double tolerance, bool beziers, bool arcs,
                                const FitProgress& progress) {
    std::vector<Command> out;
    std::vector<Point3> run;
    std::vector<Segment3> segs;
    auto flush = [&] {
        // A single point is only the start position and draws nothing. This is the state after a
        // kept curve that is followed directly by a move or another kept curve.
        if (run.size() >= 2) {
            const std::vector<Point3> kept = simplify_polyline_3d(run, tolerance);
            const std::vector<Command> fitted = fit_points_recursive(kept, 0, kept.size() - 1, tolerance);
            out.insert(out.end(), fitted.begin(), fitted.end());
        }
        run.clear();
    };
    const double step = tolerance / 4;
    Point3 cur{};
    const std::size_t total = commands.size();
    for (std::size_t i = 0; i < total; ++i) {
        const Command& c = commands[i];
        if (c.is_move()) {
            flush();
            out.push_back(c);
            cur = c.end;
            continue;
        }
        if (run.empty()) run.push_back(cur);
        if (c.kind == Command::Kind::Line) {
            run.push_back(c.end);
        } else if ((c.is_arc() && arcs) || (c.is_bezier() && beziers)) {
            flush();
            out.push_back(c);
            // The flush emptied the run, so the next one starts where the kept curve ends.
            run.push_back(c.end);
        } else {
            Point3 s = cur;
            c.linearize(s, step, segs);
            for (const Segment3& sg : segs) run.push_back(sg.second);
        }
        cur = c.end;
        // A false return stops at once: the result holds what has been flushed so far, without the
        // points still waiting in run. Moves do not reach this call.
        if (progress && !progress(i + 1, total)) return out;
    }
    flush();
    return out;
}

// Samples the arc from p0 to p1 that passes offset to the left of the chord midpoint, or to the
// right when offset is negative. The returned points leave out p0 and end exactly on p1. Nothing
// is returned for coincident ends, a chord too flat to define a circle, or a radius under
// min_radius.
std::optional<std::vector<Point3>> arc_between_two_points(Point2 p0, Point2 p1, double offset, double min_radius,
                                                          double z, double resolution) {
    const double h = dist(p1, p0);
    if (!(h >= k_parameter_tolerance)) return std::nullopt;
    // For a positive offset, half the chord is the limit, which gives a semicircle. The radius is
    // (h²/4 + s²) / (2s): a chord of 10 with s = 2 gives 29 / 4 = 7.25.
    const double s = std::min(offset, h / 2);
    const Point2 normal{-(p1.y - p0.y) / h, (p1.x - p0.x) / h};
    const Point2 m = Point2{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2} + normal * s;
    const auto circle = fit_circle_to_3_points(p0, m, p1);
    if (!circle || circle->radius < min_radius) return std::nullopt;
    const Point2 c = circle->center;
    const bool cw = cross(p0 - c, m - c) + cross(m - c, p1 - c) < 0;
    Point3 cur{p0.x, p0.y, z};
    std::vector<Segment3> segs;
    shape::arc::linearize_arc({p1.x, p1.y, z}, {c.x - p0.x, c.y - p0.y, 0.0}, {0.0, 0.0, cw ? -1.0 : 1.0}, cur,
                              segs, resolution);
    if (segs.empty()) return std::nullopt;
    std::vector<Point3> out;
    out.reserve(segs.size());
    for (const Segment3& sg : segs) out.push_back(sg.second);
    out.back() = {p1.x, p1.y, z};  // the sampled end may differ from p1 by rounding
    return out;
}

// Links start to end at height z, omitting the start point; the heights of both arguments are
// ignored. An arc bulging left is tried first, then one bulging right, then evenly spaced points
// on the straight chord. The result is empty when the radius or the chord is negligible.
std::vector<Point3> generate_linking_arc(Point3 start, Point3 end, double min_radius, double z) {
    const double chord = dist(end.xy(), start.xy());
    if (min_radius < k_parameter_tolerance || chord < k_parameter_tolerance) return {};
    // With these factors the arc reaches min_radius only for chords longer than about 1.43 times
    // it. For min_radius 5, a chord of 10 gives offset 1.5 and radius 9.08, while a chord of 1
    // gives offset 0.4 and radius 0.51 and ends up on the straight fallback.
    const double offset = std::min(0.4 * chord, 0.3 * min_radius);
    const double resolution = std::max(0.3 * min_radius, 0.01);
    if (auto arc = arc_between_two_points(start.xy(), end.xy(), offset, min_radius, z, resolution))
        return std::move(*arc);
    if (auto arc = arc_between_two_points(start.xy(), end.xy(), -offset, min_radius, z, resolution))
        return std::move(*arc);
    const std::size_t n =
        bounded_count(3 * chord / min_radius, 2, static_cast<std::size_t>(shape::arc::k_max_arc_segments));
    std::vector<Point3> out;
    out.reserve(n);
    const double dx = end.x - start.x, dy = end.y - start.y;
    for (std::size_t i = 1; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        out.push_back({start.x + t * dx, start.y + t * dy, z});
    }
    // Added from the end point itself rather than at t = 1, so no interpolation rounding shifts
    // the last point.
    out.push_back({end.x, end.y, z});
    return out;
}

}  // namespace kelvane::geo::algo::curves
