/*
 * Planar polygons in space are handled here by borrowing 2D algorithms. An area operation reads
 * one height from its subject, projects its inputs to XY, calls the 2D counterpart and lifts the
 * result back to that height, so the z values of individual vertices do not survive it. Measures
 * and queries loop over the 3D points directly, wrapping the index to include the closing edge
 * where edges matter. Edits pass a point function through map_points or map_polygons, which keep
 * the count and order of points. No state is kept between calls.
 */
#include "geo/shape/polygon3d/polygon3d.hpp"

#include <algorithm>
#include <cmath>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/vec.hpp"

namespace kelvane::geo::shape::polygon3d {

using vec::dot;
namespace {

namespace p2 = ::kelvane::geo::shape::polygon;

constexpr double k_deg_to_rad = 0.017453292519943295;
// An edge whose squared length is below this is measured at its start point.
constexpr double k_degenerate_edge_sq = k_length_sq_tolerance;

Polygon project(std::span<const Point3> polygon) {
    Polygon out;
    out.reserve(polygon.size());
    for (const Point3& p : polygon) out.push_back({p.x, p.y});
    return out;
}

// The first vertex stands for the whole polygon, with no averaging, so a subject that is not level
// is flattened to its first z. The list form looks at the first polygon only: if that one is empty
// the height is 0.0, even when later ones have points.
double height_of(std::span<const Point3> subject) { return subject.empty() ? 0.0 : subject.front().z; }
double height_of(std::span<const Polygon3D> subject) { return subject.empty() ? 0.0 : height_of(subject.front()); }


template <class F>
Polygon3D map_points(std::span<const Point3> polygon, F&& f) {
    Polygon3D out;
    out.reserve(polygon.size());
    for (const Point3& p : polygon) out.push_back(f(p));
    return out;
}

template <class F>
std::vector<Polygon3D> map_polygons(std::span<const Polygon3D> polygons, F&& f) {
    std::vector<Polygon3D> out;
    out.reserve(polygons.size());
    // f is passed as an lvalue, not forwarded, because it is used again for each following
    // polygon.
    for (const Polygon3D& p : polygons) out.push_back(map_points(p, f));
    return out;
}

}  // namespace

// ---- projection and lifting ----------------------------------------------------------------------

std::vector<Polygon> project_group(std::span<const Polygon3D> polygons) {
    std::vector<Polygon> out;
    out.reserve(polygons.size());
    for (const Polygon3D& p : polygons) out.push_back(project(p));
    return out;
}

std::pair<std::vector<Polygon>, std::vector<Polygon>> project_subject_clip(std::span<const Polygon3D> subject,
                                                                           std::span<const Polygon3D> clip) {
    return {project_group(subject), project_group(clip)};
}

// Takes over the caller's list and leaves it empty, so a named vector has to be handed over with
// std::move. The output has one polygon per input, empty ones included, which
// get_polygon_convex_hull_3d relies on.
std::vector<Polygon3D> lift(std::vector<Polygon>&& polygons, double z) {
    std::vector<Polygon3D> out;
    out.reserve(polygons.size());
    for (Polygon& p : polygons) {
        Polygon3D lifted;
        lifted.reserve(p.size());
        for (const Point2& q : p) lifted.push_back({q.x, q.y, z});
        out.push_back(std::move(lifted));
        Polygon().swap(p);  // consumed: its memory goes back as the lifted copy grows
    }
    polygons.clear();
    return out;
}

// ---- area operations --------------------------------------------------------------------------------

std::vector<Polygon3D> get_polygons_difference_3d(std::span<const Point3> subject, std::span<const Point3> clip) {
    const double z = height_of(subject);
    return lift(p2::get_polygons_difference(project(subject), project(clip)), z);
}

std::vector<Polygon3D> get_polygons_intersection_3d(std::span<const Point3> subject, std::span<const Point3> clip) {
    const double z = height_of(subject);
    return lift(p2::get_polygons_intersection(project(subject), project(clip)), z);
}

std::vector<Polygon3D> get_polygons_union_3d(std::span<const Polygon3D> polygons) {
    // Returns before the 2D union is called; height_of alone would cope with an empty list by
    // giving 0.0.
    if (polygons.empty()) return {};
    const double z = height_of(polygons);
    return lift(p2::get_polygons_union(project_group(polygons)), z);
}

std::vector<Polygon3D> get_polygons_group_difference_3d(std::span<const Polygon3D> subject,
                                                        std::span<const Polygon3D> clip) {
    if (subject.empty()) return {};
    const double z = height_of(subject);
    auto [s, c] = project_subject_clip(subject, clip);
    return lift(p2::get_polygons_group_difference(s, c), z);
}

std::vector<Polygon3D> get_polygons_group_intersection_3d(std::span<const Polygon3D> subject,
                                                          std::span<const Polygon3D> clip) {
    if (subject.empty() || clip.empty()) return {};
    const double z = height_of(subject);
    auto [s, c] = project_subject_clip(subject, clip);
    return lift(p2::get_polygons_group_intersection(s, c), z);
}

std::vector<Polygon3D> offset_polygon_3d(std::span<const Point3> polygon, double offset) {
    if (polygon.size() < 3) return {};
    const double z = height_of(polygon);
    // The offset is applied after projection, so it is a distance in XY: on a tilted polygon it is
    // not measured along the polygon's own plane.
    return lift(p2::offset_polygon(project(polygon), offset, p2::JoinStyle::Miter), z);
}

Polygon3D get_polygon_convex_hull_3d(std::span<const Point3> polygon) {
    if (polygon.size() <= 2) return Polygon3D(polygon.begin(), polygon.end());
    const double z = height_of(polygon);
    std::vector<Polygon> hull;
    // lift works on lists, so the single hull is wrapped in one. Exactly one polygon comes back,
    // which makes front() valid even for an empty hull.
    hull.push_back(p2::get_polygon_convex_hull(project(polygon)));
    return std::move(lift(std::move(hull), z).front());
}

// ---- measures and queries ----------------------------------------------------------------------------

double get_polygon_signed_area_3d(std::span<const Point3> polygon) {
    const std::size_t n = polygon.size();
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3& a = polygon[i];
        const Point3& b = polygon[i + 1 == n ? 0 : i + 1];
        // Each edge adds the cross product of its end points, which is twice a signed triangle
        // area. For (0,0), (4,0), (0,3) the terms are 0, 12 and 0, giving 6; the reverse order
        // gives -6.
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * sum;
}

double get_polygon_area_3d(std::span<const Point3> polygon) { return std::fabs(get_polygon_signed_area_3d(polygon)); }

double get_polygon_perimeter_3d(std::span<const Point3> polygon) {
    const std::size_t n = polygon.size();
    if (n < 2) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The difference includes z, so a sloped edge counts at full length: (0,0,0) to (3,0,4)
        // adds 5, not 3.
        const Point3 d = polygon[i + 1 == n ? 0 : i + 1] - polygon[i];
        sum += std::sqrt(dot(d, d));
    }
    return sum;
}

Point3 get_polygon_centroid_3d(std::span<const Point3> polygon) {
    const std::size_t n = polygon.size();
    if (n == 0) return {0.0, 0.0, 0.0};
    // One pass gathers both the area-weighted sums and the plain coordinate sums, so the fallback
    // below needs no second loop.
    double area2 = 0.0, cx = 0.0, cy = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3& a = polygon[i];
        const Point3& b = polygon[i + 1 == n ? 0 : i + 1];
        const double c = a.x * b.y - b.x * a.y;
        area2 += c;
        cx += (a.x + b.x) * c;
        cy += (a.y + b.y) * c;
        sx += a.x;
        sy += a.y;
        sz += a.z;
    }
    const double count = static_cast<double>(n);
    const double area = 0.5 * area2;
    // The weighted formula divides by the area, so a collapsed or collinear outline has to take
    // the vertex mean instead.
    if (std::fabs(area) < k_length_tolerance) return {sx / count, sy / count, sz / count};
    // The area keeps its sign here: for a clockwise outline numerator and divisor are both
    // negative and the result is unchanged. For (0,0), (3,0), (0,3), cx is 27 and the area 4.5, so
    // x is 27 / 27 = 1.
    return {cx / (6.0 * area), cy / (6.0 * area), sz / count};
}

namespace {
// Widens b by the points; `any` tells whether b holds a point yet.
void widen(Bounds3& b, bool& any, std::span<const Point3> points) {
    for (const Point3& p : points) {
        // The first point sets all six values. Starting from the zeroed box instead would pull the
        // origin into the bounds of points that lie far from it.
        if (!any) {
            b = {p.x, p.y, p.x, p.y, p.z, p.z};
            any = true;
            continue;
        }
        b[0] = std::min(b[0], p.x);
        b[1] = std::min(b[1], p.y);
        b[2] = std::max(b[2], p.x);
        b[3] = std::max(b[3], p.y);
        b[4] = std::min(b[4], p.z);
        b[5] = std::max(b[5], p.z);
    }
}
}  // namespace

Bounds3 get_polygon_bounds_3d(std::span<const Point3> polygon) {
    Bounds3 b{};
    bool any = false;
    widen(b, any, polygon);
    return b;
}

Bounds3 get_polygon_group_bounds_3d(std::span<const Polygon3D> polygons) {
    Bounds3 b{};
    bool any = false;
    // The same flag runs through the whole group, so only its first point seeds the box and empty
    // polygons change nothing. A fresh flag per polygon would discard the bounds gathered so far.
    for (const Polygon3D& poly : polygons) widen(b, any, poly);
    return b;
}

std::vector<Segment3> get_polygon_edges_3d(std::span<const Point3> polygon) {
    const std::size_t n = polygon.size();
    std::vector<Segment3> out;
    if (n < 2) return out;
    out.reserve(n);
    // Two vertices yield two edges, the segment and its reverse.
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(polygon[i], polygon[i + 1 == n ? 0 : i + 1]);
    return out;
}

std::optional<GroupClosestPoint3> get_polygons_closest_point_3d(std::span<const Polygon3D> polygons, Point3 q) {
    std::optional<GroupClosestPoint3> best;
    for (std::size_t k = 0; k < polygons.size(); ++k) {
        const Polygon3D& poly = polygons[k];
        const std::size_t n = poly.size();
        if (n < 2) continue;
        // The best point of this polygon is found first and then compared with the best of the
        // group. Both comparisons are strict, which is what lets the earlier edge and polygon win
        // a tie.
        GroupClosestPoint3 mine;
        for (std::size_t i = 0; i < n; ++i) {
            const Point3& a = poly[i];
            const Point3 d = poly[i + 1 == n ? 0 : i + 1] - a;
            const double dd = dot(d, d);
            double t = 0.0;
            Point3 c = a;
            if (!(dd < k_degenerate_edge_sq)) {
                // t is the fraction of the edge at the foot of the perpendicular, clamped to its
                // ends. For an edge from (0,0,0) to (10,0,0) and q = (12,0,3), 120 / 100 is
                // clamped to 1, the nearest point is (10,0,0) and the squared distance 13.
                t = std::clamp(dot(q - a, d) / dd, 0.0, 1.0);
                c = a + d * t;
            }
            const Point3 e = q - c;
            const double dist = dot(e, e);
            // The first edge is taken unconditionally, so the initial contents of `mine` are never
            // compared. The stored distance stays squared.
            if (i == 0 || dist < mine.distance_sq) mine = {c, t, dist, k};
        }
        if (!best || mine.distance_sq < best->distance_sq) best = mine;
    }
    return best;
}

// ---- edits ----------------------------------------------------------------------------------------------

Polygon3D translate_polygon_3d(std::span<const Point3> polygon, double dx, double dy, double dz) {
    return map_points(polygon, [&](Point3 p) { return Point3{p.x + dx, p.y + dy, p.z + dz}; });
}

std::vector<Polygon3D> translate_polygons_3d(std::span<const Polygon3D> polygons, double dx, double dy, double dz) {
    return map_polygons(polygons, [&](Point3 p) { return Point3{p.x + dx, p.y + dy, p.z + dz}; });
}

// If exactly one of sx and sy is negative, the XY orientation reverses, since the vertex order
// stays as it was; sz does not affect it.
Polygon3D scale_polygon_3d(std::span<const Point3> polygon, double sx, double sy, double sz) {
    return map_points(polygon, [&](Point3 p) { return Point3{p.x * sx, p.y * sy, p.z * sz}; });
}

namespace {
// Sine and cosine are computed once at construction and reused for every point. At 90 degrees
// (1,0,5) goes to (0,1,5), up to rounding.
struct Rotation {
    double c, s;
    explicit Rotation(double angle_deg) : c(std::cos(angle_deg * k_deg_to_rad)), s(std::sin(angle_deg * k_deg_to_rad)) {}
    Point3 operator()(Point3 p) const { return {p.x * c - p.y * s, p.x * s + p.y * c, p.z}; }
};
// Flipping just one of h and v changes the sign of the XY area, turning an outer boundary
// clockwise. Flipping both is a half turn and keeps the orientation, and z has no influence on it.
struct Flip {
    bool h, v, z;
    Point3 operator()(Point3 p) const { return {h ? -p.x : p.x, v ? -p.y : p.y, z ? -p.z : p.z}; }
};
}  // namespace

Polygon3D rotate_polygon_3d(std::span<const Point3> polygon, double angle_deg) {
    return map_points(polygon, Rotation(angle_deg));
}

std::vector<Polygon3D> rotate_polygons_3d(std::span<const Polygon3D> polygons, double angle_deg) {
    return map_polygons(polygons, Rotation(angle_deg));
}

Polygon3D flip_polygon_3d(std::span<const Point3> polygon, bool flip_h, bool flip_v, bool flip_z) {
    return map_points(polygon, Flip{flip_h, flip_v, flip_z});
}

std::vector<Polygon3D> flip_polygons_3d(std::span<const Polygon3D> polygons, bool flip_h, bool flip_v, bool flip_z) {
    return map_polygons(polygons, Flip{flip_h, flip_v, flip_z});
}

}  // namespace kelvane::geo::shape::polygon3d
