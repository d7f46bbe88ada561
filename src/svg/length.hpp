#pragma once
// SVG lengths: a number and its unit as written ("px" when none), converted to millimetres or pixels by a
// fixed, case-sensitive unit table at a given resolution.  Units the table does not list (px, %, em, ex,
// MM, ...) count as pixels.
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace kelvane::svg {

struct SvgLength {
    double value = 0;
    std::string unit = "px";  // never empty

    // m, dm, cm, mm, in/inch, pt, pc by the table, evaluated left to right; anything else v × 25.4 / dpi.
    double to_mm(double dpi) const;
    // m, dm, cm, mm, in/inch, pt, pc by the table; anything else the value unchanged.
    double to_px(double dpi) const;
    bool operator==(const SvgLength&) const = default;
};

// Whether a resolution can convert lengths: positive and finite.
bool valid_dpi(double dpi);

// Trims Unicode white space; an empty text is (0, "px").  The number is the longest prefix of digits,
// signs and points, with one exponent where 'e'/'E' is directly followed by a digit or by a sign and a
// digit (1e3mm is 1000 mm, 1em keeps its unit); the unit the trimmed rest.  SvgParseError "invalid SVG
// length: {text}" when there is no number part, "invalid SVG length value: {text}" when it is no valid
// number or overflows to ±inf; the text is the argument unchanged.
Result<SvgLength> parse_svg_length(std::string_view text);

}  // namespace kelvane::svg
