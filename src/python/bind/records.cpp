/*
 * Turns the core's result records into Python tuples by passing their fields to tuple_of in a
 * fixed order. Python code unpacks these by position, so reordering or adding a field changes the
 * interface. The geometry headers are needed here because reading a member takes the complete
 * type, while records.hpp only forward-declares many of them.
 */
#include "python/bind/records.hpp"

#include "geo/matrix.hpp"
#include "geo/query.hpp"
#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"
#include "geo/shape/circle.hpp"
#include "geo/shape/polygon/utilities.hpp"
#include "geo/shape/polyline.hpp"
#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

Ref to_py(const ::kelvane::geo::ClosestPoint& c) { return tuple_of(c.t, c.point, c.distance_sq); }
Ref to_py(const ::kelvane::geo::GroupClosestPoint& c) { return tuple_of(c.index, c.t, c.point, c.distance_sq); }
Ref to_py(const ::kelvane::geo::GroupClosestPoint3& c) { return tuple_of(c.index, c.t, c.point, c.distance_sq); }
Ref to_py(const ::kelvane::geo::Box& b) { return tuple_of(b.x, b.y, b.w, b.h); }
Ref to_py(const ::kelvane::geo::shape::arc::ArcAngles& a) { return tuple_of(a.start_angle, a.end_angle, a.sweep); }
Ref to_py(const ::kelvane::geo::shape::bezier::TangentCircleOnBezier& c) { return tuple_of(c.center, c.tangent, c.t); }
Ref to_py(const ::kelvane::geo::shape::circle::TangentCandidate& c) { return tuple_of(c.center, c.tangent); }
Ref to_py(const ::kelvane::geo::shape::circle::TangentCircle& c) { return tuple_of(c.center, c.tangent, c.segment); }
// The point is split into its coordinates to keep the tuple flat: index 2 at (1.0, 5.0) gives (2,
// 1.0, 5.0), not (2, (1.0, 5.0)).
Ref to_py(const ::kelvane::geo::shape::polygon::WalkEntry& w) { return tuple_of(w.index, w.point.x, w.point.y); }
Ref to_py(const ::kelvane::geo::shape::polyline::PolylinePosition& p) { return tuple_of(p.segment, p.t); }
Ref to_py(const ::kelvane::geo::shape::polyline::Run& r) { return tuple_of(r.start, r.length); }
Ref to_py(const ::kelvane::geo::query::PathPoint& p) { return tuple_of(p.segment_index, p.t, p.point); }

}  // namespace kelvane::python::bind
