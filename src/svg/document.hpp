#pragma once
// Flat import of SVG documents: every subpath of every visible shape, in document order, mapped through
// its accumulated transform and divided by the scales (z = 0, no Y flip).  `tolerance` is the chord
// error of curve flattening in output units (see parse_svg_path_data); the scales must satisfy
// valid_scales and the tolerance be finite and positive (the callers check).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo/geometry.hpp"
#include "svg/traverse.hpp"

namespace kelvane::svg {

// An empty or blank text (XML white space only) gives no geometries; text that is not well-formed XML
// is SvgParseError with the parser's description; the root is walked whatever its name.
ImportResult<std::vector<geo::Geometry>> svg_string_to_geometries(std::string_view svg_str, double scale_x,
                                                                   double scale_y,
                                                                   double tolerance = k_default_tolerance);

// The flat import merged into one Geometry (see merge_geometries).
ImportResult<geo::Geometry> svg_string_to_geometry(std::string_view svg_str, double scale_x, double scale_y,
                                                   double tolerance = k_default_tolerance);

// The commands of all parts in order; last_move_to stays at the origin; uniformly scalable only when
// every part is.  No parts: an empty, uniformly scalable Geometry.
geo::Geometry merge_geometries(std::vector<geo::Geometry>&& parts);

template <class V>
using Keyed = std::vector<std::pair<std::string, V>>;

// Shapes filed by colour key (keys in ascending byte order, empty buckets dropped).  Text that is not
// well-formed XML is SvgParseError.
ImportResult<Keyed<std::vector<geo::Geometry>>> svg_string_to_geometries_by_color(
    std::string_view svg_str, double scale_x, double scale_y, color::ColorAttr color_attr,
    double tolerance = k_default_tolerance);
ImportResult<Keyed<geo::Geometry>> svg_string_to_geometry_by_color(std::string_view svg_str, double scale_x,
                                                                   double scale_y, color::ColorAttr color_attr,
                                                                   double tolerance = k_default_tolerance);

// One layer of the import by layer: its group's id, its geometry and whether the group itself is
// hidden (display none or visibility hidden or collapse, as attribute or in its style).
template <class V>
struct Layer {
    std::string id;
    V geometry;
    bool hidden = false;
};
template <class V>
using Layers = std::vector<Layer<V>>;

// The flat import of each top-level `g` with a non-empty id, in document order (a layer without
// geometry is left out; equal ids give separate layers).  The root's hidden test and transform take no
// part.  A hidden layer is left out, unless `include_hidden`: then it is walked as if it were shown
// (hidden content inside it stays out) and marked hidden.
ImportResult<Layers<std::vector<geo::Geometry>>> svg_string_to_geometries_by_layer(
    std::string_view svg_str, double scale_x, double scale_y, double tolerance = k_default_tolerance,
    bool include_hidden = false);
ImportResult<Layers<geo::Geometry>> svg_string_to_geometry_by_layer(std::string_view svg_str, double scale_x,
                                                                    double scale_y,
                                                                    double tolerance = k_default_tolerance,
                                                                    bool include_hidden = false);

}  // namespace kelvane::svg
