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

// Union of many paths as a balanced tree of small unions over spatially sorted input: each sweep of the
// clipping engine then meets only nearby edges, instead of all of them at once.
GridPaths cascaded_union(GridPaths paths) {
    constexpr std::size_t k_leaf = 8;
    const GridPaths none;
    if (paths.size() <= k_leaf) return clipper::execute(ClipOp::Union, paths, none);
    struct Item {
        std::uint64_t key;
        std::size_t index;
    };
    // Morton order of the bounding-box centres on a coarse 2^16 grid.
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
    std::vector<std::pair<double, double>> centres(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const auto& pt : paths[i]) {
            x0 = std::min(x0, static_cast<double>(pt.x));
            x1 = std::max(x1, static_cast<double>(pt.x));
            y0 = std::min(y0, static_cast<double>(pt.y));
            y1 = std::max(y1, static_cast<double>(pt.y));
        }
        centres[i] = paths[i].empty() ? std::pair{0.0, 0.0} : std::pair{0.5 * (x0 + x1), 0.5 * (y0 + y1)};
        lo_x = std::min(lo_x, centres[i].first);
        hi_x = std::max(hi_x, centres[i].first);
        lo_y = std::min(lo_y, centres[i].second);
        hi_y = std::max(hi_y, centres[i].second);
    }
    auto spread = [](std::uint32_t v) {
        std::uint64_t x = v;
        x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
        x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
        x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
        x = (x | (x << 2)) & 0x3333333333333333ull;
        x = (x | (x << 1)) & 0x5555555555555555ull;
        return x;
    };
    const double sx = hi_x > lo_x ? 65535.0 / (hi_x - lo_x) : 0.0;
    const double sy = hi_y > lo_y ? 65535.0 / (hi_y - lo_y) : 0.0;
    std::vector<Item> order(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto gx = static_cast<std::uint32_t>((centres[i].first - lo_x) * sx);
        auto gy = static_cast<std::uint32_t>((centres[i].second - lo_y) * sy);
        order[i] = {spread(gx) | (spread(gy) << 1), i};
    }
    std::sort(order.begin(), order.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    std::vector<GridPaths> level;
    for (std::size_t i = 0; i < order.size(); i += k_leaf) {
        GridPaths leaf;
        for (std::size_t j = i; j < std::min(order.size(), i + k_leaf); ++j) leaf.push_back(std::move(paths[order[j].index]));
        level.push_back(clipper::execute(ClipOp::Union, leaf, none));
    }
    while (level.size() > 1) {
        std::vector<GridPaths> next;
        for (std::size_t i = 0; i < level.size(); i += 2) {
            if (i + 1 == level.size()) {
                next.push_back(std::move(level[i]));
                break;
            }
            GridPaths merged = std::move(level[i]);
            merged.insert(merged.end(), std::make_move_iterator(level[i + 1].begin()),
                          std::make_move_iterator(level[i + 1].end()));
            next.push_back(clipper::execute(ClipOp::Union, merged, none));
        }
        level = std::move(next);
    }
    return std::move(level.front());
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
    return paths_to_polygons_min3(cascaded_union(polygons_to_paths(polygons)));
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
