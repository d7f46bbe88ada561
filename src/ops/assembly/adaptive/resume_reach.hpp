#pragma once
// The last resort of the resume search: when every strategy of the chain misses while stock the tool can
// reach is still uncut, a tool centre over that stock, which the walk reaches from above and enters by a
// helix as a pocket entry does.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"
#include "ops/part/cleared_area.hpp"

namespace kelvane::ops::assembly::adaptive {

// What a tool of radius r reaches from the tool centres `centres`: each shell grown by r, less each hole
// shrunk by r.
geo::PolygonGroup reach_of(std::span<const geo::Polygon> centres, double r);

// The stock a tool of radius r can still cut: the stock inset by `inset` (the completion test's zone),
// within the reach of the valid tool-centre area (each shell grown by r, less each hole shrunk by r),
// less the cleared fragments.
geo::PolygonGroup reachable_stock_left(const part::ClearedArea& cleared, const part::StockRegion& region,
                                       std::span<const geo::Polygon> valid, double r, double inset);

// The signed area of the rings of at least 3 points, holes counted negative.
double rings_area(std::span<const geo::Polygon> rings);

// The area of `shape` within `stock` that the cleared area does not hold (its fragments near the shape's
// box taken off), mm²; 0 when nothing is left.
double uncut_under(const part::ClearedArea& cleared, std::span<const geo::Polygon> shape,
                   std::span<const geo::Polygon> stock);

struct ReachPose {
    geo::Point2 centre;    // the helix axis, inside the valid tool-centre area
    double helix_radius;   // at most 0.8 r, and the centre's clearance in the valid area; 0 for a plunge
    double stock_area;     // the area of the piece of stock it opens
};

// A tool centre over a piece of `left` (reachable_stock_left): the pole of the valid centres whose disk
// reaches half a radius into the piece (or, failing that, touches it), with its helix radius.  Pieces of at
// least `area_tolerance` come first, the one whose pole is nearest `from` among them; then the largest of
// the rest above 0.01 mm².  Where the valid centres only graze a piece, the point of the valid area's
// boundary nearest its outline, with no helix.  A centre closer than `spacing` to a point of `tried` gives
// way to the valid centre nearest the piece's thickest point, when that one reaches it; a piece whose
// centres were both entered is passed over (and `entered_before`, when given, says so).  None when no
// piece has such a centre.
std::optional<ReachPose> find_reach_pose(std::span<const geo::Polygon> left, std::span<const geo::Polygon> valid,
                                         double r, geo::Point2 from, std::span<const geo::Point2> tried,
                                         double spacing, double area_tolerance, bool* entered_before = nullptr);

// A tool centre beside a piece of stock left and the heading toward the piece: where one step at depth
// may take the piece.
struct ApproachPose {
    geo::Point2 centre;
    double heading;
};

// The most pieces, and the directions round each, that approach_poses offers.
inline constexpr std::size_t k_approach_pieces = 64;
inline constexpr std::size_t k_approach_directions = 16;

// Tool centres from which one step of length `step` heads into a piece of `left` (reachable_stock_left):
// round each piece above 0.01 mm², in k_approach_directions directions from its pole (its thickest
// point), the centre whose disk of radius r just clears the piece's outline in that direction, inside the
// valid tool-centre area, heading at the pole.  The pieces nearest `from` first (their poles), at most
// k_approach_pieces of them; round each piece the centres nearest `from` first.  The crumbs a walk
// leaves where it met itself lie apart from every wall and frontier the resume strategies follow, yet
// one step from beside them takes them whole.
std::vector<ApproachPose> approach_poses(std::span<const geo::Polygon> left, std::span<const geo::Polygon> valid,
                                         double r, double step, geo::Point2 from);

// Whether no step of the walk can cut any piece of `left` (reachable_stock_left): round each, the stock
// (`stock`) the cleared area does not hold within one step's span of its box (2 r + step: the disk a step
// sweeps is that wide along the step) is less than `least_cut`.  A step that meets the piece cuts only
// there, so none reaches the least cut the stepper accepts.  False when `left` holds no piece above
// 0.01 mm².
bool beyond_every_step(std::span<const geo::Polygon> left, const part::ClearedArea& cleared,
                       std::span<const geo::Polygon> stock, double r, double step, double least_cut);

}  // namespace kelvane::ops::assembly::adaptive
