/*
 * Answers three separate questions about planar geometry: which way a subpath turns, whether one
 * geometry contains another, and which points of a list repeat. The first two rest on signed
 * subpath areas, positive for counter-clockwise. Containment compares boxes first, then looks for
 * contact between the paths, and only then counts windings at one point.
 */
#include "geo/algo/analysis.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "geo/algo/intersect.hpp"
#include "geo/query.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::geo::algo::analysis {

std::string_view get_path_winding_order(std::span<const Command> commands, std::size_t start_index) {
    const double a = get_subpath_area_from_array(commands, start_index);
    // Written as a negated comparison so that a NaN area also ends up as "unknown".
    if (!(std::fabs(a) >= k_area_tolerance)) return "unknown";
    return a > 0 ? "ccw" : "cw";
}

bool does_enclose(const Geometry& a, const Geometry& b) {
    if (a.commands.empty() || b.commands.empty()) return false;
    const Rect ra = query::get_bounding_rect_from_array(a.commands);
    const Rect rb = query::get_bounding_rect_from_array(b.commands);
    if (!(rb.x_min >= ra.x_min && rb.y_min >= ra.y_min && ra.x_max >= rb.x_max && ra.y_max >= rb.y_max))
        return false;
    // Has to precede the point test: if the paths crossed, one point of b could lie inside a while
    // other parts of b lie outside.
    if (intersect::data_intersect(a.commands, b.commands, false, true)) return false;
    // b's starting point, the first point of its first run of end points: the origin before a leading line.
    const Point2 p = b.commands.front().is_move() ? b.commands.front().end.xy() : Point2{0, 0};
    const std::vector<Geometry> contours = regions::split_into_contours(a);
    int count = 0;
    for (const regions::ValidContour& r : regions::get_valid_contours_data(contours)) {
        if (!shape::polygon::is_point_in_polygon(r.vertices, p.x, p.y)) continue;
        const double area = get_subpath_area_from_array(r.geo->commands, 0);
        if (area > k_area_tolerance) ++count;
        else if (area < -k_area_tolerance) --count;
    }
    // A point inside a counter-clockwise contour and also inside a clockwise hole counts 1 - 1 =
    // 0, so it is not enclosed.
    return count > 0;
}

namespace {
struct Key {
    std::uint64_t x, y;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        std::uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (k.y + 0x632BE59BD9B4E019ull + (h << 6));
        h *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};
// The bit pattern of a non-NaN value, with -0.0 read as +0.0 so the two compare equal.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }
}  // namespace

std::vector<Point2> remove_duplicates(std::span<const Point2> points) {
    std::vector<Point2> out;
    out.reserve(points.size());
    std::unordered_set<Key, KeyHash> seen;
    seen.reserve(points.size());
    for (const Point2& p : points) {
        // NaN points bypass the set because Key compares bit patterns: two NaNs with the same bits
        // would match and the second would be lost.
        if (std::isnan(p.x) || std::isnan(p.y)) {
            out.push_back(p);
            continue;
        }
        if (seen.insert(Key{bits(p.x), bits(p.y)}).second) out.push_back(p);
    }
    return out;
}

}  // namespace kelvane::geo::algo::analysis
