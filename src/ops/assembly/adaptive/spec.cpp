/*
 * Maps cut-direction text to its enum value, folding case by ASCII arithmetic so the locale has no
 * effect.
 */
#include "ops/assembly/adaptive/spec.hpp"

namespace kelvane::ops::assembly::adaptive {

CutDirection parse_cut_direction(std::string_view text) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The length test comes first, so empty or one-letter text is never indexed.
    const bool cw = text.size() == 2 && lower(text[0]) == 'c' && lower(text[1]) == 'w';
    return cw ? CutDirection::Clockwise : CutDirection::CounterClockwise;
}

}  // namespace kelvane::ops::assembly::adaptive
