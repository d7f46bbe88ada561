#include "geo/shape/polygon/offset.hpp"

#include <cmath>

#include "geo/shape/polygon/clipper_adapter.hpp"

namespace kelvane::geo::shape::polygon {
namespace {

PolygonGroup run_offset(std::span<const Point2> path, double offset, JoinStyle join, clipper::EndKind end) {
    GridPaths paths;
    paths.push_back(polygon_to_path(path));
    return paths_to_polygons_min3(clipper::offset(paths, offset * GeoScale, join, end));
}

}  // namespace

PolygonGroup offset_polygon(std::span<const Point2> polygon, double offset, JoinStyle join_style) {
    if (polygon.size() <= 2) return {};
    if (std::fabs(offset) < k_length_tolerance) return {Polygon(polygon.begin(), polygon.end())};
    return run_offset(polygon, offset, join_style, clipper::EndKind::Polygon);
}

PolygonGroup offset_polyline(std::span<const Point2> polyline, double offset, JoinStyle join_style,
                             EndStyle end_style) {
    if (polyline.size() <= 1) return {};
    if (std::fabs(offset) < k_length_tolerance) return {Polygon(polyline.begin(), polyline.end())};
    // An open path has no inside: its outline is the same for either sign.
    return run_offset(polyline, std::fabs(offset), join_style, clipper::end_kind(end_style));
}

PolygonGroup apply_minimum_curvature(std::span<const Point2> polygon, double r_min) {
    if (!(r_min > 0.0) || polygon.size() < 3) return {Polygon(polygon.begin(), polygon.end())};
    PolygonGroup out;
    for (const Polygon& piece : offset_polygon(polygon, -r_min, JoinStyle::Miter)) {
        PolygonGroup grown = offset_polygon(piece, r_min, JoinStyle::Round);
        for (Polygon& g : grown) out.push_back(std::move(g));
    }
    return out;
}

}  // namespace kelvane::geo::shape::polygon
