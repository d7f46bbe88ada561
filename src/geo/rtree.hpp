#pragma once
// The Boost.Geometry R-tree types of the geometry layer: boxes (or segments) of the plane keyed by an
// index into the caller's list.  Included only by the files that build such trees (a heavy header).
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cstddef>
#include <utility>

#include "geo/types.hpp"

namespace kelvane::geo::rtree {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<BPoint>;
using BSegment = bg::model::segment<BPoint>;
using Item = std::pair<Box, std::size_t>;  // a box and the position of its owner in the caller's list

inline Box box_of(const Rect& r) { return Box(BPoint(r.x_min, r.y_min), BPoint(r.x_max, r.y_max)); }

}  // namespace kelvane::geo::rtree
