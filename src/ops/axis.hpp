#pragma once
// A set of machine axes in seven bits: X 1, Y 2, Z 4, A 8, B 16, C 32, U 64.  Every operation keeps
// the eighth bit clear; the canonical order of axes is the bit order.
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace kelvane::ops {

struct Axis {
    std::uint8_t bits = 0;

    static const Axis X, Y, Z, A, B, C, U;
    static constexpr std::uint8_t k_all = 0x7F;
    static constexpr int k_count = 7;

    constexpr bool empty() const { return bits == 0; }
    constexpr bool is_single() const { return bits != 0 && (bits & (bits - 1)) == 0; }
    constexpr int count() const { return std::popcount(bits); }
    constexpr bool contains(Axis o) const { return (bits & o.bits) == o.bits; }

    constexpr Axis operator|(Axis o) const { return {static_cast<std::uint8_t>(bits | o.bits)}; }
    constexpr Axis operator&(Axis o) const { return {static_cast<std::uint8_t>(bits & o.bits)}; }
    constexpr Axis operator^(Axis o) const { return {static_cast<std::uint8_t>(bits ^ o.bits)}; }
    // The defined axes not in this set.
    constexpr Axis operator~() const { return {static_cast<std::uint8_t>(~bits & k_all)}; }

    // The single axis of bit i (0..6).
    static constexpr Axis of_bit(int i) { return {static_cast<std::uint8_t>(1u << i)}; }
    // Calls f(Axis) for each single axis of the set, in bit order.
    template <class F>
    constexpr void for_each_single(F&& f) const {
        for (int i = 0; i < k_count; ++i)
            if (bits & (1u << i)) f(of_bit(i));
    }

    // A single axis's letter; otherwise the set form "Axis(X | Y)", or "Axis(0x0)" for the empty set.
    std::string label() const;
    // The single axis whose letter is exactly `text` (one upper-case letter).
    static std::optional<Axis> from_name(std::string_view text);
    // Fails with MultiAxis carrying the set unless it holds exactly one axis (the empty set too).
    Status assert_single_axis() const;

    bool operator==(const Axis&) const = default;
};

inline constexpr Axis Axis::X{1};
inline constexpr Axis Axis::Y{2};
inline constexpr Axis Axis::Z{4};
inline constexpr Axis Axis::A{8};
inline constexpr Axis Axis::B{16};
inline constexpr Axis Axis::C{32};
inline constexpr Axis Axis::U{64};

}  // namespace kelvane::ops
