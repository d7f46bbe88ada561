#pragma once
// The one door to the Boost.Geometry R-tree: boxes, points or segments of the plane keyed by an index
// into the caller's list, the tree every kernel builds (bulk-loaded, R* nodes of 16) and its box query.
// Included only by the files that build such trees (a heavy header): the tree with the point, box and
// segment models and the intersection and distance algorithms its queries use, not all of Boost.Geometry.
//
//   const rtree::BoxTree tree(items.begin(), items.end());
//   for (...) { rtree::intersecting(tree, box, hits); for (const rtree::Item& h : hits) ...; }
#include <boost/geometry/algorithms/comparable_distance.hpp>
#include <boost/geometry/algorithms/intersects.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/geometry/strategies/cartesian/distance_projected_point.hpp>
#include <boost/geometry/strategies/cartesian/distance_pythagoras.hpp>
#include <boost/geometry/strategies/cartesian/distance_pythagoras_box_box.hpp>
#include <boost/geometry/strategies/cartesian/distance_pythagoras_point_box.hpp>
#include <boost/geometry/strategies/cartesian/distance_segment_box.hpp>

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::rtree {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<BPoint>;
using BSegment = bg::model::segment<BPoint>;
using Item = std::pair<Box, std::size_t>;  // a box and the position of its owner in the caller's list

inline Box box_of(const Rect& r) { return Box(BPoint(r.x_min, r.y_min), BPoint(r.x_max, r.y_max)); }

// A tree of `Value`s, bulk-loaded when built from a range.
template <class Value, class Indexable = bgi::indexable<Value>, class Equal = bgi::equal_to<Value>>
using Tree = bgi::rtree<Value, bgi::rstar<16>, Indexable, Equal>;
using BoxTree = Tree<Item>;

// `hits` becomes the items whose boxes meet `query` (a Box or a BPoint), in the tree's order.
template <class Query>
void intersecting(const BoxTree& tree, const Query& query, std::vector<Item>& hits) {
    hits.clear();
    tree.query(bgi::intersects(query), std::back_inserter(hits));
}

}  // namespace kelvane::geo::rtree
