/*
 * Builds the tool-centre outlines of a pocket and walks them one after another. The boundary
 * shrinks and the islands grow by the same distance, and the difference of the two gives the
 * region whose largest polygon is the wall. The wall goes first, then the remaining islands by
 * distance from where the last walk ended. All walks share the face's cleared area, so each one's
 * engagement tests see what the earlier ones cut.
 */
#include "ops/assembly/profile/inner.hpp"

#include <cstdlib>
#include <limits>
#include <vector>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "ops/assembly/profile/trace_helpers.hpp"
#include "ops/assembly/tracelet.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly {

namespace gp = geo::shape::polygon;

namespace {

// Area without regard to winding: a 10 by 10 square sums to 200 or -200 and gives 100 either way.
double shoelace(const Polygon& p) {
    double a = 0;
    for (std::size_t i = 0, n = p.size(); i < n; ++i) {
        const Point2& u = p[i];
        const Point2& v = p[(i + 1) % n];
        a += u.x * v.y - v.x * u.y;
    }
    return std::abs(a) / 2;
}

}  // namespace

Result<Poses> profile_inner(FaceState& face, Tracelet& tracelet, const ProfileSpec& spec, const State& state) {
    KELVANE_PROFILE("kelvane::ops::assembly::profile::profile_inner");
    // Checked ahead of the boundary, so bad numbers fail even on a face that has none.
    if (auto ok = check_profile_numbers(spec); !ok) return std::unexpected(ok.error());
    const Polygon& boundary = face.stock_region.boundary;
    if (boundary.size() < 3) return Poses{};
    // Distance from wall to tool centre: margin 0.2, radius 3 and stock 0.1 give 3.3, so a
    // straight slot 6 mm wide leaves no region.
    const double d = spec.wall_margin + spec.params.tool_radius + spec.params.stock_to_leave;

    PolygonGroup grown;
    for (const Polygon& island : face.stock_region.islands)
        for (Polygon& p : gp::offset_polygon(island, d, gp::JoinStyle::Round)) grown.push_back(std::move(p));
    PolygonGroup region = gp::offset_polygon(boundary, -d, gp::JoinStyle::Round);
    if (!grown.empty()) region = gp::get_polygons_group_difference(region, grown);
    if (region.empty()) return Poses{};

    std::size_t wall = 0;
    double best = -1;
    for (std::size_t i = 0; i < region.size(); ++i) {
        const double a = shoelace(region[i]);
        // Starting from -1 lets even a zero area be taken; of equal areas the later polygon wins.
        if (a >= best) {
            best = a;
            wall = i;
        }
    }
    if (region[wall].size() <= 2) return Poses{};

    std::vector<std::size_t> kept;
    std::vector<Point2> centroids;
    for (std::size_t i = 0; i < grown.size(); ++i) {
        if (grown[i].size() <= 2) continue;
        const Point2 c = gp::get_polygon_centroid(grown[i]);
        // Each region polygon is tested alone, so a centroid inside the wall polygon counts even
        // where the island was cut out of it. The break keeps an island from being listed twice.
        for (const Polygon& rp : region) {
            if (gp::is_point_in_polygon(rp, c.x, c.y)) {
                kept.push_back(i);
                centroids.push_back(c);
                break;
            }
        }
    }

    PolygonGroup listed;
    listed.reserve(kept.size() + 1);
    listed.push_back(region[wall]);
    std::vector<std::uint32_t> order;
    order.reserve(kept.size() + 1);
    for (std::size_t k = 0; k <= kept.size(); ++k) order.push_back(static_cast<std::uint32_t>(k));
    for (const std::size_t i : kept) listed.push_back(grown[i]);
    tracelet.meta = build_attrs(listed, order);

    const ProfileParams& params = spec.params;
    auto first = run_profile_walk(face, tracelet, region[wall], params, state, 0);
    if (!first) return std::unexpected(first.error());
    Poses out = first->poses;
    bool stopped = first->cancelled;
    while (!stopped && !kept.empty()) {
        // A completed walk ends over its outline's first vertex, so distances run from there. From
        // (0, 0), centroids (3, 4) and (6, 0) compare as 25 and 36, and the first is picked; a tie
        // keeps the earlier one.
        const Point3 at = out.second.pos;
        std::size_t pick = 0;
        double best_d = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < kept.size(); ++j) {
            const double dx = centroids[j].x - at.x, dy = centroids[j].y - at.y;
            const double dd = dx * dx + dy * dy;
            if (dd < best_d) {
                best_d = dd;
                pick = j;
            }
        }
        const std::size_t island = kept[pick];
        // Both lists lose the same position, as centroids[j] must stay the centre of kept[j].
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(pick));
        centroids.erase(centroids.begin() + static_cast<std::ptrdiff_t>(pick));
        auto walk = run_profile_walk(face, tracelet, grown[island], params, state, static_cast<std::uint32_t>(island + 1));
        if (!walk) return std::unexpected(walk.error());
        // Only the end pose moves on; the start stays that of the wall.
        out.second = walk->poses.second;
        stopped = walk->cancelled;
    }
    return out;
}

}  // namespace kelvane::ops::assembly
