#pragma once
// The small text readers the SVG micro-syntaxes share: decimal conversion of a scanned number token and
// trimming of Unicode white space.
#include <optional>
#include <string_view>

namespace kelvane::svg {

// Converts a number token already scanned as decimal syntax: an optional sign, digits with at most one
// point and at least one digit, an optional exponent with digits.  False when the value overflows to
// ±inf (or the text is not one whole number); an underflow gives the rounded value (a subnormal, or
// zero of the token's sign).
bool decimal_to_double(std::string_view token, double& out);

// The whole text as one decimal number: an optional sign ('+' included), digits with an optional point
// (at least one digit), an optional exponent; or inf, infinity or nan in any letter case.  Nothing else
// may surround it (no white space, unit or percentage).  Overflow gives ±inf, underflow ±0.
std::optional<double> whole_text_to_double(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end, trimmed by whole UTF-8 sequences; a byte that
// does not start a valid sequence is never white space.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);

}  // namespace kelvane::svg
