#include "geo/algo/regions/hierarchy.hpp"
#include "geo/rtree.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/algo/regions/contours.hpp"
#include "geo/query.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"

namespace kelvane::geo::algo::regions {
namespace {

using rtree::Item;

constexpr double k_margin = 1.000001;
constexpr double k_cover = 0.999;
// Contours per task: each contour's info and containers are found independently and written only to
// its own entries, so the pooled result is that of one thread.
constexpr std::size_t k_chunk = 32;

using rtree::box_of;

}  // namespace

std::optional<ContourInfo> contour_info(const Geometry& contour) {
    const auto& cm = contour.commands;
    if (!is_closed(cm, k_closed_contour_tolerance)) return std::nullopt;
    Polygon v = get_subpath_vertices_from_array(cm, 0);
    if (v.size() < 3) return std::nullopt;
    if (!(std::fabs(v.front().x - v.back().x) < k_length_tolerance && std::fabs(v.front().y - v.back().y) < k_length_tolerance))
        return std::nullopt;
    const double area = std::fabs(shape::polygon::signed_area(v));
    if (!(area >= k_area_tolerance)) return std::nullopt;
    return ContourInfo{std::move(v), query::get_bounding_rect_from_array(cm), area};
}

double overlap_area(std::span<const Point2> a, std::span<const Point2> b) {
    double sum = 0;
    for (const Polygon& piece : shape::polygon::get_polygons_intersection(a, b))
        sum += std::fabs(shape::polygon::signed_area(piece));
    return sum;
}

ContourHierarchy build_hierarchy(std::span<const Geometry* const> contours) {
    const std::size_t n = contours.size();
    ContourHierarchy h;
    h.infos.resize(n);
    h.depths.assign(n, -1);
    h.parents.assign(n, std::nullopt);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_chunk), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) h.infos[i] = contour_info(*contours[i]);
    });
    std::vector<Item> items;
    for (std::size_t i = 0; i < n; ++i)
        if (h.infos[i]) items.emplace_back(box_of(h.infos[i]->bbox), i);
    if (items.empty()) return h;
    const rtree::BoxTree tree(items.begin(), items.end());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_chunk), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<Item> hits;
        for (std::size_t j = r.begin(); j < r.end(); ++j) {
            if (!h.infos[j]) continue;
            const ContourInfo& cj = *h.infos[j];
            rtree::intersecting(tree, box_of(cj.bbox), hits);
            // Input order, so that the parent among equal areas does not depend on the tree's layout.
            std::sort(hits.begin(), hits.end(), [](const Item& x, const Item& y) { return x.second < y.second; });
            std::int32_t depth = 0;
            double best = std::numeric_limits<double>::infinity();
            for (const Item& it : hits) {
                const std::size_t i = it.second;
                if (i == j) continue;
                const ContourInfo& ci = *h.infos[i];
                if (!(ci.area > cj.area * k_margin)) continue;
                if (!(overlap_area(ci.polygon, cj.polygon) >= cj.area * k_cover)) continue;
                ++depth;
                if (ci.area < best) {
                    best = ci.area;
                    h.parents[j] = i;
                }
            }
            h.depths[j] = depth;
        }
    });
    return h;
}

ContourHierarchy build_hierarchy(std::span<const Geometry> contours) {
    std::vector<const Geometry*> refs;
    refs.reserve(contours.size());
    for (const Geometry& g : contours) refs.push_back(&g);
    return build_hierarchy(std::span<const Geometry* const>(refs));
}

}  // namespace kelvane::geo::algo::regions
