#include "ops/cut/interp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "lib/float_format.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::cut {

void Interpolation::add(double error, double angle, Point2 pos) {
    KELVANE_PROFILE("kelvane::ops::cut::interp::add");
    const InterpItem n{angle, error, pos};
    if (!min) {
        min = n;
        return;
    }
    if (!max) {
        max = n;
        if (error < min->error) std::swap(*min, *max);
        return;
    }
    if (joint_is_valid()) {
        if (error < 0) {
            if (error >= min->error) min = n;
        } else if (error <= max->error) {
            max = n;
        }
        return;
    }
    // Both on one side of zero: keep the two closest to it (stable on equal |error|), by signed error.
    std::array<InterpItem, 3> all{*min, *max, n};
    std::stable_sort(all.begin(), all.end(),
                     [](const InterpItem& a, const InterpItem& b) { return std::fabs(a.error) < std::fabs(b.error); });
    if (all[1].error < all[0].error) std::swap(all[0], all[1]);
    min = all[0];
    max = all[1];
}

double Interpolation::interpolate() const {
    KELVANE_PROFILE("kelvane::ops::cut::interp::interpolate");
    if (!min) return min_bound;
    if (!max) return max_bound;
    // Equal errors span no interval to interpolate in: not a number.  The division alone gives that only
    // for two zero errors (0/0); equal non-zero ones give an infinite t that the clamp would turn into
    // 0.2 or 0.8.
    if (max->error == min->error) return std::numeric_limits<double>::quiet_NaN();
    double t = (0.0 - min->error) / (max->error - min->error);
    t = std::max(t, 0.2);
    t = std::min(t, 0.8);
    return (1.0 - t) * min->angle + t * max->angle;
}

namespace {

void append_item(std::string& out, const std::optional<InterpItem>& item) {
    if (!item) {
        out += "None";
        return;
    }
    out += "Some(InterpItem { angle: ";
    append_float_debug(out, item->angle);
    out += ", error: ";
    append_float_debug(out, item->error);
    out += ", pos: (";
    append_float_debug(out, item->pos.x);
    out += ", ";
    append_float_debug(out, item->pos.y);
    out += ") })";
}

}  // namespace

std::string Interpolation::text() const {
    std::string out = "Interpolation { min: ";
    append_item(out, min);
    out += ", max: ";
    append_item(out, max);
    out += ", min_bound: ";
    append_float_debug(out, min_bound);
    out += ", max_bound: ";
    append_float_debug(out, max_bound);
    out += " }";
    return out;
}

std::optional<KelvaneError> check_deflection(double max_deflection) {
    if (max_deflection >= 0) return std::nullopt;
    return KelvaneError::internal_error("steering bounds out of order: min " + format_float_debug(-max_deflection) +
                                        ", max " + format_float_debug(max_deflection));
}

Result<double> clamp_angle(double angle, double max_deflection) {
    if (auto e = check_deflection(max_deflection)) return fail(std::move(*e));
    return std::clamp(angle, -max_deflection, max_deflection);
}

}  // namespace kelvane::ops::cut
