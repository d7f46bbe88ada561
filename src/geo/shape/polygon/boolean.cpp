#include "geo/shape/polygon/boolean.hpp"

#include <algorithm>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/clipper_adapter.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::shape::polygon {
namespace {

using clipper::ClipOp;

PolygonGroup run(ClipOp op, const GridPaths& subject, const GridPaths& clip) {
    return paths_to_polygons_min3(clipper::execute(op, subject, clip));
}

GridPaths one_path(std::span<const Point2> p) {
    GridPaths out;
    out.push_back(polygon_to_path(p));
    return out;
}

}  // namespace

PolygonGroup get_polygons_union(std::span<const Polygon> polygons) {
    if (polygons.empty()) return {};
    if (polygons.size() == 1 && polygons[0].size() >= 3) {
        Polygon p = polygons[0];
        if (signed_area(p) < 0.0) std::reverse(p.begin(), p.end());
        return {std::move(p)};
    }
    const GridPaths paths = polygons_to_paths(polygons);
    return run(ClipOp::Union, paths, paths);
}

PolygonGroup get_polygons_difference(std::span<const Point2> subject, std::span<const Point2> clip) {
    if (subject.size() <= 2) return {};
    if (clip.size() <= 2) return {Polygon(subject.begin(), subject.end())};
    return run(ClipOp::Difference, one_path(subject), one_path(clip));
}

PolygonGroup get_polygons_intersection(std::span<const Point2> subject, std::span<const Point2> clip) {
    if (subject.size() < 3 || clip.size() < 3) return {};
    return run(ClipOp::Intersection, one_path(subject), one_path(clip));
}

PolygonGroup get_polygons_group_difference(std::span<const Polygon> subject, std::span<const Polygon> clip) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygons_group_difference");
    if (subject.empty()) return {};
    return run(ClipOp::Difference, polygons_to_paths(subject), polygons_to_paths(clip));
}

PolygonGroup get_polygons_group_intersection(std::span<const Polygon> subject, std::span<const Polygon> clip) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygons_group_intersection");
    if (subject.empty() || clip.empty()) return {};
    return run(ClipOp::Intersection, polygons_to_paths(subject), polygons_to_paths(clip));
}

}  // namespace kelvane::geo::shape::polygon
