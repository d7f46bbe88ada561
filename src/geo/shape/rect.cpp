/*
 * Tests and merges axis-aligned rectangles by comparing their bounds directly, so shared edges
 * count as inside, contained or intersecting.
 */
#include "geo/shape/rect.hpp"

#include <cmath>
#include <limits>

namespace kelvane::geo::shape::rect {

bool is_point_inside_rect(Point2 p, const Rect& r) {
    return r.x_min <= p.x && p.x <= r.x_max && r.y_min <= p.y && p.y <= r.y_max;
}

bool does_rect_contain_rect(const Rect& o, const Rect& i) {
    return o.x_min <= i.x_min && o.y_min <= i.y_min && i.x_max <= o.x_max && i.y_max <= o.y_max;
}

bool do_rects_intersect(const Rect& a, const Rect& b) {
    // Negating the separation tests makes a NaN comparison, which is false, count as no gap.
    return !(a.x_max < b.x_min || a.y_max < b.y_min || b.x_max < a.x_min || b.y_max < a.y_min);
}

Rect get_combined_rect(std::span<const Rect> rects) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (const Rect& r : rects) {
        // fmin and fmax return the other operand when one is NaN, so such bounds drop out.
        x0 = std::fmin(x0, r.x_min);
        y0 = std::fmin(y0, r.y_min);
        x1 = std::fmax(x1, r.x_max);
        y1 = std::fmax(y1, r.y_max);
    }
    if (std::isinf(x0)) return {};
    return {x0, y0, x1, y1};
}

}  // namespace kelvane::geo::shape::rect
