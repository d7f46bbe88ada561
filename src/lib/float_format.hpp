#pragma once
// Shortest round-trip decimal forms of doubles.
#include <cstddef>
#include <optional>
#include <string>

namespace kelvane {

// Python repr style: "1.0", "0.1", "1e-07", "1e+16", "inf", "-inf", "nan".
std::string format_float_repr(double v);
// Plain decimal with no exponent and no forced ".0": "1", "0.1", "0.0000001", "inf", "NaN".
std::string format_float_plain(double v);
// Debug style: at least one decimal ("100.0", "-0.0"), exponent form from magnitude 1e16 up and below
// 1e-4 with no '+' or padding ("1e16", "1.5e16", "1e-5"); "NaN", "inf", "-inf".
std::string format_float_debug(double v);
void append_float_debug(std::string& out, double v);
// "None", or "Some(v)" with v in the debug style.
void append_optional_float_debug(std::string& out, const std::optional<double>& v);
// Appends format_float_repr(v) to out.
void append_float_repr(std::string& out, double v);
// Appends format_float_plain(v) to out.
void append_float_plain(std::string& out, double v);
// Appends v in fixed notation with `precision` decimals (0 to 65535; round half to even on the exact
// binary value; "-0.000" keeps its sign), right-aligned in a field of `width` characters (wider text is
// not cut): "  1.0000", " -0.5000", "     NaN", "     inf".
inline constexpr int k_max_fixed_precision = 65535;
void append_float_fixed(std::string& out, double v, int precision, int width);

// append_float_fixed(out, v, precision, 0) without its trailing zeros, and without the point when
// nothing follows it; a text without a point is kept whole ("-0.000" gives "-0", "12.50" gives "12.5",
// precision 0 gives "13", "NaN" stays).
void append_float_fixed_trimmed(std::string& out, double v, int precision);
// The same text written to `out` (room for k_fixed_trimmed_fast_room bytes), returning its end: only
// for finite |v| < 2^53 and precision 0 to 17, where the digits come from integer arithmetic on the
// exact binary value.  Anything else writes nothing and returns nullptr.
inline constexpr std::size_t k_fixed_trimmed_fast_room = 40;
char* write_float_fixed_trimmed_fast(char* out, double v, int precision);

}  // namespace kelvane
