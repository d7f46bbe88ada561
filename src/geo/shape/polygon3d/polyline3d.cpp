#include "geo/shape/polygon3d/polyline3d.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>

#include "geo/vec.hpp"
#include "lib/memory.hpp"

namespace kelvane::geo::shape::polygon3d {
namespace {

using vec::cross;
using vec::dot;
using vec::length;
using vec::unit;

// Legs, segments and directions shorter than this are degenerate.
constexpr double k_min_length = k_parameter_tolerance;
// Points closer than this (squared) are the same point.
constexpr double k_same_point_sq = k_parameter_tolerance;
// A turn whose sine is below this in magnitude is straight: it has no bend plane and no fillet centre.
constexpr double k_straight_sine = 1e-10;
// A corner angle (radians) within this of 0 or pi is kept as a sharp point, without a fillet.
constexpr double k_no_fillet_angle = 1e-6;

Point3 divided(Point3 v, double l) { return {v.x / l, v.y / l, v.z / l}; }

// The Z axis crossed with the unit direction t (the left-hand normal in XY), or the X axis crossed with
// it when t is vertical.
Point3 fallback_normal(Point3 t) {
    Point3 w{-t.y, t.x, 0.0};
    if (dot(w, w) <= k_parameter_tolerance) w = {0.0, -t.z, t.y};
    return divided(w, length(w));
}

// Arc pieces for a turn of theta: ceil(4·theta), from 4 to 64 (a NaN turn takes 4).
int arc_pieces(double theta) {
    const double m = std::ceil(4.0 * theta);
    if (!(m > 4.0)) return 4;
    return m > 64.0 ? 64 : static_cast<int>(m);
}

// Offset normal of an open end whose direction is `along` and whose neighbouring segment (toward the
// path's interior, in travel order) is `beside`; `beside_first` says whether that neighbour precedes.
Point3 end_normal(Point3 along, const Point3* beside, bool beside_first) {
    if (beside) {
        const Point3 b = beside_first ? cross(*beside, along) : cross(along, *beside);
        if (dot(b, b) > k_parameter_tolerance) return cross(divided(b, length(b)), along);
    }
    return fallback_normal(along);
}

// The miter normal of an interior (or closed-path) vertex P between prev and next; false when P stays.
bool vertex_normal(Point3 prev, Point3 p, Point3 next, Point3& n) {
    const Point3 din = p - prev, dout = next - p;
    const double lin = length(din), lout = length(dout);
    if (lin < k_min_length || lout < k_min_length) {
        if (lout >= k_min_length) n = fallback_normal(divided(dout, lout));
        else if (lin >= k_min_length) n = fallback_normal(divided(din, lin));
        else return false;
        return true;
    }
    const Point3 tin = divided(din, lin), tout = divided(dout, lout);
    const Point3 b = cross(tin, tout);
    const double lb = length(b);
    if (lb < k_straight_sine) {
        n = fallback_normal(tin);
        return true;
    }
    const Point3 bh = divided(b, lb);
    const double c = std::clamp(dot(tin, tout), -1.0, 1.0);
    if (1.0 + c >= 1e-8) {
        const Point3 s = cross(bh, tin) + cross(bh, tout);
        n = divided(s, 1.0 + c);
    } else {
        n = cross(bh, unit(tin + tout));
    }
    return true;
}

// Parts of a segment of length l at maximum `max` (0 when it is not split), saturated to int32.
std::int32_t split_parts(double l, double max) {
    if (!(l > max)) return 0;
    const double q = l / max;
    if (std::isnan(q)) return 0;
    const double k = std::ceil(q);
    if (k >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(k);
}

}  // namespace

Polygon3 fillet_polyline_3d(std::span<const Point3> p, double radius) {
    const std::size_t n = p.size();
    if (n < 3 || !(radius > 0.0)) return Polygon3(p.begin(), p.end());
    Polygon3 out;
    out.reserve(2 * n);
    out.push_back(p[0]);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Point3 a = p[i - 1], c = p[i], b = p[i + 1];
        const double la = length(a - c), lb = length(b - c);
        if (la < k_min_length || lb < k_min_length) {
            out.push_back(c);
            continue;
        }
        const Point3 ua = divided(a - c, la), ub = divided(b - c, lb);
        const double alpha = std::acos(std::clamp(dot(ua, ub), -1.0, 1.0));
        if (alpha < k_no_fillet_angle || std::fabs(alpha - std::numbers::pi) < k_no_fillet_angle) {
            out.push_back(c);
            continue;
        }
        const double half = alpha / 2.0;
        double t = radius / std::tan(half);
        double r = radius;
        // A leg between two interior vertices is shared with the neighbouring corner: each takes at most
        // half of it, with the radius that fits that tangent distance.
        const bool in_shared = i >= 2, out_shared = i + 3 <= n;
        bool clamped = false;
        if (in_shared && t > la / 2.0) t = la / 2.0, clamped = true;
        if (out_shared && t > lb / 2.0) t = lb / 2.0, clamped = true;
        if (clamped) r = t * std::tan(half);
        if (la < t || lb < t) {
            out.push_back(c);
            continue;
        }
        const Point3 t1 = c + ua * t, t2 = c + ub * t;
        const double theta = std::numbers::pi - alpha;
        const int m = arc_pieces(theta);
        // Two clamped fillets meet at the shared leg's midpoint: that point is written once.
        const Point3 gap = t1 - out.back();
        if (!(in_shared && dot(gap, gap) < k_same_point_sq)) out.push_back(t1);
        const double st = std::sin(theta);
        if (std::fabs(st) > k_straight_sine) {
            const Point3 centre = c + unit(ua + ub) * (r / std::sin(half));
            const Point3 q1 = t1 - centre, q2 = t2 - centre;
            for (int k = 1; k < m; ++k) {
                const double f = static_cast<double>(k) / static_cast<double>(m);
                out.push_back(centre + q1 * (std::sin((1.0 - f) * theta) / st) + q2 * (std::sin(f * theta) / st));
            }
        }
        out.push_back(t2);
    }
    out.push_back(p[n - 1]);
    return out;
}

Polygon3 offset_polyline_3d(std::span<const Point3> p, double distance, bool closed) {
    const std::size_t n = p.size();
    if (distance == 0.0 || n < 2) return Polygon3(p.begin(), p.end());
    Polygon3 out(p.begin(), p.end());
    auto move = [&](std::size_t i, Point3 normal) { out[i] = p[i] + normal * distance; };
    auto segment = [&](std::size_t s) { return p[s + 1] - p[s]; };
    std::size_t first = 0, last = n;
    if (!closed) {
        first = 1;
        last = n - 1;
        // Each end follows its nearest segment that is not degenerate, and the bend just past it.
        std::size_t s = 0;
        while (s + 1 < n && length(segment(s)) < k_min_length) ++s;
        if (s + 1 < n) {
            const Point3 along = unit(segment(s));
            Point3 next{};
            if (s + 2 < n) next = unit(segment(s + 1));
            move(0, end_normal(along, s + 2 < n ? &next : nullptr, false));
            std::size_t e = n - 2;
            while (length(segment(e)) < k_min_length) --e;  // stops at s at the latest
            const Point3 back = unit(segment(e));
            Point3 before{};
            if (e >= 1) before = unit(segment(e - 1));
            move(n - 1, end_normal(back, e >= 1 ? &before : nullptr, true));
        }
    }
    for (std::size_t i = first; i < last; ++i) {
        const Point3 prev = p[i == 0 ? n - 1 : i - 1];
        const Point3 next = p[i + 1 == n ? 0 : i + 1];
        Point3 normal;
        if (vertex_normal(prev, p[i], next, normal)) move(i, normal);
    }
    return out;
}

bool resample_polyline_3d_inserts(std::span<const Point3> points, bool is_closed, double max_segment_length) {
    const std::size_t n = points.size();
    if (n == 0 || !(max_segment_length > 0.0)) return false;
    const std::size_t segments = is_closed ? n : n - 1;
    for (std::size_t s = 0; s < segments; ++s)
        if (split_parts(length(points[s + 1 == n ? 0 : s + 1] - points[s]), max_segment_length) >= 2) return true;
    return false;
}

void resample_polyline_3d(std::span<const Point3> points, bool is_closed, std::vector<Point3>& out,
                          double max_segment_length) {
    out.clear();
    const std::size_t n = points.size();
    if (n == 0) return;
    if (!(max_segment_length > 0.0)) {
        out.assign(points.begin(), points.end());
        return;
    }
    const std::size_t segments = is_closed ? n : n - 1;
    auto end_of = [&](std::size_t s) { return points[s + 1 == n ? 0 : s + 1]; };
    // The exact size first, so that a result that cannot fit fails before anything is written.
    std::uint64_t total = n;
    for (std::size_t s = 0; s < segments; ++s) {
        const std::int32_t k = split_parts(length(end_of(s) - points[s]), max_segment_length);
        if (k >= 2) total += static_cast<std::uint64_t>(k - 1);
    }
    if (total > out.max_size() || !can_afford(static_cast<std::size_t>(total) * sizeof(Point3))) throw std::bad_alloc();
    out.reserve(static_cast<std::size_t>(total));
    out.push_back(points[0]);
    for (std::size_t s = 0; s < segments; ++s) {
        const Point3 a = points[s], b = end_of(s);
        const std::int32_t k = split_parts(length(b - a), max_segment_length);
        const double dk = static_cast<double>(k);
        for (std::int32_t j = 1; j < k; ++j) {
            const double u = static_cast<double>(j) / dk;
            out.push_back({a.x * (1.0 - u) + b.x * u, a.y * (1.0 - u) + b.y * u, a.z});
        }
        if (s + 1 < n) out.push_back(b);
    }
}

Polygon3 deduplicate_polyline_3d(std::span<const Point3> p) {
    Polygon3 out;
    if (p.empty()) return out;
    out.reserve(p.size());
    out.push_back(p[0]);
    for (std::size_t i = 1; i < p.size(); ++i) {
        const Point3 d = p[i] - out.back();
        if (dot(d, d) >= k_same_point_sq) out.push_back(p[i]);
    }
    return out;
}

Point2 get_polyline_end_tangent_3d(std::span<const Point3> p) {
    const std::size_t n = p.size();
    if (n < 2) return {1.0, 0.0};
    const double dx = p[n - 1].x - p[n - 2].x, dy = p[n - 1].y - p[n - 2].y;
    const double l = std::hypot(dx, dy);
    if (l < k_min_length) return {1.0, 0.0};
    return {dx / l, dy / l};
}

}  // namespace kelvane::geo::shape::polygon3d
