#pragma once
// Pocket analysis: the passages of a pocket too narrow for ordinary clearing, each classified against
// the tool (narrow, slot or unreachable), with its narrowest width and the edges through which it opens
// into the rest of the pocket.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"

namespace kelvane::ops::feature {

using geo::Point2;
using geo::Polygon;

// How the tool fits a passage.
enum class NarrowClass : std::uint8_t { Narrow = 0, Slot = 1, Unreachable = 2 };
// "narrow", "slot" or "unreachable".
const char* narrow_class_text(NarrowClass c);

struct NarrowRegion {
    Polygon polygon;                              // as the narrow-passage finder returned it
    std::vector<std::size_t> entry_edge_indices;  // ascending; edge j runs from vertex j to j + 1
    double min_width = 0;
    NarrowClass narrow_class = NarrowClass::Narrow;
    bool operator==(const NarrowRegion&) const = default;
};

struct AnalysisOptions {
    double tool_radius = 3.0;
    double tolerance = 0.5;     // extra width on top of the diameter for the class narrow
    double min_slot_width = 0;  // 0 or below: the tool diameter
    bool operator==(const AnalysisOptions&) const = default;
};

// Whether all points lie on one horizontal or one vertical line (true for none or one): such an outline
// encloses nothing.  Stops at the first point off both lines through the first point.
bool encloses_nothing(std::span<const Point2> outline);

// The passages narrower than 1.5 tool diameters, widest first (a stable sort; incomparable widths are
// equal).  Errors are the finder's texts: "polygon must have at least 3 vertices" below 3 outer points,
// then "max_width must be positive" for a tool radius that is not a positive finite number.  An outline
// that encloses nothing has no passage (answered without the finder: a NumPy view of one point repeated
// 2^26 times is such an outline, minutes of the finder's work).
Result<std::vector<NarrowRegion>> analyze_pocket(std::span<const Point2> polygon,
                                                 std::span<const Polygon> holes,
                                                 const AnalysisOptions& options);

// Whether the passage's inset by `inset` (miter joins) is not empty.  An inset lies inside its passage: a
// miter inset of a sliver with a needle-sharp corner can come back as an outline reaching far outside it
// (metres away), which holds no point of the passage's inset, so it counts as empty.  A passage whose
// convex hull is narrower than the inset's diameter (by more than a rounding) is answered without the
// offset; fits_by_inset always runs it.
bool fits(const Polygon& passage, double inset);
bool fits_by_inset(const Polygon& passage, double inset);
// The least distance between two parallel lines holding the polygon between them (its convex hull's
// width); 0 for fewer than 3 hull points.
double convex_hull_width(std::span<const Point2> polygon);

// A passage's walls: its runs of edges between entry edges, walked from the smallest entry edge, each
// edge as its vertex pair.  Indices past the last edge are ignored; none without an entry edge.
using Wall = std::vector<std::pair<Point2, Point2>>;
std::vector<Wall> split_passage_walls(std::span<const Point2> polygon, std::span<const std::size_t> entry_edges);
// The smallest segment-to-segment distance between edges of different walls; 0 with fewer than 2 walls.
double passage_wall_distance(std::span<const Wall> walls);

}  // namespace kelvane::ops::feature
