#pragma once
// Colours of the SVG micro-syntax and the paint of shapes: the colour parser, the `fill`/`stroke`
// values an element specifies, their resolution up the document's parents, and the colour bucket
// keys that sort shapes by paint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "svg/xml.hpp"

namespace kelvane::svg::color {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// Parses a colour text: leading white space skipped, then "#" with 3, 4, 6 or 8 hex digits, rgb(),
// rgba(), hsl(), hsla(), or one of the 148 colour names; trailing white space allowed, nothing else.
// Function arguments are numbers or percentages separated by commas and/or white space; rgb channels
// are 0-255 or percentages, alpha 0-1 or a percentage, hue in degrees (an optional "deg"), saturation
// and lightness percentages; every value is clamped to its range and rounded to the nearest channel.
std::optional<Rgba> parse_color(std::string_view text);

// The number of colour names parse_color knows (the SVG 1.1 keywords and "transparent").
std::size_t color_name_count();

// Which paint of a shape selects its bucket.
enum class ColorAttr : std::uint8_t { Fill = 0, Stroke = 1, FillElseStroke = 2, Any = 3 };

// A resolved paint: no paint when `color` is empty.
struct Paint {
    std::optional<Rgba> color;
    bool operator==(const Paint&) const = default;
};

// A raw paint text: no paint, a colour, or a keyword (inherit, currentColor) the resolution settles.
struct RawPaint {
    enum class Kind : std::uint8_t { None, Color, Deferred } kind = Kind::None;
    Rgba color{};
};

// The property's value on this element alone, trimmed: the first `style` declaration of that name
// (names compared ignoring ASCII case) decides, else the attribute of exactly that local name.
std::optional<std::string_view> presentation_attr(xml::Element element, std::string_view name);

// The value of the first `style` declaration of that name, trimmed; nothing without one, or when that
// declaration has no ':'.
std::optional<std::string_view> style_declaration(xml::Element element, std::string_view name);

RawPaint parse_paint(std::string_view text);

// `name` is "fill" or "stroke"; nothing when no element from this one up specifies it.
std::optional<Paint> resolve_paint(xml::Element element, std::string_view name);

// The paint selecting the bucket under Fill, Stroke or FillElseStroke (Any is taken as Fill).
std::optional<Paint> resolve_bucket_paint(xml::Element element, ColorAttr color_attr);

// "#rrggbb", lowercase; alpha takes no part.
std::string color_key(const Rgba& c);

inline constexpr std::string_view k_no_color_key = "_no_color";

}  // namespace kelvane::svg::color
