/*
 * Turns each parameter record into a 64-bit key by streaming its name and then its fields, and
 * passes the smoothing, crop and scan-line merge settings on to the code that edits the context's
 * Ops. The sequence of writes defines the key, so reordering, adding or dropping one changes the
 * keys of unchanged settings.
 */
#include "ops/transform/specs.hpp"

#include "ops/cache_key.hpp"

namespace kelvane::ops::transform {

// ---- cache keys: the fields after the name, in the key's order ---------------------------------------

std::uint64_t SmoothSpec::cache_key() const {
    return CacheKeyStream(k_name).u32(amount).f64(corner_angle_threshold).finish();
}

std::uint64_t MergeScanlinesSpec::cache_key() const {
    return CacheKeyStream(k_name).f64(acceleration).f64(cut_speed).f64(rapid_speed).f64(max_gap_mm).f64(tolerance).finish();
}

std::uint64_t OptimizeSpec::cache_key() const {
    return CacheKeyStream(k_name)
        .flag(allow_flip)
        .flag(preserve_first)
        .texts(preserve_order)
        .flag(best_start_point)
        .flag(prefer_corners)
        .u64(merge_scanlines ? merge_scanlines->cache_key() : 0)
        .finish();
}

// The name sets this apart from other records that hash a single double, such as the overscan
// distance.
std::uint64_t MergeLinesSpec::cache_key() const { return CacheKeyStream(k_name).f64(tolerance).finish(); }

std::uint64_t LeadInOutSpec::cache_key() const {
    return CacheKeyStream(k_name).f64(lead_in_mm).f64(lead_out_mm).finish();
}

std::uint64_t CropSpec::cache_key() const {
    CacheKeyStream s(k_name);
    s.f64(tolerance).f64(offset);
    for (const auto& region : regions) {  // no count of regions; one per region
        // The point count marks where a region ends: two triangles write 3, points, 3, points,
        // while one hexagon over the same six points writes 6, points.
        s.count(region.size());
        for (const geo::Point2& p : region) s.f64(p.x).f64(p.y);
    }
    return s.finish();
}

std::uint64_t TabsSpec::cache_key() const {
    CacheKeyStream s(k_name);
    s.f64(tab_power).f64(original_power);
    // Each clip adds exactly three doubles at the end of the stream, so two clips add six values
    // after the two powers.
    for (const TabClip& c : clips) s.f64(c.x).f64(c.y).f64(c.width);  // no count
    return s.finish();
}

std::uint64_t DragKnifeSpec::cache_key() const {
    return CacheKeyStream(k_name).f64(offset_mm).f64(swivel_angle_deg).finish();
}

std::uint64_t TangentialKnifeSpec::cache_key() const {
    return CacheKeyStream(k_name).f64(angle_tolerance_deg).f64(radius_tolerance_mm).f64(safe_z).finish();
}

std::uint64_t OverscanSpec::cache_key() const { return CacheKeyStream(k_name).f64(distance_mm).finish(); }

// passes is hashed as stored, so 0 and 1 are different inputs to the key.
std::uint64_t MultiPassSpec::cache_key() const { return CacheKeyStream(k_name).u32(passes).f64(z_step_down).finish(); }

std::uint64_t BidirScanOffsetSpec::cache_key() const { return CacheKeyStream(k_name).f64(offset_mm).finish(); }

// ---- rewrites: each transformer's file defines its record's apply beside the function it calls; these
// two edit through the container's own methods.
void SmoothSpec::apply(TransformContext& context) const { context.ops.smooth(amount, corner_angle_threshold); }
void CropSpec::apply(TransformContext& context) const { context.ops.clip_ops_to_regions(regions, tolerance); }
void MergeScanlinesSpec::apply(TransformContext& context) const {
    // The flag is raised but not lowered here, so a cancellation already set in the context
    // survives a merge that completes.
    if (merge_scanlines(context.ops, *this, context.callbacks)) context.cancelled = true;
}

}  // namespace kelvane::ops::transform
