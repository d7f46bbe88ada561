#include "ops/part/crescent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "geo/shape/circle.hpp"
#include "geo/shape/polygon/area.hpp"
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
// Crossings of a slab up to this count are sorted by insertion; beyond it by an indexed sort.
constexpr std::size_t k_insertion_sort_max = 24;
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

// Appends the ring rotated into the step frame, with its box, unless it has fewer than 3 points or a
// coordinate that is (or becomes) non-finite.  Returns whether it was appended.
bool push_rotated(SweepWorkspace& ws, std::span<const Point2> ring, const polygon::PointRotation& rotation) {
    if (ring.size() < 3 || ws.points.size() + ring.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const std::size_t begin = ws.points.size();
    Rect box{k_inf, k_inf, -k_inf, -k_inf};
    double nonfinite = 0;  // stays 0 unless a coordinate is infinite or NaN
    for (const Point2& p : ring) {
        const Point2 q = rotation(p);
        nonfinite += (q.x - q.x) + (q.y - q.y);
        box.x_min = std::min(box.x_min, q.x);
        box.x_max = std::max(box.x_max, q.x);
        box.y_min = std::min(box.y_min, q.y);
        box.y_max = std::max(box.y_max, q.y);
        ws.points.push_back(q);
    }
    if (nonfinite != 0) {
        ws.points.resize(begin);
        return false;
    }
    ws.rings.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(ws.points.size()), box});
    return true;
}

void pop_ring(SweepWorkspace& ws) {
    ws.points.resize(ws.rings.back().begin);
    ws.rings.pop_back();
}

void push_circle_xs(std::vector<double>& xs, Point2 a, Point2 b, Point2 center, double r) {
    for (const Point2& q : circle::get_line_circle_intersections(a, b, center, r)) xs.push_back(q.x);
}

// Sorted by y; equal y keep their push order.  NaN never reaches here (see the crossing push).
void sort_crossings(std::vector<Crossing>& cs) {
    const std::size_t n = cs.size();
    if (n <= k_insertion_sort_max) {
        for (std::size_t i = 1; i < n; ++i) {
            const Crossing c = cs[i];
            std::size_t j = i;
            for (; j > 0 && c.y < cs[j - 1].y; --j) cs[j] = cs[j - 1];
            cs[j] = c;
        }
        return;
    }
    // In place (a stable sort would take a buffer per slab); the push order breaks ties.
    std::sort(cs.begin(), cs.end(),
              [](const Crossing& a, const Crossing& b) { return a.y < b.y || (a.y == b.y && a.order < b.order); });
}

double edge_y(const SweepEdge& e, double x) { return e.start.y + (x - e.start.x) / (e.end.x - e.start.x) * e.dy; }

double edge_integral(const SweepEdge& e, double xa, double xb) {
    return (xb - xa) * (edge_y(e, xa) + edge_y(e, xb)) / 2;
}

// Integral over [xa, xb] of the upper (sigma = +1) or lower (sigma = -1) arc of the circle: the trapezoid
// under the chord plus or minus the circular segment (sector minus triangle).
double arc_integral(Point2 c, double r, double sigma, double xa, double xb, double xm) {
    const double dx = xb - xa;
    const double ta = std::acos(std::clamp((xa - c.x) / r, -1.0, 1.0));
    const double tb = std::acos(std::clamp((xb - c.x) / r, -1.0, 1.0));
    const double ya = c.y + sigma * std::sqrt(std::max(r * r - (xa - c.x) * (xa - c.x), 0.0));
    const double yb = c.y + sigma * std::sqrt(std::max(r * r - (xb - c.x) * (xb - c.x), 0.0));
    const double chord = std::sqrt((yb - ya) * (yb - ya) + dx * dx);
    const double mx = xm - c.x, my = (ya + yb) / 2 - c.y;
    const double delta = std::sqrt(std::max(mx * mx + my * my, 0.0));
    return dx * (ya + yb) / 2 + sigma * (std::abs(tb - ta) * r * r / 2 - delta * chord / 2);
}

void push_arcs(std::vector<Crossing>& cs, Point2 c, double r, double xm, std::uint32_t curve) {
    if (!(c.x - r <= xm && xm <= c.x + r && std::abs(xm - c.x) < r)) return;
    const double h = std::sqrt(r * r - (xm - c.x) * (xm - c.x));
    cs.push_back({c.y + h, curve, 0, static_cast<std::uint32_t>(cs.size())});
    cs.push_back({c.y - h, curve, 1, static_cast<std::uint32_t>(cs.size())});
}

// The slab sweep over the sorted, merged event list.
CutArea sweep_area(SweepWorkspace& ws, std::size_t fragment_count, int base_winding, Point2 p1, Point2 p2, double r) {
    KELVANE_PROFILE("kelvane::ops::part::crescent::sweep_area");
    const std::size_t P = ws.rings.size();
    const std::size_t V = P - fragment_count;
    const std::uint32_t disk2 = static_cast<std::uint32_t>(P), disk1 = disk2 + 1;

    // Per curve: the flag at the bottom of every slab, and the changes of W and C and the sign factor
    // for a crossing that enters the curve.
    ws.outside_init.assign(P + 2, 1);
    ws.winding_step.assign(P + 2, 0);
    ws.count_step.assign(P + 2, -1);
    ws.sign.assign(P + 2, 1);
    for (std::size_t i = 0; i < fragment_count; ++i) {
        const Ring& ring = ws.rings[i];
        ws.outside_init[i] = !ring.encloses;
        ws.winding_step[i] = ring.hole ? -1 : 1;
        ws.count_step[i] = 0;
        ws.sign[i] = ring.hole ? 1 : -1;
    }
    ws.count_step[disk1] = 1;
    ws.sign[disk1] = -1;

    ws.edges.clear();
    for (std::size_t i = 0; i < P; ++i) {
        const Ring& ring = ws.rings[i];
        if (i < fragment_count && ring.encloses) continue;
        const std::span<const Point2> pts = ring_points(ws, ring);
        for (std::size_t j = 0; j < pts.size(); ++j) {
            const Point2 a = pts[j], b = pts[j + 1 == pts.size() ? 0 : j + 1];
            ws.edges.push_back({a, b, std::min(a.x, b.x), std::max(a.x, b.x), static_cast<std::uint32_t>(i),
                                static_cast<std::uint32_t>(j), b.y - a.y,
                                static_cast<std::uint32_t>(ws.edges.size())});
        }
    }
    std::sort(ws.edges.begin(), ws.edges.end(), [](const SweepEdge& a, const SweepEdge& b) {
        return a.x_min < b.x_min || (a.x_min == b.x_min && a.order < b.order);
    });

    ws.active.clear();
    ws.outside.resize(P + 2);
    std::size_t next = 0;
    double total = 0, left = 0;
    const std::vector<double>& xs = ws.xs;
    for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
        const double xa = xs[k], xb = xs[k + 1], xm = (xa + xb) / 2;
        while (next < ws.edges.size() && ws.edges[next].x_min <= xm) ws.active.push_back(static_cast<std::uint32_t>(next++));
        std::erase_if(ws.active, [&](std::uint32_t a) { return ws.edges[a].x_max <= xm; });

        ws.crossings.clear();
        for (const std::uint32_t a : ws.active) {
            const SweepEdge& e = ws.edges[a];
            if (!(e.x_min < xm && xm < e.x_max)) continue;
            double y = edge_y(e, xm);
            if (std::isnan(y)) y = k_inf;  // only from overflow of huge coordinates; keeps the sort well-defined
            ws.crossings.push_back({y, e.polygon, a, static_cast<std::uint32_t>(ws.crossings.size())});
        }
        push_arcs(ws.crossings, p2, r, xm, disk2);
        push_arcs(ws.crossings, p1, r, xm, disk1);
        sort_crossings(ws.crossings);

        std::copy(ws.outside_init.begin(), ws.outside_init.end(), ws.outside.begin());
        long count = static_cast<long>(V) + 1;
        long winding = base_winding;
        bool fresh = false;  // count is at least 1 below every curve
        const bool on_left = xm < p2.x;
        for (const Crossing& c : ws.crossings) {
            const bool was_outside = ws.outside[c.curve];
            ws.outside[c.curve] = !was_outside;
            const int d = was_outside ? 1 : -1;
            winding += d * ws.winding_step[c.curve];
            count += d * ws.count_step[c.curve];
            const bool now = count == 0 && winding == 0;
            if (now == fresh) continue;
            fresh = now;
            double area;
            if (c.curve == disk2)
                area = arc_integral(p2, r, c.ref == 0 ? 1.0 : -1.0, xa, xb, xm);
            else if (c.curve == disk1)
                area = arc_integral(p1, r, c.ref == 0 ? 1.0 : -1.0, xa, xb, xm);
            else
                area = edge_integral(ws.edges[c.ref], xa, xb);
            const double signed_area = -d * ws.sign[c.curve] * area;
            total += signed_area;
            if (on_left) left += signed_area;
        }
    }
    return {total, left};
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
    trim_one(active);
    trim_one(crossings);
    trim_one(outside_init);
    trim_one(outside);
    trim_one(winding_step);
    trim_one(count_step);
    trim_one(sign);
}

CutArea cut_area(std::span<const Polygon> fragments, std::span<const Polygon> valid_area, Point2 c1, Point2 c2,
                 double radius, SweepWorkspace& ws) {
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

    ws.points.clear();
    ws.rings.clear();

    // Fragments near the disk, with the hole flags; whether any hole is near decides the shortcut.
    bool hole_near = false;
    for (const Polygon& f : fragments) {
        if (!push_rotated(ws, f, rotation)) continue;
        Ring& ring = ws.rings.back();
        if (!boxes_meet(ring.box, box2)) {
            pop_ring(ws);
            continue;
        }
        ring.hole = polygon::signed_area(ring_points(ws, ring)) < 0;
        hole_near = hole_near || ring.hole;
    }
    int base_winding = 0;
    for (Ring& ring : ws.rings) {
        ring.encloses = polygon::does_polygon_enclose_circle_impl(ring_points(ws, ring), ring.box, p2, r);
        if (!ring.encloses) continue;
        if (!ring.hole && !hole_near) return {};  // the whole disk is already cleared
        base_winding += ring.hole ? -1 : 1;
    }
    const std::size_t fragment_count = ws.rings.size();

    if (!valid_area.empty()) {
        for (const Polygon& v : valid_area) {
            if (!push_rotated(ws, v, rotation)) continue;
            if (!boxes_meet(ws.rings.back().box, box2)) pop_ring(ws);
        }
        if (ws.rings.size() == fragment_count) return {};
    }

    // Event x-values: vertices, edge crossings of both circles, the circles' common points, their extremes.
    std::vector<double>& xs = ws.xs;
    xs.clear();
    for (const Ring& ring : ws.rings) {
        const std::span<const Point2> pts = ring_points(ws, ring);
        for (std::size_t j = 0; j < pts.size(); ++j) {
            const Point2 a = pts[j], b = pts[j + 1 == pts.size() ? 0 : j + 1];
            xs.push_back(a.x);
            push_circle_xs(xs, a, b, p2, r);
            const Rect edge_box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
            if (boxes_meet(edge_box, box1)) push_circle_xs(xs, a, b, p1, r);
        }
    }
    for (const Point2& q : circle::get_circle_circle_intersections(p1, r, p2, r)) xs.push_back(q.x);
    xs.insert(xs.end(), {p1.x - r, p1.x + r, p2.x - r, p2.x + r, p2.x});

    std::erase_if(xs, [lo = box2.x_min, hi = box2.x_max](double x) { return !(lo <= x && x <= hi); });
    std::sort(xs.begin(), xs.end());
    std::size_t kept = 0;
    for (const double x : xs)
        if (kept == 0 || !(x - xs[kept - 1] < k_event_merge)) xs[kept++] = x;
    xs.resize(kept);
    if (xs.size() < 2) return {};

    return sweep_area(ws, fragment_count, base_winding, p1, p2, r);
}

CutArea cut_area(std::span<const Polygon> fragments, std::span<const Polygon> valid_area, Point2 c1, Point2 c2,
                 double radius) {
    thread_local SweepWorkspace workspace;
    const CutArea out = cut_area(fragments, valid_area, c1, c2, radius, workspace);
    workspace.trim(k_kept_items);
    return out;
}

}  // namespace kelvane::ops::part
