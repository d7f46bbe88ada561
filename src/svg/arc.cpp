/*
 * Converts an SVG arc given by its end points into an ellipse centre with a start angle and signed
 * sweep, then into cubic Bézier pieces. get_arc_center must succeed first; its ArcCenter is the
 * only input that the point, derivative and splitting functions share. The splitter takes the ends
 * of each piece from arc_point and the directions of its control points from arc_derivative.
 */
#include "svg/arc.hpp"

#include <algorithm>
#include <cmath>

#include "geo/matrix.hpp"
#include "lib/numbers.hpp"

namespace kelvane::svg {

namespace {
constexpr double k_half_pi = k_pi / 2;
constexpr double k_degenerate = 1e-9;
constexpr double k_min_sweep = 1e-12;
}  // namespace

std::optional<ArcCenter> get_arc_center(bool large_arc, bool sweep, double x1, double y1, double rx, double ry,
                                        double rotation_deg, double x2, double y2) {
    if (std::abs(rx) < k_degenerate || std::abs(ry) < k_degenerate) return std::nullopt;
    if (std::abs(x1 - x2) < k_degenerate && std::abs(y1 - y2) < k_degenerate) return std::nullopt;
    const double phi = rotation_deg * geo::k_deg_to_rad;
    const double s = std::sin(phi), c = std::cos(phi);
    // Half the chord, rotated into the ellipse's axes. With the chord's midpoint as origin, the
    // start is (x1p, y1p) and the end is its negative, which theta2 below relies on.
    const double dx = (x1 - x2) * 0.5, dy = (y1 - y2) * 0.5;
    const double x1p = c * dx + s * dy;
    const double y1p = -s * dx + c * dy;
    rx = std::abs(rx);
    ry = std::abs(ry);
    // Above 1 the radii can't span the chord. From (0,0) to (4,0) with radii 1, lambda is 4, so
    // both radii double to 2 and the centre is (2,0).
    const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    if (lambda > 1) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    // After scaling, the numerator should be zero, but rounding may leave it slightly negative;
    // the max keeps the square root real.
    double coef = den > 0 ? std::sqrt(std::max(rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p, 0.0) / den) : 0.0;
    // Two centres fit, one on each side of the chord. From (1,0) to (0,1) with radii 1, sweep
    // alone gives centre (0,0) and a quarter turn; both flags give (1,1) and three quarters.
    if (large_arc == sweep) coef = -coef;
    const double cxp = coef * rx * y1p / ry;
    const double cyp = -coef * ry * x1p / rx;
    ArcCenter a;
    a.cx = c * cxp - s * cyp + (x1 + x2) * 0.5;
    a.cy = s * cxp + c * cyp + (y1 + y2) * 0.5;
    a.rx = rx;
    a.ry = ry;
    a.phi = phi;
    a.theta1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    const double theta2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    double d = theta2 - a.theta1;
    // Only the direction is settled here, because the choice of centre has already fixed the arc's
    // size.
    if (sweep && d < 0) d += k_two_pi;
    else if (!sweep && d > 0) d -= k_two_pi;
    a.dtheta = d;
    return a;
}

geo::Point2 arc_point(const ArcCenter& a, double theta) {
    const double ct = std::cos(theta), st = std::sin(theta);
    const double cp = std::cos(a.phi), sp = std::sin(a.phi);
    return {a.cx + a.rx * ct * cp - a.ry * st * sp, a.cy + a.rx * ct * sp + a.ry * st * cp};
}

geo::Point2 arc_derivative(const ArcCenter& a, double theta) {
    const double ct = std::cos(theta), st = std::sin(theta);
    const double cp = std::cos(a.phi), sp = std::sin(a.phi);
    return {-a.rx * st * cp - a.ry * ct * sp, -a.rx * st * sp + a.ry * ct * cp};
}

std::vector<BezierPiece> convert_arc_to_beziers(const ArcCenter& a, std::size_t pieces) {
    std::vector<BezierPiece> out;
    if (!std::isfinite(a.theta1) || !std::isfinite(a.dtheta) || std::abs(a.dtheta) < k_min_sweep) return out;
    const auto piece = [&](double t, double t2) {
        // Control arm length for the piece, about 0.5523 for a quarter turn. It is negative for a
        // decreasing angle, which turns the arms around.
        const double k = std::tan((t2 - t) * 0.25) * 1.3333333333333333;
        const geo::Point2 p0 = arc_point(a, t), p3 = arc_point(a, t2);
        out.push_back({p0, p0 + arc_derivative(a, t) * k, p3 - arc_derivative(a, t2) * k, p3});
    };
    const double end = a.theta1 + a.dtheta;
    if (pieces > 0) {
        const double n = static_cast<double>(pieces);
        out.reserve(pieces);
        double t = a.theta1;
        for (std::size_t i = 1; i <= pieces; ++i) {
            // Measured from theta1 each time so rounding doesn't build up, and the last piece
            // lands exactly on end.
            const double t2 = i == pieces ? end : a.theta1 + a.dtheta * (static_cast<double>(i) / n);
            if (t2 == t) continue;  // the angle no longer advances at this magnitude
            piece(t, t2);
            t = t2;
        }
        return out;
    }
    const bool forward = a.dtheta > 0;
    const double step = forward ? k_half_pi : -k_half_pi;
    double t = a.theta1;
    // The exact comparison works because t2 is clamped to end. A sweep of 2 radians gives steps of
    // about 1.571 and 0.429.
    while (t != end) {
        double t2 = t + step;
        t2 = forward ? std::min(t2, end) : std::max(t2, end);
        if (t2 == t) break;  // the angle no longer advances at this magnitude
        piece(t, t2);
        t = t2;
    }
    return out;
}

}  // namespace kelvane::svg
