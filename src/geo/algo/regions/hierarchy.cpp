#include "geo/algo/regions/hierarchy.hpp"
#include "geo/rtree.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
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

template <class T>
bool same_bits(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool same_info(const ContourInfo& a, const ContourInfo& b) {
    return same_bits(a.area, b.area) && same_bits(a.bbox, b.bbox) && a.polygon.size() == b.polygon.size() &&
           (a.polygon.empty() || std::memcmp(a.polygon.data(), b.polygon.data(), a.polygon.size() * sizeof(Point2)) == 0);
}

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
    return build_hierarchy(contours, nullptr, nullptr, {});
}

ContourHierarchy build_hierarchy(std::span<const Geometry* const> contours, ContainmentMemo* keep,
                                 const ContainmentMemo* prior, std::span<const std::size_t> prior_index) {
    const std::size_t n = contours.size();
    ContourHierarchy h;
    h.infos.resize(n);
    h.depths.assign(n, -1);
    h.parents.assign(n, std::nullopt);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_chunk), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) h.infos[i] = contour_info(*contours[i]);
    });
    // The prior entry of each contour whose info is unchanged.
    std::vector<std::size_t> reused;
    if (prior) {
        reused.assign(n, k_no_prior);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_chunk), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i < r.end(); ++i) {
                const std::size_t p = i < prior_index.size() ? prior_index[i] : k_no_prior;
                if (h.infos[i] && p < prior->infos.size() && prior->infos[p] && same_info(*prior->infos[p], *h.infos[i]))
                    reused[i] = p;
            }
        });
    }
    // The prior result of the test of j in i, when both are unchanged and the prior build made it.
    auto prior_test = [&](std::size_t i, std::size_t j) -> std::optional<bool> {
        if (!prior || reused[i] == k_no_prior || reused[j] == k_no_prior) return std::nullopt;
        const auto& row = prior->tests[reused[j]];
        const auto it = std::lower_bound(row.begin(), row.end(), reused[i], [](const auto& t, std::size_t v) { return t.first < v; });
        if (it == row.end() || it->first != reused[i]) return std::nullopt;
        return it->second;
    };
    if (keep) keep->tests.assign(n, {});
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
                const std::optional<bool> known = prior_test(i, j);
                const bool inside = known ? *known : overlap_area(ci.polygon, cj.polygon) >= cj.area * k_cover;
                if (keep) keep->tests[j].emplace_back(i, inside);
                if (!inside) continue;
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
