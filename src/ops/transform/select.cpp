/*
 * The first three functions walk a list once and keep what passes, in input order and without
 * merging repeats or overlaps; the last appends a slice of a power row, reversed on request.
 */
#include "ops/transform/select.hpp"

#include <algorithm>

namespace kelvane::ops::transform {

std::vector<geo::Polygon> regions_with_area(std::span<const geo::Polygon> regions) {
    std::vector<geo::Polygon> out;
    for (const geo::Polygon& r : regions)
        if (r.size() >= 3) out.push_back(r);
    return out;
}

std::vector<DistanceRange> tab_overlaps_of_piece(std::span<const TabRegion> tabs, double s0, double s1) {
    std::vector<DistanceRange> out;
    for (const TabRegion& t : tabs)
        if (t.start < s1 && t.end > s0) out.push_back({std::max(t.start, s0), std::min(t.end, s1)});
    return out;
}

std::vector<std::size_t> vertex_indices(const Ops& ops, std::size_t first, std::size_t end) {
    std::vector<std::size_t> out;
    // A first at or past the clamped end gives an empty list.
    end = std::min(end, ops.size());
    for (std::size_t i = first; i < end; ++i) {
        const OpTag t = ops[i].tag();
        if (t == OpTag::MoveTo || t == OpTag::LineTo) out.push_back(i);
    }
    return out;
}

void append_powered_stretch(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> powers, bool forward,
                            std::size_t lead, std::size_t trail) {
    const std::size_t n = powers.size();
    // Checking trail against n first keeps the unsigned n - trail from wrapping, and lead + trail
    // is never formed, so it cannot overflow.
    if (trail >= n || lead >= n - trail) return;
    const std::size_t stop = n - trail;
    out.reserve(out.size() + (stop - lead));
    // lead and trail count after any reversal: {0, 5, 9} backward with lead 0 and trail 1 appends
    // 9, 5.
    for (std::size_t i = lead; i < stop; ++i) out.push_back(forward ? powers[i] : powers[n - 1 - i]);
}

}  // namespace kelvane::ops::transform
