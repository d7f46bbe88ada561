#pragma once
// The travel to a resume pose: what the tool must not touch, a chain of four routing strategies (a
// straight move, along the cleared frontier, along the medial axis, a lift over everything), the sweep
// test and the smoothing of the chosen route, and the rapid moves with their trace events.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo/algo/medial_axis.hpp"
#include "geo/types.hpp"
#include "lib/error.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/adaptive/strategy_chain.hpp"
#include "ops/part/part.hpp"

namespace kelvane::geo::shape::polygon {
class SweepObstacles;
}

namespace kelvane::ops::assembly {
class Tracelet;
}

namespace kelvane::ops::assembly::adaptive {

using geo::Point3;
using geo::algo::medial_axis::MedialAxis;

enum class RouteSource : std::uint8_t { Direct = 1, Frontier = 2, Mat = 3, ZHop = 4 };

// Route detail codes (0: none); their labels are trace::route_detail_name.
namespace route_detail {
inline constexpr std::uint8_t direct_collide = 1, no_obstacles = 2, no_frontier = 3, offset_empty = 4,
                              diff_polygons = 5, too_few_verts = 6, same_vertex = 7, frontier_collide = 8,
                              no_axis = 9, no_cleared = 10, no_path = 11, mat_collide = 12;
}

inline constexpr std::size_t k_route_strategies = 4;
using RouteDetails = std::array<std::uint8_t, k_route_strategies>;

// One planning call's read-only bundle; all borrowed.  `sweep` is the prepared obstacle set, built
// once per call over `obstacles` and `obstacle_bounds`.
struct RouteRequest {
    const AdaptiveClearingSpec& spec;
    std::span<const geo::Polygon> obstacles;
    std::span<const geo::Rect> obstacle_bounds;
    const part::FaceState& face;
    const MedialAxis* axis = nullptr;
    const geo::Polygon* boundary = nullptr;
    const geo::shape::polygon::SweepObstacles* sweep = nullptr;
    // The cleared area whose fragments and frontier the strategies read (the face's own unless the caller
    // plans against another).
    const part::ClearedArea* cleared = nullptr;
    // Nonzero when `sweep` is the calling thread's travel set of that serial: the frontier strategy then
    // keeps the sweep answers of its ring's edges across calls while the set and the ring both stand.
    std::uint64_t sweep_serial = 0;
    // Material the cleared area counts as cut that still stands at the travel's height (the band of a feed
    // that descended onto its end), or null: every sweep test of a route keeps clear of it too.
    const geo::shape::polygon::SweepObstacles* standing = nullptr;
};

class RoutingStrategy {
public:
    virtual std::string_view label() const = 0;
    virtual std::optional<std::vector<Point3>> find_route(const RouteRequest& req, Point3 from, Point3 to,
                                                          std::uint8_t& detail) const = 0;

protected:
    ~RoutingStrategy() = default;
};

using RoutingChain = StrategyChain<RoutingStrategy, RouteSource, k_route_strategies>;
// direct, frontier, mat, zhop.
const RoutingChain& routing_chain();

// The index of the ring vertex nearest to q (Euclidean distance; ties: the lower index), 0 when none is.
std::size_t nearest_ring_vertex(std::span<const geo::Point2> ring, geo::Point2 q);

// A ring's vertices in a uniform grid over their box, for nearest_ring_vertex on many points: the cells
// are searched outward from q's until no cell left can hold a vertex as near as the best one.  A ring
// with a coordinate not finite or too large to square, and a point q likewise, take the plain scan.
class RingVertexGrid {
public:
    explicit RingVertexGrid(std::span<const geo::Point2> ring);
    // nearest_ring_vertex(ring, q), for the ring the grid was built over.
    std::size_t nearest(std::span<const geo::Point2> ring, geo::Point2 q) const;

private:
    bool usable_ = false;
    double x0_ = 0, y0_ = 0, cw_ = 1, ch_ = 1, slack_ = 0;
    std::size_t nx_ = 1, ny_ = 1;
    std::vector<std::uint32_t> start_, items_;
};

// The distance a travel keeps from obstacle material: the tool radius less the sag of the 64-point
// circles the cleared area records its sweeps with (material beside a recorded sweep touches that
// polygon, up to r (1 - cos(pi / 64)) inside the true disk) and a margin far above the grid's rounding
// (1e-5, or a thousandth of a smaller radius).
double travel_clearance(double tool_radius);

// The tool disk swept along the path (z dropped) keeps travel_clearance from every obstacle and, with a
// boundary, the tool radius inside it.
bool sweep_clear(std::span<const Point3> path, const RouteRequest& req);

// Shortcuts and rounds the raw route against the obstacles; the raw route prefixed by `from` when
// smoothing gives nothing or leaves the boundary.  [from] for no raw point, [from, raw[0]] for one.
std::vector<Point3> smooth_route(Point3 from, std::span<const Point3> raw, std::span<const geo::Polygon> obstacles,
                                 const geo::Polygon* boundary, double clearance);

// The first strategy whose route is accepted (smoothed unless it is the lift); the details are written
// in every case.
std::optional<std::pair<RouteSource, std::vector<Point3>>> optimize_route(const RouteRequest& req, Point3 from,
                                                                          Point3 to, RouteDetails& details);
// The same over another chain of four strategies (for tests and diagnostics); a route is accepted
// unsmoothed only from the entry tagged ZHop.
std::optional<std::pair<RouteSource, std::vector<Point3>>> optimize_route(const RoutingChain& chain,
                                                                          const RouteRequest& req, Point3 from,
                                                                          Point3 to, RouteDetails& details);

// "cannot route from (x,y) to (x,y)  (direct(label) frontier(label) mat(label) zhop(label))".
std::string routing_failure_message(Point3 from, Point3 to, const RouteDetails& details);

// Plans the travel from `from` to `to` and appends it to the tracelet as rapid moves, one travel event
// each.  The travel keeps the whole tool clear of material not yet cut: when the tool disk at `to`
// reaches into it, the travel ends at the nearest clear point from which a feed move to `to` keeps the
// part no nearer than `to` does (the caller cuts that move); material inside the tool disk at `from`
// counts as gone, since the tool stands there.  `standing` is material the cleared area holds that
// still stands at the travel's height: the routes keep clear of it as well (the lift needs no test).
// Fails with RoutingError when no strategy answers, or no clear point lies within two tool radii of `to`.
Result<RouteSource> emit_resume_travel(Tracelet& tracelet, const part::ClearedArea& cleared, const MedialAxis* axis,
                                       Point3 from, Point3 to, const part::FaceState& face,
                                       const AdaptiveClearingSpec& spec, RouteDetails* details_out = nullptr,
                                       std::span<const geo::Polygon> standing = {});

// The obstacles of a travel: the uncut material, then the islands.  The last set of the calling thread is
// reused while its inputs compare equal.
geo::PolygonGroup travel_obstacles(const part::ClearedArea& cleared, const part::FaceState& face, double tool_radius);

// The obstacles of a travel (the uncut material, then the islands; the first `uncut` are uncut material),
// computed on any thread for the thread that routes next: adopt_travel_obstacles makes them its last set for
// the same cleared area, face and radius, as the first travel on them would compute it.
struct PreparedObstacles {
    geo::PolygonGroup obstacles;
    std::size_t uncut = 0;
};
PreparedObstacles prepare_travel_obstacles(const part::ClearedArea& cleared, const part::FaceState& face);
void adopt_travel_obstacles(PreparedObstacles prepared, const part::ClearedArea& cleared, const part::FaceState& face,
                            double tool_radius);

}  // namespace kelvane::ops::assembly::adaptive
