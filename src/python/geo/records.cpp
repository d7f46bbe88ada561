/*
 * Turns the geometry core's result records into plain Python tuples, nesting points as tuples of
 * their own where a record carries one. Each definition names its namespace explicitly, so it must
 * match a declaration already made by the header; a new record needs both. The order of the
 * arguments to tuple_of is the order Python callers unpack.
 */
#include "python/geo/records.hpp"

#include "geo/matrix.hpp"
#include "geo/query.hpp"
#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"
#include "geo/shape/circle.hpp"
#include "geo/shape/polygon/utilities.hpp"
#include "geo/shape/polyline.hpp"
#include "python/bind/convert.hpp"

namespace kelvane::geo {
using python::bind::Ref;
using python::bind::tuple_of;

Ref to_py(const ClosestPoint& c) { return tuple_of(c.t, c.point, c.distance_sq); }
Ref to_py(const GroupClosestPoint& c) { return tuple_of(c.index, c.t, c.point, c.distance_sq); }
Ref to_py(const GroupClosestPoint3& c) { return tuple_of(c.index, c.t, c.point, c.distance_sq); }
Ref to_py(const Box& b) { return tuple_of(b.x, b.y, b.w, b.h); }

Ref shape::arc::to_py(const ArcAngles& a) { return tuple_of(a.start_angle, a.end_angle, a.sweep); }
Ref shape::bezier::to_py(const TangentCircleOnBezier& c) { return tuple_of(c.center, c.tangent, c.t); }
Ref shape::circle::to_py(const TangentCandidate& c) { return tuple_of(c.center, c.tangent); }
Ref shape::circle::to_py(const TangentCircle& c) { return tuple_of(c.center, c.tangent, c.segment); }
// The point is spread into the tuple instead of nested: index 3 at (1, 2) gives (3, 1, 2), not (3,
// (1, 2)).
Ref shape::polygon::to_py(const WalkEntry& w) { return tuple_of(w.index, w.point.x, w.point.y); }
Ref shape::polyline::to_py(const PolylinePosition& p) { return tuple_of(p.segment, p.t); }
Ref shape::polyline::to_py(const Run& r) { return tuple_of(r.start, r.length); }
Ref query::to_py(const PathPoint& p) { return tuple_of(p.segment_index, p.t, p.point); }

}  // namespace kelvane::geo
