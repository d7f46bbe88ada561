#pragma once
// The trace metadata of a profile: the offset polygons and their walk order, feed changes and cuts.
#include <cstdint>
#include <span>

#include "geo/types.hpp"
#include "trace/trace_types.hpp"

namespace kelvane::ops::assembly {

// {"offset_polys": [[[x, y], ...], ...], "walk_order": [U32, ...]}
trace::MetaMap build_attrs(std::span<const geo::Polygon> polygons, std::span<const std::uint32_t> walk_order);
// {"feed_change": true, "current_feed_rate": new, "old_feed_rate": old, "new_feed_rate": new}
trace::MetaMap feed_change_meta(std::int64_t old_rate, std::int64_t new_rate);
// The record of one cut step; "polygon_start" only when the flag is set.  `step_length` is the distance
// this step advanced.
trace::MetaMap cut_meta(std::uint32_t target_polygon_idx, std::int64_t current_feed_rate,
                        std::uint32_t engagement_reductions, bool polygon_start, double cumulative_distance,
                        double polygon_perimeter, double wall_distance, double step_length);

}  // namespace kelvane::ops::assembly
