/*
 * Turns basic shape elements into path-data text, so that they can go through the same parser as a
 * path's own data. shape_kind classifies an element by name, and shape_path_data uses that kind to
 * pick a builder, which reads attributes through the small number helpers and mostly writes them
 * into a text template. An empty optional means that the shape draws nothing, not that the
 * document is wrong. The container tests and is_hidden are separate: they tell a walk which
 * elements to pass over.
 */
#include "svg/shape.hpp"

#include <cmath>
#include <initializer_list>
#include <vector>

#include "lib/float_format.hpp"
#include "svg/color.hpp"
#include "svg/path.hpp"
#include "svg/text.hpp"

namespace kelvane::svg::shape {

namespace {

// Missing and malformed attributes both come back empty; number_or_zero and positive decide what
// that means. "10px" is malformed, but "nan" and "inf" count as numbers and reach the callers.
std::optional<double> number(xml::Element e, std::string_view name) {
    if (auto v = e.attribute_value(name)) return whole_text_to_double(*v);
    return std::nullopt;
}

double number_or_zero(xml::Element e, std::string_view name) { return number(e, name).value_or(0.0); }

// A required length: present, a number and greater than 0 (NaN fails the comparison).
std::optional<double> positive(xml::Element e, std::string_view name) {
    const auto v = number(e, name);
    if (!v || !(*v > 0)) return std::nullopt;
    return v;
}

// Fills the "{}" of the template with the values in order.
std::string fill(std::string_view tmpl, std::initializer_list<double> values) {
    std::string out;
    out.reserve(tmpl.size() + 12 * values.size());
    const double* v = values.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
            // Each pair takes the next value, so the template and the list must hold the same
            // number: four for a line, ten for k_round_ellipse.
            append_float_plain(out, *v++);
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

// Two arcs, because an SVG arc whose end equals its start draws nothing, so one could not close
// the ellipse.
constexpr std::string_view k_round_ellipse = "M {} {} A {} {} 0 1 1 {} {} A {} {} 0 1 1 {} {} Z";

}  // namespace

std::optional<std::string> rect_to_d(xml::Element e) {
    const double x = number_or_zero(e, "x"), y = number_or_zero(e, "y");
    const auto w = positive(e, "width");
    const auto h = positive(e, "height");
    if (!w || !h) return std::nullopt;
    double rx0 = number_or_zero(e, "rx"), ry0 = number_or_zero(e, "ry");
    // A missing radius copies the other before the limits apply: rx 30 alone on a 100 by 40
    // rectangle gives 30 and 30, then 30 and 20.
    if (rx0 <= 0 && ry0 > 0) rx0 = ry0;
    if (ry0 <= 0) ry0 = rx0;
    // fmin: a NaN radius gives way to the half side.
    const double rx = std::fmin(rx0, *w * 0.5), ry = std::fmin(ry0, *h * 0.5);
    // The outline starts on the left side below the top corner, and the closing Z draws that side.
    // Two negative radii fail this test and give square corners.
    if (rx > 0 && ry > 0)
        return fill("M {} {} A {} {} 0 0 1 {} {} L {} {} A {} {} 0 0 1 {} {} L {} {} A {} {} 0 0 1 {} {} "
                    "L {} {} A {} {} 0 0 1 {} {} Z",
                    {x, y + ry, rx, ry, x + rx, y, x + *w - rx, y, rx, ry, x + *w, y + ry, x + *w, y + *h - ry, rx,
                     ry, x + *w - rx, y + *h, x + rx, y + *h, rx, ry, x, y + *h - ry});
    return fill("M {} {} L {} {} L {} {} L {} {} Z", {x, y, x + *w, y, x + *w, y + *h, x, y + *h});
}

std::optional<std::string> circle_to_d(xml::Element e) {
    const double cx = number_or_zero(e, "cx"), cy = number_or_zero(e, "cy");
    const auto r = positive(e, "r");
    if (!r) return std::nullopt;
    return fill(k_round_ellipse, {cx, cy - *r, *r, *r, cx, cy + *r, *r, *r, cx, cy - *r});
}

std::optional<std::string> ellipse_to_d(xml::Element e) {
    const double cx = number_or_zero(e, "cx"), cy = number_or_zero(e, "cy");
    const auto rx = positive(e, "rx");
    const auto ry = positive(e, "ry");
    if (!rx || !ry) return std::nullopt;
    return fill(k_round_ellipse, {cx, cy - *ry, *rx, *ry, cx, cy + *ry, *rx, *ry, cx, cy - *ry});
}

std::string line_to_d(xml::Element e) {
    return fill("M {} {} L {} {}",
                {number_or_zero(e, "x1"), number_or_zero(e, "y1"), number_or_zero(e, "x2"), number_or_zero(e, "y2")});
}

std::optional<std::string> poly_to_d(xml::Element e) {
    const auto points = e.attribute_value("points");
    if (!points) return std::nullopt;
    const std::vector<double> v = parse_coords(*points);
    if (v.size() < 2) return std::nullopt;
    std::string out = "M ";
    out.reserve(v.size() * 12 + 4);
    append_float_plain(out, v[0]);
    out += ' ';
    append_float_plain(out, v[1]);
    // k + 1 keeps the pair inside the vector: 0 0 10 0 5 ends after "L 10 0" and the 5 is dropped.
    for (std::size_t k = 2; k + 1 < v.size(); k += 2) {
        out += " L ";
        append_float_plain(out, v[k]);
        out += ' ';
        append_float_plain(out, v[k + 1]);
    }
    if (e.local_name() == "polygon") out += " Z";
    return out;
}

// The walk also tests a `use` target against this list, so a name added here is lost to references
// as well as to the plain walk.
bool is_never_drawn(std::string_view n) {
    return n == "clipPath" || n == "mask" || n == "pattern" || n == "marker";
}

bool is_skipped_container(std::string_view n) { return n == "defs" || n == "symbol" || is_never_drawn(n); }

ShapeKind shape_kind(std::string_view n) {
    if (n == "path") return ShapeKind::Path;
    if (n == "rect") return ShapeKind::Rect;
    if (n == "line") return ShapeKind::Line;
    if (n == "circle") return ShapeKind::Circle;
    if (n == "ellipse") return ShapeKind::Ellipse;
    if (n == "polygon") return ShapeKind::Polygon;
    if (n == "polyline") return ShapeKind::Polyline;
    return ShapeKind::None;
}

// For basic shapes the view points into buffer, so it lasts only until buffer is next written; a
// path's data leaves buffer untouched.
std::optional<std::string_view> shape_path_data(xml::Element e, ShapeKind kind, std::string& buffer) {
    std::optional<std::string> made;
    switch (kind) {
        case ShapeKind::None: return std::nullopt;
        case ShapeKind::Path: return e.attribute_value("d");
        case ShapeKind::Rect: made = rect_to_d(e); break;
        case ShapeKind::Line: made = line_to_d(e); break;
        case ShapeKind::Circle: made = circle_to_d(e); break;
        case ShapeKind::Ellipse: made = ellipse_to_d(e); break;
        case ShapeKind::Polygon:
        case ShapeKind::Polyline: made = poly_to_d(e); break;
    }
    if (!made) return std::nullopt;
    buffer = std::move(*made);
    return std::string_view(buffer);
}

namespace {

// A CSS keyword of a `style` declaration (already trimmed): ASCII case ignored, an importance marker
// after it allowed.
bool is_css_keyword(std::string_view value, std::string_view keyword) {
    if (const auto bang = value.find('!'); bang != std::string_view::npos) {
        std::string_view marker = trim_white_space(value.substr(bang + 1));
        // The length must match first, as it bounds the index into "important"; setting bit 0x20
        // then folds capitals, so "NONE ! Important" still matches none.
        if (marker.size() != 9) return false;
        for (std::size_t i = 0; i < marker.size(); ++i)
            if ((marker[i] | 0x20) != "important"[i]) return false;
        value = trim_white_space(value.substr(0, bang));
    }
    if (value.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i] >= 'A' && value[i] <= 'Z' ? static_cast<char>(value[i] - 'A' + 'a') : value[i];
        if (c != keyword[i]) return false;
    }
    return true;
}

}  // namespace

bool is_hidden(xml::Element e) {
    // A `style` declaration outranks the attribute of the same name (Inkscape hides layers that way).
    if (const auto d = color::style_declaration(e, "display")) {
        // A style value other than none still shuts out the attribute: style="display:inline" with
        // display="none" leaves the element shown, subject to visibility.
        if (is_css_keyword(*d, "none")) return true;
    } else if (const auto a = e.attribute_value("display"); a && *a == "none") {
        return true;
    }
    if (const auto v = color::style_declaration(e, "visibility"))
        return is_css_keyword(*v, "hidden") || is_css_keyword(*v, "collapse");
    const auto v = e.attribute_value("visibility");
    return v && (*v == "hidden" || *v == "collapse");
}

}  // namespace kelvane::svg::shape
