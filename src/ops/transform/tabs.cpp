#include "ops/transform/tabs.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane::ops::transform {

using geo::Point3;

namespace {

constexpr int k_chords = 200;
constexpr double k_t_lo = 1e-9;
constexpr double k_t_hi = 0.999999999;

Point3 lerp(Point3 a, Point3 b, double u) { return a + (b - a) * u; }

Point3 bezier_point(Point3 p0, Point3 p1, Point3 p2, Point3 p3, double t) {
    const double s = 1.0 - t;
    return p0 * (s * s * s) + p1 * (3 * s * s * t) + p2 * (3 * s * t * t) + p3 * (t * t * t);
}

double xy_dist(Point3 a, Point3 b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

std::vector<std::pair<double, double>> compute_kept_ranges(std::span<const TabRegion> regions, double d0, double d1) {
    std::vector<std::pair<double, double>> pieces{{d0, d1}};
    for (const TabRegion& g : tab_overlaps_of_piece(regions, d0, d1)) {
        std::vector<std::pair<double, double>> next;
        next.reserve(pieces.size() + 1);
        for (const auto& [p, q] : pieces) {
            if (p < g.start) next.emplace_back(p, std::min(q, g.start));
            if (q > g.end) next.emplace_back(std::max(p, g.end), q);
        }
        pieces = std::move(next);
    }
    return pieces;
}

std::array<Point3, 4> extract_bezier_subsegment_3d(Point3 p0, Point3 p1, Point3 p2, Point3 p3, double t0, double t1) {
    if (t0 <= k_t_lo) {
        if (t1 >= k_t_hi) return {p0, p1, p2, p3};
        const Point3 a = lerp(p0, p1, t1), b = lerp(p1, p2, t1), c = lerp(p2, p3, t1);
        const Point3 ab = lerp(a, b, t1), bc = lerp(b, c, t1);
        return {p0, a, ab, lerp(ab, bc, t1)};
    }
    // Second part of a split at t0.
    const Point3 a = lerp(p0, p1, t0), b = lerp(p1, p2, t0), c = lerp(p2, p3, t0);
    const Point3 ab = lerp(a, b, t0), bc = lerp(b, c, t0);
    const Point3 q0 = lerp(ab, bc, t0), q1 = bc, q2 = c, q3 = p3;
    if (t1 >= k_t_hi) return {q0, q1, q2, q3};
    const double u = (t1 - t0) / (1.0 - t0);
    const Point3 e = lerp(q0, q1, u), f = lerp(q1, q2, u), g = lerp(q2, q3, u);
    const Point3 ef = lerp(e, f, u), fg = lerp(f, g, u);
    return {q0, e, ef, lerp(ef, fg, u)};
}

double bezier_chord_length(Point3 p0, Point3 p1, Point3 p2, Point3 p3) {
    double sum = 0;
    Point3 prev = p0;
    for (int i = 1; i <= k_chords; ++i) {
        const Point3 cur = bezier_point(p0, p1, p2, p3, static_cast<double>(i) / k_chords);
        sum += xy_dist(prev, cur);
        prev = cur;
    }
    return sum;
}

double bezier_t_at_distance(Point3 p0, Point3 p1, Point3 p2, Point3 p3, double dist) {
    double cum = 0;
    Point3 prev = p0;
    for (int i = 1; i <= k_chords; ++i) {
        const double ti = static_cast<double>(i) / k_chords;
        const Point3 cur = bezier_point(p0, p1, p2, p3, ti);
        const double chord = xy_dist(prev, cur);
        if (cum + chord >= dist - 1e-9) {
            if (chord < 1e-9) return std::min(ti, 1.0);
            const double f = std::clamp((dist - cum) / chord, 0.0, 1.0);
            return (i - 1 + f) / k_chords;
        }
        cum += chord;
        prev = cur;
    }
    return 1.0;
}

void append_clip_regions(std::vector<TabRegion>& out, double centre, double width, double total, bool closed) {
    const double half = width * 0.5, a = centre - half, b = centre + half;
    const auto clamp = [total](double v) { return std::clamp(v, 0.0, total); };
    if (closed && a < 0) {
        out.push_back({std::max(total + a, 0.0), total});
        if (b > total) out.push_back({0.0, std::min(b - total, total)});
    } else if (closed && b > total) {
        out.push_back({0.0, std::min(b - total, total)});
    }
    out.push_back({clamp(a), clamp(b)});
}

std::vector<TabEvent> collect_events(std::span<const TabRegion> regions, double d0, double d1) {
    std::vector<TabEvent> events;
    for (const TabRegion& r : regions) {
        if (r.end > d0 && r.start < d1) {
            events.push_back({std::max(r.start, d0), EventType::TabStart});
            events.push_back({std::min(r.end, d1), EventType::TabEnd});
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TabEvent& x, const TabEvent& y) { return x.position < y.position; });
    return events;
}

}  // namespace kelvane::ops::transform
