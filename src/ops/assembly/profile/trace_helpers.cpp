/*
 * Packs the numbers of a profile into the key/value maps of its trace. build_attrs describes the
 * offsets as a whole, while feed_change_meta and cut_meta each describe a single event. Each map
 * is built afresh from the arguments alone, with no shared state.
 */
#include "ops/assembly/profile/trace_helpers.hpp"

#include <vector>

#include "ops/assembly/trace_utils.hpp"

namespace kelvane::ops::assembly {

using trace::MetaMap;
using trace::MetaValue;

// The indices are written as given and not compared with the number of polygons, so the caller
// must keep them in step.
MetaMap build_attrs(std::span<const geo::Polygon> polygons, std::span<const std::uint32_t> walk_order) {
    std::vector<MetaValue> polys;
    polys.reserve(polygons.size());
    for (const geo::Polygon& p : polygons) polys.push_back(polygon_to_meta(p));
    std::vector<MetaValue> order;
    order.reserve(walk_order.size());
    for (const std::uint32_t i : walk_order) order.push_back(MetaValue::u32(i));
    MetaMap m;
    m.insert("offset_polys", MetaValue::list(std::move(polys)));
    m.insert("walk_order", MetaValue::list(std::move(order)));
    return m;
}

// Both rates have one type, so swapped arguments still compile: a drop from 1000 to 500 must be
// passed as (1000, 500), which records 500 as the current rate.
MetaMap feed_change_meta(std::int64_t old_rate, std::int64_t new_rate) {
    MetaMap m;
    meta_insert_bool(m, "feed_change", true);
    meta_insert_i64(m, "current_feed_rate", new_rate);
    meta_insert_i64(m, "old_feed_rate", old_rate);
    meta_insert_i64(m, "new_feed_rate", new_rate);
    return m;
}

// The last four parameters are all doubles, so a call with two of them exchanged compiles and
// files the values under the wrong keys.
MetaMap cut_meta(std::uint32_t target_polygon_idx, std::int64_t current_feed_rate, std::uint32_t engagement_reductions,
                 bool polygon_start, double cumulative_distance, double polygon_perimeter, double wall_distance,
                 double step_length) {
    MetaMap m;
    meta_insert_u32(m, "target_polygon_idx", target_polygon_idx);
    meta_insert_f64(m, "cumulative_distance", cumulative_distance);
    meta_insert_f64(m, "polygon_perimeter", polygon_perimeter);
    meta_insert_f64(m, "wall_distance", wall_distance);
    meta_insert_i64(m, "current_feed_rate", current_feed_rate);
    meta_insert_f64(m, "step_length", step_length);
    meta_insert_u32(m, "engagement_reductions", engagement_reductions);
    // False is never written: a reader has to take a missing key as false.
    if (polygon_start) meta_insert_bool(m, "polygon_start", true);
    return m;
}

}  // namespace kelvane::ops::assembly
