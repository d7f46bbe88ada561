#pragma once
// Results of the core's record types as Python tuples, one overload per record, in the field order the
// Python functions return.  Declared before the container overloads (convert.hpp) so that optionals,
// vectors and tuples of records convert too.
#include "geo/types.hpp"
#include "python/bind/ref.hpp"

namespace kelvane::geo {
struct Box;
}
namespace kelvane::geo::shape::arc {
struct ArcAngles;
}
namespace kelvane::geo::shape::bezier {
struct TangentCircleOnBezier;
}
namespace kelvane::geo::shape::circle {
struct TangentCandidate;
struct TangentCircle;
}
namespace kelvane::geo::shape::polygon {
struct WalkEntry;
}
namespace kelvane::geo::shape::polyline {
struct PolylinePosition;
struct Run;
}
namespace kelvane::geo::query {
struct PathPoint;
}

namespace kelvane::python::bind {

// (t, (x, y), distance_sq)
Ref to_py(const ::kelvane::geo::ClosestPoint& c);
// (index, t, (x, y), distance_sq)
Ref to_py(const ::kelvane::geo::GroupClosestPoint& c);
// (index, t, (x, y, z), distance_sq)
Ref to_py(const ::kelvane::geo::GroupClosestPoint3& c);
// (x, y, w, h)
Ref to_py(const ::kelvane::geo::Box& b);
// (start_angle, end_angle, sweep)
Ref to_py(const ::kelvane::geo::shape::arc::ArcAngles& a);
// (center, tangent, t)
Ref to_py(const ::kelvane::geo::shape::bezier::TangentCircleOnBezier& c);
// (center, tangent)
Ref to_py(const ::kelvane::geo::shape::circle::TangentCandidate& c);
// (center, tangent, segment)
Ref to_py(const ::kelvane::geo::shape::circle::TangentCircle& c);
// (index, x, y)
Ref to_py(const ::kelvane::geo::shape::polygon::WalkEntry& w);
// (segment, t)
Ref to_py(const ::kelvane::geo::shape::polyline::PolylinePosition& p);
// (start, length)
Ref to_py(const ::kelvane::geo::shape::polyline::Run& r);
// (segment_index, t, (x, y))
Ref to_py(const ::kelvane::geo::query::PathPoint& p);

}  // namespace kelvane::python::bind
