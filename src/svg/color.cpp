/*
 * Reads SVG colour text into Rgba values and works out which paint applies to an XML element.
 * parse_color trims the text and hands it to the hex, function or name parser; parse_paint adds
 * the keywords that aren't colours. To resolve a paint, the code climbs from the element through
 * its parents, asking presentation_attr at each step, and stops at the first one that settles the
 * value. An empty optional means that nothing was specified, while a Paint without a colour means
 * that the shape is explicitly unpainted.
 */
#include "svg/color.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "svg/text.hpp"

namespace kelvane::svg::color {

namespace {

// Packed with red in the highest byte and alpha in the lowest: tomato, 0xff6347ff, is red 255,
// green 99, blue 71, alpha 255. A new entry must go in at its sorted place, or the binary search
// in parse_name may miss names.
struct Named {
    const char* name;
    std::uint32_t rgba;
};

// Sorted by byte comparison of the lowercase names.
constexpr Named k_names[] = {
    {"aliceblue", 0xf0f8ffff},
    {"antiquewhite", 0xfaebd7ff},
    {"aqua", 0x00ffffff},
    {"aquamarine", 0x7fffd4ff},
    {"azure", 0xf0ffffff},
    {"beige", 0xf5f5dcff},
    {"bisque", 0xffe4c4ff},
    {"black", 0x000000ff},
    {"blanchedalmond", 0xffebcdff},
    {"blue", 0x0000ffff},
    {"blueviolet", 0x8a2be2ff},
    {"brown", 0xa52a2aff},
    {"burlywood", 0xdeb887ff},
    {"cadetblue", 0x5f9ea0ff},
    {"chartreuse", 0x7fff00ff},
    {"chocolate", 0xd2691eff},
    {"coral", 0xff7f50ff},
    {"cornflowerblue", 0x6495edff},
    {"cornsilk", 0xfff8dcff},
    {"crimson", 0xdc143cff},
    {"cyan", 0x00ffffff},
    {"darkblue", 0x00008bff},
    {"darkcyan", 0x008b8bff},
    {"darkgoldenrod", 0xb8860bff},
    {"darkgray", 0xa9a9a9ff},
    {"darkgreen", 0x006400ff},
    {"darkgrey", 0xa9a9a9ff},
    {"darkkhaki", 0xbdb76bff},
    {"darkmagenta", 0x8b008bff},
    {"darkolivegreen", 0x556b2fff},
    {"darkorange", 0xff8c00ff},
    {"darkorchid", 0x9932ccff},
    {"darkred", 0x8b0000ff},
    {"darksalmon", 0xe9967aff},
    {"darkseagreen", 0x8fbc8fff},
    {"darkslateblue", 0x483d8bff},
    {"darkslategray", 0x2f4f4fff},
    {"darkslategrey", 0x2f4f4fff},
    {"darkturquoise", 0x00ced1ff},
    {"darkviolet", 0x9400d3ff},
    {"deeppink", 0xff1493ff},
    {"deepskyblue", 0x00bfffff},
    {"dimgray", 0x696969ff},
    {"dimgrey", 0x696969ff},
    {"dodgerblue", 0x1e90ffff},
    {"firebrick", 0xb22222ff},
    {"floralwhite", 0xfffaf0ff},
    {"forestgreen", 0x228b22ff},
    {"fuchsia", 0xff00ffff},
    {"gainsboro", 0xdcdcdcff},
    {"ghostwhite", 0xf8f8ffff},
    {"gold", 0xffd700ff},
    {"goldenrod", 0xdaa520ff},
    {"gray", 0x808080ff},
    {"green", 0x008000ff},
    {"greenyellow", 0xadff2fff},
    {"grey", 0x808080ff},
    {"honeydew", 0xf0fff0ff},
    {"hotpink", 0xff69b4ff},
    {"indianred", 0xcd5c5cff},
    {"indigo", 0x4b0082ff},
    {"ivory", 0xfffff0ff},
    {"khaki", 0xf0e68cff},
    {"lavender", 0xe6e6faff},
    {"lavenderblush", 0xfff0f5ff},
    {"lawngreen", 0x7cfc00ff},
    {"lemonchiffon", 0xfffacdff},
    {"lightblue", 0xadd8e6ff},
    {"lightcoral", 0xf08080ff},
    {"lightcyan", 0xe0ffffff},
    {"lightgoldenrodyellow", 0xfafad2ff},
    {"lightgray", 0xd3d3d3ff},
    {"lightgreen", 0x90ee90ff},
    {"lightgrey", 0xd3d3d3ff},
    {"lightpink", 0xffb6c1ff},
    {"lightsalmon", 0xffa07aff},
    {"lightseagreen", 0x20b2aaff},
    {"lightskyblue", 0x87cefaff},
    {"lightslategray", 0x778899ff},
    {"lightslategrey", 0x778899ff},
    {"lightsteelblue", 0xb0c4deff},
    {"lightyellow", 0xffffe0ff},
    {"lime", 0x00ff00ff},
    {"limegreen", 0x32cd32ff},
    {"linen", 0xfaf0e6ff},
    {"magenta", 0xff00ffff},
    {"maroon", 0x800000ff},
    {"mediumaquamarine", 0x66cdaaff},
    {"mediumblue", 0x0000cdff},
    {"mediumorchid", 0xba55d3ff},
    {"mediumpurple", 0x9370dbff},
    {"mediumseagreen", 0x3cb371ff},
    {"mediumslateblue", 0x7b68eeff},
    {"mediumspringgreen", 0x00fa9aff},
    {"mediumturquoise", 0x48d1ccff},
    {"mediumvioletred", 0xc71585ff},
    {"midnightblue", 0x191970ff},
    {"mintcream", 0xf5fffaff},
    {"mistyrose", 0xffe4e1ff},
    {"moccasin", 0xffe4b5ff},
    {"navajowhite", 0xffdeadff},
    {"navy", 0x000080ff},
    {"oldlace", 0xfdf5e6ff},
    {"olive", 0x808000ff},
    {"olivedrab", 0x6b8e23ff},
    {"orange", 0xffa500ff},
    {"orangered", 0xff4500ff},
    {"orchid", 0xda70d6ff},
    {"palegoldenrod", 0xeee8aaff},
    {"palegreen", 0x98fb98ff},
    {"paleturquoise", 0xafeeeeff},
    {"palevioletred", 0xdb7093ff},
    {"papayawhip", 0xffefd5ff},
    {"peachpuff", 0xffdab9ff},
    {"peru", 0xcd853fff},
    {"pink", 0xffc0cbff},
    {"plum", 0xdda0ddff},
    {"powderblue", 0xb0e0e6ff},
    {"purple", 0x800080ff},
    {"red", 0xff0000ff},
    {"rosybrown", 0xbc8f8fff},
    {"royalblue", 0x4169e1ff},
    {"saddlebrown", 0x8b4513ff},
    {"salmon", 0xfa8072ff},
    {"sandybrown", 0xf4a460ff},
    {"seagreen", 0x2e8b57ff},
    {"seashell", 0xfff5eeff},
    {"sienna", 0xa0522dff},
    {"silver", 0xc0c0c0ff},
    {"skyblue", 0x87ceebff},
    {"slateblue", 0x6a5acdff},
    {"slategray", 0x708090ff},
    {"slategrey", 0x708090ff},
    {"snow", 0xfffafaff},
    {"springgreen", 0x00ff7fff},
    {"steelblue", 0x4682b4ff},
    {"tan", 0xd2b48cff},
    {"teal", 0x008080ff},
    {"thistle", 0xd8bfd8ff},
    {"tomato", 0xff6347ff},
    {"transparent", 0x00000000},
    {"turquoise", 0x40e0d0ff},
    {"violet", 0xee82eeff},
    {"wheat", 0xf5deb3ff},
    {"white", 0xffffffff},
    {"whitesmoke", 0xf5f5f5ff},
    {"yellow", 0xffff00ff},
    {"yellowgreen", 0x9acd32ff},
};

// Changes ASCII letters only and doesn't depend on the locale; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The length check comes first so that the loop can index b by a's size.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Gives 0 to 15, or -1 for a character that isn't a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<Rgba> parse_hex(std::string_view h) {
    const std::size_t n = h.size();
    if (n != 3 && n != 4 && n != 6 && n != 8) return std::nullopt;
    std::array<int, 8> d{};
    // Each digit is checked before any channel is built, so ch below never sees a -1.
    for (std::size_t i = 0; i < n; ++i)
        if ((d[i] = hex_value(h[i])) < 0) return std::nullopt;
    auto ch = [&](std::size_t k) -> std::uint8_t {
        // Multiplying by 17 repeats the digit, as the short form requires: 8 becomes 136, which is
        // 0x88, and f becomes 255.
        if (n <= 4) return static_cast<std::uint8_t>(d[k] * 17);
        return static_cast<std::uint8_t>(d[2 * k] * 16 + d[2 * k + 1]);
    };
    Rgba c{ch(0), ch(1), ch(2), 255};
    // Alpha is read only when its digits were given. Otherwise ch(3) would pick up the zeros that
    // d was filled with and make the colour transparent.
    if (n == 4 || n == 8) c.a = ch(3);
    return c;
}

// Holds the number as written, so 50% is stored as 50 with the flag set; the caller does the
// scaling.
struct Arg {
    double value;
    bool percent;
};

// Reads "a, b, c" or "a b c" with an optional fourth argument; numbers may carry '%' (or "deg" when
// `deg_first` and it is the first).  Returns the argument count, 0 on a syntax error.
int parse_args(std::string_view s, std::array<Arg, 4>& out, bool deg_first) {
    std::size_t i = 0, count = 0;
    auto skip = [&] { while (i < s.size() && is_space(s[i])) ++i; };
    for (;;) {
        skip();
        // Reached only after a separator, so a fifth argument and a comma after the fourth are
        // both errors.
        if (count == 4) return 0;
        std::size_t start = i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        bool digits = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
        }
        // At least one digit is needed on either side of the point. This also rejects an empty
        // argument and a trailing comma, as in "1,2,".
        if (!digits) return 0;
        // The exponent is taken only if a digit follows. In "1e" the number ends at 1, and the
        // left-over "e" then fails the separator check.
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
            if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
                i = j;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            }
        }
        double v = 0;
        if (!decimal_to_double(s.substr(start, i - start), v)) return 0;
        bool percent = false;
        if (i < s.size() && s[i] == '%') {
            percent = true;
            ++i;
        } else if (deg_first && count == 0 && s.substr(i, 3).size() == 3 && iequals(s.substr(i, 3), "deg")) {
            i += 3;
        }
        out[count++] = {v, percent};
        skip();
        if (i == s.size()) return static_cast<int>(count);
        // Arguments need one comma or some white space between them. "10%20" is refused because
        // the 2 directly follows the percent sign.
        if (s[i] == ',') ++i;
        else if (!(i > 0 && is_space(s[i - 1]))) return 0;
    }
}

// Clamps before scaling, so values out of range saturate instead of wrapping in the cast. Halves
// round up: 0.5 gives 127.5, which becomes 128.
std::uint8_t channel(double v01) {
    const double c = std::clamp(v01, 0.0, 1.0) * 255.0;
    return static_cast<std::uint8_t>(std::lround(c));
}

std::uint8_t alpha_of(const Arg& a) { return channel(a.percent ? a.value / 100.0 : a.value); }

// Gives one channel for a hue measured in turns. It rises from m1 to m2 in the first sixth, stays
// at m2 until one half, falls back by two thirds and then stays at m1. Callers shift the hue by a
// third of a turn at most, so a single wrap is enough.
double hue_to_rgb(double m1, double m2, double h) {
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
    if (h * 2 < 1) return m2;
    if (h * 3 < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
    return m1;
}

std::optional<Rgba> parse_function(std::string_view fn, std::string_view args) {
    const bool rgb = iequals(fn, "rgb") || iequals(fn, "rgba");
    const bool hsl = iequals(fn, "hsl") || iequals(fn, "hsla");
    if (!rgb && !hsl) return std::nullopt;
    std::array<Arg, 4> a{};
    const int n = parse_args(args, a, hsl);
    // A syntax error arrives as 0 and is refused here too. Three or four arguments are accepted
    // under each name, so rgb() may carry alpha and rgba() may omit it.
    if (n != 3 && n != 4) return std::nullopt;
    Rgba c;
    if (rgb) {
        // Each channel is scaled by its own form, so numbers and percentages may be mixed in one
        // call.
        auto ch = [](const Arg& x) { return channel(x.percent ? x.value / 100.0 : x.value / 255.0); };
        c = {ch(a[0]), ch(a[1]), ch(a[2]), 255};
    } else {
        // Unlike rgb, the forms are fixed: hue must be a plain number, saturation and lightness
        // must be percentages.
        if (a[0].percent || !a[1].percent || !a[2].percent) return std::nullopt;
        if (!std::isfinite(a[0].value)) return std::nullopt;
        // fmod keeps the sign, so a hue of -90 stays -90 and needs the added turn to become 270,
        // or 0.75 of a turn.
        double h = std::fmod(a[0].value, 360.0);
        if (h < 0) h += 360.0;
        h /= 360.0;
        const double s = std::clamp(a[1].value / 100.0, 0.0, 1.0);
        const double l = std::clamp(a[2].value / 100.0, 0.0, 1.0);
        // m2 and m1 are the highest and lowest channel levels. For hsl(120, 100%, 25%) they are
        // 0.5 and 0; green gets m2, red and blue get m1, and the result is 0, 128, 0, the same as
        // the name "green".
        const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
        const double m1 = l * 2 - m2;
        c = {channel(hue_to_rgb(m1, m2, h + 1.0 / 3.0)), channel(hue_to_rgb(m1, m2, h)),
             channel(hue_to_rgb(m1, m2, h - 1.0 / 3.0)), 255};
    }
    if (n == 4) c.a = alpha_of(a[3]);
    return c;
}

std::optional<Rgba> parse_name(std::string_view s) {
    // Keeps the copy within buf. The longest name in the table has 20 characters, so the limit
    // turns no valid name away.
    if (s.empty() || s.size() > 32) return std::nullopt;
    char buf[32];
    for (std::size_t i = 0; i < s.size(); ++i) buf[i] = lower(s[i]);
    const std::string_view key(buf, s.size());
    const auto* end = std::end(k_names);
    const auto* it = std::lower_bound(std::begin(k_names), end, key,
                                      [](const Named& n, std::string_view k) { return std::string_view(n.name) < k; });
    // lower_bound finds the first name not less than the key, which needn't be equal to it: "bluf"
    // lands on "brown" and must be rejected.
    if (it == end || std::string_view(it->name) != key) return std::nullopt;
    const std::uint32_t v = it->rgba;
    return Rgba{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

bool is_keyword(std::string_view v, std::string_view k) { return iequals(v, k); }

}  // namespace

// Counts table entries, so different spellings of one colour, such as gray and grey, count
// separately.
std::size_t color_name_count() { return std::size(k_names); }

std::optional<Rgba> parse_color(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t e = text.size();
    while (e > i && is_space(text[e - 1])) --e;
    const std::string_view s = text.substr(i, e - i);
    if (s.empty()) return std::nullopt;
    if (s[0] == '#') return parse_hex(s.substr(1));
    const auto open = s.find('(');
    if (open != std::string_view::npos) {
        // The closing parenthesis must be the last character, so text after it is refused. It also
        // guarantees that both parentheses are there, which keeps the length in the next line from
        // going below zero.
        if (s.back() != ')') return std::nullopt;
        return parse_function(s.substr(0, open), s.substr(open + 1, s.size() - open - 2));
    }
    return parse_name(s);
}

// Walks the declarations from left to right. For "fill: red; stroke:blue" and the name "stroke",
// the first round doesn't match, the prefix up to the semicolon is dropped, and the second round
// returns "blue".
std::optional<std::string_view> style_declaration(xml::Element element, std::string_view name) {
    if (!element) return std::nullopt;
    const auto style = element.attribute_value("style");
    if (!style) return std::nullopt;
    std::string_view rest = *style;
    for (;;) {
        const auto semi = rest.find(';');
        // Without a semicolon semi is npos, and substr then takes the whole remainder, so the last
        // declaration needs no terminator. The colon below works the same way.
        const std::string_view decl = rest.substr(0, semi);
        const auto colon = decl.find(':');
        if (iequals(trim_white_space(decl.substr(0, colon)), name)) {
            if (colon == std::string_view::npos) return std::nullopt;
            return trim_white_space(decl.substr(colon + 1));
        }
        if (semi == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semi + 1);
    }
}

std::optional<std::string_view> presentation_attr(xml::Element element, std::string_view name) {
    if (!element) return std::nullopt;
    // Tests whether a declaration exists, not whether it has text. With style="fill:" and
    // fill="red", the empty style value wins and the attribute is ignored.
    if (const auto v = style_declaration(element, name)) return v;
    for (auto a = element.first_attribute(); a; a = a.next())
        if (a.local_name() == name) return trim_white_space(a.value());
    return std::nullopt;
}

RawPaint parse_paint(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    // Gradient and pattern references count as no paint here, the same result as text that can't
    // be read as a colour.
    if (t.empty() || is_keyword(t, "none") || t.starts_with("url(")) return {};
    // Must come before parse_color, which doesn't know these words and would let them end up as no
    // paint.
    if (is_keyword(t, "inherit") || is_keyword(t, "currentColor")) return {RawPaint::Kind::Deferred, {}};
    if (const auto c = parse_color(t)) return {RawPaint::Kind::Color, *c};
    return {};
}

namespace {

// Looks for the nearest "color" value that is an actual colour. Keywords and unreadable values
// don't stop the climb, and opaque black is the answer when the root is passed.
Rgba resolve_current_color(xml::Element n) {
    for (; n; n = n.parent()) {
        const auto c = presentation_attr(n, "color");
        if (!c || is_keyword(*c, "inherit") || is_keyword(*c, "currentColor")) continue;
        const RawPaint p = parse_paint(*c);
        if (p.kind == RawPaint::Kind::Color) return p.color;
    }
    return Rgba{0, 0, 0, 255};
}

}  // namespace

// The nearest element that specifies the property decides; "inherit" counts as not specifying it
// and passes the question to the parent.
std::optional<Paint> resolve_paint(xml::Element element, std::string_view name) {
    for (xml::Element n = element; n; n = n.parent()) {
        const auto v = presentation_attr(n, name);
        if (!v) continue;
        // Resolved from n, the element that carries the keyword, not from the starting element. A
        // path with color="blue" inside a group with fill="currentColor" and color="red" is
        // therefore filled red.
        if (is_keyword(*v, "currentColor")) return Paint{resolve_current_color(n)};
        if (is_keyword(*v, "inherit")) continue;
        const RawPaint p = parse_paint(*v);
        if (p.kind == RawPaint::Kind::Color) return Paint{p.color};
        // "none" and unreadable values end the search, so fill="none" inside a group with
        // fill="red" stays unpainted.
        return Paint{};
    }
    return std::nullopt;
}

std::optional<Paint> resolve_bucket_paint(xml::Element element, ColorAttr color_attr) {
    switch (color_attr) {
        case ColorAttr::Stroke: return resolve_paint(element, "stroke");
        case ColorAttr::FillElseStroke: {
            auto fill = resolve_paint(element, "fill");
            // An unspecified fill and an explicit "none" both fall through to the stroke, since
            // neither gives a colour.
            if (fill && fill->color) return fill;
            return resolve_paint(element, "stroke");
        }
        case ColorAttr::Fill:
        case ColorAttr::Any: break;
    }
    return resolve_paint(element, "fill");
}

std::string color_key(const Rgba& c) {
    static constexpr char k_hex[] = "0123456789abcdef";
    // Filling with '#' puts the first character in place; the loop overwrites the other six.
    std::string k(7, '#');
    const std::uint8_t ch[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        // The upper four bits give the first digit and the lower four the second: 99 is written as
        // "63". The key for 255, 99, 71 is "#ff6347".
        k[1 + 2 * i] = k_hex[ch[i] >> 4];
        k[2 + 2 * i] = k_hex[ch[i] & 15];
    }
    return k;
}

}  // namespace kelvane::svg::color
