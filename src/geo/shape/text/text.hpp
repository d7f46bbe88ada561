#pragma once
// Text laid out on one baseline in a system font: outline geometry in millimetres and the quick
// metrics (advance width, caret position, ascent and descent).  None means that no usable face exists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/shape/text/font_database.hpp"
#include "geo/geometry.hpp"
#include "geo/shape/text/font_face.hpp"

namespace kelvane::geo::shape::text {

// The four font fields of a font configuration.
struct FontDescription {
    std::string family = "sans-serif";
    double size = 10.0;  // points
    bool bold = false;
    bool italic = false;
    bool operator==(const FontDescription&) const = default;
};

// 25.4 / 72 (millimetres per point) as used by the quick metrics, rounded to a 32-bit float.
inline constexpr float k_mm_per_point_f = 0.35277778f;
inline constexpr double k_mm_per_point = 25.4 / 72.0;

// The face for a description: the family taken literally, then the generic sans-serif, serif and
// monospace families, then the first face; weight 700 when bold, italic style when italic.
std::optional<FaceId> find_face_id(const FontDescription& font);

// One command of a text outline in text units (four units per point; y up, baseline y = 0).
struct OutlineCommand {
    enum class Kind : std::uint8_t { Move, Line, Cubic, Close };
    Kind kind;
    OutlinePoint control1, control2, end;  // controls only for Cubic; Close has no point
};

// The outline of a text in text units: every glyph drawn at its pen position, quadratic segments
// raised to cubics, each contour ended by a Close.
std::optional<std::vector<OutlineCommand>> text_outline(std::string_view text, const FontDescription& font);

// The text's outline in millimetres: one em = size × 25.4/72 mm, origin of the first character at x = 0
// on the baseline y = 0; Move, Line and Bezier commands only, z = 0.
std::optional<Geometry> text_to_geometry(std::string_view text, const FontDescription& font);

std::optional<double> get_text_width(std::string_view text, const FontDescription& font);
// Width of the first `index` characters (0 gives 0.0 even when no face exists).
std::optional<double> get_text_position(std::string_view text, std::uint64_t index, const FontDescription& font);

struct FontMetrics {
    double ascent = 0, descent = 0, height = 0;  // mm; descent is negative for an ordinary font
    bool operator==(const FontMetrics&) const = default;
};
std::optional<FontMetrics> get_font_metrics(const FontDescription& font);

// SipHash-1-3 (zero keys) of family bytes, 0xFF, size as a saturating u64 (8 bytes little-endian),
// bold byte, italic byte.  Stable across processes.
std::uint64_t font_description_hash(const FontDescription& font);
// "FontConfig(family='…', size=…, bold=…, italic=…)"
std::string font_description_repr(const FontDescription& font);

// Decodes the next Unicode scalar value of UTF-8 text at `pos` (advanced); malformed bytes give
// U+FFFD and advance by one.
char32_t next_code_point(std::string_view s, std::size_t& pos);

}  // namespace kelvane::geo::shape::text
