#include "ops/assembly/contour.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace kelvane::ops::assembly {

namespace {

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

}  // namespace

double compute_total_offset(std::string_view cut_side, double offset_mm) {
    if (equals_ascii_lower(cut_side, "outside")) return offset_mm;
    if (equals_ascii_lower(cut_side, "inside")) return -offset_mm;
    return 0.0;
}

}  // namespace kelvane::ops::assembly
