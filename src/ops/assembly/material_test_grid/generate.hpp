#pragma once
// The material test grid written into a tracelet: the label block, then every cell outlined ("cut") or
// filled with alternating scan lines ("engrave"), each cell with its own machine state and state block
// and, when engraving, its own raster section; grid and cell attributes and a move event for every
// motion beside the commands.
#include "ops/assembly/assembly.hpp"
#include "ops/assembly/material_test_grid/layout.hpp"
#include "ops/assembly/tracelet.hpp"
#include "trace/trace_types.hpp"

namespace kelvane::ops::assembly {

inline constexpr std::uint64_t k_max_test_grid_cells = 10'000;
inline constexpr std::uint64_t k_max_cell_scan_lines = 1'000'000;

// The refusals, each a ContourError, tested before anything is written: a non-finite shape_size,
// min_speed, max_speed, min_power or max_power ("{name} must be finite"); more than 10,000 cells; a
// speed_label_precision above 65535; when engraving, a line_interval_mm that is not positive and finite,
// and a cell whose scan lines over all its passes exceed 1,000,000.
Status check_material_test_grid(const MaterialTestGridSpec& spec);

// The scan lines of one pass over a cell of this height: none below 1e-6 mm, one through the middle when
// the interval exceeds the height, else floor(height / interval) + 1.
std::uint64_t cell_scan_lines(double height, double line_interval_mm);

// The grid attributes set as the tracelet's metadata.
trace::MetaMap build_attrs(const MaterialTestGridSpec& spec);

// Whether the move events are recorded; a caller that reads only the commands skips them.
enum class GridEvents : std::uint8_t { Record, Skip };

// Writes the grid after the tracelet's present contents, with `state` as the base machine state.
// Returns the first cell's lower-left and the last cell's upper-right corner (zero poses without
// cells).  Fails only with the refusals of check_material_test_grid, before anything is written; a
// grid whose commands cannot be held throws std::bad_alloc, also before anything is written.
Result<Poses> generate_material_test_grid(const MaterialTestGridSpec& spec, Tracelet& tracelet, const State& state,
                                          GridEvents events = GridEvents::Record);

AssembleResult assemble_spec(const MaterialTestGridSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
