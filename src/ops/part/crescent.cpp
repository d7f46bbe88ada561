#include "ops/part/crescent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geo/shape/circle.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/shape/polygon/transform.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::part {
namespace {

using geo::Point2;
using geo::Polygon;
using geo::Rect;
using Ring = SweepWorkspace::Ring;
using Crossing = SweepWorkspace::Crossing;
namespace circle = geo::shape::circle;
namespace polygon = geo::shape::polygon;

constexpr double k_inf = std::numeric_limits<double>::infinity();
// Event x-values closer than this to the previous one kept open no slab of their own.
constexpr double k_event_merge = 1e-12;
// Crossings of a slab up to this count are sorted by insertion (they come nearly sorted); more by std::sort.
constexpr std::size_t k_insertion_sort_max = 96;
// Splits of one slab where edges cross inside it, at most.
constexpr std::size_t k_max_splits = 256;
// What the per-thread workspace keeps between calls, in elements per buffer.
constexpr std::size_t k_kept_items = std::size_t{1} << 16;

// Touching counts as meeting.
bool boxes_meet(const Rect& a, const Rect& b) {
    return !(b.x_max < a.x_min || a.x_max < b.x_min || b.y_max < a.y_min || a.y_max < b.y_min);
}

Rect disk_box(Point2 c, double r) { return {c.x - r, c.y - r, c.x + r, c.y + r}; }

bool is_finite_box(const Rect& b) {
    return std::isfinite(b.x_min) && std::isfinite(b.y_min) && std::isfinite(b.x_max) && std::isfinite(b.y_max);
}

std::span<const Point2> ring_points(const SweepWorkspace& ws, const Ring& ring) {
    return {ws.points.data() + ring.begin, ring.end - ring.begin};
}

// The box of a non-empty ring and whether every coordinate is finite.  Where a coordinate is NaN the box is
// meaningless.  Two sets of running bounds take alternate points, which halves the chain of dependent
// comparisons; the box is the same either way.
struct RingBounds {
    Rect box;
    bool finite = true;
};
#if defined(__SSE2__)
// A point as the lanes (x, y).  Each lane takes the scalar form's operations, in its order: minpd(p, m) is
// p < m ? p : m and maxpd(p, m) is p > m ? p : m, the same choice (signed zeros included) as the ternaries
// of a per-coordinate loop, and the rotation's x c - y s is x c + (-s) y, both exact negations.
using Lanes = __m128d;
Lanes load(const Point2& p) { return _mm_loadu_pd(&p.x); }

// Over the points point(0) .. point(n - 1), n > 0; point(i) gives the lanes of point i.
template <class PointAt>
RingBounds bounds_of(std::size_t n, PointAt point) {
    const Lanes sign = _mm_set1_pd(-0.0), big = _mm_set1_pd(std::numeric_limits<double>::max());
    const Lanes p0 = point(0);
    Lanes a_min = p0, a_max = p0, b_min = p0, b_max = p0;
    // |v| <= max: false for an infinity or NaN.
    Lanes ok = _mm_cmple_pd(_mm_andnot_pd(sign, p0), big);
    std::size_t i = 1;
    for (; i + 1 < n; i += 2) {
        const Lanes p = point(i), q = point(i + 1);
        a_min = _mm_min_pd(p, a_min);
        a_max = _mm_max_pd(p, a_max);
        b_min = _mm_min_pd(q, b_min);
        b_max = _mm_max_pd(q, b_max);
        ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmple_pd(_mm_andnot_pd(sign, p), big),
                                       _mm_cmple_pd(_mm_andnot_pd(sign, q), big)));
    }
    if (i < n) {
        const Lanes p = point(i);
        a_min = _mm_min_pd(p, a_min);
        a_max = _mm_max_pd(p, a_max);
        ok = _mm_and_pd(ok, _mm_cmple_pd(_mm_andnot_pd(sign, p), big));
    }
    // std::min(a, b) is b < a ? b : a, std::max(a, b) is a < b ? b : a.
    alignas(16) double lo[2], hi[2];
    _mm_store_pd(lo, _mm_min_pd(b_min, a_min));
    _mm_store_pd(hi, _mm_max_pd(b_max, a_max));
    return {{lo[0], lo[1], hi[0], hi[1]}, _mm_movemask_pd(ok) == 3};
}

RingBounds ring_bounds(std::span<const Point2> ring) {
    return bounds_of(ring.size(), [ring](std::size_t i) { return load(ring[i]); });
}

// Rotates ring[0 .. n) into out and returns the box of the result.  With `area`, also the result's signed
// area, summed as polygon::signed_area sums it (the points come in order).
template <bool Area>
RingBounds rotate_ring(const Point2* ring, std::size_t n, Point2* out, const polygon::PointRotation& rotation,
                       double* area) {
    const Lanes cs = _mm_set_pd(rotation.s, rotation.c), ms = _mm_set_pd(rotation.c, -rotation.s);
    double sum = 0.0;
    const RingBounds bounds = bounds_of(n, [&](std::size_t i) {
        const Lanes p = load(ring[i]);
        // (x c + y (-s), x s + y c)
        const Lanes q = _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(p, p), cs), _mm_mul_pd(_mm_unpackhi_pd(p, p), ms));
        _mm_storeu_pd(&out[i].x, q);
        if constexpr (Area)
            if (i > 0) sum += out[i - 1].x * out[i].y - out[i].x * out[i - 1].y;
        return q;
    });
    if constexpr (Area) {
        sum += out[n - 1].x * out[0].y - out[0].x * out[n - 1].y;
        *area = 0.5 * sum;
    }
    return bounds;
}
#else
// Over the points point(0) .. point(n - 1), n > 0.
template <class PointAt>
RingBounds bounds_of(std::size_t n, PointAt point) {
    constexpr double big = std::numeric_limits<double>::max();
    const Point2 p0 = point(0);
    Rect a{p0.x, p0.y, p0.x, p0.y}, b = a;
    bool bad = !(std::abs(p0.x) <= big) | !(std::abs(p0.y) <= big);
    const auto add = [&bad](Rect& r, Point2 p) {
        r.x_min = p.x < r.x_min ? p.x : r.x_min;
        r.x_max = p.x > r.x_max ? p.x : r.x_max;
        r.y_min = p.y < r.y_min ? p.y : r.y_min;
        r.y_max = p.y > r.y_max ? p.y : r.y_max;
        bad |= !(std::abs(p.x) <= big) | !(std::abs(p.y) <= big);
    };
    std::size_t i = 1;
    for (; i + 1 < n; i += 2) {
        add(a, point(i));
        add(b, point(i + 1));
    }
    if (i < n) add(a, point(i));
    return {{std::min(a.x_min, b.x_min), std::min(a.y_min, b.y_min), std::max(a.x_max, b.x_max),
             std::max(a.y_max, b.y_max)},
            !bad};
}

RingBounds ring_bounds(std::span<const Point2> ring) {
    return bounds_of(ring.size(), [ring](std::size_t i) { return ring[i]; });
}

template <bool Area>
RingBounds rotate_ring(const Point2* ring, std::size_t n, Point2* out, const polygon::PointRotation& rotation,
                       double* area) {
    const RingBounds bounds = bounds_of(n, [&](std::size_t i) { return out[i] = rotation(ring[i]); });
    if constexpr (Area) *area = polygon::signed_area({out, n});
    return bounds;
}
#endif

// Appends the ring rotated into the step frame, with its box, unless it has fewer than 3 points or a
// coordinate that is (or becomes) non-finite.  Returns whether it was appended.  With `area` (not null), also
// the rotated ring's signed area, the same as polygon::signed_area over it.
bool push_rotated(SweepWorkspace& ws, std::span<const Point2> ring, const polygon::PointRotation& rotation,
                  double* area = nullptr) {
    // The kept rings' points end where the last ring ends; `points` only grows (no fill of what a later call
    // overwrites), and what lies beyond that end is never read.
    const std::size_t begin = ws.rings.empty() ? 0 : ws.rings.back().end;
    if (ring.size() < 3 || begin + ring.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    if (ws.points.size() < begin + ring.size()) ws.points.resize(begin + ring.size());
    Point2* const out = ws.points.data() + begin;
    const RingBounds bounds = area ? rotate_ring<true>(ring.data(), ring.size(), out, rotation, area)
                                   : rotate_ring<false>(ring.data(), ring.size(), out, rotation, nullptr);
    if (!bounds.finite) return false;
    ws.rings.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(begin + ring.size()), bounds.box});
    return true;
}

// Whether the ring, once rotated, surely has a box that misses `box`: the rotated box lies within the
// rotation of the ring's own box, widened by far more than the rounding of the rotation.  Such a ring
// would be dropped after its rotation, so it is dropped before.  A non-finite coordinate never gives
// true here (and such a ring is dropped either way).
// `bounds`: the ring's own box.
bool surely_misses(const Rect& bounds, const polygon::PointRotation& rotation, const Rect& box) {
    const double x0 = bounds.x_min, x1 = bounds.x_max, y0 = bounds.y_min, y1 = bounds.y_max;
    const double c = rotation.c, s = rotation.s;
    const double tol = 1e-12 * (1 + std::max({std::abs(x0), std::abs(x1), std::abs(y0), std::abs(y1)}));
    const double xc0 = std::min(x0 * c, x1 * c), xc1 = std::max(x0 * c, x1 * c);
    const double xs0 = std::min(x0 * s, x1 * s), xs1 = std::max(x0 * s, x1 * s);
    const double yc0 = std::min(y0 * c, y1 * c), yc1 = std::max(y0 * c, y1 * c);
    const double ys0 = std::min(y0 * s, y1 * s), ys1 = std::max(y0 * s, y1 * s);
    // x' = x c - y s and y' = x s + y c over the box.
    return xc1 - ys0 + tol < box.x_min || xc0 - ys1 - tol > box.x_max || xs1 + yc1 + tol < box.y_min ||
           xs0 + yc0 - tol > box.y_max;
}
bool surely_misses(std::span<const Point2> ring, const polygon::PointRotation& rotation, const Rect& box) {
    return !ring.empty() && surely_misses(ring_bounds(ring).box, rotation, box);
}

void pop_ring(SweepWorkspace& ws) { ws.rings.pop_back(); }

void push_circle_xs(std::vector<double>& xs, Point2 a, Point2 b, Point2 center, double r) {
    for (const Point2& q : circle::get_line_circle_intersections(a, b, center, r)) xs.push_back(q.x);
}

double dist_sq(Point2 a, Point2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

// Whether the segment comes within `reach` of c (no division: the perpendicular case compares cross^2
// with reach^2 |b - a|^2).
bool segment_within(Point2 a, Point2 b, Point2 c, double reach) {
    const double dx = b.x - a.x, dy = b.y - a.y, ax = c.x - a.x, ay = c.y - a.y;
    const double along = ax * dx + ay * dy, len_sq = dx * dx + dy * dy, reach_sq = reach * reach;
    if (!(along > 0)) return !(ax * ax + ay * ay > reach_sq);
    if (!(along < len_sq)) return !(dist_sq(b, c) > reach_sq);
    const double cross = ax * dy - ay * dx;
    return !(cross * cross > reach_sq * len_sq);
}

// The step frame of one call: the two centres, the radius and the disk's x-range [lo, hi].
struct Frame {
    Point2 p1, p2;
    double r = 0, lo = 0, hi = 0;
    Rect box1, box2;
    double margin = 0;  // well above the rounding of distances at these coordinates
};

// For an edge that meets disk(c2): false when its part inside disk(c2) lies well inside disk(c1), so that
// the whole edge lies below the fresh region (it leaves disk(c2) only through the lower arc, since the upper
// arc lies outside disk(c1)).  True in every doubtful case.
bool meets_crescent(Point2 a, Point2 b, const Frame& f) {
    const double inner = f.r - f.margin;
    if (!(inner > 0)) return true;
    const double dx = b.x - a.x, dy = b.y - a.y, fx = a.x - f.p2.x, fy = a.y - f.p2.y;
    const double qa = dx * dx + dy * dy;
    if (!(qa > 1e-20)) return true;
    const double qb = 2 * (dx * fx + dy * fy), qc = fx * fx + fy * fy - f.r * f.r;
    const double disc = qb * qb - 4 * qa * qc;
    if (!(disc > 0)) return true;
    const double s = std::sqrt(disc);
    const double t0 = std::max(0.0, (-qb - s) / (2 * qa)), t1 = std::min(1.0, (s - qb) / (2 * qa));
    if (!(t0 <= t1)) return true;
    const Point2 q0{a.x + t0 * dx, a.y + t0 * dy}, q1{a.x + t1 * dx, a.y + t1 * dy};
    return !(dist_sq(q0, f.p1) < inner * inner && dist_sq(q1, f.p1) < inner * inner);
}

// Whether the point lies in the crescent (inside or on disk(c2), outside or on disk(c1)), within the margin.
bool near_crescent(Point2 v, const Frame& f) {
    const double reach = f.r + f.margin, inner = f.r - f.margin;
    return !(dist_sq(v, f.p2) > reach * reach) && !(inner > 0 && dist_sq(v, f.p1) < inner * inner);
}

// False when the ring surely does not enclose disk(c2), which the enclosure test would find only after a
// distance to every edge up to the first one within the radius: its box does not hold the disk's (the test's
// own first check), or a vertex lies inside the disk by the margin, far beyond the rounding of the test's
// distance to that vertex's edge.
bool may_enclose(std::span<const Point2> ring, const Rect& box, const Frame& f) {
    const Point2 c = f.p2;
    if (!(box.x_min <= c.x - f.r && box.y_min <= c.y - f.r && c.x + f.r <= box.x_max && c.y + f.r <= box.y_max))
        return false;
    const double inner = f.r - f.margin;
    if (!(inner > 0)) return true;
    for (const Point2& v : ring)
        if (dist_sq(v, c) < inner * inner) return false;
    return true;
}

enum class EdgeRole : std::uint8_t { Sweep, Above, Below, Pass };

// What an edge contributes.  The fresh region lies inside disk(c2), above disk(c1) and above the lower arc
// of disk(c2) at every x, so the state of a slab changes only at crossings inside disk(c2) and outside
// disk(c1).  An edge clear of disk(c2) lies wholly above it (it never matters) or wholly below it; an edge
// whose part in disk(c2) lies well inside disk(c1) lies below the fresh region too.  Edges below matter
// only through the parity of their ring's crossings under the region.  An edge that spans no slab middle
// (outside the x-range, or vertical) never crosses a slab's line (Pass).  Near-tangent cases fall to
// Sweep, which is always right.
EdgeRole classify(Point2 a, Point2 b, const Frame& f) {
    const double x_min = std::min(a.x, b.x), x_max = std::max(a.x, b.x);
    if (!(x_min < f.hi && x_max > f.lo)) return EdgeRole::Pass;
    // Clear of the disk's box by more than the margin: wholly above or below it.
    if (std::min(a.y, b.y) > f.box2.y_max + f.margin) return EdgeRole::Above;
    if (std::max(a.y, b.y) < f.box2.y_min - f.margin) return x_max > x_min ? EdgeRole::Below : EdgeRole::Pass;
    // Both ends well inside disk(c1): the whole edge lies there (a disk is convex), below the fresh region.
    const double inner = f.r - f.margin;
    if (inner > 0 && dist_sq(a, f.p1) < inner * inner && dist_sq(b, f.p1) < inner * inner) return EdgeRole::Below;
    const double reach = f.r + f.margin;
    if (segment_within(a, b, f.p2, reach)) return meets_crescent(a, b, f) ? EdgeRole::Sweep : EdgeRole::Below;
    if (!(x_max > x_min)) return EdgeRole::Pass;
    const double xt = (std::max(x_min, f.lo) + std::min(x_max, f.hi)) / 2;
    const double yt = a.y + (xt - a.x) / (b.x - a.x) * (b.y - a.y);
    return yt > f.p2.y ? EdgeRole::Above : EdgeRole::Below;
}

// The runs of Below and Pass edges of one ring.  A run from vertex u to vertex v crosses the line at x an
// odd number of times exactly when min(u.x, v.x) <= x < max(u.x, v.x) (each edge counted on the half-open
// range of its x), so each run is one interval of the ring's parity.  Its ends are vertices of Sweep edges
// (slab bounds) or lie outside the x-range; a ring of such runs only is closed and adds nothing.
void push_count_runs(SweepWorkspace& ws, std::span<const Point2> pts, std::uint32_t polygon) {
    const std::size_t n = pts.size();
    const auto role = [&](std::size_t j) { return static_cast<EdgeRole>(ws.roles[j]); };
    const auto breaks = [&](std::size_t j) { return role(j) == EdgeRole::Sweep || role(j) == EdgeRole::Above; };
    std::size_t first = 0;
    while (first < n && !breaks(first)) ++first;
    if (first == n) return;
    bool in_run = false, has_below = false;
    std::size_t run_start = 0;
    for (std::size_t step = 1, j = first; step <= n; ++step) {
        j = j + 1 == n ? 0 : j + 1;
        if (!breaks(j)) {
            if (!in_run) {
                in_run = true;
                has_below = false;
                run_start = j;
            }
            has_below = has_below || role(j) == EdgeRole::Below;
            continue;
        }
        if (in_run && has_below) {
            const double ux = pts[run_start].x, vx = pts[j].x;  // the run ends where edge j starts
            if (ux != vx) {
                ws.count_starts.push_back({std::min(ux, vx), polygon});
                ws.count_stops.push_back({std::max(ux, vx), polygon});
            }
        }
        in_run = false;
    }
}

// Edge records, parity runs and event x-values of the kept rings.
void build_events(SweepWorkspace& ws, std::size_t fragment_count, const Frame& f) {
    std::vector<double>& xs = ws.xs;
    xs.clear();
    ws.edges.clear();
    ws.count_starts.clear();
    ws.count_stops.clear();
    for (std::size_t i = 0; i < ws.rings.size(); ++i) {
        const Ring& ring = ws.rings[i];
        const std::span<const Point2> pts = ring_points(ws, ring);
        if (i < fragment_count && ring.encloses) {
            // Carried by the base winding; its vertices bound no slab.
            if (ws.all_events)
                for (const Point2& p : pts) xs.push_back(p.x);
            continue;
        }
        const auto polygon = static_cast<std::uint32_t>(i);
        constexpr auto sweep = static_cast<std::uint8_t>(EdgeRole::Sweep);
        ws.roles.resize(pts.size());
        bool any_below = false;
        for (std::size_t j = 0; j < pts.size(); ++j) {
            const Point2 a = pts[j], b = pts[j + 1 == pts.size() ? 0 : j + 1];
            const EdgeRole role = ws.all_events ? EdgeRole::Sweep : classify(a, b, f);
            ws.roles[j] = static_cast<std::uint8_t>(role);
            any_below = any_below || role == EdgeRole::Below;
            if (role != EdgeRole::Sweep) continue;
            // An edge with both ends strictly inside a disk cannot meet its circle.
            const double r_sq = f.r * f.r;
            if (ws.all_events || !(dist_sq(a, f.p2) < r_sq && dist_sq(b, f.p2) < r_sq))
                push_circle_xs(xs, a, b, f.p2, f.r);
            const Rect edge_box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
            const bool inside_disk1 = dist_sq(a, f.p1) < r_sq && dist_sq(b, f.p1) < r_sq;
            if (boxes_meet(edge_box, f.box1) && (ws.all_events || !inside_disk1)) push_circle_xs(xs, a, b, f.p1, f.r);
            const double dy = b.y - a.y;
            ws.edges.push_back({a, b, std::min(a.x, b.x), std::max(a.x, b.x), polygon, static_cast<std::uint32_t>(j),
                                dy, dy / (b.x - a.x), static_cast<std::uint32_t>(ws.edges.size())});
        }
        // A vertex bounds slabs when an edge at it sweeps and it lies in (or at) the crescent.  Elsewhere
        // the edges at it stay clear of the crescent up to the next circle crossing, an event, so their
        // crossings never change a slab's state and only their count matters, which the half-open
        // spanning rule keeps right across the vertex.
        for (std::size_t j = 0, prev = pts.size() - 1; j < pts.size(); prev = j++)
            if ((ws.roles[j] == sweep || ws.roles[prev] == sweep) && (ws.all_events || near_crescent(pts[j], f)))
                xs.push_back(pts[j].x);
        if (any_below) push_count_runs(ws, pts, polygon);
    }
    for (const Point2& q : circle::get_circle_circle_intersections(f.p1, f.r, f.p2, f.r)) xs.push_back(q.x);
    xs.insert(xs.end(), {f.p1.x - f.r, f.p1.x + f.r, f.p2.x - f.r, f.p2.x + f.r, f.p2.x});

    std::erase_if(xs, [lo = f.lo, hi = f.hi](double x) { return !(lo <= x && x <= hi); });
    std::sort(xs.begin(), xs.end());
    std::size_t kept = 0;
    for (const double x : xs)
        if (kept == 0 || !(x - xs[kept - 1] < k_event_merge)) xs[kept++] = x;
    xs.resize(kept);
}

bool crossing_less(const Crossing& a, const Crossing& b) { return a.y < b.y || (a.y == b.y && a.key < b.key); }

// By (y, key): the order of a stable sort by y of the crossings in push order.  They come in ascending
// key, so the (stable) insertion sort compares y alone; NaN never reaches here.
void sort_crossings(std::vector<Crossing>& cs) {
    const std::size_t n = cs.size();
    if (n > k_insertion_sort_max) {
        std::sort(cs.begin(), cs.end(), crossing_less);
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const Crossing c = cs[i];
        std::size_t j = i;
        for (; j > 0 && c.y < cs[j - 1].y; --j) cs[j] = cs[j - 1];
        cs[j] = c;
    }
}

double edge_y(const SweepEdge& e, double x) { return e.start.y + (x - e.start.x) / (e.end.x - e.start.x) * e.dy; }

double edge_integral(const SweepEdge& e, double xa, double xb) {
    return (xb - xa) * (edge_y(e, xa) + edge_y(e, xb)) / 2;
}

// The antiderivative of the half-height sqrt(r^2 - u^2) of a circle at u = x - cx: (u h - r^2 theta) / 2 with
// theta = acos(u / r).  Theta is taken as atan2(h, u) with h = sqrt((r - u)(r + u)), both accurate to a few
// ulps right up to u = +-r, where acos of a rounded quotient and r^2 - u^2 lose half their digits.
double arc_primitive(Point2 c, double r, double x) {
    const double u = std::clamp(x - c.x, -r, r);
    const double h = std::sqrt(std::max((r - u) * (r + u), 0.0));
    return (u * h - r * r * std::atan2(h, u)) / 2;
}

constexpr std::size_t k_no_event = static_cast<std::size_t>(-1);

struct SweepTotals {
    double total = 0, left = 0;
};

// The integral over [xa, xb] of the upper (sigma = +1) or lower (sigma = -1) arc of a circle is the rectangle
// at the centre's height plus or minus the primitives' difference: (xb - xa) cy + sigma (G(xb) - G(xa)), the
// same quantity as the trapezoid under the chord plus or minus the circular segment.  A slab adds its
// rectangle at once and counts its primitives at its two event x-values (k_no_event: split points, added at
// once); the counts of neighbouring slabs cancel where one arc bounds the region across an event, so the
// primitives are evaluated at the few x-values left, after the sweep.
// `sign` is the arc's factor in the total (+1 or -1).
void add_arc(SweepWorkspace& ws, const Frame& f, int which, int sigma, int sign, double xa, double xb,
             std::size_t ka, std::size_t kb, bool on_left, SweepTotals& out) {
    const Point2 c = which == 0 ? f.p2 : f.p1;
    const double rect = sign * ((xb - xa) * c.y);
    const int weight = sign * sigma;
    out.total += rect;
    if (on_left) out.left += rect;
    const auto count = [&](std::size_t k, double x, int w) {
        if (k == k_no_event) {
            const double g = w * arc_primitive(c, f.r, x);
            out.total += g;
            if (on_left) out.left += g;
            return;
        }
        std::int32_t* slot = ws.arc_counts.data() + 4 * k + which;
        slot[0] += w;
        if (on_left) slot[2] += w;
    };
    count(ka, xa, -weight);
    count(kb, xb, weight);
}

// The counted primitives, evaluated once per event x-value and circle.
void add_counted_arcs(const SweepWorkspace& ws, const Frame& f, SweepTotals& out) {
    for (std::size_t k = 0; k < ws.xs.size(); ++k)
        for (int which = 0; which < 2; ++which) {
            const std::int32_t* slot = ws.arc_counts.data() + 4 * k + which;
            if (slot[0] == 0 && slot[2] == 0) continue;
            const double g = arc_primitive(which == 0 ? f.p2 : f.p1, f.r, ws.xs[k]);
            out.total += slot[0] * g;
            out.left += slot[2] * g;
        }
}

void push_arcs(Crossing* arcs, std::size_t& n, Point2 c, double r, double xm, std::uint32_t curve, std::uint32_t key) {
    if (!(c.x - r <= xm && xm <= c.x + r && std::abs(xm - c.x) < r)) return;
    const double h = std::sqrt(r * r - (xm - c.x) * (xm - c.x));
    arcs[n++] = {c.y + h, curve, key};
    arcs[n++] = {c.y - h, curve, key + 1};
}

// The crossing of two edges inside (xa, xb), when the sorted neighbours below/above at xm swap there.
std::optional<double> edge_swap(const SweepEdge& below, double y_below, const SweepEdge& above, double y_above,
                                double xa, double xb, double xm) {
    const double gap = y_above - y_below, ds = below.slope - above.slope;
    if (!(std::abs(ds) * ((xb - xa) / 2) > gap)) return std::nullopt;
    const double x = xm + gap / ds;
    if (!(xa + k_event_merge < x && x < xb - k_event_merge)) return std::nullopt;
    return x;
}


// One slab (or part of one) of the sweep: the crossings at its middle, walked from the lowest y upward.
// Returns where two edges cross inside it instead, when the slab has to be split there.
// `whole`: the slab itself rather than a part of a split one, whose crossings the sweep has already computed
// (in `crossings`, in the order of `spanning`).
std::optional<double> walk_slab(SweepWorkspace& ws, const Frame& f, double xa, double xb, std::size_t ka,
                                std::size_t kb, int base_winding, long base_count, SweepTotals& out, bool may_split,
                                bool whole) {
    const double xm = (xa + xb) / 2;
    const auto edge_count = static_cast<std::uint32_t>(ws.edges.size());
    const auto disk2 = static_cast<std::uint32_t>(ws.rings.size()), disk1 = disk2 + 1;
    // The edge crossings sorted, the arcs apart; merged in the walk.
    std::vector<Crossing>& cs = ws.crossings;
    const SweepEdge* const edges = ws.edges.data();
    // The y-values order only (the integrals take edge_y).  NaN comes only from overflow of huge coordinates;
    // as +inf it keeps the sort well-defined.  (The sweep pushes a whole slab's crossings so already.)
    if (!whole) {
        cs.clear();
        for (const std::uint32_t a : ws.spanning) {
            const SweepEdge& e = edges[a];
            const double y = e.start.y + (xm - e.start.x) * e.slope;
            cs.push_back({std::isnan(y) ? k_inf : y, e.polygon, a});
        }
    }
    sort_crossings(cs);
    Crossing arcs[4];
    std::size_t arc_count = 0;
    push_arcs(arcs, arc_count, f.p2, f.r, xm, disk2, edge_count);
    push_arcs(arcs, arc_count, f.p1, f.r, xm, disk1, edge_count + 2);
    for (std::size_t i = 1; i < arc_count; ++i)
        for (std::size_t j = i; j > 0 && crossing_less(arcs[j], arcs[j - 1]); --j) std::swap(arcs[j], arcs[j - 1]);

    // The walk reads through local pointers: its flag writes (bytes) would otherwise make every vector's
    // bounds reload at each step.
    const Crossing* const crossings = cs.data();
    const std::size_t crossing_count = cs.size();
    // Two edges next to each other in y cross inside the slab: split there.  Edges with an arc between
    // them cannot swap, since the arc's crossings with edges bound the slabs.
    if (may_split && !ws.all_events) {
        std::optional<double> split;
        for (std::size_t i = 0; i + 1 < crossing_count; ++i) {
            const auto x = edge_swap(edges[crossings[i].key], crossings[i].y, edges[crossings[i + 1].key],
                                     crossings[i + 1].y, xa, xb, xm);
            if (x && (!split || *x < *split)) split = x;
        }
        if (split) return split;
    }

    std::uint8_t* const outside = ws.outside.data();
    std::copy(ws.slab_flags.begin(), ws.slab_flags.end(), outside);
    const SweepWorkspace::Curve* const curves = ws.curves.data();
    const bool plain = ws.all_events;
    long count = base_count;
    long winding = base_winding;
    bool fresh = false;  // the count is at least 1 below every curve
    const bool on_left = xm < f.p2.x;
    std::size_t ie = 0, ia = 0;
    while (ie < crossing_count || ia < arc_count) {
        // On equal y the edge goes first: arc keys follow every edge key.
        const bool take_arc = ia < arc_count && (ie == crossing_count || arcs[ia].y < crossings[ie].y);
        const Crossing& c = take_arc ? arcs[ia++] : crossings[ie++];
        const bool was_outside = outside[c.curve];
        outside[c.curve] = !was_outside;
        const SweepWorkspace::Curve& curve = curves[c.curve];
        const int d = was_outside ? 1 : -1;
        winding += d * curve.winding_step;
        count += d * curve.count_step;
        const bool now = count == 0 && winding == 0;
        if (now != fresh) {
            fresh = now;
            if (c.curve == disk2 || c.curve == disk1) {
                const int which = c.curve == disk2 ? 0 : 1;
                const int sigma = c.key == edge_count + 2 * which ? 1 : -1;
                add_arc(ws, f, which, sigma, -d * curve.sign, xa, xb, ka, kb, on_left, out);
            } else {
                const double signed_area = -d * curve.sign * edge_integral(edges[c.key], xa, xb);
                out.total += signed_area;
                if (on_left) out.left += signed_area;
            }
        }
        // Above the upper arc of disk(c2) the count stays positive.
        if (c.key == edge_count && !plain) break;
    }
    return std::nullopt;
}

// The slab sweep over the sorted, merged event list.
CutArea sweep_area(SweepWorkspace& ws, std::size_t fragment_count, int base_winding, const Frame& f) {
    KELVANE_PROFILE("kelvane::ops::part::crescent::sweep_area");
    const std::size_t P = ws.rings.size();
    const std::size_t V = P - fragment_count;

    // Per curve: the flag at the bottom of the slab, and the changes of W and C and the sign factor for a
    // crossing that enters the curve.
    ws.curves.assign(P + 2, {0, -1, 1});
    ws.slab_outside.assign(P + 2, 1);
    for (std::size_t i = 0; i < fragment_count; ++i) {
        const Ring& ring = ws.rings[i];
        ws.slab_outside[i] = !ring.encloses;
        ws.curves[i] = {static_cast<std::int8_t>(ring.hole ? -1 : 1), 0, static_cast<std::int8_t>(ring.hole ? 1 : -1)};
    }
    ws.curves[P + 1] = {0, 1, -1};

    // Stable by x_min: sorted as (x_min, index) keys (the records are large), then gathered.  The key order
    // is total (x_min is finite), so any sort gives the one order.
    ws.edge_keys.resize(ws.edges.size());
    for (std::size_t i = 0; i < ws.edges.size(); ++i) ws.edge_keys[i] = {ws.edges[i].x_min, static_cast<std::uint32_t>(i)};
    std::sort(ws.edge_keys.begin(), ws.edge_keys.end(), [](const SweepWorkspace::EdgeKey& a, const SweepWorkspace::EdgeKey& b) {
        return a.x < b.x || (a.x == b.x && a.index < b.index);
    });
    ws.sorted_edges.resize(ws.edges.size());
    for (std::size_t i = 0; i < ws.edges.size(); ++i) ws.sorted_edges[i] = ws.edges[ws.edge_keys[i].index];
    ws.edges.swap(ws.sorted_edges);
    const auto by_x = [](const SweepWorkspace::CountEdge& a, const SweepWorkspace::CountEdge& b) { return a.x < b.x; };
    std::sort(ws.count_starts.begin(), ws.count_starts.end(), by_x);
    std::sort(ws.count_stops.begin(), ws.count_stops.end(), by_x);

    ws.active.clear();
    ws.outside.resize(P + 2);
    ws.slab_flags.resize(P + 2);
    ws.arc_counts.assign(4 * ws.xs.size(), 0);
    std::size_t next = 0, next_start = 0, next_stop = 0;
    long below_winding = 0, below_count = 0;  // what the count edges under the slab add
    const auto toggle = [&](std::uint32_t ring) {
        const int d = ws.slab_outside[ring] ? 1 : -1;
        ws.slab_outside[ring] ^= 1;
        below_winding += d * ws.curves[ring].winding_step;
        below_count += d * ws.curves[ring].count_step;
    };
    SweepTotals totals;
    const std::vector<double>& xs = ws.xs;
    for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
        const double xa = xs[k], xb = xs[k + 1], xm = (xa + xb) / 2;
        while (next < ws.edges.size() && ws.edges[next].x_min <= xm)
            ws.active.push_back(static_cast<std::uint32_t>(next++));
        std::erase_if(ws.active, [&](std::uint32_t a) { return ws.edges[a].x_max <= xm; });
        for (; next_start < ws.count_starts.size() && ws.count_starts[next_start].x <= xm; ++next_start)
            toggle(ws.count_starts[next_start].polygon);
        for (; next_stop < ws.count_stops.size() && ws.count_stops[next_stop].x <= xm; ++next_stop)
            toggle(ws.count_stops[next_stop].polygon);

        ws.spanning.clear();
        // Crossings below the crescent at the slab's middle count by parity only, those above not at all:
        // an edge could change sides only through the crescent, at a circle crossing, which bounds slabs.
        std::copy(ws.slab_outside.begin(), ws.slab_outside.end(), ws.slab_flags.begin());
        long slab_winding = below_winding, slab_count = below_count;
        // Through local pointers: the byte flag writes would make the vectors' bounds reload.
        const SweepEdge* const edges = ws.edges.data();
        std::uint8_t* const flags = ws.slab_flags.data();
        const SweepWorkspace::Curve* const curves = ws.curves.data();
        if (!ws.all_events) {
            const double u2 = xm - f.p2.x, u1 = xm - f.p1.x;
            const double h2 = std::sqrt(std::max(f.r * f.r - u2 * u2, 0.0));
            double bottom = f.p2.y - h2;
            const double top = f.p2.y + h2 + f.margin;
            if (std::abs(u1) < f.r) bottom = std::max(bottom, f.p1.y + std::sqrt(f.r * f.r - u1 * u1));
            bottom -= f.margin;
            // The pruned form spans every active edge, on [x_min, x_max), where a vertex away from the
            // crescent may meet a slab's middle.
            ws.crossings.clear();
            for (const std::uint32_t a : ws.active) {
                const SweepEdge& e = edges[a];
                const double y = e.start.y + (xm - e.start.x) * e.slope;
                if (y < bottom) {
                    const int d = flags[e.polygon] ? 1 : -1;
                    flags[e.polygon] ^= 1;
                    slab_winding += d * curves[e.polygon].winding_step;
                    slab_count += d * curves[e.polygon].count_step;
                } else if (!(y > top)) {
                    // NaN (from overflow) sorts as +inf.
                    ws.spanning.push_back(a);
                    ws.crossings.push_back({std::isnan(y) ? k_inf : y, e.polygon, a});
                }
            }
        } else {
            // The plain form spans strictly inside an edge's x-range.
            ws.crossings.clear();
            for (const std::uint32_t a : ws.active) {
                const SweepEdge& e = edges[a];
                if (!(e.x_min < xm && xm < e.x_max)) continue;
                const double y = e.start.y + (xm - e.start.x) * e.slope;
                ws.spanning.push_back(a);
                ws.crossings.push_back({std::isnan(y) ? k_inf : y, e.polygon, a});
            }
        }

        // Split where edges cross inside the slab (no vertex bounds those slabs); every split point is
        // a distinct crossing of two edges, so the splits are bounded.
        double ua = xa;
        std::size_t ka = k;
        double stack[k_max_splits + 1];
        std::size_t depth = 0, splits = 0;
        stack[depth++] = xb;
        while (depth > 0) {
            const double ub = stack[depth - 1];
            const std::size_t kb = depth == 1 ? k + 1 : k_no_event;
            const bool may_split = splits < k_max_splits && depth <= k_max_splits;
            const std::optional<double> split =
                walk_slab(ws, f, ua, ub, ka, kb, base_winding + static_cast<int>(slab_winding),
                          static_cast<long>(V) + 1 + slab_count, totals, may_split, splits == 0);
            if (split) {
                stack[depth++] = *split;
                ++splits;
                continue;
            }
            ua = ub;
            ka = kb;
            --depth;
        }
    }
    add_counted_arcs(ws, f, totals);
    return {totals.total, totals.left};
}

}  // namespace

void SweepWorkspace::trim(std::size_t max_items) {
    auto trim_one = [max_items](auto& v) {
        if (v.capacity() > max_items) {
            v.clear();
            v.shrink_to_fit();
        }
    };
    trim_one(points);
    trim_one(rings);
    trim_one(xs);
    trim_one(edges);
    trim_one(sorted_edges);
    trim_one(edge_keys);
    trim_one(count_starts);
    trim_one(count_stops);
    trim_one(roles);
    trim_one(active);
    trim_one(spanning);
    trim_one(crossings);
    trim_one(curves);
    trim_one(slab_outside);
    trim_one(outside);
    trim_one(slab_flags);
    trim_one(arc_counts);
}

namespace {

// `orientations`: empty, or per fragment +1 (outer) or -1 (hole) where that is already known for every rotation,
// 0 where the rotated ring's signed area decides.
// `boxes`: empty, or per fragment its box (for a ring with finite coordinates).
template <class Rings>
CutArea cut_area_of(const Rings& fragments, std::span<const std::int8_t> orientations, std::span<const Rect> boxes,
                    std::span<const Polygon> valid_area, Point2 c1, Point2 c2, double radius, SweepWorkspace& ws) {
    const double r = radius;
    if (!(std::isfinite(c1.x) && std::isfinite(c1.y) && std::isfinite(c2.x) && std::isfinite(c2.y) &&
          std::isfinite(r)))
        return {};
    const double sx = c2.x - c1.x, sy = c2.y - c1.y;
    if (std::sqrt(sx * sx + sy * sy) < 1e-9) return {};
    if (!(r > 0)) return {};

    // Step frame: the step direction onto +y, so the left side is x < x2'.
    const double theta = std::numbers::pi / 2 - std::atan2(sy, sx);
    const double ct = std::cos(theta), st = std::sin(theta);
    const Point2 p1{c1.x * ct - c1.y * st, c1.x * st + c1.y * ct};
    const Point2 p2{c2.x * ct - c2.y * st, c2.x * st + c2.y * ct};
    const polygon::PointRotation rotation(theta * (180.0 / std::numbers::pi));
    const Rect box2 = disk_box(p2, r), box1 = disk_box(p1, r);
    if (!is_finite_box(box2) || !is_finite_box(box1)) return {};
    const double scale = 1 + r + std::max({std::abs(p2.x), std::abs(p2.y), std::abs(p1.x), std::abs(p1.y)});
    const Frame frame{p1, p2, r, box2.x_min, box2.x_max, box1, box2, 1e-9 * scale};

    ws.rings.clear();

    // Fragments near the disk, with the hole flags; whether any hole is near decides the shortcut.  A ring
    // with a box at hand is dropped before its rotation where that box surely misses the disk's; without one,
    // the pass for its box would cost about as much as the rotation, whose box test drops every such ring
    // (and the same others) after it.
    bool hole_near = false;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const std::span<const Point2> f = fragments[i];
        if (!ws.all_events && i < boxes.size() && surely_misses(boxes[i], rotation, box2)) continue;
        const int known = i < orientations.size() ? orientations[i] : 0;
        double area = 0;
        if (!push_rotated(ws, f, rotation, known == 0 ? &area : nullptr)) continue;
        Ring& ring = ws.rings.back();
        if (!boxes_meet(ring.box, box2)) {
            pop_ring(ws);
            continue;
        }
        ring.hole = known != 0 ? known < 0 : area < 0;
        hole_near = hole_near || ring.hole;
    }
    int base_winding = 0;
    for (Ring& ring : ws.rings) {
        ring.encloses = (ws.all_events || may_enclose(ring_points(ws, ring), ring.box, frame)) &&
                        polygon::does_polygon_enclose_circle_impl(ring_points(ws, ring), ring.box, p2, r);
        if (!ring.encloses) continue;
        if (!ring.hole && !hole_near) return {};  // the whole disk is already cleared
        base_winding += ring.hole ? -1 : 1;
    }
    const std::size_t fragment_count = ws.rings.size();

    if (!valid_area.empty()) {
        for (const Polygon& v : valid_area) {
            if (!ws.all_events && surely_misses(v, rotation, box2)) continue;
            if (!push_rotated(ws, v, rotation)) continue;
            if (!boxes_meet(ws.rings.back().box, box2)) pop_ring(ws);
        }
        if (ws.rings.size() == fragment_count) return {};
    }

    build_events(ws, fragment_count, frame);
    if (ws.xs.size() < 2) return {};
    return sweep_area(ws, fragment_count, base_winding, frame);
}

}  // namespace

CutArea cut_area(std::span<const Polygon> fragments, std::span<const Polygon> valid_area, Point2 c1, Point2 c2,
                 double radius, SweepWorkspace& ws) {
    return cut_area_of(fragments, std::span<const std::int8_t>(), std::span<const Rect>(), valid_area, c1, c2, radius, ws);
}

namespace {

// The side of the box a crop pass keeps: x >= v (0), x <= v (1), y >= v (2), y <= v (3).
struct CropSide {
    int kind = 0;
    double v = 0;
    bool keeps(Point2 p) const {
        switch (kind) {
            case 0: return p.x >= v;
            case 1: return p.x <= v;
            case 2: return p.y >= v;
            default: return p.y <= v;
        }
    }
    // The point moved onto the side's line, square to it.
    Point2 project(Point2 p) const { return kind < 2 ? Point2{v, p.y} : Point2{p.x, v}; }
};

// One crop pass.  A vertex beyond the side with an edge to the kept side stays where it is, so that the edges
// crossing the side's line come out exactly as they went in; every other vertex beyond it moves onto the
// line, and of a run of moved vertices only the first and the last stay.  The path between two kept vertices
// is replaced by one that stays beyond the side (a half-plane, convex), which keeps the ring's even-odd region
// on the kept side.  Vertices come out in ring order.
template <int Kind>
void crop_pass_on(std::span<const Point2> in, Polygon& out, double v) {
    const CropSide side{Kind, v};
    out.clear();
    const std::size_t n = in.size();
    std::size_t moved = 0;  // moved vertices at the end of `out`
    const auto push = [&](Point2 p, bool on_line) {
        if (on_line && moved >= 2) {
            out.back() = p;
            return;
        }
        out.push_back(p);
        moved = on_line ? moved + 1 : 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 p = in[i];
        if (side.keeps(p)) {
            push(p, false);
            continue;
        }
        const bool crossing = side.keeps(in[i == 0 ? n - 1 : i - 1]) || side.keeps(in[i + 1 == n ? 0 : i + 1]);
        push(crossing ? p : side.project(p), !crossing);
    }
}

void crop_pass(std::span<const Point2> in, Polygon& out, const CropSide& side) {
    switch (side.kind) {
        case 0: return crop_pass_on<0>(in, out, side.v);
        case 1: return crop_pass_on<1>(in, out, side.v);
        case 2: return crop_pass_on<2>(in, out, side.v);
        default: return crop_pass_on<3>(in, out, side.v);
    }
}

// Whether the segment surely misses the box: both ends beyond one of its sides.
bool surely_off_box(Point2 a, Point2 b, const Rect& box) {
    return (a.x < box.x_min && b.x < box.x_min) || (a.x > box.x_max && b.x > box.x_max) ||
           (a.y < box.y_min && b.y < box.y_min) || (a.y > box.y_max && b.y > box.y_max);
}

// -1 (hole), +1 (outer) when the sign of the ring's signed area lies beyond rounding in every rotation about
// the origin, else 0.  The bound is far above the error of the shoelace sum over rotated points; the sum and
// the bound each run in two halves, alternate edges, which shortens their chains of dependent additions.
int sure_orientation(std::span<const Point2> ring) {
    const std::size_t n = ring.size();
    double area[2] = {0, 0}, bound[2] = {0, 0};
    const auto add = [&](int k, Point2 a, Point2 b) {
        area[k] += a.x * b.y - b.x * a.y;
        bound[k] += (std::abs(a.x) + std::abs(a.y)) * (std::abs(b.x) + std::abs(b.y));
    };
    std::size_t i = 0;
    for (; i + 2 < n; i += 2) {
        add(0, ring[i], ring[i + 1]);
        add(1, ring[i + 1], ring[i + 2]);
    }
    for (; i < n; ++i) add(0, ring[i], ring[i + 1 == n ? 0 : i + 1]);
    const double a = area[0] + area[1];
    const double limit = 1e-15 * static_cast<double>(n + 8) * (bound[0] + bound[1]);
    if (!(std::abs(a) > limit)) return 0;
    return a < 0 ? -1 : 1;
}

// A ring in consecutive runs of its vertices, each either a block of the ring itself, whose box is known,
// or a run of points a crop pass wrote.  One crop pass over it produces what crop_pass produces over the
// ring it stands for, vertex for vertex, but treats a block that lies entirely on one side of the pass's line
// as a whole: a block on the kept side comes through as it is, and of a block beyond the line only its end
// vertices need their neighbours read (its inner vertices all move onto the line, a run of which keeps only
// its first and last).
class RunRing {
public:
    struct Run {
        const Point2* points = nullptr;  // into the ring, or null: `start` indexes the written points
        std::size_t start = 0, size = 0;
        const Rect* box = nullptr;  // the block's box, or null
    };

    void clear() {
        runs_.clear();
        written_.clear();
    }
    void add_block(const Point2* points, std::size_t size, const Rect* box) { runs_.push_back({points, 0, size, box}); }
    const std::vector<Run>& runs() const { return runs_; }
    Point2 at(const Run& r, std::size_t i) const { return r.points ? r.points[i] : written_[r.start + i]; }
    Point2 first(std::size_t run) const { return at(runs_[run], 0); }
    Point2 last(std::size_t run) const { return at(runs_[run], runs_[run].size - 1); }

    // crop_pass's push: a point moved onto the line replaces the last of a run of two or more moved ones.
    void push(Point2 p, bool on_line) {
        if (on_line && moved_ >= 2) {
            written_.back() = p;
            return;
        }
        write(p);
        moved_ = on_line ? moved_ + 1 : 0;
    }
    void push_kept_run(const RunRing& from, const Run& r) {
        if (r.points) {
            runs_.push_back(r);
        } else {
            for (std::size_t i = 0; i < r.size; ++i) write(from.at(r, i));
        }
        moved_ = 0;
    }
    void start_pass() {
        clear();
        moved_ = 0;
    }
    void copy_to(Polygon& out) const {
        out.clear();
        for (const Run& r : runs_)
            for (std::size_t i = 0; i < r.size; ++i) out.push_back(at(r, i));
    }

private:
    void write(Point2 p) {
        if (runs_.empty() || runs_.back().points || runs_.back().start + runs_.back().size != written_.size())
            runs_.push_back({nullptr, written_.size(), 0, nullptr});
        written_.push_back(p);
        ++runs_.back().size;
    }

    std::vector<Run> runs_;
    std::vector<Point2> written_;
    std::size_t moved_ = 0;
};

// Whether every point of the box lies on the side's kept side (1), beyond it (-1), or neither is sure (0).
int box_side(const Rect& b, const CropSide& side) {
    switch (side.kind) {
        case 0: return b.x_min >= side.v ? 1 : b.x_max < side.v ? -1 : 0;
        case 1: return b.x_max <= side.v ? 1 : b.x_min > side.v ? -1 : 0;
        case 2: return b.y_min >= side.v ? 1 : b.y_max < side.v ? -1 : 0;
        default: return b.y_max <= side.v ? 1 : b.y_min > side.v ? -1 : 0;
    }
}

// crop_pass over a ring held in runs.
void crop_pass_runs(const RunRing& in, RunRing& out, const CropSide& side) {
    out.start_pass();
    const auto& runs = in.runs();
    const std::size_t m = runs.size();
    for (std::size_t k = 0; k < m; ++k) {
        const RunRing::Run& r = runs[k];
        const Point2 before = in.last(k == 0 ? m - 1 : k - 1), after = in.first(k + 1 == m ? 0 : k + 1);
        const auto at = [&](std::size_t i) { return in.at(r, i); };
        const auto one = [&](std::size_t i) {
            const Point2 p = at(i);
            if (side.keeps(p)) return out.push(p, false);
            const Point2 prev = i == 0 ? before : at(i - 1), next = i + 1 == r.size ? after : at(i + 1);
            const bool crossing = side.keeps(prev) || side.keeps(next);
            out.push(crossing ? p : side.project(p), !crossing);
        };
        const int where = r.box ? box_side(*r.box, side) : 0;
        if (where > 0) {
            out.push_kept_run(in, r);
        } else if (where < 0) {
            // Inner vertices have both neighbours beyond the line: a run of moved points, of which the
            // first and the last stay.
            one(0);
            if (r.size >= 3) {
                out.push(side.project(at(1)), true);
                if (r.size >= 4) out.push(side.project(at(r.size - 2)), true);
            }
            if (r.size >= 2) one(r.size - 1);
        } else {
            for (std::size_t i = 0; i < r.size; ++i) one(i);
        }
    }
}

}  // namespace

struct CropIndex::Entry {
    Rect box;
    bool finite = false;
    int orientation = 0;
    std::vector<Rect> blocks;       // the box of each block of k_crop_block vertices
    std::vector<Rect> edge_blocks;  // the same with the vertex after the block (the block's edges' box)
};

CropIndex::CropIndex() = default;
CropIndex::CropIndex(CropIndex&&) noexcept = default;
CropIndex& CropIndex::operator=(CropIndex&&) noexcept = default;
CropIndex::~CropIndex() = default;

namespace {

constexpr std::size_t k_crop_block = 32;

CropIndex::Entry index_ring(std::span<const Point2> ring) {
    CropIndex::Entry e;
    const std::size_t n = ring.size();
    const RingBounds whole = n < 3 ? RingBounds{{}, false} : ring_bounds(ring);
    e.box = whole.box;
    e.finite = whole.finite;
    if (!e.finite) return e;
    e.orientation = sure_orientation(ring);
    const std::size_t count = (n + k_crop_block - 1) / k_crop_block;
    e.blocks.reserve(count);
    e.edge_blocks.reserve(count);
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t lo = b * k_crop_block, hi = std::min(n, lo + k_crop_block);
        const Rect box = ring_bounds(ring.subspan(lo, hi - lo)).box;
        const Point2 next = ring[hi == n ? 0 : hi];
        e.blocks.push_back(box);
        e.edge_blocks.push_back({std::min(box.x_min, next.x), std::min(box.y_min, next.y), std::max(box.x_max, next.x),
                                 std::max(box.y_max, next.y)});
    }
    return e;
}

// Whether every edge of the ring surely misses the box (surely_off_box), blocks whose edges all lie beyond
// one side of it answered at once.
bool ring_surely_off_box(std::span<const Point2> ring, const CropIndex::Entry& e, const Rect& box) {
    const std::size_t n = ring.size();
    for (std::size_t b = 0; b < e.edge_blocks.size(); ++b) {
        const Rect& eb = e.edge_blocks[b];
        if (eb.x_max < box.x_min || eb.x_min > box.x_max || eb.y_max < box.y_min || eb.y_min > box.y_max) continue;
        const std::size_t lo = b * k_crop_block, hi = std::min(n, lo + k_crop_block);
        for (std::size_t k = lo; k < hi; ++k)
            if (!surely_off_box(ring[k], ring[k + 1 == n ? 0 : k + 1], box)) return false;
    }
    return true;
}

// One ring cropped as crop_fragments_of crops it; false when the ring is left out.  `entry` (when given)
// holds the ring's bounds, orientation and blocks.
template <class Keep, class KeepOwned>
void crop_ring(std::span<const Point2> ring, const CropIndex::Entry* entry, const Rect& box, const CropSide (&sides)[4],
               Polygon& a, Polygon& b, RunRing (&runs)[2], Keep keep, KeepOwned keep_owned) {
    const std::size_t n = ring.size();
    const RingBounds whole = entry ? RingBounds{entry->box, entry->finite} : n < 3 ? RingBounds{{}, false} : ring_bounds(ring);
    if (!whole.finite) {
        keep(ring, 0, Rect{});
        return;
    }
    const Rect& bounds = whole.box;
    // A ring whose box misses the crop box holds none of it and no edge meets it; whatever its
    // orientation, it adds nothing near the disk, so it is left out at once.
    if (!boxes_meet(bounds, box)) return;
    if (bounds.x_min >= box.x_min && bounds.x_max <= box.x_max && bounds.y_min >= box.y_min &&
        bounds.y_max <= box.y_max) {
        keep(ring, 0, bounds);
        return;
    }
    bool off = true;
    if (entry) {
        off = ring_surely_off_box(ring, *entry, box);
    } else {
        for (std::size_t k = 0; k < n && off; ++k) off = surely_off_box(ring[k], ring[k + 1 == n ? 0 : k + 1], box);
    }
    // The cut ring keeps the whole ring's hole flag, which must hold in every rotation.
    const int orientation = entry ? entry->orientation : sure_orientation(ring);
    if (orientation == 0) {
        keep(ring, 0, bounds);
        return;
    }
    if (off) {
        // No edge meets the box: the ring holds all of it or none of it.
        const Point2 centre{(box.x_min + box.x_max) / 2, (box.y_min + box.y_max) / 2};
        if (!polygon::is_point_in_polygon(ring, centre.x, centre.y)) return;
        Polygon square{{box.x_min, box.y_min}, {box.x_max, box.y_min}, {box.x_max, box.y_max}, {box.x_min, box.y_max}};
        if (orientation < 0) std::reverse(square.begin(), square.end());
        keep_owned(std::move(square), orientation);
        return;
    }
    // A side the whole ring lies on leaves the ring as it is (the moved vertices of earlier passes lie
    // on it too), so its pass is skipped.
    const bool needed[4] = {bounds.x_min < box.x_min, bounds.x_max > box.x_max, bounds.y_min < box.y_min,
                            bounds.y_max > box.y_max};
    if (entry) {
        runs[0].start_pass();
        for (std::size_t blk = 0; blk < entry->blocks.size(); ++blk) {
            const std::size_t lo = blk * k_crop_block;
            runs[0].add_block(ring.data() + lo, std::min(n, lo + k_crop_block) - lo, &entry->blocks[blk]);
        }
        std::size_t cur = 0;
        for (int k = 0; k < 4; ++k) {
            if (!needed[k]) continue;
            crop_pass_runs(runs[cur], runs[1 - cur], sides[k]);
            cur = 1 - cur;
        }
        runs[cur].copy_to(a);
        keep_owned(a, orientation);
        return;
    }
    std::span<const Point2> current = ring;
    const Polygon* last = nullptr;
    for (int k = 0; k < 4; ++k) {
        if (!needed[k]) continue;
        Polygon& out = last == &a ? b : a;
        crop_pass(current, out, sides[k]);
        current = out;
        last = &out;
    }
    keep_owned(*last, orientation);
}

template <class Rings>
CroppedFragments crop_fragments_of(const Rings& fragments, const CropIndex* index, const Rect& box) {
    CroppedFragments out;
    out.rings.reserve(fragments.size());
    out.orientations.reserve(fragments.size());
    out.boxes.reserve(fragments.size());
    // The cut rings are moved into `owned` (their points stay where they are) and referred to from `rings`.
    std::vector<std::pair<std::size_t, std::size_t>> cut;  // (index in rings, index in owned)
    // A non-finite ring's box is never read (such a ring is dropped).
    const auto keep = [&](std::span<const Point2> ring, int orientation, const Rect& bounds) {
        out.rings.push_back(ring);
        out.orientations.push_back(static_cast<std::int8_t>(orientation));
        out.boxes.push_back(bounds);
    };
    const auto keep_owned = [&](Polygon ring, int orientation) {
        const Rect bounds = ring_bounds(ring).box;
        cut.emplace_back(out.rings.size(), out.owned.size());
        out.owned.push_back(std::move(ring));
        keep({}, orientation, bounds);
    };
    const CropSide sides[4] = {{0, box.x_min}, {1, box.x_max}, {2, box.y_min}, {3, box.y_max}};
    Polygon a, b;
    thread_local RunRing runs[2];
    std::size_t k = 0;
    for (const std::span<const Point2> ring : fragments) {
        const CropIndex::Entry* entry = index && k < index->entries.size() ? index->entries[k].get() : nullptr;
        ++k;
        crop_ring(ring, entry, box, sides, a, b, runs, keep, keep_owned);
    }
    for (const auto& [i, j] : cut) out.rings[i] = out.owned[j];
    return out;
}

}  // namespace

CroppedFragments crop_fragments(std::span<const Polygon> fragments, const Rect& box) {
    return crop_fragments_of(fragments, nullptr, box);
}

CroppedFragments crop_fragments_in_place(std::span<const RingView> fragments, const Rect& box) {
    return crop_fragments_of(fragments, nullptr, box);
}

CropIndex index_for_crops(std::span<const RingView> fragments) {
    CropIndex index;
    index.entries.reserve(fragments.size());
    for (const RingView ring : fragments)
        index.entries.push_back(ring.size() >= k_indexed_ring_points ? std::make_unique<const CropIndex::Entry>(index_ring(ring))
                                                                     : nullptr);
    return index;
}

CroppedFragments crop_fragments_in_place(std::span<const RingView> fragments, const CropIndex& index, const Rect& box) {
    return crop_fragments_of(fragments, &index, box);
}

bool crop_keeps_cut_area(const Rect& box, Point2 c2, double radius) {
    // The quarter radius also stays far above the classification margins of the sweep at these coordinates.
    const double reach = 1.25 * radius;
    const double scale = 1 + radius + std::abs(c2.x) + std::abs(c2.y) + std::abs(box.x_min) + std::abs(box.x_max) +
                         std::abs(box.y_min) + std::abs(box.y_max);
    return radius > 1e-6 * scale && c2.x - reach >= box.x_min && c2.x + reach <= box.x_max && c2.y - reach >= box.y_min &&
           c2.y + reach <= box.y_max;
}

CutArea cut_area(std::span<const Polygon> fragments, std::span<const Polygon> valid_area, Point2 c1, Point2 c2,
                 double radius) {
    thread_local SweepWorkspace workspace;
    const CutArea out = cut_area(fragments, valid_area, c1, c2, radius, workspace);
    workspace.trim(k_kept_items);
    return out;
}

CutArea cut_area(const CroppedFragments& fragments, Point2 c1, Point2 c2, double radius) {
    thread_local SweepWorkspace workspace;
    const CutArea out =
        cut_area_of(fragments.rings, fragments.orientations, fragments.boxes, {}, c1, c2, radius, workspace);
    workspace.trim(k_kept_items);
    return out;
}

CutArea cut_area_in_place(std::span<const RingView> fragments, std::span<const Rect> boxes, Point2 c1, Point2 c2,
                 double radius) {
    thread_local SweepWorkspace workspace;
    const CutArea out = cut_area_of(fragments, std::span<const std::int8_t>(), boxes, {}, c1, c2, radius, workspace);
    workspace.trim(k_kept_items);
    return out;
}

}  // namespace kelvane::ops::part
