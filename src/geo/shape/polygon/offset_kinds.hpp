#pragma once
// The kinds and limits shared by the offset outline builder and the clipping adapter.
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/styles.hpp"

namespace kelvane::geo::shape::polygon::clipper {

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

// Steps per full turn of round joins and ends for an offset by `delta` grid units:
// pi / acos(1 - 0.002) (about 49.7) for a chord tolerance of |delta| / 500, fewer below 16 units.
double arc_steps_per_turn(double delta);

}  // namespace kelvane::geo::shape::polygon::clipper
