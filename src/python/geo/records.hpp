#pragma once
// Results of the geometry core's record types as Python tuples, one overload per record, in the field
// order the Python functions return.  Each overload lives in its record's namespace, so the toolkit's
// container conversions (optionals, vectors, tuples of records) find it by argument-dependent lookup:
// a body returns the core value itself (`return core::get_polygon_closest_point(polygon, x, y);`).
#include "geo/types.hpp"
#include "python/bind/ref.hpp"

namespace kelvane::geo {
struct Box;
// (t, (x, y), distance_sq)
python::bind::Ref to_py(const ClosestPoint& c);
// (index, t, (x, y), distance_sq)
python::bind::Ref to_py(const GroupClosestPoint& c);
// (index, t, (x, y, z), distance_sq)
python::bind::Ref to_py(const GroupClosestPoint3& c);
// (x, y, w, h)
python::bind::Ref to_py(const Box& b);
}  // namespace kelvane::geo

namespace kelvane::geo::shape::arc {
struct ArcAngles;
// (start_angle, end_angle, sweep)
python::bind::Ref to_py(const ArcAngles& a);
}  // namespace kelvane::geo::shape::arc

namespace kelvane::geo::shape::bezier {
struct TangentCircleOnBezier;
// (center, tangent, t)
python::bind::Ref to_py(const TangentCircleOnBezier& c);
}  // namespace kelvane::geo::shape::bezier

namespace kelvane::geo::shape::circle {
struct TangentCandidate;
struct TangentCircle;
// (center, tangent)
python::bind::Ref to_py(const TangentCandidate& c);
// (center, tangent, segment)
python::bind::Ref to_py(const TangentCircle& c);
}  // namespace kelvane::geo::shape::circle

namespace kelvane::geo::shape::polygon {
struct WalkEntry;
// (index, x, y)
python::bind::Ref to_py(const WalkEntry& w);
}  // namespace kelvane::geo::shape::polygon

namespace kelvane::geo::shape::polyline {
struct PolylinePosition;
struct Run;
// (segment, t)
python::bind::Ref to_py(const PolylinePosition& p);
// (start, length)
python::bind::Ref to_py(const Run& r);
}  // namespace kelvane::geo::shape::polyline

namespace kelvane::geo::query {
struct PathPoint;
// (segment_index, t, (x, y))
python::bind::Ref to_py(const PathPoint& p);
}  // namespace kelvane::geo::query
