/*
 * Turns SVG text into the size, units and view box of its root element, and separately writes such
 * a record as debug text. Extraction checks the XML, then the root name, then the width, then the
 * height, and returns the first error it meets. A view box that cannot be read is no error and
 * just leaves its field empty. Nothing below the root is visited here.
 */
#include "svg/metadata.hpp"

#include <cstdio>
#include <vector>

#include "lib/float_format.hpp"
#include "svg/text.hpp"
#include "svg/xml.hpp"

namespace kelvane::svg {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Pieces that are not numbers are skipped, not refused: "0 0 x 100 50" still gives four values.
// Commas do not separate, so "0,0,100,50" is one piece, no number, and the result is nothing.
std::optional<std::array<double, 4>> read_viewbox(std::string_view s) {
    std::array<double, 4> v{};
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_xml_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_xml_space(s[i])) ++i;
        // Trailing white space leaves an empty last piece.
        if (i == start) break;
        if (auto x = whole_text_to_double(s.substr(start, i - start))) {
            // Tested before the write, so a fifth number never lands outside the array.
            if (n == 4) return std::nullopt;
            v[n++] = *x;
        }
    }
    if (n != 4) return std::nullopt;
    return v;
}

// A dimension attribute: nothing when absent, else its parsed length (or the length's error).
Result<std::optional<SvgLength>> read_dimension(xml::Element root, std::string_view name) {
    const auto value = root.attribute_value(name);
    // Absent and empty differ: an empty attribute goes on to the parser and comes back as 0 px.
    if (!value) return std::optional<SvgLength>{};
    auto length = parse_svg_length(*value);
    if (!length) return fail(std::move(length.error()));
    return std::optional<SvgLength>(std::move(*length));
}

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the `< 0x20`
        // test; as unsigned they are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::optional<SvgLength> SvgMetadata::width_length() const {
    if (!width) return std::nullopt;
    return SvgLength{*width, width_unit};
}

std::optional<SvgLength> SvgMetadata::height_length() const {
    if (!height) return std::nullopt;
    return SvgLength{*height, height_unit};
}

Result<SvgMetadata> extract_svg_metadata(std::string_view text) {
    auto document = xml::Document::parse(text);
    if (!document) return fail(std::move(document.error()));
    const xml::Element root = document->root();
    if (root.local_name() != "svg") return fail(KelvaneError::svg_parse_error("root element is not <svg>"));
    SvgMetadata m;
    auto width = read_dimension(root, "width");
    if (!width) return fail(std::move(width.error()));
    auto height = read_dimension(root, "height");
    if (!height) return fail(std::move(height.error()));
    // The outer Result was checked above; this tests the inner optional, so a missing attribute
    // keeps the default "px".
    if (*width) {
        m.width = (*width)->value;
        m.width_unit = std::move((*width)->unit);
    }
    if (*height) {
        m.height = (*height)->value;
        m.height_unit = std::move((*height)->unit);
    }
    // The first attribute with this local name decides, even when its value gives no view box.
    for (xml::Attribute a = root.first_attribute(); a; a = a.next())
        if (a.local_name() == "viewBox") {
            m.viewbox = read_viewbox(a.value());
            break;
        }
    return m;
}

std::string svg_metadata_repr(const SvgMetadata& m) {
    std::string out = "SvgMetadata(width=";
    append_optional_float_debug(out, m.width);
    out += ", height=";
    append_optional_float_debug(out, m.height);
    out += ", width_unit=";
    append_quoted(out, m.width_unit);
    out += ", height_unit=";
    append_quoted(out, m.height_unit);
    out += ", viewbox=";
    if (!m.viewbox) {
        out += "None";
    } else {
        out += "Some((";
        for (std::size_t k = 0; k < 4; ++k) {
            if (k) out += ", ";
            append_float_debug(out, (*m.viewbox)[k]);
        }
        out += "))";
    }
    out += ')';
    return out;
}

}  // namespace kelvane::svg
