/*
 * Sorts rings into shells and holes once, at construction, then answers a point query by walking
 * the list: a hole that holds the point settles the answer as false, while a shell just sets a
 * flag. The exact polygon test runs after a bounding-box test has passed.
 */
#include "ops/assembly/adaptive/valid_area.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::ops::assembly::adaptive {

namespace poly = geo::shape::polygon;

ValidArea::ValidArea(std::span<const Polygon> rings, bool prepared) {
    rings_.reserve(rings.size());
    for (const Polygon& r : rings) {
        if (r.size() < 3) continue;
        constexpr double inf = std::numeric_limits<double>::infinity();
        geo::Rect box{inf, inf, -inf, -inf};
        bool finite = true;
        for (const Point2& p : r) {
            box.x_min = std::min(box.x_min, p.x), box.y_min = std::min(box.y_min, p.y);
            box.x_max = std::max(box.x_max, p.x), box.y_max = std::max(box.y_max, p.y);
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        }
        // A ring with a non-finite coordinate keeps no box test: containment decides alone.
        if (!finite) box = {-inf, -inf, inf, inf};
        rings_.push_back({r, box, poly::signed_area(r) > 0});
    }
    if (prepared) {
        prepared_.reserve(rings_.size());
        // Built from rings_ rather than the input, which may hold skipped rings, so that index i
        // names the same ring in both vectors.
        for (const Ring& r : rings_) prepared_.emplace_back(r.points);
    }
}

bool ValidArea::ring_contains(std::size_t i, Point2 p) const {
    const Ring& r = rings_[i];
    // Written as a negated conjunction so that a NaN coordinate fails the test and counts as
    // outside.
    if (!(p.x >= r.box.x_min && p.x <= r.box.x_max && p.y >= r.box.y_min && p.y <= r.box.y_max)) return false;
    return prepared_.empty() ? poly::is_point_in_polygon(r.points, p.x, p.y) : prepared_[i].contains(p);
}

bool ValidArea::contains(Point2 p) const {
    bool in_shell = false;
    for (std::size_t i = 0; i < rings_.size(); ++i) {
        if (rings_[i].shell) {
            // Once a shell is found, later shells skip their test, but the loop goes on because a
            // later hole can still reject the point.
            in_shell = in_shell || ring_contains(i, p);
        } else if (ring_contains(i, p)) {
            return false;
        }
    }
    return in_shell;
}

bool point_in_valid_area(Point2 p, std::span<const Polygon> rings) { return ValidArea(rings).contains(p); }

}  // namespace kelvane::ops::assembly::adaptive
