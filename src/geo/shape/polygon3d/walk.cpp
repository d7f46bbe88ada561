#include "geo/shape/polygon3d/walk.hpp"

#include <algorithm>
#include <cmath>

#include "geo/vec.hpp"

namespace kelvane::geo::shape::polygon3d {
namespace {

using vec::dot;
using vec::length;
using vec::lerp;

// A start point lies on an edge when its projection is closer than this (squared: 1e-9 mm).
constexpr double k_on_edge_sq = k_length_sq_tolerance;
// Edges whose squared length is below this cannot hold the start point.
constexpr double k_locate_min_sq = k_parameter_tolerance;
// Edges shorter than this are passed over while walking, and a remainder this small ends on a vertex.
constexpr double k_walk_tolerance = k_parameter_tolerance;

// The parameter of s on the segment a→b when it lies on it.
bool locate(Point3 a, Point3 b, Point3 s, double& t) {
    const Point3 d = b - a;
    const double dd = dot(d, d);
    if (dd < k_locate_min_sq) return false;
    t = std::clamp(dot(s - a, d) / dd, 0.0, 1.0);
    const Point3 e = s - (a + d * t);
    return dot(e, e) < k_on_edge_sq;
}

}  // namespace

const char* message(WalkError e) {
    switch (e) {
        case WalkError::PolygonTooSmall: return "polygon must have at least 3 vertices";
        case WalkError::StartOffPolygon: return "start point must lie on the polygon";
        case WalkError::PolylineTooSmall: return "polyline must have at least 2 vertices";
        case WalkError::StartOffPolyline: return "start point must lie on the polyline";
    }
    return "";
}

std::expected<Point3, WalkError> walk_along_polygon_3d(std::span<const Point3> p, Point3 s, bool forward,
                                                       double distance) {
    const std::size_t n = p.size();
    if (n < 3) return std::unexpected(WalkError::PolygonTooSmall);
    auto next = [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
    auto edge_length = [&](std::size_t i) { return length(p[next(i)] - p[i]); };
    double perimeter = 0.0;
    for (std::size_t i = 0; i < n; ++i) perimeter += edge_length(i);
    // A polygon collapsed to a point has no edge to hold the start: the walk stays there.
    if (perimeter < k_walk_tolerance) return s;
    std::size_t e = n;
    double t = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (locate(p[i], p[next(i)], s, t)) {
            e = i;
            break;
        }
    if (e == n) return std::unexpected(WalkError::StartOffPolygon);
    if (!std::isfinite(distance)) return s;
    if (distance < 0.0) distance = -distance, forward = !forward;
    double r = std::fmod(distance, perimeter);
    const double len = edge_length(e);
    // r is below the perimeter, so the walk ends within one lap; the step count also bounds it against
    // rounding.
    if (forward) {
        const double rest = (1.0 - t) * len;
        if (r <= rest + k_walk_tolerance) return lerp(p[e], p[next(e)], t + r / len);
        r -= rest;
        for (std::size_t step = 0; step < n; ++step) {
            e = next(e);
            const double l = edge_length(e);
            if (l < k_walk_tolerance) continue;
            if (r <= l) return lerp(p[e], p[next(e)], r / l);
            r -= l;
            if (r <= k_walk_tolerance) return p[next(e)];
        }
        return p[next(e)];
    }
    const double rest = t * len;
    if (r <= rest + k_walk_tolerance) return lerp(p[e], p[next(e)], t - r / len);
    r -= rest;
    for (std::size_t step = 0; step < n; ++step) {
        e = e == 0 ? n - 1 : e - 1;
        const double l = edge_length(e);
        if (l < k_walk_tolerance) continue;
        if (r <= l) return lerp(p[e], p[next(e)], 1.0 - r / l);
        r -= l;
        if (r <= k_walk_tolerance) return p[e];
    }
    return p[e];
}

std::expected<Point3, WalkError> walk_along_polyline_3d(std::span<const Point3> p, Point3 s, bool forward,
                                                        double distance) {
    const std::size_t n = p.size();
    if (n < 2) return std::unexpected(WalkError::PolylineTooSmall);
    std::size_t j = 0;
    double t = 0.0;
    for (std::size_t k = 1; k < n; ++k)
        if (locate(p[k - 1], p[k], s, t)) {
            j = k;
            break;
        }
    if (j == 0) return std::unexpected(WalkError::StartOffPolyline);
    if (std::isnan(distance)) return s;
    if (distance < 0.0) distance = -distance, forward = !forward;
    const double len = length(p[j] - p[j - 1]);
    if (forward) {
        const double rest = (1.0 - t) * len;
        if (distance <= rest) return lerp(p[j - 1], p[j], t + distance / len);
        double r = distance - rest;
        for (std::size_t k = j; k + 1 < n; ++k) {
            const double l = length(p[k + 1] - p[k]);
            if (l < k_walk_tolerance) continue;
            if (r <= l) return lerp(p[k], p[k + 1], r / l);
            r -= l;
            if (r <= k_walk_tolerance) return p[k + 1];
        }
        return p[n - 1];
    }
    const double rest = t * len;
    if (distance <= rest) return lerp(p[j - 1], p[j], t - distance / len);
    double r = distance - rest;
    for (std::size_t k = j - 1; k >= 1; --k) {
        const double l = length(p[k] - p[k - 1]);
        if (l < k_walk_tolerance) continue;
        if (r <= l) return lerp(p[k - 1], p[k], 1.0 - r / l);
        r -= l;
        if (r <= k_walk_tolerance) return p[k - 1];
    }
    return p[0];
}

}  // namespace kelvane::geo::shape::polygon3d
