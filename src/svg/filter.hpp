#pragma once
// The colour filter of SVG text: a copy of the document that keeps only the shapes of one colour bucket,
// assembled from slices of the input so everything else stays byte for byte (slices of the text with its
// internal entities expanded, when it declares and uses some).
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "svg/color.hpp"
#include "svg/xml.hpp"

namespace kelvane::svg {

// Cuts out every visible shape outside `defs`, `symbol`, `clipPath`, `mask`, `pattern` and `marker` none of whose bucket keys is `color_key`, and
// every `use` whose existing target holds no visible shape of that key.  Text that is not well-formed
// XML is SvgParseError.
Result<std::string> filter_svg_by_color(std::string_view svg_str, color::ColorAttr color_attr,
                                        std::string_view color_key);

}  // namespace kelvane::svg

namespace kelvane::svg::traverse {

// Whether a visible shape with the key is reachable from `e` through children outside `defs`/`symbol`
// and through `use` references (each element visited at most once per call).
bool subtree_matches_color(const xml::Document& document, xml::Element e, color::ColorAttr color_attr,
                           std::string_view color_key);

// Appends to `removed`, in document order, the elements of `e`'s subtree (`e` included) that the filter
// cuts out: shapes without the key and `use` elements whose existing target holds no shape with it.
void collect_color_remove_ranges_impl(const xml::Document& document, xml::Element e, color::ColorAttr color_attr,
                                      std::string_view color_key, std::vector<xml::Element>& removed);

}  // namespace kelvane::svg::traverse
