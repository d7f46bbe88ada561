#include "lib/float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvane {
namespace {

// Shortest digits and decimal exponent: v = 0.d1d2d3... * 10^point (digits without sign).
struct Decimal {
    bool negative;
    std::string digits;
    int point;  // position of the decimal point relative to the digit string
};

Decimal decompose(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    Decimal d{false, {}, 0};
    std::size_t i = 0;
    if (s[i] == '-') { d.negative = true; ++i; }
    std::size_t e = s.find('e');
    for (; i < e; ++i)
        if (s[i] != '.') d.digits += s[i];
    int exp10 = std::atoi(s.c_str() + e + 1);
    d.point = exp10 + 1;
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

std::string plain_digits(const Decimal& d, bool force_point) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.digits == "0") return out + (force_point ? "0.0" : "0");
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out += d.digits;
    } else if (d.point >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.point - n), '0');
        if (force_point) out += ".0";
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(d.point));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.point));
    }
    return out;
}

}  // namespace

void append_float_repr(std::string& out, double v) {
    if (std::isnan(v)) { out += "nan"; return; }
    if (std::isinf(v)) { out += v < 0 ? "-inf" : "inf"; return; }
    Decimal d = decompose(v);
    const int exp10 = d.point - 1;
    if (d.digits != "0" && (exp10 < -4 || exp10 >= 16)) {
        if (d.negative) out += '-';
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += '.';
            out += d.digits.substr(1);
        }
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += e;
        return;
    }
    out += plain_digits(d, true);
}

void append_float_fixed(std::string& out, double v, int precision, int width) {
    // The longest fixed text of a double: 309 integer digits, sign, point and the decimals.
    char buf[320 + 64];
    if (precision < 0) precision = 0;
    if (precision > 64) precision = 64;
    int n;
    if (std::isnan(v)) n = std::snprintf(buf, sizeof buf, "NaN");
    else if (std::isinf(v)) n = std::snprintf(buf, sizeof buf, "%s", v < 0 ? "-inf" : "inf");
    else n = std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    if (n < 0) n = 0;
    if (static_cast<std::size_t>(n) >= sizeof buf) n = static_cast<int>(sizeof buf) - 1;
    if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
    out.append(buf, static_cast<std::size_t>(n));
}

std::string format_float_repr(double v) {
    std::string s;
    append_float_repr(s, v);
    return s;
}

std::string format_float_plain(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return plain_digits(decompose(v), false);
}

}  // namespace kelvane
