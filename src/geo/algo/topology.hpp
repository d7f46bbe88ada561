#pragma once
// Contour topology of a geometry: components, winding normalisation, the external filter, and closing and
// cleaning contours.  Splitting, valid-contour records, reversal and the hierarchy live in regions/; every
// operation here returns new values and fails on nothing.
#include <span>
#include <vector>

#include "geo/algo/regions/contours.hpp"
#include "geo/algo/regions/hierarchy.hpp"
#include "geo/algo/regions/inner_outer.hpp"

namespace kelvane::geo::algo::topology {

using regions::build_hierarchy;
using regions::ContainmentMemo;
using regions::ContourEnvelope;
using regions::ContourHierarchy;
using regions::ContourInfo;
using regions::drawn_contours;
using regions::get_valid_contours_data;
using regions::reverse_contour;
using regions::split_inner_and_outer_contours;
using regions::split_into_contours;
using regions::ValidContour;

// The closed-contour rule: two or more commands, a move first, and first and last end within 1e-6 (3D).
bool is_closed_contour(const Geometry& contour);

// One geometry per group of valid contours linked by containment of a first vertex (nested and overlapping
// contours join one group), in order of each group's first contour.  Empty without commands or valid
// contours; a copy of the geometry when it holds fewer than two contours.
std::vector<Geometry> split_into_components(const Geometry& g);

// Outer boundaries (even depth) counter-clockwise and holes clockwise; contours without a depth are copied
// unchanged, or dropped when they have no commands.
std::vector<Geometry> normalize_winding_orders(std::span<const Geometry> contours);

// normalize_winding_orders with what a later hierarchy of its contours can reuse: for each one the input
// contour it came from, and the containment tests of the input's hierarchy.
struct NormalizedContours {
    std::vector<Geometry> contours;
    std::vector<std::size_t> source;
    regions::ContainmentMemo memo;
};
// `closure` is the caller's closure distance, as for split_inner_and_outer_contours: a contour closed only
// within it is turned by the winding of its vertices closed by a straight line.
NormalizedContours normalize_winding_orders_kept(std::span<const Geometry> contours, double closure = k_length_tolerance);

// The normalised contours of positive vertex area: outlines and islands.  `closure` as for
// normalize_winding_orders_kept (a contour closed only within it is measured with its closing edge).
std::vector<Geometry> filter_to_external_contours(std::span<const Geometry> contours, double closure = k_length_tolerance);

// The external closed contours (normalised), then the open contours unchanged; last_move_to is kept.
// `closure` as for filter_to_external_contours.
Geometry remove_inner_edges(const Geometry& g, double closure = k_length_tolerance);

// Every open contour (a lone move included) gets a line back to its first end; last_move_to is kept.
Geometry close_all_contours(const Geometry& g);

}  // namespace kelvane::geo::algo::topology
