#pragma once
// Results of the geometry core's record types as Python tuples, one overload per record, in the field
// order the Python functions return.  Each overload lives in its record's namespace, so the toolkit's
// container conversions (optionals, vectors, tuples of records) find it by argument-dependent lookup:
// a body returns the core value itself (`return core::get_polygon_closest_point(polygon, x, y);`).
#include "geo/types.hpp"
#include "python/bind/ref.hpp"

// Declares the record `Record` of namespace `ns` and, beside it, its overload of to_py (records.cpp).
#define KELVANE_RECORD_TO_PY(ns, Record)                      \
    namespace ns {                                            \
    struct Record;                                            \
    ::kelvane::python::bind::Ref to_py(const Record& record); \
    }

KELVANE_RECORD_TO_PY(kelvane::geo, ClosestPoint)                            // (t, (x, y), distance_sq)
KELVANE_RECORD_TO_PY(kelvane::geo, GroupClosestPoint)                       // (index, t, (x, y), distance_sq)
KELVANE_RECORD_TO_PY(kelvane::geo, GroupClosestPoint3)                      // (index, t, (x, y, z), distance_sq)
KELVANE_RECORD_TO_PY(kelvane::geo, Box)                                     // (x, y, w, h)
KELVANE_RECORD_TO_PY(kelvane::geo::shape::arc, ArcAngles)                   // (start_angle, end_angle, sweep)
KELVANE_RECORD_TO_PY(kelvane::geo::shape::bezier, TangentCircleOnBezier)    // (center, tangent, t)
KELVANE_RECORD_TO_PY(kelvane::geo::shape::circle, TangentCandidate)         // (center, tangent)
KELVANE_RECORD_TO_PY(kelvane::geo::shape::circle, TangentCircle)            // (center, tangent, segment)
KELVANE_RECORD_TO_PY(kelvane::geo::shape::polygon, WalkEntry)               // (index, x, y)
KELVANE_RECORD_TO_PY(kelvane::geo::shape::polyline, PolylinePosition)       // (segment, t)
KELVANE_RECORD_TO_PY(kelvane::geo::shape::polyline, Run)                    // (start, length)
KELVANE_RECORD_TO_PY(kelvane::geo::query, PathPoint)                        // (segment_index, t, (x, y))

#undef KELVANE_RECORD_TO_PY
