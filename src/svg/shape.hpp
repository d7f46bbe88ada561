#pragma once
// The SVG basic shapes as path data, the shape table of the document walk and the hidden test.
//
// Each shape reads only its own attributes (by local name, first match), each number as a whole-text
// decimal (whole_text_to_double: a unit, a percentage or spaces make it invalid).  An optional attribute
// that is missing or invalid counts as 0; a required one makes the shape draw nothing.  Every number is
// written in its shortest round-trip fixed form (append_float_plain: 100, 0.5, -0, NaN, inf), exactly as
// computed.
#include <optional>
#include <string>
#include <string_view>

#include "svg/xml.hpp"

namespace kelvane::svg::shape {

// Nothing unless width and height are greater than 0.  rx falls back to ry and ry to rx, each limited to
// half the side; both positive draws the four quarter-ellipse corners, else the plain four sides.
std::optional<std::string> rect_to_d(xml::Element e);
// Two half circles from the top point through the bottom one; nothing unless r is greater than 0.
std::optional<std::string> circle_to_d(xml::Element e);
// As circle_to_d with rx and ry; nothing unless both are greater than 0.
std::optional<std::string> ellipse_to_d(xml::Element e);
// "M x1 y1 L x2 y2", always.
std::string line_to_d(xml::Element e);
// The pairs of parse_coords(points) (a trailing odd number ignored), closed with " Z" on a polygon;
// nothing below 2 numbers.
std::optional<std::string> poly_to_d(xml::Element e);

// Containers whose content the walk never enters as drawn content: `defs` and `symbol` (drawn only
// through a `use`), and `clipPath`, `mask`, `pattern` and `marker` (which SVG never draws as shapes
// of their own).
bool is_skipped_container(std::string_view local_name);
// Of those, the ones whose content is never drawn, not even as the target of a `use`.
bool is_never_drawn(std::string_view local_name);

// The elements that yield geometry, by exact local name.
enum class ShapeKind { None, Path, Rect, Line, Circle, Ellipse, Polygon, Polyline };
ShapeKind shape_kind(std::string_view local_name);

// The path data of a shape element of that kind: a path's first `d` (a view into the document), or the
// basic shape's text written into `buffer`; nothing when it draws nothing.
std::optional<std::string_view> shape_path_data(xml::Element e, ShapeKind kind, std::string& buffer);

// The element's own `display` is none, or its `visibility` hidden or collapse.  A declaration in its
// `style` attribute decides where there is one (CSS: ASCII case ignored, "!important" allowed);
// otherwise the first attribute of that name, compared exactly (case and white space count).
bool is_hidden(xml::Element e);

}  // namespace kelvane::svg::shape
