/*
 * Tests numbers for NaN and the infinities and words their refusal; the text with the value
 * extends the plain one.
 */
#include "lib/finite.hpp"

#include <cmath>

#include "lib/float_format.hpp"

namespace kelvane {

std::string not_finite_text(std::string_view name) { return std::string(name) + " must be finite"; }

std::string not_finite_text(std::string_view name, double value) {
    // For "x" and positive infinity this gives "x must be finite (got inf)".
    return not_finite_text(name) + " (got " + format_float_repr(value) + ")";
}

std::optional<std::string> not_finite(std::string_view name, double v) {
    if (std::isfinite(v)) return std::nullopt;
    return not_finite_text(name);
}

std::optional<std::string> not_finite_got(std::string_view name, double v) {
    if (std::isfinite(v)) return std::nullopt;
    return not_finite_text(name, v);
}

}  // namespace kelvane
