#pragma once
// The material test grid's parameters and its layout: which two parameters vary along columns and rows,
// how the natural grid is scaled into the requested area, and the cells with the values each is burned
// with, in burning order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "geo/types.hpp"
#include "ops/cache_key.hpp"

namespace kelvane::ops::assembly {

struct MaterialTestGridSpec {
    static constexpr std::string_view k_name = "material_test_grid";
    std::string mode = "engrave";               // "engrave" (ASCII case ignored), anything else cuts outlines
    std::string grid_mode = "Power vs Speed";   // compared exactly; unknown texts map as "Power vs Speed"
    std::string speed_unit_label = "mm/min";
    geo::Point2 size_mm;                        // (width, height) of the area to fill
    double min_speed = 100.0, max_speed = 500.0;  // mm/min
    double min_power = 10.0, max_power = 100.0;   // percent
    double min_offset = -0.5, max_offset = 0.5;   // mm
    double fixed_speed = 1000.0;                // mm/min
    double fixed_power = 50.0;                  // percent
    double shape_size = 10.0;                   // mm, before scaling
    double spacing = 2.0;                       // mm, before scaling
    double line_interval_mm = 0.1;
    double label_power = 0.1;                   // fraction
    double speed_label_factor = 1.0;            // mm/min per displayed speed unit
    std::uint32_t cols = 5, rows = 5;
    std::uint32_t min_passes = 1, max_passes = 5;
    std::int32_t label_speed = 1000;            // mm/min
    std::uint32_t speed_label_precision = 0;
    bool include_labels = true;
    bool operator==(const MaterialTestGridSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &MaterialTestGridSpec::mode, &MaterialTestGridSpec::grid_mode, &MaterialTestGridSpec::speed_unit_label,
            &MaterialTestGridSpec::size_mm, &MaterialTestGridSpec::min_speed, &MaterialTestGridSpec::max_speed,
            &MaterialTestGridSpec::min_power, &MaterialTestGridSpec::max_power, &MaterialTestGridSpec::min_offset,
            &MaterialTestGridSpec::max_offset, &MaterialTestGridSpec::fixed_speed, &MaterialTestGridSpec::fixed_power,
            &MaterialTestGridSpec::shape_size, &MaterialTestGridSpec::spacing, &MaterialTestGridSpec::line_interval_mm,
            &MaterialTestGridSpec::label_power, &MaterialTestGridSpec::speed_label_factor, &MaterialTestGridSpec::cols,
            &MaterialTestGridSpec::rows, &MaterialTestGridSpec::min_passes, &MaterialTestGridSpec::max_passes,
            &MaterialTestGridSpec::label_speed, &MaterialTestGridSpec::speed_label_precision,
            &MaterialTestGridSpec::include_labels};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// `Unrecognised` maps and values like PowerVsSpeed; only its row labels differ.
enum class GridMode : std::uint8_t { PowerVsSpeed, PowerVsPasses, SpeedVsPasses, SpeedVsOffset, Unrecognised };
GridMode grid_mode_of(std::string_view text);

// Whether `mode` is "engrave", ignoring ASCII case.
bool is_engrave_mode(std::string_view mode);

// One axis: the value at index i is low + i × step (step 0 for fewer than two indices).
struct GridAxis {
    double low = 0, step = 0;
    double at(std::uint32_t i) const { return low + i * step; }
};

// The scaled layout, in layout space: origin at the top-left corner of the area, y downward.
struct GridLayout {
    GridMode mode = GridMode::PowerVsSpeed;
    GridAxis col_axis, row_axis;
    double margin = 0;        // natural label margin m
    double sx = 1, sy = 1;    // natural millimetres to area millimetres
    double cw = 0, ch = 0;    // cell size
    double gx = 0, gy = 0;    // gaps
    double mx = 0, my = 0;    // label margins
    double px = 0, py = 0;    // pitches
};
GridLayout grid_layout(const MaterialTestGridSpec& spec);

struct GridCell {
    double x = 0, y = 0;          // left edge; top edge measured downward from the area's top
    double width = 0, height = 0;
    double speed = 0;             // mm/min
    double power = 0;             // percent
    double offset = 0;            // mm, shift of reverse scan lines
    std::uint32_t col = 0, row = 0;
    std::uint32_t passes = 1;
    bool operator==(const GridCell&) const = default;
};

// Passes of a row value: rounded half away from zero, clamped to 0..2^32 − 1, at least 1.
std::uint32_t passes_of(double row_value);

// Every cell, built row by row and stably sorted by speed descending, power ascending, then passes
// descending; values that do not compare (NaN) count as equal.
std::vector<GridCell> grid_cells(const MaterialTestGridSpec& spec, const GridLayout& layout);

}  // namespace kelvane::ops::assembly
