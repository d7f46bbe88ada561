// The material test grid from the engine side: layout and cell values, the burning order, the label
// texts and sizes, the refusals before anything is written, and the grid as an assembler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ops/assembly/assembly.hpp"
#include "ops/assembly/material_test_grid/generate.hpp"
#include "ops/assembly/material_test_grid/labels.hpp"
#include "geo/query.hpp"
#include "ops/assembly/material_test_grid/layout.hpp"
#include "progress_recorder.hpp"

namespace test_material_test_grid {

namespace asm_ = kelvane::ops::assembly;
using asm_::GridCell;
using asm_::GridMode;
using asm_::MaterialTestGridSpec;
using kelvane::ops::State;

namespace {

// Starts from the default spec and sets nothing but the area. The tests below rely on those
// defaults: five columns and five rows, power 10 to 100, speed 100 to 500, and 10 mm cells before
// scaling.
MaterialTestGridSpec grid(double w, double h) {
    MaterialTestGridSpec s;
    s.size_mm = {w, h};
    return s;
}

// Layout and cells come from the same spec, so a test that edits the spec must do so before
// calling this. The cells come back in burning order, not row by row from the top.
std::vector<GridCell> cells_of(const MaterialTestGridSpec& s) { return asm_::grid_cells(s, asm_::grid_layout(s)); }

}  // namespace

// ---- layout -------------------------------------------------------------------------------------------

TEST(MaterialTestGridLayout, DefaultGridFillsTheArea) {
    // Unscaled, the grid measures 73 mm along each axis: a margin of 15, five cells of 10, and 8
    // for the four gaps. Fitting it to 64 mm scales everything by 64/73, so a cell becomes 10 * 64
    // / 73 = 8.767 mm wide.
    const MaterialTestGridSpec s = grid(64, 64);
    const asm_::GridLayout l = asm_::grid_layout(s);
    EXPECT_EQ(l.margin, 15.0);
    EXPECT_DOUBLE_EQ(l.sx, 64.0 / 73);
    EXPECT_DOUBLE_EQ(l.sy, 64.0 / 73);
    EXPECT_NEAR(l.cw, 8.767, 5e-4);
    const std::vector<GridCell> cells = cells_of(s);
    ASSERT_EQ(cells.size(), 25u);
    double right = 0, bottom = 0;
    // Takes the far edges over all cells, because the burning order does not put the bottom right
    // cell last. Both edges must land on the area's edge.
    for (const GridCell& c : cells) right = std::max(right, c.x + c.width), bottom = std::max(bottom, c.y + c.height);
    EXPECT_NEAR(right, 64.0, 1e-12);
    EXPECT_NEAR(bottom, 64.0, 1e-12);
}

// Each axis is stretched to its own length, so a square cell turns into a rectangle when the area
// is not square. The smaller shape also shrinks the margin: 7.5 * 1.5 = 11.25, which makes the
// unscaled grid 11.25 + 37.5 + 8 = 56.75 mm.
TEST(MaterialTestGridLayout, IndependentScales) {
    MaterialTestGridSpec s = grid(100, 40);
    s.shape_size = 7.5;
    const asm_::GridLayout l = asm_::grid_layout(s);
    EXPECT_EQ(l.margin, 11.25);
    EXPECT_DOUBLE_EQ(l.sx, 100 / 56.75);
    EXPECT_DOUBLE_EQ(l.sy, 40 / 56.75);
    // Margin, four column pitches and one cell width must add up to the full width. The pitch
    // already contains the gap, so the last column adds its width and no gap.
    EXPECT_NEAR(l.mx + 4 * l.px + l.cw, 100.0, 1e-12);
    EXPECT_NEAR(l.mx, 11.25 * 100 / 56.75, 1e-12);
}

// A grid size and the cell count it must give; a zero on either axis gives an empty grid rather
// than an error.
struct CountCase {
    std::uint32_t cols, rows;
    std::size_t cells;
};

class MaterialTestGridCounts : public ::testing::TestWithParam<CountCase> {};

// With a single column or row there is no interval to divide the range by, so the axis has to stay
// at its minimum. A step computed as range / (count - 1) without that case would divide by zero.
TEST_P(MaterialTestGridCounts, OneOrNoColumnOrRow) {
    MaterialTestGridSpec s = grid(50, 50);
    s.cols = GetParam().cols;
    s.rows = GetParam().rows;
    const std::vector<GridCell> cells = cells_of(s);
    ASSERT_EQ(cells.size(), GetParam().cells);
    for (const GridCell& c : cells) {
        if (s.cols == 1) EXPECT_EQ(c.power, s.min_power);
        if (s.rows == 1) EXPECT_EQ(c.speed, s.min_speed);
    }
}

INSTANTIATE_TEST_SUITE_P(Grid, MaterialTestGridCounts,
                         ::testing::Values(CountCase{1, 5, 5}, CountCase{5, 1, 5}, CountCase{1, 1, 1},
                                           CountCase{0, 5, 0}, CountCase{5, 0, 0}));

// Five rows from 1 to 4 passes step by 0.75, giving 1, 1.75, 2.5, 3.25 and 4, which round to 1, 2,
// 3, 3, 4. The 2.5 goes up to 3, so ties do not go to the even number here.
TEST(MaterialTestGridLayout, PassesRounded) {
    MaterialTestGridSpec s = grid(50, 50);
    s.grid_mode = "Power vs Passes";
    s.min_passes = 1;
    s.max_passes = 4;
    std::vector<std::uint32_t> by_row(5);
    // Cells arrive fastest or most passes first, so values are filed by their row index instead of
    // by arrival.
    for (const GridCell& c : cells_of(s)) {
        by_row[c.row] = c.passes;
        EXPECT_EQ(c.speed, s.fixed_speed);
    }
    EXPECT_EQ(by_row, (std::vector<std::uint32_t>{1, 2, 3, 3, 4}));
    // Zero, negative and NaN counts become one pass, and a count too large for 32 bits stops at
    // 2^32 - 1 = 4294967295 instead of wrapping.
    EXPECT_EQ(asm_::passes_of(0.0), 1u);
    EXPECT_EQ(asm_::passes_of(-3.0), 1u);
    EXPECT_EQ(asm_::passes_of(std::nan("")), 1u);
    EXPECT_EQ(asm_::passes_of(1e20), 4294967295u);
}

// A speed range and the power expected in each of the five columns, left to right.
struct OffsetCase {
    double min_speed, max_speed;
    std::vector<double> powers;
};

class MaterialTestGridOffsetPower : public ::testing::TestWithParam<OffsetCase> {};

// Power grows in proportion to speed so that the energy per length stays level: at 125, a quarter
// faster than the minimum of 100, 50 becomes 62.5. The result is capped at 100, so 300 against 100
// gives 100 and not 150. A minimum speed of 0 leaves no ratio to form, and the power stays at 50.
TEST_P(MaterialTestGridOffsetPower, EnergyCompensated) {
    MaterialTestGridSpec s = grid(50, 50);
    s.grid_mode = "Speed vs Offset";
    s.min_speed = GetParam().min_speed;
    s.max_speed = GetParam().max_speed;
    // A single row pins the offset to its minimum, -0.5, leaving speed as the one thing that
    // varies.
    s.rows = 1;
    std::vector<double> by_col(5);
    for (const GridCell& c : cells_of(s)) {
        by_col[c.col] = c.power;
        EXPECT_EQ(c.offset, -0.5);
    }
    EXPECT_EQ(by_col, GetParam().powers);
}

INSTANTIATE_TEST_SUITE_P(Grid, MaterialTestGridOffsetPower,
                         ::testing::Values(OffsetCase{0, 400, {50, 50, 50, 50, 50}},
                                           OffsetCase{100, 200, {50, 62.5, 75, 87.5, 100}},
                                           OffsetCase{100, 500, {50, 100, 100, 100, 100}}));

// Grid mode texts are matched with case, whereas the engrave mode is matched without it. A text
// that matches no grid mode is not refused: its cells equal those of the default spec.
TEST(MaterialTestGridLayout, ModeTexts) {
    EXPECT_EQ(asm_::grid_mode_of("Speed vs Passes"), GridMode::SpeedVsPasses);
    EXPECT_EQ(asm_::grid_mode_of("speed vs passes"), GridMode::Unrecognised);
    MaterialTestGridSpec s = grid(50, 50);
    s.grid_mode = "speed vs passes";
    const std::vector<GridCell> cells = cells_of(s);
    MaterialTestGridSpec plain = grid(50, 50);
    EXPECT_EQ(cells, cells_of(plain));
    EXPECT_TRUE(asm_::is_engrave_mode("ENGRAVE"));
    EXPECT_TRUE(asm_::is_engrave_mode("Engrave"));
    EXPECT_FALSE(asm_::is_engrave_mode("engraves"));
    EXPECT_FALSE(asm_::is_engrave_mode("cut"));
}

TEST(MaterialTestGridLayout, BurningOrder) {
    const std::vector<GridCell> cells = cells_of(grid(64, 64));
    // The fastest row first (the bottom one), weakest power first along it.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Rows count down from 4 while columns count up within each: cell 7 is row 4 - 1 = 3,
        // column 2. The unsigned subtraction stays in range because 25 cells give i / 5 at most 4.
        EXPECT_EQ(cells[i].row, 4 - i / 5);
        EXPECT_EQ(cells[i].col, i % 5);
    }
    EXPECT_EQ(cells[0].speed, 500);
    EXPECT_EQ(cells[0].power, 10);
}

namespace {

// The burning order as three keys: higher speed first, then lower power, then more passes. It is a
// valid ordering for std::stable_sort as long as no value is NaN, since NaN compares false both
// ways and would tie with everything.
bool reference_before(const GridCell& a, const GridCell& b) {
    if (a.speed != b.speed) return a.speed > b.speed;
    if (a.power != b.power) return a.power < b.power;
    return a.passes > b.passes;
}

}  // namespace

TEST(MaterialTestGridLayout, SortEqualsTheLibraryStableSortOnComparableValues) {
    // Few distinct values, so ties on every key occur and stability decides.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        MaterialTestGridSpec s = grid(50, 50);
        s.grid_mode = round % 2 ? "Speed vs Passes" : "Power vs Passes";
        s.cols = 1 + rng() % 40;
        s.rows = 1 + rng() % 40;
        // The modulo binds before the multiplication, so this yields 0, 100 or 200. The maximum
        // adds 0 or 100; when it adds 0, the whole axis shares one value and ties along it.
        s.min_speed = rng() % 3 * 100.0;
        s.max_speed = s.min_speed + rng() % 2 * 100.0;
        s.min_power = rng() % 3 * 10.0;
        s.max_power = s.min_power + rng() % 2 * 10.0;
        // A minimum of 0 is drawn on purpose-sized ranges too: since passes_of turns 0 into 1,
        // rows at 0 and 1 passes tie with each other.
        s.min_passes = rng() % 3;
        s.max_passes = s.min_passes + rng() % 3;
        const asm_::GridLayout l = asm_::grid_layout(s);
        const std::vector<GridCell> sorted = asm_::grid_cells(s, l);
        // The expected list reuses the returned cells, so this test checks their order and not
        // their values. It is first put back into row, then column order, because that is the
        // order in which equal cells must stay; std::sort suffices as no two cells share a
        // position.
        std::vector<GridCell> expected(sorted);
        std::sort(expected.begin(), expected.end(),
                  [](const GridCell& a, const GridCell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
        std::stable_sort(expected.begin(), expected.end(), reference_before);
        EXPECT_EQ(sorted, expected) << "round " << round;
    }
}

TEST(MaterialTestGridLayout, NaNSpeedsKeepEveryCell) {
    // An infinite row step: row 0 gets −1e308 + 0·∞ = NaN, the others ±∞ or NaN.
    MaterialTestGridSpec s = grid(50, 50);
    // The range of 2e308 exceeds the largest double, about 1.8e308, and becomes infinite, although
    // both ends are finite. NaN speeds break the strict ordering that the standard sorts require,
    // so the cell order itself is left unchecked.
    s.min_speed = -1e308;
    s.max_speed = 1e308;
    s.rows = 3;
    s.cols = 4;
    std::vector<GridCell> cells = cells_of(s);
    ASSERT_EQ(cells.size(), 12u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const GridCell& c : cells) seen.emplace_back(c.row, c.col);
    // std::unique finds only neighbouring duplicates, hence the sort first. Twelve cells with
    // twelve different positions mean that none was lost or doubled while ordering.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    asm_::Tracelet t;
    // Finite limits that lead to non-finite cell speeds are still accepted; a non-finite limit in
    // the spec is what gets refused, as the max_power case further down shows.
    EXPECT_TRUE(asm_::generate_material_test_grid(s, t, State{}).has_value());
}

// ---- labels -------------------------------------------------------------------------------------------

TEST(MaterialTestGridLabels, SizesOfTheDefaultGrid) {
    // The band equals the scaled margin, 15 * 64 / 73 = 13.151 mm, and the title is a quarter of
    // it, 3.288 mm. Dividing by the millimetres per point gives the font size, 9.32, and the value
    // texts come out at 0.85 of that, 7.92.
    const asm_::LabelSizes z = asm_::label_sizes(asm_::grid_layout(grid(64, 64)));
    EXPECT_NEAR(z.band, 13.151, 5e-4);
    EXPECT_NEAR(z.title, 3.288, 5e-4);
    EXPECT_NEAR(z.title / asm_::k_label_mm_per_point, 9.32, 5e-3);
    EXPECT_NEAR(z.value / asm_::k_label_mm_per_point, 7.92, 5e-3);
    // A NaN height spoils the vertical margin, and the band must then fall back to the horizontal
    // one, which is still finite.
    asm_::GridLayout nan_band = asm_::grid_layout(grid(64, std::nan("")));
    EXPECT_EQ(asm_::label_sizes(nan_band).band, nan_band.mx);
}

TEST(MaterialTestGridLabels, NumberFormats) {
    // Power is cut toward zero, not rounded: 77.5 gives 77, and -0.5 gives 0 without a sign. NaN
    // reads as 0, and a huge value stops at the largest signed 64-bit integer.
    EXPECT_EQ(asm_::power_label(10), "10");
    EXPECT_EQ(asm_::power_label(32.5), "32");
    EXPECT_EQ(asm_::power_label(77.5), "77");
    EXPECT_EQ(asm_::power_label(-0.5), "0");
    EXPECT_EQ(asm_::power_label(std::nan("")), "0");
    EXPECT_EQ(asm_::power_label(1e30), "9223372036854775807");
    // The speed is divided by the factor and then rounded: 100 / 60 = 1.67 gives 2, and 500 / 60 =
    // 8.33 gives 8.
    const std::vector<std::string> per_second = {asm_::speed_label(100, 60, 0), asm_::speed_label(200, 60, 0),
                                                 asm_::speed_label(300, 60, 0), asm_::speed_label(400, 60, 0),
                                                 asm_::speed_label(500, 60, 0)};
    EXPECT_EQ(per_second, (std::vector<std::string>{"2", "3", "5", "7", "8"}));
    EXPECT_EQ(asm_::speed_label(0, 0, 0), "0");
    // A factor of 0 does not divide by zero; the divisor acts as 1e-9, so 5 becomes 5000000000.
    EXPECT_EQ(asm_::speed_label(5, 0, 0), "5000000000");
    EXPECT_EQ(asm_::speed_label(1000, 60, 2), "16.67");
    EXPECT_EQ(asm_::speed_label(250, 1, 1), "250.0");
    EXPECT_EQ(asm_::speed_label(std::nan(""), 1, 0), "0");
    // Halves go up toward positive infinity, so 2.5 gives 3 but -2.5 gives -2.
    EXPECT_EQ(asm_::rounded_label(2.5), "3");
    EXPECT_EQ(asm_::rounded_label(1.75), "2");
    EXPECT_EQ(asm_::rounded_label(-2.5), "-2");
    // Offsets carry a sign and two decimals, and zero takes the plus.
    const std::vector<std::string> offsets = {asm_::offset_label(-0.5), asm_::offset_label(-0.25),
                                              asm_::offset_label(0.0), asm_::offset_label(0.25),
                                              asm_::offset_label(0.5)};
    EXPECT_EQ(offsets, (std::vector<std::string>{"-0.50", "-0.25", "+0.00", "+0.25", "+0.50"}));
}

TEST(MaterialTestGridLabels, RowAndColumnTexts) {
    MaterialTestGridSpec s = grid(64, 64);
    s.speed_label_factor = 60;
    asm_::GridLayout l = asm_::grid_layout(s);
    EXPECT_EQ(asm_::row_label(s, l, 0), "2");   // 100 mm/min in mm/s
    // Column 1 sits at 10 + 22.5 = 32.5 percent, which is cut to 32.
    EXPECT_EQ(asm_::column_label(s, l, 1), "32");
    s.grid_mode = "power vs speed";  // not recognised: rows as plain rounded values
    // The layout is taken again after each mode change so that the spec and the layout passed to
    // the label calls describe the same grid.
    l = asm_::grid_layout(s);
    EXPECT_EQ(asm_::row_label(s, l, 0), "100");
    s.grid_mode = "Speed vs Offset";
    l = asm_::grid_layout(s);
    // Row 2 is the middle of the offset range, -0.5 + 2 * 0.25 = 0. In this mode the columns carry
    // speed, so column 4 reads 500 / 60 = 8.33 as 8.
    EXPECT_EQ(asm_::row_label(s, l, 2), "+0.00");
    EXPECT_EQ(asm_::column_label(s, l, 4), "8");
}

TEST(MaterialTestGridLabels, TitlesAndNotes) {
    MaterialTestGridSpec s = grid(64, 64);
    s.speed_unit_label = "mm/s";
    struct Row {
        GridMode mode;
        const char *column, *row;
    };
    // An unrecognised mode shares its titles with power against speed, in line with the cells it
    // produces.
    for (const Row& r : {Row{GridMode::PowerVsSpeed, "Power (%)", "Speed (mm/s)"},
                         Row{GridMode::Unrecognised, "Power (%)", "Speed (mm/s)"},
                         Row{GridMode::PowerVsPasses, "Power (%)", "Passes"},
                         Row{GridMode::SpeedVsPasses, "Speed (mm/s)", "Passes"},
                         Row{GridMode::SpeedVsOffset, "Speed (mm/s)", "Offset (mm)"}}) {
        EXPECT_EQ(asm_::column_title(s, r.mode), r.column);
        EXPECT_EQ(asm_::row_title(s, r.mode), r.row);
    }
    s.fixed_speed = 2.5;
    EXPECT_EQ(asm_::fixed_parameter_note(s, GridMode::PowerVsPasses), "Speed: 2 mm/s");  // ties to even
    s.fixed_speed = 3.5;
    EXPECT_EQ(asm_::fixed_parameter_note(s, GridMode::PowerVsPasses), "Speed: 4 mm/s");
    // The note converts speed with the same factor and precision as the labels: 1000 / 60 = 16.667
    // reads 16.7 at one decimal.
    s.fixed_speed = 1000;
    s.speed_label_factor = 60;
    s.speed_label_precision = 1;
    EXPECT_EQ(asm_::fixed_parameter_note(s, GridMode::PowerVsPasses), "Speed: 16.7 mm/s");
    s.fixed_power = 62.5;
    EXPECT_EQ(asm_::fixed_parameter_note(s, GridMode::SpeedVsPasses), "Power: 62%");
    // Speed against offset gets no note although its power derives from a base value, because the
    // power differs from column to column. Power against speed has nothing held fixed.
    EXPECT_EQ(asm_::fixed_parameter_note(s, GridMode::SpeedVsOffset), "");
    EXPECT_EQ(asm_::fixed_parameter_note(s, GridMode::PowerVsSpeed), "");
}

namespace {

// The XY box of an Ops' moving commands' end points.
kelvane::geo::Rect ends_box(const kelvane::ops::Ops& ops) {
    // Starting inverted lets the first end point set all four sides. Without a moving command the
    // box stays inverted and infinite, so callers should pass an Ops that draws something.
    kelvane::geo::Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const kelvane::ops::OpNode& n : ops.commands()) {
        if (!n.is_moving()) continue;
        r.x_min = std::min(r.x_min, n.end.x), r.y_min = std::min(r.y_min, n.end.y);
        r.x_max = std::max(r.x_max, n.end.x), r.y_max = std::max(r.y_max, n.end.y);
    }
    return r;
}

}  // namespace

TEST(MaterialTestGridLabels, PlacementOfOneText) {
    asm_::FontDescription font;
    font.size = 20;
    const auto outline = kelvane::geo::shape::text::text_to_geometry("Hg", font);
    // The glyphs come from an installed font, so the test is skipped where none yields an outline.
    // Expected positions are derived from that outline and not written as constants, since they
    // differ from font to font.
    if (!outline || outline->empty()) GTEST_SKIP() << "no system font";
    kelvane::ops::Ops left, centre, right, turned, missing;
    asm_::add_text_label(left, "Hg", font, {100, 50}, asm_::TextAlign::Left, 0.4);  // below 0.5 degrees: none
    asm_::add_text_label(centre, "Hg", font, {100, 50}, asm_::TextAlign::Center, 0);
    asm_::add_text_label(right, "Hg", font, {100, 50}, asm_::TextAlign::Right, 0);
    asm_::add_text_label(turned, "Hg", font, {100, 50}, asm_::TextAlign::Center, -90);
    asm_::add_text_label(missing, "", font, {100, 50}, asm_::TextAlign::Center, 0);
    EXPECT_TRUE(missing.empty());
    const kelvane::geo::Rect g = kelvane::geo::query::get_bounding_rect_from_array(outline->commands);
    // Alignment moves the text by 0, half or all of this width and keeps the outline's own left
    // offset. If the outline ran from 1 to 31, w would be 30 and the anchor at 100 would give 101
    // to 131, 86 to 116 and 71 to 101.
    const double w = g.x_max - g.x_min;
    const kelvane::geo::Rect l = ends_box(left), c = ends_box(centre), r = ends_box(right), t = ends_box(turned);
    // Mirrored: glyphs rise from the baseline toward smaller y; "g" descends below it.
    EXPECT_NEAR(l.y_min, 50 - g.y_max, 0.05);
    EXPECT_NEAR(l.y_max, 50 - g.y_min, 0.05);
    EXPECT_NEAR(l.x_min, 100 + g.x_min, 0.05);
    EXPECT_NEAR(c.x_min, 100 + g.x_min - w / 2, 0.05);
    EXPECT_NEAR(r.x_max, 100 + g.x_max - w, 0.05);
    // −90 degrees turns (x, y) into (y, −x): the centred text's width now runs down from the anchor.
    EXPECT_NEAR(t.y_max - t.y_min, w, 0.05);
    // The centring shift is applied before the turn, so it ends up along y: the outline's right
    // end, g.x_max - w / 2 from the anchor, becomes the smallest y.
    EXPECT_NEAR(t.y_min, 50 - (g.x_max - w / 2), 0.05);
    EXPECT_NEAR(t.x_min, 100 - g.y_max, 0.05);
    EXPECT_EQ(left.commands().size(), outline->commands.size());
}

// ---- refusals -----------------------------------------------------------------------------------------

struct Refusal {
    const char* what;
    void (*edit)(MaterialTestGridSpec&);
    const char* text;  // empty: accepted
};

class MaterialTestGridRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(MaterialTestGridRefusals, BeforeAnythingIsWritten) {
    MaterialTestGridSpec s = grid(64, 64);
    // Without labels the outcome does not hang on fonts. The precision limit is still enforced, as
    // its case shows.
    s.include_labels = false;
    GetParam().edit(s);
    asm_::Tracelet t;
    auto r = asm_::generate_material_test_grid(s, t, State{});
    if (std::string(GetParam().text).empty()) {
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // read on a successful result.
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), kelvane::ErrorKind::ContourError);
    EXPECT_EQ(r.error().message(), std::string("contour error: ") + GetParam().text);
    // Commands, events and metadata must all be untouched, so a caller can keep using the tracelet
    // after a refusal.
    EXPECT_TRUE(t.ops().empty());
    EXPECT_TRUE(t.events.empty());
    EXPECT_FALSE(t.meta.has_value());
}

// One cell of side `side` filling its area exactly (scale 1, margin 15), scanned every 2^-7 mm: a side of
// k / 128 mm gives k + 1 lines.
void one_cell(MaterialTestGridSpec& s, double side) {
    s.shape_size = side;
    // The area equals the unscaled grid, which keeps the scale at 1. This needs a side for which
    // the margin stays at 15; a side of 7.5 would give 11.25.
    s.size_mm = {15 + side, 15 + side};
    s.cols = s.rows = 1;
    // A power of two keeps the side and the interval exact in binary, so the line count cannot be
    // off by one through rounding right at the limit.
    s.line_interval_mm = 0.0078125;
}

// Limits are tested from both sides: 100 * 100 = 10000 cells pass and 100 * 101 = 10100 do not;
// 1000000 lines pass and 1000001 do not. The interval must be positive for engraving but is not
// checked for a cut.
INSTANTIATE_TEST_SUITE_P(
    Grid, MaterialTestGridRefusals,
    ::testing::Values(
        Refusal{"cells", [](MaterialTestGridSpec& s) { s.cols = 100, s.rows = 101; },
                "material test grid of 10100 cells exceeds 10000"},
        Refusal{"cells_at_limit", [](MaterialTestGridSpec& s) { s.cols = 100, s.rows = 100, s.line_interval_mm = 5; }, ""},
        Refusal{"precision", [](MaterialTestGridSpec& s) { s.speed_label_precision = 65536; },
                "speed_label_precision must be at most 65535"},
        Refusal{"zero_interval", [](MaterialTestGridSpec& s) { s.line_interval_mm = 0; },
                "line_interval_mm must be a positive finite number"},
        Refusal{"zero_interval_cut", [](MaterialTestGridSpec& s) { s.line_interval_mm = 0, s.mode = "cut"; }, ""},
        Refusal{"lines", [](MaterialTestGridSpec& s) { one_cell(s, 1'000'000 / 128.0); },
                "cell needs 1000001 scan lines (limit 1000000)"},
        Refusal{"lines_at_limit", [](MaterialTestGridSpec& s) { one_cell(s, 999'999 / 128.0); }, ""},
        Refusal{"lines_times_passes",
                [](MaterialTestGridSpec& s) {
                    // The limit applies to lines times passes: 9999 / 128 mm gives 10000 lines,
                    // and 101 passes make 1010000. With one row the passes stay at min_passes, so
                    // setting that field is enough.
                    one_cell(s, 9'999 / 128.0);
                    s.grid_mode = "Power vs Passes", s.min_passes = 101;
                },
                "cell needs 1010000 scan lines (limit 1000000)"},
        Refusal{"shape_size", [](MaterialTestGridSpec& s) { s.shape_size = std::nan(""); }, "shape_size must be finite"},
        Refusal{"max_power", [](MaterialTestGridSpec& s) { s.max_power = -INFINITY; }, "max_power must be finite"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- the assembler ------------------------------------------------------------------------------------

using Recorder = kelvane::test::ProgressRecorder;

TEST(MaterialTestGridAssembler, RunsOnEveryFaceAndIsCancelledBeforeWork) {
    auto a = asm_::make_assembler(grid(30, 30));
    EXPECT_EQ(a->name(), "material_test_grid");
    EXPECT_TRUE(a->is_scalable());
    EXPECT_FALSE(a->whole_part_only());
    // The part has an area but no outline, which shows that the grid is built without part
    // geometry.
    kelvane::ops::part::Part part(kelvane::geo::Geometry{}, {100, 100});
    Recorder cb;
    auto out = asm_::assemble_faces(*a, part, State{}, cb, {}, std::nullopt);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(cb.reports.front(), (std::pair<double, std::string>{0.0, "material_test_grid: assemble"}));
    EXPECT_EQ(cb.reports.back(), (std::pair<double, std::string>{1.0, "material_test_grid: done"}));
    EXPECT_GT(out->ops.size(), 25u * 30);
    EXPECT_NEAR(out->end.pos.x, 30.0, 1e-12);

    Recorder stop;
    stop.cancelled = true;
    asm_::Tracelet t;
    // This overload writes into a tracelet owned by the caller, so its contents can still be
    // inspected after the failure.
    auto cancelled = asm_::assemble_faces(*a, part, State{}, stop, {}, std::nullopt, t);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), "cancelled");
    EXPECT_TRUE(t.events.empty());
}

TEST(MaterialTestGridAssembler, RefusalIsTheFaceFailure) {
    MaterialTestGridSpec s = grid(30, 30);
    // 20000 columns times the five default rows make 100000 cells. The generator's message must
    // reach the caller unchanged.
    s.cols = 20'000;
    kelvane::ops::part::Part part(kelvane::geo::Geometry{}, {100, 100});
    Recorder cb;
    auto out = asm_::assemble_faces(*asm_::make_assembler(s), part, State{}, cb, {}, std::nullopt);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "contour error: material test grid of 100000 cells exceeds 10000");
}

TEST(MaterialTestGridAssembler, CellStateKeepsTheOtherFields) {
    MaterialTestGridSpec s = grid(30, 30);
    s.cols = s.rows = 1;
    s.include_labels = false;
    s.mode = "cut";
    // 3e9 does not fit a signed 32-bit feed rate, so the cell state must hold the largest value,
    // 2147483647, rather than a wrapped one. One row makes min_speed the cell's speed.
    s.min_speed = 3e9;
    State base;
    base.rapid_rate = 4000;
    base.feed_rate = 7;
    asm_::Tracelet t;
    ASSERT_TRUE(asm_::generate_material_test_grid(s, t, base).has_value());
    // Reads the state in force at the last command. The feed rate of 7 from the base is replaced,
    // the rapid rate is carried over, and the 10 percent minimum power is stored as the fraction
    // 0.1.
    const State at = t.ops().state_at(t.ops().size() - 1);
    EXPECT_EQ(at.feed_rate, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(at.rapid_rate, 4000);
    EXPECT_DOUBLE_EQ(at.power, 0.1);
}

}  // namespace test_material_test_grid
