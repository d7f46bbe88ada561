#pragma once
// Small helpers that fill trace metadata maps.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "geo/types.hpp"
#include "trace/trace_types.hpp"

namespace kelvane::ops::assembly {

// Insert (or replace) `key` with a value of that kind.
void meta_insert_f64(trace::MetaMap& map, std::string_view key, double value);
void meta_insert_i64(trace::MetaMap& map, std::string_view key, std::int64_t value);
void meta_insert_u32(trace::MetaMap& map, std::string_view key, std::uint32_t value);
void meta_insert_bool(trace::MetaMap& map, std::string_view key, bool value);

// A list with one [x, y] list of two F64 values per point, in order.
trace::MetaValue polygon_to_meta(std::span<const geo::Point2> points);
trace::MetaValue xy_points_to_meta(std::span<const std::pair<double, double>> pairs);

}  // namespace kelvane::ops::assembly
