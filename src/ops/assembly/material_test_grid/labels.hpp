#pragma once
// The labels engraved into the test grid's margin: the value of every column above the grid and of
// every row to its left, a title for each axis and, for the passes grids, a note with the fixed
// parameter.  Text that cannot be rendered (no usable font) is left out without a report.
#include <cstdint>
#include <string>
#include <string_view>

#include "geo/shape/text/text.hpp"
#include "ops/assembly/material_test_grid/layout.hpp"
#include "ops/container/ops.hpp"
#include "ops/state.hpp"

namespace kelvane::ops::assembly {

using geo::shape::text::FontDescription;

// Millimetres per typographic point, the divisor from text heights to font sizes.
inline constexpr double k_label_mm_per_point = 0.35277777777777775;

enum class TextAlign : std::uint8_t { Left, Center, Right };

// Places `text` with its baseline at `anchor` (layout space, y downward): the outline mirrored in y,
// shifted by 0, half or all of its width for the alignment, rotated about the origin when |rotation|
// exceeds 0.5 degrees, moved to the anchor and appended to `target` as commands.
void add_text_label(Ops& target, std::string_view text, const FontDescription& font, geo::Point2 anchor, TextAlign align,
                    double rotation_deg);

// The label band L = min(mx, my) (mx when my is NaN), the title height T = L/4 and the value height
// V = 0.85 T, in mm.
struct LabelSizes {
    double band = 0, title = 0, value = 0;
};
LabelSizes label_sizes(const GridLayout& layout);

// A power value: its integer part (truncated, saturating, NaN as 0).
std::string power_label(double value);
// A speed in display units (divided by max(factor, 1e-9)): with precision 0 floor(v + 0.5) as an integer
// (saturating, NaN as 0), otherwise exactly `precision` decimals.
std::string speed_label(double speed, double factor, std::uint32_t precision);
// floor(v + 0.5) as an integer, saturating, NaN as 0.
std::string rounded_label(double value);
// An explicit sign and two decimals: "-0.50", "+0.00".
std::string offset_label(double value);

// The texts of column c and row r.
std::string column_label(const MaterialTestGridSpec& spec, const GridLayout& layout, std::uint32_t c);
std::string row_label(const MaterialTestGridSpec& spec, const GridLayout& layout, std::uint32_t r);
std::string column_title(const MaterialTestGridSpec& spec, GridMode mode);
std::string row_title(const MaterialTestGridSpec& spec, GridMode mode);
// The note on the fixed parameter; empty for the grids that have none.
std::string fixed_parameter_note(const MaterialTestGridSpec& spec, GridMode mode);

// The label block in output space (y up): the label state, then every label's outline.  `state` is the
// machine state the label state is derived from.
Ops build_label_ops(const MaterialTestGridSpec& spec, const GridLayout& layout, const State& state);

}  // namespace kelvane::ops::assembly
