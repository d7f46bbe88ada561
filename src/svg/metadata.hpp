#pragma once
// The size, units and view box of an SVG document's root element, read without walking the document.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "svg/length.hpp"

namespace kelvane::svg {

struct SvgMetadata {
    std::optional<double> width;   // number part of the root's `width`; nothing without the attribute
    std::optional<double> height;
    std::optional<std::array<double, 4>> viewbox;  // min x, min y, width, height
    std::string width_unit = "px";  // as written; "px" without unit or attribute
    std::string height_unit = "px";

    // Field by field; numbers as doubles (NaN never equals), units as exact text.
    bool operator==(const SvgMetadata&) const = default;

    // The dimension as an SvgLength of its number and unit; nothing when absent.
    std::optional<SvgLength> width_length() const;
    std::optional<SvgLength> height_length() const;
};

// SvgParseError for text that is not well-formed XML (the parser's description), a root whose local
// name is not `svg` ("root element is not <svg>"), or a `width` then `height` that parse_svg_length
// refuses.  viewBox (exact name) is split on white space only; the pieces that are whole decimals count
// and exactly four make the view box.
Result<SvgMetadata> extract_svg_metadata(std::string_view text);

// SvgMetadata(width=Some(100.0), height=None, width_unit="mm", height_unit="px",
// viewbox=Some((0.0, 0.0, 100.0, 50.0))): numbers in the debug float form, units quoted with '"', '\\'
// and control characters escaped (\n, \r, \t, others \u{XX}).
std::string svg_metadata_repr(const SvgMetadata& m);

}  // namespace kelvane::svg
