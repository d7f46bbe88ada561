#pragma once
// The internal general entities of an XML document type declaration, expanded in the text before it is
// parsed (the XML parser itself replaces only the five predefined entities and character references).
//
// Entities declared with a literal value in the internal subset are replaced wherever a reference to one
// stands in content or in an attribute value (not in comments, CDATA sections or processing
// instructions), their own references expanded in turn; character references in a value are replaced
// when it is declared, as XML does.  External entities (SYSTEM, PUBLIC) are never read: a reference to
// one, like one to an undeclared entity, stays as written.  Parameter entities are ignored.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace kelvane::svg::xml {

// The largest expanded text: this many times the document's length, and never past k_max_expanded_bytes.
inline constexpr std::size_t k_max_expansion_ratio = 16;
inline constexpr std::size_t k_max_expanded_bytes = std::size_t{64} << 20;

// The text with its internal entities expanded; nothing when it declares none or uses none.  An
// expansion (counting the references followed as well as the bytes written) past the bound above is
// SvgParseError "entity expansion passes 16 times the document's length or 64 MiB" (so a billion
// laughs costs no more than the bound); an entity whose replacement refers to itself, directly or
// through others, is SvgParseError "entity 'NAME' refers to itself".
Result<std::optional<std::string>> expand_internal_entities(std::string_view text);

}  // namespace kelvane::svg::xml
