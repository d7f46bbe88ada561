#pragma once
// The contour assembler's shared rules.
#include <string_view>

namespace kelvane::ops::assembly {

// The signed offset of an outline: +offset_mm for "outside", -offset_mm for "inside" (ASCII letters
// compared without case), 0 for any other side.
double compute_total_offset(std::string_view cut_side, double offset_mm);

}  // namespace kelvane::ops::assembly
