#pragma once
// The steering-angle bracket of the engagement stepper: at most two samples of (angle, error), one on
// each side of the root when it can, and the next proposal by regula falsi with the interpolation
// parameter held inside [0.2, 0.8].
#include <optional>
#include <string>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "lib/numbers.hpp"

namespace kelvane::ops::cut {

using geo::Point2;

inline constexpr double k_quarter_pi = k_pi / 4;

struct InterpItem {
    double angle = 0;  // rad
    double error = 0;  // cut area per distance minus the target; negative: too little engagement
    Point2 pos;
    bool operator==(const InterpItem&) const = default;
};

// Invariants: `max` only with `min`; min.error <= max.error when both are present.
struct Interpolation {
    std::optional<InterpItem> min;
    std::optional<InterpItem> max;
    double min_bound = -k_quarter_pi;  // proposed while `min` is absent
    double max_bound = k_quarter_pi;   // proposed while only `min` is present

    Interpolation() = default;
    Interpolation(double lo, double hi) : min_bound(lo), max_bound(hi) {}

    // Offers a sample; it may replace one of the held samples or change nothing.
    void add(double error, double angle, Point2 pos);
    // The next proposed angle (NaN when the two held errors are equal).
    double interpolate() const;
    // Both samples present and min.error < 0 <= max.error.
    bool joint_is_valid() const {
        return min && max && min->error < 0 && max->error >= 0;
    }
    // Whether a held sample has exactly this position.
    bool has_pos(Point2 p) const { return (min && min->pos == p) || (max && max->pos == p); }
    // "Interpolation { min: …, max: …, min_bound: …, max_bound: … }", numbers in the debug style.
    std::string text() const;
};

// clamp(angle, -max_deflection, +max_deflection); a negative or NaN max_deflection is refused.
Result<double> clamp_angle(double angle, double max_deflection);
// The refusal of a negative or NaN max_deflection as the symmetric bounds it would give, or nothing.
std::optional<KelvaneError> check_deflection(double max_deflection);

}  // namespace kelvane::ops::cut
