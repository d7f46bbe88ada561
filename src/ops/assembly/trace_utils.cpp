/*
 * Wraps numbers and flags as tagged metadata values stored under an owned copy of the key, and
 * turns point sequences into nested lists. Both list builders share one template and differ only
 * in how they read x and y from a point.
 */
#include "ops/assembly/trace_utils.hpp"

#include <string>
#include <vector>

namespace kelvane::ops::assembly {

using trace::MetaValue;

void meta_insert_f64(trace::MetaMap& map, std::string_view key, double value) {
    map.insert(std::string(key), MetaValue::f64(value));
}
void meta_insert_i64(trace::MetaMap& map, std::string_view key, std::int64_t value) {
    map.insert(std::string(key), MetaValue::i64(value));
}
void meta_insert_u32(trace::MetaMap& map, std::string_view key, std::uint32_t value) {
    map.insert(std::string(key), MetaValue::u32(value));
}
void meta_insert_bool(trace::MetaMap& map, std::string_view key, bool value) {
    map.insert(std::string(key), MetaValue::boolean(value));
}

namespace {

// `xy` must return something that unpacks into two doubles, which lets one loop serve both point
// types; no points give an empty list.
template <class Range, class XY>
MetaValue pairs_to_meta(const Range& points, XY xy) {
    std::vector<MetaValue> out;
    out.reserve(points.size());
    for (const auto& p : points) {
        const auto [x, y] = xy(p);
        out.push_back(MetaValue::list({MetaValue::f64(x), MetaValue::f64(y)}));
    }
    return MetaValue::list(std::move(out));
}

}  // namespace

MetaValue polygon_to_meta(std::span<const geo::Point2> points) {
    return pairs_to_meta(points, [](const geo::Point2& p) { return std::pair{p.x, p.y}; });
}

MetaValue xy_points_to_meta(std::span<const std::pair<double, double>> pairs) {
    return pairs_to_meta(pairs, [](const std::pair<double, double>& p) { return p; });
}

}  // namespace kelvane::ops::assembly
