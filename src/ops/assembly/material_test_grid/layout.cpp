/*
 * Works out where the cells of a test grid lie and what speed, power, passes and offset each one
 * gets. grid_layout turns the mode text into two value axes and scales margin, cells and gaps to
 * the requested size; grid_cells walks rows and columns over that layout and then sorts the cells
 * into burning order. Positions are in layout space, with y growing downward from row 0.
 */
#include "ops/assembly/material_test_grid/layout.hpp"

#include <algorithm>
#include <cmath>

#include "lib/numeric.hpp"

namespace kelvane::ops::assembly {

// The match is exact, case included. Any other text becomes Unrecognised, which is laid out like
// power against speed.
GridMode grid_mode_of(std::string_view text) {
    if (text == "Power vs Speed") return GridMode::PowerVsSpeed;
    if (text == "Power vs Passes") return GridMode::PowerVsPasses;
    if (text == "Speed vs Passes") return GridMode::SpeedVsPasses;
    if (text == "Speed vs Offset") return GridMode::SpeedVsOffset;
    return GridMode::Unrecognised;
}

bool is_engrave_mode(std::string_view mode) {
    constexpr std::string_view engrave = "engrave";
    // Equal lengths make the indexing of `engrave` below valid. Only ASCII letters are folded,
    // independent of the locale, so "Engrave" and "ENGRAVE" match.
    if (mode.size() != engrave.size()) return false;
    for (std::size_t i = 0; i < mode.size(); ++i) {
        char c = mode[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != engrave[i]) return false;
    }
    return true;
}

namespace {

// From 10 to 100 in 4 steps gives 10, 40, 70 and 100. A count of 1 stays at `low`, and for 0 the
// test keeps the unsigned count - 1 from wrapping.
GridAxis axis(double low, double high, std::uint32_t count) {
    return {low, count >= 2 ? (high - low) / (count - 1) : 0.0};
}

// Energy-compensated power of the offset grid: the slowest column at fixed_power, faster ones
// proportionally more, within 1..100 percent.
double offset_grid_power(const MaterialTestGridSpec& s, double speed) {
    // Keeps a zero or tiny speed out of the division, and a NaN too, through the negation;
    // fixed_power is then returned unclamped. Otherwise 20 percent at a minimum of 1000 becomes 60
    // at 3000, and at 6000 the 120 is cut to 100.
    if (!(s.min_speed > 1e-9)) return s.fixed_power;
    const double p = s.fixed_power * speed / s.min_speed;
    // std::clamp would hand a NaN straight back, since its comparisons are all false.
    if (std::isnan(p)) return 1.0;
    return std::clamp(p, 1.0, 100.0);
}

// Burning order: a before b.  NaN on either side of a key falls through to the next key.
bool burns_before(const GridCell& a, const GridCell& b) {
    // Fastest first, then the lowest power, then the most passes. Full ties answer false both
    // ways, which lets the stable sort keep their grid order.
    if (a.speed > b.speed) return true;
    if (a.speed < b.speed) return false;
    if (a.power < b.power) return true;
    if (a.power > b.power) return false;
    return a.passes > b.passes;
}

// A bottom-up merge sort: stable, and well defined for any comparator, which the NaN rule above is not
// a strict weak order for.
void stable_sort_cells(std::vector<GridCell>& cells) {
    const std::size_t n = cells.size();
    std::vector<GridCell> buffer(n);
    std::vector<GridCell>* from = &cells;
    std::vector<GridCell>* to = &buffer;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // The bounds are clipped to n, so a short last run is merged, or just copied when it
            // has no partner.
            const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            // The right run's cell is taken only if it burns strictly before the left one; on a
            // tie the left goes first, which is what makes the sort stable.
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) (*to)[k++] = burns_before((*from)[j], (*from)[i]) ? (*from)[j++] : (*from)[i++];
            while (i < mid) (*to)[k++] = (*from)[i++];
            while (j < hi) (*to)[k++] = (*from)[j++];
        }
        std::swap(from, to);
    }
    // An odd number of rounds leaves the result in the buffer: two cells take one round and are
    // moved back, three take two and are already in place.
    if (from != &cells) cells = std::move(*from);
}

}  // namespace

GridLayout grid_layout(const MaterialTestGridSpec& s) {
    GridLayout l;
    l.mode = grid_mode_of(s.grid_mode);
    switch (l.mode) {
        case GridMode::PowerVsPasses:
            l.col_axis = axis(s.min_power, s.max_power, s.cols);
            l.row_axis = axis(s.min_passes, s.max_passes, s.rows);
            break;
        case GridMode::SpeedVsPasses:
            l.col_axis = axis(s.min_speed, s.max_speed, s.cols);
            l.row_axis = axis(s.min_passes, s.max_passes, s.rows);
            break;
        case GridMode::SpeedVsOffset:
            l.col_axis = axis(s.min_speed, s.max_speed, s.cols);
            l.row_axis = axis(s.min_offset, s.max_offset, s.rows);
            break;
        case GridMode::PowerVsSpeed:
        case GridMode::Unrecognised:
            l.col_axis = axis(s.min_power, s.max_power, s.cols);
            l.row_axis = axis(s.min_speed, s.max_speed, s.rows);
            break;
    }
    // One and a half cells, capped at 15: a shape_size of 20 gives 15, not 30.
    l.margin = std::min(1.5 * s.shape_size, 15.0);
    // The unscaled extent. Five columns of 10 with spacing 2 give 15 + 8 + 50 = 73; a size of 146
    // then makes sx 2, with cells of 20, gaps of 4 and a margin of 30. The cast comes before the
    // subtraction so that zero columns give -1 instead of wrapping.
    const double w = l.margin + (static_cast<double>(s.cols) - 1) * s.spacing + s.cols * s.shape_size;
    const double h = l.margin + (static_cast<double>(s.rows) - 1) * s.spacing + s.rows * s.shape_size;
    // Each axis has its own scale, so cells are square only when the two agree. An extent near
    // zero, or below it, keeps scale 1.
    l.sx = w > 1e-9 ? s.size_mm.x / w : 1.0;
    l.sy = h > 1e-9 ? s.size_mm.y / h : 1.0;
    l.cw = s.shape_size * l.sx;
    l.ch = s.shape_size * l.sy;
    l.gx = s.spacing * l.sx;
    l.gy = s.spacing * l.sy;
    l.mx = l.margin * l.sx;
    l.my = l.margin * l.sy;
    l.px = l.cw + l.gx;
    l.py = l.ch + l.gy;
    return l;
}

// A cell is always burnt at least once: 0.4 gives 1, 2.6 gives 3.
std::uint32_t passes_of(double row_value) {
    return std::max<std::uint32_t>(saturating_round<std::uint32_t>(row_value), 1);
}

std::vector<GridCell> grid_cells(const MaterialTestGridSpec& s, const GridLayout& l) {
    std::vector<GridCell> cells;
    cells.reserve(static_cast<std::size_t>(s.cols) * s.rows);
    for (std::uint32_t r = 0; r < s.rows; ++r) {
        const double rv = l.row_axis.at(r);
        for (std::uint32_t c = 0; c < s.cols; ++c) {
            const double cv = l.col_axis.at(c);
            GridCell cell;
            // Computed from the index rather than by adding up pitches, so rounding errors do not
            // pile up across the grid.
            cell.x = l.mx + c * l.px;
            cell.y = l.my + r * l.py;
            cell.width = l.cw;
            cell.height = l.ch;
            cell.col = c;
            cell.row = r;
            switch (l.mode) {
                case GridMode::PowerVsPasses:
                    cell.speed = s.fixed_speed, cell.power = cv, cell.passes = passes_of(rv);
                    break;
                case GridMode::SpeedVsPasses:
                    cell.speed = cv, cell.power = s.fixed_power, cell.passes = passes_of(rv);
                    break;
                case GridMode::SpeedVsOffset:
                    // The only mode that sets an offset; its power follows the speed instead of
                    // staying at fixed_power.
                    cell.speed = cv, cell.power = offset_grid_power(s, cv), cell.offset = rv;
                    break;
                case GridMode::PowerVsSpeed:
                case GridMode::Unrecognised:
                    cell.speed = rv, cell.power = cv;
                    break;
            }
            cells.push_back(cell);
        }
    }
    // After this a cell's index no longer tells its position; col and row do.
    stable_sort_cells(cells);
    return cells;
}

}  // namespace kelvane::ops::assembly
