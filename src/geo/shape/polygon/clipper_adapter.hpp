#pragma once
// The polygon layer's one door to the clipping library: booleans and offsets of grid paths.
// Nothing here throws; a failed or out-of-range operation gives an empty result.
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/styles.hpp"

namespace kelvane::geo::shape::polygon::clipper {

enum class ClipOp { Intersection, Union, Difference };

// How an offset path is closed or capped.
enum class EndKind { Polygon, Butt, Square, Round };
inline EndKind end_kind(EndStyle s) {
    switch (s) {
        case EndStyle::Butt: return EndKind::Butt;
        case EndStyle::Square: return EndKind::Square;
        case EndStyle::Round: break;
    }
    return EndKind::Round;
}

// The miter limit every offset of the layer asks for, and the scaling it receives (the same as lengths),
// so that in practice every miter corner reaches the meeting point of its offset edges.
inline constexpr double k_miter_limit = 2.0;
inline constexpr double k_scaled_miter_limit = k_miter_limit * GeoScale;

// Largest coordinate magnitude the clipping engine accepts (2^61 - 1 grid units, about 230,584 km).
inline constexpr std::int64_t k_max_coord = (std::int64_t{1} << 61) - 1;
// Upper bound of the round-join steps per full turn, so a huge offset cannot ask for unbounded arcs.
inline constexpr double k_max_arc_steps = 1 << 20;

// Closed-path boolean under the NonZero fill rule; only closed results.  Empty on failure.
GridPaths execute(ClipOp op, const GridPaths& subject, const GridPaths& clip);

// The region of the paths where the winding number is positive, or negative: a union under the fill rule
// Positive or Negative.  Empty on failure (an out-of-memory condition propagates).
enum class SignedFill { Positive, Negative };
GridPaths signed_union(const GridPaths& paths, SignedFill fill);

// The arc tolerance (grid units) for a round offset by `delta` grid units: log10(2 + |delta|) · 0.25,
// raised where needed so a full turn takes at most k_max_arc_steps steps.
double arc_tolerance(double delta);
// Steps per full turn that the engine derives from `arc_tolerance(delta)`.
double arc_steps_per_turn(double delta);

// Offsets the paths by `delta` grid units (closed polygons for EndKind::Polygon, open paths otherwise)
// with the layer's scaled miter limit.  Empty for a non-finite delta, for coordinates whose offset
// could leave the engine's range, and on failure.
GridPaths offset(const GridPaths& paths, double delta, JoinStyle join, EndKind end);

}  // namespace kelvane::geo::shape::polygon::clipper
