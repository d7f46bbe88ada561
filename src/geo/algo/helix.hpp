#pragma once
// Helices (cylindrical or conical, descending) and flat Archimedean spirals for pocket entries.
#include <cstdint>
#include <optional>
#include <tuple>

#include "geo/algo/motion.hpp"

namespace kelvane::geo::algo::helix {

// Sense of rotation seen from +Z: CCW increases the polar angle, CW decreases it.
enum class HelixDirection : std::uint8_t { CW = 0, CCW = 1 };

struct HelixParams {
    Point2 center;
    double start_radius = 0, end_radius = 0;
    double z_start = 0, z_end = 0;
    double pitch = 0;  // descent per revolution
    HelixDirection direction = HelixDirection::CW;
    double angular_step = 0.1;  // radians between consecutive points, at most
    std::optional<std::uint32_t> min_revolutions;
    bool operator==(const HelixParams&) const = default;
    // Every field in declaration order.
    static constexpr auto fields() {
        return std::tuple{&HelixParams::center,  &HelixParams::start_radius, &HelixParams::end_radius,
                          &HelixParams::z_start, &HelixParams::z_end,        &HelixParams::pitch,
                          &HelixParams::direction, &HelixParams::angular_step, &HelixParams::min_revolutions};
    }
};

// Descends from z_start to z_end at drop / pitch revolutions (at least min_revolutions when given),
// the radius varying linearly; starts at polar angle 0.  Empty when the drop, pitch or step is not
// positive.
MotionPoints generate_helix_3d(const HelixParams& p);

}  // namespace kelvane::geo::algo::helix

namespace kelvane::geo::algo::spiral {

using helix::HelixDirection;

struct SpiralParams {
    Point2 center;
    double z = 0;
    double start_radius = 0, end_radius = 0;
    double revolutions = 0;
    HelixDirection direction = HelixDirection::CW;
    double angular_step = 0.1;
    double start_angle = 0;
    bool operator==(const SpiralParams&) const = default;
    // Every field in declaration order.
    static constexpr auto fields() {
        return std::tuple{&SpiralParams::center,      &SpiralParams::z,         &SpiralParams::start_radius,
                          &SpiralParams::end_radius,  &SpiralParams::revolutions, &SpiralParams::direction,
                          &SpiralParams::angular_step, &SpiralParams::start_angle};
    }
};

// A constant-height spiral whose radius sweeps linearly over the revolutions from start_angle.  Empty
// when the radius does not change (within 1e-12) or revolutions or step are not positive.
MotionPoints generate_spiral_3d(const SpiralParams& p);

}  // namespace kelvane::geo::algo::spiral
