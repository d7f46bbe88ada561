#pragma once
// Double-quoted text with escapes, as reprs and error messages show strings.
#include <string>
#include <string_view>

namespace kelvane {

// Appends `text` (UTF-8) between double quotes: backslash before '"' and '\\'; \n \r \t \0; every other
// control or invisible formatting character, and a lone surrogate's three-byte form, as \u{hex};
// everything else, the single quote and printable non-ASCII included, unchanged.  Bytes that are not
// UTF-8 come out as \u{hex} of the byte.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

}  // namespace kelvane
