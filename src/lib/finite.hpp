#pragma once
// The one refusal of a number that is not finite, and its text: "{name} must be finite", or with the
// value, "{name} must be finite (got {value})" (the value as Python's repr writes it).
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

std::string not_finite_text(std::string_view name);
std::string not_finite_text(std::string_view name, double value);
// The text of each form when v is not finite; nothing when it is.
std::optional<std::string> not_finite(std::string_view name, double v);
std::optional<std::string> not_finite_got(std::string_view name, double v);

}  // namespace kelvane
