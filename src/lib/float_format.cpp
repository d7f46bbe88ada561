#include "lib/float_format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <system_error>
#include <utility>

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

// Shortest digits, in scientific form below 1e-4 and from 1e16 on, else positional with ".0" for
// integral values; the two forms differ in the exponent's spelling and the NaN text.
void append_shortest(std::string& out, double v, const char* nan_text, bool python_exponent) {
    if (std::isnan(v)) { out += nan_text; return; }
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
        if (python_exponent) {
            char e[16];
            std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
            out += e;
        } else {
            out += 'e';
            out += std::to_string(exp10);
        }
        return;
    }
    out += plain_digits(d, true);
}

}  // namespace

void append_float_repr(std::string& out, double v) { append_shortest(out, v, "nan", true); }

namespace {
char* write_fixed_from_integer(char* out, double v, int precision);
}  // namespace

void append_float_fixed(std::string& out, double v, int precision, int width) {
    precision = std::clamp(precision, 0, k_max_fixed_precision);
    // The longest fixed text of a double: sign, 309 integer digits, point and the decimals.
    char small[320 + 64];
    std::string large;
    char* buf = small;
    std::size_t cap = sizeof small;
    if (precision > 64) {
        large.resize(static_cast<std::size_t>(precision) + 320);
        buf = large.data();
        cap = large.size();
    }
    std::size_t n;
    if (std::isnan(v)) {
        n = 3;
        std::copy_n("NaN", 3, buf);
    } else if (std::isinf(v)) {
        n = v < 0 ? 4 : 3;
        std::copy_n(v < 0 ? "-inf" : "inf", n, buf);
    } else if (char* e = write_fixed_from_integer(buf, v, precision)) {
        n = static_cast<std::size_t>(e - buf);
    } else {
        const auto r = std::to_chars(buf, buf + cap, v, std::chars_format::fixed, precision);
        n = r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - buf) : 0;
    }
    if (static_cast<int>(n) < width) out.append(static_cast<std::size_t>(width) - n, ' ');
    out.append(buf, n);
}

void append_float_fixed_trimmed(std::string& out, double v, int precision) {
    char buf[k_fixed_trimmed_fast_room];
    if (char* e = write_float_fixed_trimmed_fast(buf, v, precision)) {
        out.append(buf, e);
        return;
    }
    const std::size_t from = out.size();
    append_float_fixed(out, v, precision, 0);
    if (out.find('.', from) == std::string::npos) return;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
}

namespace {

constexpr std::uint64_t k_pow10[18] = {1ULL,
                                       10ULL,
                                       100ULL,
                                       1000ULL,
                                       10000ULL,
                                       100000ULL,
                                       1000000ULL,
                                       10000000ULL,
                                       100000000ULL,
                                       1000000000ULL,
                                       10000000000ULL,
                                       100000000000ULL,
                                       1000000000000ULL,
                                       10000000000000ULL,
                                       100000000000000ULL,
                                       1000000000000000ULL,
                                       10000000000000000ULL,
                                       100000000000000000ULL};

constexpr char k_digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The n lowest decimal digits of v (zero-padded), ending at `end`.
[[gnu::always_inline]] inline void put_digits(char* end, std::uint64_t v, int n) {
    for (; n >= 2; n -= 2) {
        const auto pair = static_cast<std::size_t>(v % 100) * 2;
        v /= 100;
        end -= 2;
        end[0] = k_digit_pairs[pair];
        end[1] = k_digit_pairs[pair + 1];
    }
    if (n) *--end = static_cast<char>('0' + v % 10);
}

// The number of decimal digits of v < 10^17.
[[gnu::always_inline]] inline int digit_count(std::uint64_t v) {
    if (v < 10) return 1;
    if (v < 100) return 2;
    if (v < 1000) return 3;
    int n = 4;
    while (n < 17 && v >= k_pow10[n]) ++n;
    return n;
}

// The digits of q with P of them after the point, trailing fraction zeros and a bare point dropped,
// signed.  The divisions are by constants.
// For 1 to 3 decimals: the text of each fraction, its point and digits with trailing zeros dropped, padded
// to 4 bytes (empty for 0), so a number's fraction is one lookup and one 4-byte store.  Integer parts
// below 1000 are written from a table of the same form.
struct FractionText {
    char text[4];
    std::uint8_t size;
};
template <int P>
constexpr std::array<FractionText, k_pow10[P]> fraction_texts() {
    std::array<FractionText, k_pow10[P]> t{};
    for (std::uint64_t f = 1; f < k_pow10[P]; ++f) {
        FractionText& e = t[f];
        int digits = P;
        std::uint64_t r = f;
        while (r % 10 == 0) {
            r /= 10;
            --digits;
        }
        e.text[0] = '.';
        for (int k = digits; k >= 1; --k) {
            e.text[k] = static_cast<char>('0' + r % 10);
            r /= 10;
        }
        e.size = static_cast<std::uint8_t>(digits + 1);
    }
    return t;
}
template <int P>
constexpr auto k_fraction_texts = fraction_texts<P>();
// The digits of 0 to 999 the same way.
constexpr std::array<FractionText, 1000> small_integer_texts() {
    std::array<FractionText, 1000> t{};
    for (std::uint64_t i = 0; i < 1000; ++i) {
        const int digits = i < 10 ? 1 : i < 100 ? 2 : 3;
        std::uint64_t r = i;
        for (int k = digits - 1; k >= 0; --k) {
            t[i].text[k] = static_cast<char>('0' + r % 10);
            r /= 10;
        }
        t[i].size = static_cast<std::uint8_t>(digits);
    }
    return t;
}
constexpr auto k_small_integer_texts = small_integer_texts();

template <int P>
char* write_scaled_integer(char* out, bool negative, std::uint64_t q) {
    constexpr std::uint64_t scale = k_pow10[P];
    std::uint64_t ip = q / scale;
    std::uint64_t fr = q % scale;
    char* p = out;
    if constexpr (P >= 1 && P <= 3) {
        // `out` has room for the 4 bytes stored past the last digit of any q below 2^53.
        *p = '-';
        p += negative;
        if (ip < 1000) {
            const FractionText& i = k_small_integer_texts[ip];
            std::memcpy(p, i.text, 4);
            p += i.size;
        } else {
            const int int_digits = digit_count(ip);
            p += int_digits;
            put_digits(p, ip, int_digits);
        }
        const FractionText& f = k_fraction_texts<P>[fr];
        std::memcpy(p, f.text, 4);
        return p + f.size;
    }
    if (negative) *p++ = '-';
    const int int_digits = digit_count(ip);
    p += int_digits;
    put_digits(p, ip, int_digits);
    if (fr != 0) {
        int digits = P;
        while (fr % 10 == 0) {
            fr /= 10;
            --digits;
        }
        *p++ = '.';
        p += digits;
        put_digits(p, fr, digits);
    }
    return p;
}

using ScaledWriter = char* (*)(char*, bool, std::uint64_t);
template <std::size_t... P>
constexpr std::array<ScaledWriter, sizeof...(P)> scaled_writers(std::index_sequence<P...>) {
    return {&write_scaled_integer<static_cast<int>(P)>...};
}
constexpr auto k_scaled_writers = scaled_writers(std::make_index_sequence<18>{});

constexpr double k_pow10_double[18] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// The fixed text of finite v with `precision` decimals, trailing zeros kept, from the integer
// round(|v| · 10^precision) when the product rounds below 2^52 and is no tie or near one (the first
// route of write_float_fixed_trimmed_fast, whose comment gives why that integer is the exactly rounded
// one); nullptr otherwise, with nothing written.
char* write_fixed_from_integer(char* out, double v, int precision) {
    if (precision < 0 || precision > 17) return nullptr;
    const double y = std::fabs(v) * k_pow10_double[precision];
    if (!(y < 4503599627370496.0)) return nullptr;
    const double t = y + 0.5;
    const auto q = static_cast<std::uint64_t>(t);
    if (static_cast<double>(q) == t) return nullptr;
    const std::uint64_t scale = k_pow10[precision];
    const std::uint64_t ip = q / scale;
    char* p = out;
    if (std::signbit(v)) *p++ = '-';
    const int int_digits = digit_count(ip);
    p += int_digits;
    put_digits(p, ip, int_digits);
    if (precision > 0) {
        *p++ = '.';
        p += precision;
        put_digits(p, q % scale, precision);
    }
    return p;
}

}  // namespace

char* write_float_fixed_trimmed_fast(char* out, double v, int precision) {
    if (precision < 0 || precision > 17) return nullptr;
    const double a = std::fabs(v);
    // y = a * 10^precision rounded to a double.  Below 2^52 every half-integer is a double, so no half
    // can lie strictly between y and the exact product (it would be the nearer double): both round to
    // the same integer unless y is itself a half.  When y + 0.5 is, or rounds to, an integer (y a half,
    // or just below one) the exact path below decides; otherwise floor(y + 0.5) is the rounded value.
    const double y = a * k_pow10_double[precision];
    if (y < 4503599627370496.0) {
        const double t = y + 0.5;
        const auto q = static_cast<std::uint64_t>(t);
        if (static_cast<double>(q) != t)
            return k_scaled_writers[static_cast<std::size_t>(precision)](out, std::signbit(v), q);
    }
    if (!(a < 9007199254740992.0)) return nullptr;  // 2^53; also NaN
    // a = ip + frac exactly (the integer part of a double below 2^53 and the rest are both doubles).
    std::uint64_t ip = static_cast<std::uint64_t>(a);
    const double frac = a - static_cast<double>(ip);
    std::uint64_t r = 0;  // frac * 10^precision rounded half to even, carried into ip at 10^precision
    if (frac != 0) {
        std::uint64_t bits;
        std::memcpy(&bits, &frac, sizeof bits);
        const int biased = static_cast<int>(bits >> 52);
        std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
        int shift;  // frac = m / 2^shift, shift >= 53
        if (biased == 0) {
            shift = 1074;
        } else {
            m |= std::uint64_t{1} << 52;
            shift = 1075 - biased;
        }
        using u128 = unsigned __int128;
        const u128 f = static_cast<u128>(m) * k_pow10[precision];  // below 2^110
        if (shift < 128) {
            u128 q = f >> shift;
            const u128 rem = f - (q << shift);
            const u128 half = static_cast<u128>(1) << (shift - 1);
            // The last digit written is q's, or ip's when there are no decimals.
            const bool odd = precision == 0 ? (ip & 1) != 0 : (q & 1) != 0;
            if (rem > half || (rem == half && odd)) ++q;
            r = static_cast<std::uint64_t>(q);
        }  // else f < half: rounds to 0
        if (r == k_pow10[precision]) {
            ++ip;
            r = 0;
        }
    }
    char* p = out;
    if (std::signbit(v)) *p++ = '-';
    const int int_digits = digit_count(ip);
    p += int_digits;
    put_digits(p, ip, int_digits);
    if (r != 0) {
        int digits = precision;
        while (r % 10 == 0) {
            r /= 10;
            --digits;
        }
        *p++ = '.';
        p += digits;
        put_digits(p, r, digits);
    }
    return p;
}

std::string format_float_repr(double v) {
    std::string s;
    append_float_repr(s, v);
    return s;
}

std::string format_float_plain(double v) {
    std::string s;
    append_float_plain(s, v);
    return s;
}

// Shortest round-trip digits in fixed notation: no exponent, no trailing ".0" ("-0" keeps its sign).
void append_float_plain(std::string& out, double v) {
    if (std::isnan(v)) { out += "NaN"; return; }
    if (std::isinf(v)) { out += v < 0 ? "-inf" : "inf"; return; }
    // The longest shortest-fixed text: "-0." and 324 decimals of the smallest subnormal.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

void append_float_debug(std::string& out, double v) { append_shortest(out, v, "NaN", false); }

void append_optional_float_debug(std::string& out, const std::optional<double>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    append_float_debug(out, *v);
    out += ')';
}

std::string format_float_debug(double v) {
    std::string s;
    append_float_debug(s, v);
    return s;
}

}  // namespace kelvane
