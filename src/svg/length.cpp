/*
 * Reads a length such as "12.5mm" into a number and a unit string, and converts it to millimetres
 * or pixels at a given dpi. Parsing does not check the unit: any trailing text is kept, and the
 * conversions treat a unit they do not know as pixels. They also use the dpi unchecked, so it has
 * to be validated beforehand.
 */
#include "svg/length.hpp"

#include <cmath>

#include "svg/text.hpp"

namespace kelvane::svg {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal number: sign? (digits '.'? digits? | '.' digits) exponent?
bool is_number_syntax(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    // The count spans both sides of the point, so "5." and ".5" pass while "." and "+" fail.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i >= t.size() || !is_digit(t[i])) return false;
        while (i < t.size() && is_digit(t[i])) ++i;
    }
    return i == t.size();
}

}  // namespace

double SvgLength::to_mm(double dpi) const {
    const double v = value;
    if (unit == "m") return v * 1000;
    if (unit == "dm") return v * 100;
    if (unit == "cm") return v * 10;
    if (unit == "mm") return v;
    if (unit == "in" || unit == "inch") return v * 25.4;
    if (unit == "pt") return v * 25.4 / 72;
    if (unit == "pc") return v * 25.4 / 6;
    // Unit names match case-sensitively, so "px", "%" and "MM" all end here: 96 of them at 96 dpi
    // give 25.4 mm.
    return v * 25.4 / dpi;
}

double SvgLength::to_px(double dpi) const {
    const double v = value;
    if (unit == "m") return dpi * v / 0.0254;
    if (unit == "dm") return dpi * v / 0.254;
    if (unit == "cm") return dpi * v / 2.54;
    if (unit == "mm") return dpi * v / 25.4;
    if (unit == "in" || unit == "inch") return dpi * v;
    if (unit == "pt") return dpi * v / 72;
    if (unit == "pc") return dpi * v / 6;
    return v;
}

bool valid_dpi(double dpi) { return std::isfinite(dpi) && dpi > 0; }

Result<SvgLength> parse_svg_length(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    if (t.empty()) return SvgLength{};
    // This scan is greedy and takes signs and points anywhere; "1-2" is taken whole and rejected
    // by the syntax check below.
    std::size_t i = 0;
    while (i < t.size() && (is_digit(t[i]) || t[i] == '+' || t[i] == '-' || t[i] == '.')) ++i;
    if (i == 0) return fail(KelvaneError::svg_parse_error("invalid SVG length: " + std::string(text)));
    // One exponent belongs to the number when a digit follows the mark, directly or after one sign.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        // With "1e3mm" the number grows to "1e3"; with "2em" no digit follows the mark, so "em"
        // stays as the unit.
        std::size_t k = i + 1;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        if (k < t.size() && is_digit(t[k])) {
            while (k < t.size() && is_digit(t[k])) ++k;
            i = k;
        }
    }
    const std::string_view number = t.substr(0, i);
    SvgLength out;
    if (!is_number_syntax(number) || !decimal_to_double(number, out.value))
        return fail(KelvaneError::svg_parse_error("invalid SVG length value: " + std::string(text)));
    const std::string_view unit = trim_white_space(t.substr(i));
    if (!unit.empty()) out.unit = std::string(unit);
    return out;
}

}  // namespace kelvane::svg
