#include "svg/text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace kelvane::svg {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the token's leading significant digit, roughly: positive for values of at
// least 1, negative below.  Only consulted when the conversion is out of range, where the two cases
// are hundreds of orders of magnitude apart.
long long magnitude(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    long long int_digits = 0, lead_zeros = 0;
    bool seen_nonzero = false, in_fraction = false;
    for (; i < t.size() && (is_digit(t[i]) || t[i] == '.'); ++i) {
        if (t[i] == '.') {
            in_fraction = true;
        } else if (!in_fraction) {
            if (seen_nonzero || t[i] != '0') {
                seen_nonzero = true;
                ++int_digits;
            }
        } else if (!seen_nonzero) {
            if (t[i] == '0') ++lead_zeros;
            else seen_nonzero = true;
        }
    }
    long long exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
        constexpr long long cap = 1'000'000'000'000LL;  // saturates: the sign is all that matters then
        for (; i < t.size() && is_digit(t[i]); ++i) exp = exp < cap ? exp * 10 + (t[i] - '0') : cap;
        if (neg) exp = -exp;
    }
    return int_digits > 0 ? int_digits + exp : exp - lead_zeros;
}

// Decodes one UTF-8 sequence at the start of s; 0 bytes when it is not a valid sequence.
std::size_t decode_front(std::string_view s, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return n;
}

}  // namespace

bool decimal_to_double(std::string_view token, double& out) {
    std::string_view t = token;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);  // from_chars takes no plus sign
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        if (magnitude(token) > 0) return false;
        out = !t.empty() && t[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) return false;
    out = v;
    return true;
}

std::optional<double> whole_text_to_double(std::string_view text) {
    std::string_view t = text;
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    const auto word = [&](std::string_view w) {
        if (t.size() != w.size()) return false;
        for (std::size_t k = 0; k < w.size(); ++k)
            if ((t[k] | 0x20) != w[k]) return false;
        return true;
    };
    if (word("inf") || word("infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (word("nan")) return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    // The syntax is checked here: the converter would also take forms such as "nan(x)".
    std::size_t i = 0, digits = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) ++digits;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && is_digit(t[i]); ++i) ++digits;
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        if (i == exp_start) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    double v = 0;
    const std::string_view token = text.substr(text.size() - t.size() - (negative ? 1 : 0));
    if (!decimal_to_double(token, v))  // the syntax is valid, so only an overflow is refused
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return v;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view s) {
    while (!s.empty()) {
        char32_t cp = 0;
        const std::size_t n = decode_front(s, cp);
        if (n == 0 || !is_unicode_white_space(cp)) break;
        s.remove_prefix(n);
    }
    return s;
}

std::string_view trim_white_space(std::string_view s) {
    s = trim_white_space_start(s);
    while (!s.empty()) {
        // The last sequence starts at most three continuation bytes before the end.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        const std::size_t n = decode_front(s.substr(start), cp);
        if (n != s.size() - start || !is_unicode_white_space(cp)) break;
        s.remove_suffix(n);
    }
    return s;
}

}  // namespace kelvane::svg
