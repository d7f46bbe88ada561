#include "geo/algo/regions/hierarchy.hpp"

#include "geo/algo/regions/contours.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::geo::algo::regions {

std::vector<int> build_hierarchy(std::span<const Geometry> contours) {
    std::vector<int> depth(contours.size(), -1);
    std::vector<Polygon> rings(contours.size());
    std::vector<bool> valid(contours.size(), false);
    for (std::size_t i = 0; i < contours.size(); ++i) {
        auto rec = get_valid_contours_data(std::span(&contours[i], 1));
        if (rec.empty()) continue;
        rings[i] = std::move(rec[0].vertices);
        valid[i] = !rings[i].empty();
    }
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (!valid[i]) continue;
        int d = 0;
        const Point2 p = rings[i][0];
        for (std::size_t j = 0; j < contours.size(); ++j)
            if (j != i && valid[j] && shape::polygon::is_point_in_polygon(rings[j], p.x, p.y)) ++d;
        depth[i] = d;
    }
    return depth;
}

}  // namespace kelvane::geo::algo::regions
