/*
 * Offsets outlines by rounding millimetre coordinates to the integer grid, running the clipping
 * adapter's offset there and converting the rings back. Closed and open paths share this route and
 * differ in the end kind they pass; distances under the length tolerance bypass it and return the
 * input unrounded. Both the batch of polygons and the conversion of a long path are split over the
 * TBB pool.
 */
#include "geo/shape/polygon/offset.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/shape/polygon/clipper_adapter.hpp"

namespace kelvane::geo::shape::polygon {
namespace {

// Points per unit of a conversion on the pool, and the points from which a path is converted so.
constexpr std::size_t k_convert_unit = 8192;
constexpr std::size_t k_convert_min_points = 32768;

// Calls f(i0, i1) over fixed units of 0 .. n - 1 (one piece below k_convert_min_points); each unit writes
// only its own slots.
template <class F>
void in_units(std::size_t n, F&& f) {
    if (n < k_convert_min_points) {
        f(std::size_t{0}, n);
        return;
    }
    // Rounds up so the tail gets a unit: 40,000 points make 5 units, the last clipped to 32,768 ..
    // 39,999.
    const std::size_t units = (n + k_convert_unit - 1) / k_convert_unit;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, units, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) f(c * k_convert_unit, std::min(n, (c + 1) * k_convert_unit));
    });
}

// As polygon_to_path and paths_to_polygons_min3, point for point.
GridPath to_path(std::span<const Point2> polygon) {
    // Sized before the units run, so they can assign by index at the same time without the vector
    // reallocating.
    GridPath out(polygon.size());
    in_units(polygon.size(), [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) out[i] = {to_grid(polygon[i].x), to_grid(polygon[i].y)};
    });
    return out;
}

PolygonGroup to_polygons(const GridPaths& paths) {
    PolygonGroup out;
    out.reserve(paths.size());
    for (const GridPath& p : paths) {
        if (p.size() <= 2) continue;
        Polygon& q = out.emplace_back(p.size());
        in_units(p.size(), [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) q[i] = {from_grid(p[i].x), from_grid(p[i].y)};
        });
    }
    return out;
}

PolygonGroup run_offset(std::span<const Point2> path, double offset, JoinStyle join, clipper::EndKind end) {
    GridPaths paths;
    paths.push_back(to_path(path));
    // The distance must carry the same scale as the points: 0.5 mm becomes 5,000,000 grid units.
    return to_polygons(clipper::offset(paths, offset * GeoScale, join, end));
}

}  // namespace

PolygonGroup offset_polygon(std::span<const Point2> polygon, double offset, JoinStyle join_style) {
    if (polygon.size() <= 2) return {};
    if (std::fabs(offset) < k_length_tolerance) return {Polygon(polygon.begin(), polygon.end())};
    return run_offset(polygon, offset, join_style, clipper::EndKind::Polygon);
}

PolygonGroup offset_polygons(std::span<const std::span<const Point2>> polygons, double offset, JoinStyle join_style) {
    std::vector<PolygonGroup> slots(polygons.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, polygons.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) slots[i] = offset_polygon(polygons[i], offset, join_style);
    });
    // Slots are joined in input order whichever task finished first. Slots of 1, 0 and 2 outlines
    // give 3 results, so a result's index does not identify its input polygon.
    std::size_t total = 0;
    for (const PolygonGroup& slot : slots) total += slot.size();
    PolygonGroup out;
    out.reserve(total);
    for (PolygonGroup& slot : slots) std::move(slot.begin(), slot.end(), std::back_inserter(out));
    return out;
}

PolygonGroup offset_polyline(std::span<const Point2> polyline, double offset, JoinStyle join_style,
                             EndStyle end_style) {
    if (polyline.size() <= 1) return {};
    // Unlike converted results, this copy may have just two vertices.
    if (std::fabs(offset) < k_length_tolerance) return {Polygon(polyline.begin(), polyline.end())};
    // An open path has no inside: its outline is the same for either sign.
    return run_offset(polyline, std::fabs(offset), join_style, clipper::end_kind(end_style));
}

PolygonGroup apply_minimum_curvature(std::span<const Point2> polygon, double r_min) {
    if (!(r_min > 0.0) || polygon.size() < 3) return {Polygon(polygon.begin(), polygon.end())};
    PolygonGroup out;
    // A 1 mm wide strip with r_min = 0.6 vanishes in the shrink, so the loop adds nothing. A
    // narrow waist can split the shape into several pieces, whose grown outlines stay separate and
    // may overlap.
    for (const Polygon& piece : offset_polygon(polygon, -r_min, JoinStyle::Miter)) {
        PolygonGroup grown = offset_polygon(piece, r_min, JoinStyle::Round);
        for (Polygon& g : grown) out.push_back(std::move(g));
    }
    return out;
}

}  // namespace kelvane::geo::shape::polygon
