#pragma once
// Explicit numeric conversions: saturating float->int casts and overflow-checked size arithmetic.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace kelvane {

// Float to integer with saturation at the type's bounds; NaN gives 0. Never undefined behaviour.
template <class Int>
constexpr Int saturating_cast(double v) {
    static_assert(std::is_integral_v<Int>);
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // 2^(digits) is exactly representable; anything at or above it saturates.
    constexpr double hi_excl = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi_excl) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// Rounds to nearest (half away from zero) and saturates; NaN gives 0.
template <class Int>
constexpr Int saturating_round(double v) {
    return saturating_cast<Int>(std::round(v));
}

inline std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b) {
    std::size_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<std::size_t> checked_add(std::size_t a, std::size_t b) {
    std::size_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// A count derived from input: ceil(v) clamped to [lo, hi]; NaN gives lo.
inline std::size_t bounded_count(double v, std::size_t lo, std::size_t hi) {
    if (!(v > static_cast<double>(lo))) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    auto n = static_cast<std::size_t>(std::ceil(v));
    return n < lo ? lo : (n > hi ? hi : n);
}

}  // namespace kelvane
