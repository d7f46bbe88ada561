#pragma once
// Outlines swept by a round tool along a segment or a polyline, and collision tests for a moving tool:
// against obstacle polygons, against a confining boundary, and for a circle inside a polygon.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// Consecutive path points closer than this are one point for the polyline sweep.
inline constexpr double k_sweep_min_step = 1e-12;

// One 64-point circle when |b - a| < 1e-12; otherwise the rectangle a - N, b - N, b + N, a + N (N the
// left normal of length r) followed by the 64-point circles at a and at b.  The three overlap and are
// meant for a NonZero union.
PolygonGroup get_segment_swept_polygon(Point2 a, Point2 b, double radius);

// One counter-clockwise outline: the right side forward, a half-circle cap of 32 steps at the end, the
// left side backward and a cap at the start; outer corners get round joins, inner corners the meeting
// point of the offset lines.  Where that point would lie beyond a segment too short for it, the inner
// side goes through the path vertex instead, and a reversal too sharp for an outer join gets a half
// turn ahead of it; so the outline's NonZero region is the swept area for every path with r > 0.  The
// outline may overlap itself where the path turns back or its segments are short.
// Consecutive points closer than k_sweep_min_step are merged first; a path that collapses to one point
// gives the 64-point tool disk.  Empty for fewer than 2 points and for a non-finite coordinate or radius
// (nothing non-finite ever reaches the grid).
PolygonGroup get_polyline_swept_polygon(std::span<const Point2> path, double radius);

// Whether a disk of radius r moved along the path touches solid obstacle material (NonZero winding of
// the obstacles: counter-clockwise ones add, others subtract).  boxes[i] is the bounding box of
// obstacles[i]; missing boxes are computed, so every obstacle takes part.  Touching at exactly r is free.
bool does_path_sweep_intersect_polygon(std::span<const Point2> path, std::span<const Polygon> obstacles,
                                       std::span<const Rect> boxes, double radius);

// An obstacle edge that a sweep test found within the radius (obstacle index, edge from vertex `edge`).
struct SweepWitness {
    std::uint32_t obstacle = UINT32_MAX, edge = 0;
};

// Obstacles prepared once for many sweep tests of short paths: their boxes (the caller's, with the
// missing ones computed) and their NonZero winding signs.  `hits` allocates nothing, so a search that
// tests thousands of candidate moves pays for the preparation once; many obstacles are looked up through
// a grid of their boxes.  The polygons and the caller's boxes are borrowed and must outlive the set; one
// set serves one thread.
class SweepObstacles {
public:
    // `indexed` false keeps the plain scan (for a set that serves one test).  With a store, the large
    // obstacles are prepared for containment through it (the answers are the same).
    SweepObstacles(std::span<const Polygon> obstacles, std::span<const Rect> boxes, bool indexed = true,
                   PreparedRingStore* store = nullptr);
    SweepObstacles(const SweepObstacles&) = delete;
    SweepObstacles& operator=(const SweepObstacles&) = delete;

    // No polygon of 3 or more vertices: nothing can be hit.
    bool empty() const { return !any_; }
    // does_path_sweep_intersect_polygon of the path against these obstacles.
    // With `witness`, the obstacle edge found within the radius is recorded there (none for a hit by
    // solid material or no hit).
    bool hits(std::span<const Point2> path, double radius, SweepWitness* witness = nullptr) const;
    // True only when the witness edge lies nearer to the path than the radius by a margin far above
    // rounding: hits(path, radius) is then true too.  False tells nothing.
    bool witness_hits(const SweepWitness& witness, std::span<const Point2> path, double radius) const;
    // A margin m > 0 such that hits(q, radius) is false for every path q of as many points, each less than
    // m from its counterpart in `path` (at most `cap`, infinite without obstacles), or nothing when no such
    // margin is certain (among others when the path hits).  A search that moves points a little at a time
    // tests a moved path against the margin before testing it again.
    std::optional<double> clear_margin(std::span<const Point2> path, double radius, double cap) const;
    // Whether q lies in solid obstacle material (the NonZero sum of the polygons containing it is > 0).
    bool solid_at(Point2 q) const;
    // One box per obstacle, in order.
    std::span<const Rect> boxes() const { return boxes_; }
    // An indexed set keeps its recent solid_at answers, keyed by the exact bits of the point: the searches
    // ask again about the points they keep.  Off: every answer is computed afresh (the reference for tests).
    void keep_answers(bool on);

private:
    bool solid_at_fresh(Point2 q) const;
    struct KeptPoint {
        std::uint64_t x = 0, y = 0;
        bool known = false, solid = false;
    };
    mutable std::vector<KeptPoint> kept_points_;
    bool keep_ = false;

    // The exact test of one obstacle against the path (whose box is pb).
    // `solid` (null, or one byte per path point) keeps solid_at answers across the obstacles of a query.
    // Without `check_solid` only the edges are tested.
    bool hits_obstacle(std::size_t i, std::span<const Point2> path, const Rect& pb, double r,
                       std::uint8_t* solid, bool check_solid, SweepWitness* witness) const;
    // Calls f(i) for every obstacle whose box may meet `query` (each once), or for all when there is no
    // grid or the query is not finite.
    template <class F>
    bool any_candidate(const Rect& query, F&& f) const;
    std::size_t cell_x(double x) const;
    std::size_t cell_y(double y) const;

    std::span<const Polygon> obstacles_;
    std::vector<Rect> own_boxes_;
    std::span<const Rect> boxes_;
    std::vector<int> sign_;
    std::vector<double> scale_;  // per obstacle: its largest coordinate magnitude (NaN for a NaN coordinate)
    double max_scale_ = 0;       // the largest of the scales of obstacles of 3 or more vertices (NaN for any NaN)
    bool any_ = false;
    // A uniform grid over the obstacles' boxes once there are many: each cell lists the obstacles whose
    // box overlaps it (cell_start_ / cell_items_); obstacles spanning many cells, or with a box that is
    // not finite, are in always_ and tested by every query.  seen_ / stamp_ visit an obstacle once per
    // query without allocating.
    bool grid_ = false;
    double gx0_ = 0, gy0_ = 0, cw_ = 1, ch_ = 1;
    std::size_t nx_ = 0, ny_ = 0;
    std::vector<std::uint32_t> cell_start_, cell_items_, always_;
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t stamp_ = 0;

    // A large obstacle's edges in a uniform grid over its box (edges spanning many cells in `always`),
    // and the obstacle prepared for containment.  A segment then meets only the edges whose boxes come
    // within r and a margin far above the rounding of the distance; every other edge lies farther than r,
    // so the answers are those of the full scan.
    struct EdgeGrid {
        double x0 = 0, y0 = 0, cw = 1, ch = 1;
        std::size_t nx = 1, ny = 1;
        std::vector<std::uint32_t> start, items, always;
        PreparedRing ring;
        explicit EdgeGrid(PreparedRing r) : ring(std::move(r)) {}
        std::size_t cx(double x) const;
        std::size_t cy(double y) const;
    };
    void build_edge_grids(PreparedRingStore* store);
    // f(k) for the edges of an obstacle of n vertices whose grid cells meet the finite box q (each edge of
    // an obstacle without a grid, g null), until one answers true.
    template <class F>
    static bool any_edge(std::size_t n, const EdgeGrid* g, const Rect& q, F&& f);
    // The edge grid of an indexed obstacle, or null.
    const EdgeGrid* edge_grid(std::size_t i) const;
    std::vector<std::uint32_t> edge_slot_;  // per obstacle: index into edge_grids_, or UINT32_MAX
    std::vector<EdgeGrid> edge_grids_;
};

// Whether every path point lies in the boundary (edges included) and every path segment keeps at
// least `clearance` from every boundary edge.  True for a boundary below 3 vertices or an empty path.
bool is_path_confined_to_boundary(std::span<const Point2> path, std::span<const Point2> boundary,
                                  double clearance);

// Whether the circle lies inside the polygon (touching an edge counts as inside).  `box` is the
// polygon's bounding box when the caller has it; otherwise it is computed.
bool does_polygon_enclose_circle_impl(std::span<const Point2> polygon, const std::optional<Rect>& box,
                                      Point2 center, double radius);

}  // namespace kelvane::geo::shape::polygon
