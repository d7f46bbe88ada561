/*
 * Builds the margin texts of the test grid as outline commands. The small text functions pick
 * wording and rounding from the grid mode; build_label_ops measures the row labels and the row
 * title, shrinks the values to fit the margin and places each text through add_text_label.
 * Placement happens in layout space with y downward, and one flip at the end takes the whole block
 * to output space, so nothing may be added after it.
 */
#include "ops/assembly/material_test_grid/labels.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "geo/matrix.hpp"
#include "geo/query.hpp"
#include "lib/float_format.hpp"
#include "lib/numbers.hpp"
#include "lib/numeric.hpp"

namespace kelvane::ops::assembly {

using geo::Geometry;
using geo::Matrix4;
using geo::Point2;
using geo::shape::text::text_to_geometry;

namespace {

// x_max − x_min of the outline; 0 for an empty one.
double outline_width(const Geometry& g) {
    if (g.empty()) return 0.0;
    const geo::Rect r = geo::query::get_bounding_rect_from_array(g.commands);
    return r.x_max - r.x_min;
}

FontDescription sans(double size_pt, bool bold) {
    FontDescription f;
    f.family = "sans-serif";
    f.size = size_pt;
    f.bold = bold;
    return f;
}

std::string integer_text(std::int64_t v) { return std::to_string(v); }

// The precision is capped before it is narrowed to int, so a huge value cannot turn negative.
std::string fixed_text(double v, std::uint32_t precision) {
    std::string out;
    append_float_fixed(out, v, static_cast<int>(std::min<std::uint32_t>(precision, k_max_fixed_precision)), 0);
    return out;
}

// A speed of 3000 with factor 60 shows as 50. std::fmax ignores a NaN, so a zero, negative or NaN
// factor divides by 1e-9.
double display_speed(double speed, double factor) { return speed / std::fmax(factor, 1e-9); }

}  // namespace

void add_text_label(Ops& target, std::string_view text, const FontDescription& font, Point2 anchor, TextAlign align,
                    double rotation_deg) {
    std::optional<Geometry> g = text_to_geometry(text, font);
    if (!g) return;
    const double w = outline_width(*g);
    // Mirrored in y and shifted for the alignment in one matrix: x + shift and −y, exactly as the two
    // steps apart.
    Matrix4 mirror;
    // Outlines have y upward while layout space has it downward. A centred text 8 wide is shifted
    // by -4, a right-aligned one by -8.
    mirror.y[1] = -1;
    mirror.w[0] = align == TextAlign::Left ? 0.0 : align == TextAlign::Center ? -w / 2 : -w;
    g->transform(mirror);
    if (std::abs(rotation_deg) > 0.5) {
        const double t = rotation_deg * (k_pi / 180);
        const double c = std::cos(t), s = std::sin(t);
        Matrix4 rotate;
        // The columns are the images of the x and y axes. At -90 degrees the x axis maps to (0,
        // -1), upward in layout space, so the text reads from bottom to top.
        rotate.x = {c, s, 0, 0};
        rotate.y = {-s, c, 0, 0};
        g->transform(rotate);
    }
    // Comes last because the rotation turns about the origin; moved first, the text would swing
    // away from its anchor.
    Matrix4 move;
    move.w = {anchor.x, anchor.y, 0, 1};
    g->transform(move);
    target.extend(Ops::from_geometry(*g));
}

LabelSizes label_sizes(const GridLayout& l) {
    LabelSizes s;
    // A band of 15 gives titles 3.75 and values 3.1875 high.
    s.band = std::isnan(l.my) ? l.mx : std::min(l.mx, l.my);
    s.title = 0.25 * s.band;
    s.value = 0.85 * s.title;
    return s;
}

// Truncates where rounded_label rounds: 33.9 becomes "33" here and "34" there.
std::string power_label(double value) { return integer_text(saturating_cast<std::int64_t>(value)); }

std::string speed_label(double speed, double factor, std::uint32_t precision) {
    const double v = display_speed(speed, factor);
    if (precision == 0) return rounded_label(v);
    return fixed_text(v, precision);
}

// Halves go up, towards positive infinity: 2.5 gives "3" and -2.5 gives "-2".
std::string rounded_label(double value) { return integer_text(saturating_cast<std::int64_t>(std::floor(value + 0.5))); }

std::string offset_label(double value) {
    std::string out = fixed_text(value, 2);
    // Only the plus has to be added, as a negative value brings its own minus. The sign bit is
    // tested rather than `value < 0`, so that -0.0 gets no plus.
    if (!std::isnan(value) && !std::signbit(value)) out.insert(out.begin(), '+');
    return out;
}

std::string column_label(const MaterialTestGridSpec& s, const GridLayout& l, std::uint32_t c) {
    const double v = l.col_axis.at(c);
    if (l.mode == GridMode::SpeedVsPasses || l.mode == GridMode::SpeedVsOffset)
        return speed_label(v, s.speed_label_factor, s.speed_label_precision);
    return power_label(v);
}

std::string row_label(const MaterialTestGridSpec& s, const GridLayout& l, std::uint32_t r) {
    const double v = l.row_axis.at(r);
    switch (l.mode) {
        case GridMode::PowerVsSpeed: return speed_label(v, s.speed_label_factor, s.speed_label_precision);
        case GridMode::SpeedVsOffset: return offset_label(v);
        case GridMode::PowerVsPasses:
        case GridMode::SpeedVsPasses:
        case GridMode::Unrecognised: return rounded_label(v);
    }
    return {};
}

std::string column_title(const MaterialTestGridSpec& s, GridMode mode) {
    if (mode == GridMode::SpeedVsPasses || mode == GridMode::SpeedVsOffset) return "Speed (" + s.speed_unit_label + ")";
    return "Power (%)";
}

std::string row_title(const MaterialTestGridSpec& s, GridMode mode) {
    switch (mode) {
        case GridMode::PowerVsPasses:
        case GridMode::SpeedVsPasses: return "Passes";
        case GridMode::SpeedVsOffset: return "Offset (mm)";
        case GridMode::PowerVsSpeed:
        case GridMode::Unrecognised: return "Speed (" + s.speed_unit_label + ")";
    }
    return {};
}

std::string fixed_parameter_note(const MaterialTestGridSpec& s, GridMode mode) {
    if (mode == GridMode::PowerVsPasses)
        return "Speed: " + fixed_text(display_speed(s.fixed_speed, s.speed_label_factor), s.speed_label_precision) + " " +
               s.speed_unit_label;
    if (mode == GridMode::SpeedVsPasses) return "Power: " + fixed_text(s.fixed_power, 0) + "%";
    return {};
}

Ops build_label_ops(const MaterialTestGridSpec& s, const GridLayout& l, const State& state) {
    const LabelSizes sizes = label_sizes(l);
    const double L = sizes.band, T = sizes.title, V = sizes.value;
    // The heights are in mm and fonts want points: 3.75 mm is about 10.63 pt.
    const FontDescription title_font = sans(T / k_label_mm_per_point, true);
    const FontDescription measuring_font = sans(V / k_label_mm_per_point, false);

    Ops ops;
    State label_state = state;
    // label_power is taken undivided, unlike the cells' percentages. The state goes in before the
    // first outline so that it governs all of them.
    label_state.power = s.label_power;
    label_state.feed_rate = s.label_speed;
    ops.apply_state(label_state);

    // The widest row label at the measuring size.
    std::vector<std::string> row_texts;
    row_texts.reserve(s.rows);
    double widest = 0;
    for (std::uint32_t r = 0; r < s.rows; ++r) {
        // The texts are kept for the placing loop, so what is measured is what is drawn. One that
        // cannot be rendered adds nothing to the width.
        row_texts.push_back(row_label(s, l, r));
        if (std::optional<Geometry> g = text_to_geometry(row_texts.back(), measuring_font)) {
            const double w = outline_width(*g);
            if (w > widest) widest = w;
        }
    }

    // The row title's ascent and descent, and the shrink that fits labels, title and gaps into the margin.
    const std::string rtitle = row_title(s, l.mode);
    // These estimates serve only when the title cannot be rendered. Measured before mirroring,
    // r.y_min is negative below the baseline, hence the change of sign.
    double ascent = 0.6 * T, descent = 0.2 * T;
    if (std::optional<Geometry> g = text_to_geometry(rtitle, title_font)) {
        ascent = descent = 0;
        if (!g->empty()) {
            const geo::Rect r = geo::query::get_bounding_rect_from_array(g->commands);
            ascent = r.y_max;
            descent = -r.y_min;
        }
    }
    // With l.mx and L at 15, ascent 3 and descent 1, the room is 13.5 - 3 - 1 - 1.5 - 2.25 = 5.75;
    // a widest label of 11.5 then gives 0.5. The floor of 1e-9 keeps the font size positive when
    // the margin has no room, and a zero width is never divided by.
    const double fit = widest <= 0
                           ? 1.0
                           : std::min(1.0, std::max(1e-9, 0.9 * l.mx - ascent - descent - 0.1 * L - 0.15 * L) / widest);
    const FontDescription value_font = sans(V * fit / k_label_mm_per_point, false);
    const FontDescription note_font = sans(0.8 * V * fit / k_label_mm_per_point, false);

    for (std::uint32_t c = 0; c < s.cols; ++c)
        add_text_label(ops, column_label(s, l, c), value_font, {l.mx + c * l.px + l.cw / 2, 0.75 * l.my},
                       TextAlign::Center, 0);
    for (std::uint32_t r = 0; r < s.rows; ++r)
        add_text_label(ops, row_texts[r], value_font, {0.9 * l.mx, l.my + r * l.py + l.ch / 2}, TextAlign::Right, 0);
    // cols * px counts one gap too many, so half a gap comes off: 3 columns with pitch 12 and gap
    // 2 span 34, and 18 - 1 = 17 is their middle.
    add_text_label(ops, column_title(s, l.mode), title_font, {l.mx + l.px * s.cols / 2 - l.gx / 2, 0.3 * l.my},
                   TextAlign::Center, 0);
    // Turned by -90 degrees, the title's ascent points left and its descent right. It stays clear
    // of the widest row label and no further right than 0.3 * l.mx; the outer fmax lets the left
    // edge win when both cannot hold.
    const double title_x = std::fmax(std::fmin(0.9 * l.mx - widest * fit - 0.1 * L - descent, 0.3 * l.mx), ascent + 0.15 * L);
    add_text_label(ops, rtitle, title_font, {title_x, l.my + l.py * s.rows / 2 - l.gy / 2}, TextAlign::Center, -90);
    if (const std::string note = fixed_parameter_note(s, l.mode); !note.empty())
        add_text_label(ops, note, note_font, {0.15 * L, 0.15 * L}, TextAlign::Left, 0);

    if (!ops.empty()) {
        // Together the two transforms map y to size_mm.y - y, so a label at 3 on a height of 100
        // ends at 97.
        Matrix4 mirror;
        mirror.y[1] = -1;
        ops.transform(mirror);
        Matrix4 up;
        up.w = {0, s.size_mm.y, 0, 1};
        ops.transform(up);
    }
    return ops;
}

}  // namespace kelvane::ops::assembly
