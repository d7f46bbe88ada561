/*
 * Answers repeated requests for the same tool envelope from a single remembered result per thread,
 * so no locking is needed. A hit requires the same radius bits and the same region contents,
 * islands in the same order.
 */
#include "ops/assembly/adaptive/tool_envelope.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>


namespace kelvane::ops::assembly::adaptive {

namespace {

// Comparing bytes makes 0.0 and -0.0 differ, which costs a recomputation but cannot return a wrong
// match.
bool same_bits(std::span<const geo::Point2> a, std::span<const geo::Point2> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(geo::Point2)) == 0);
}

bool same_region(const part::StockRegion& a, const part::StockRegion& b) {
    if (!same_bits(a.boundary, b.boundary) || a.islands.size() != b.islands.size()) return false;
    for (std::size_t i = 0; i < a.islands.size(); ++i)
        if (!same_bits(a.islands[i], b.islands[i])) return false;
    return true;
}

struct Slot {
    part::StockRegion region;
    std::uint64_t radius_bits = 0;
    std::shared_ptr<const geo::PolygonGroup> envelope;
};

}  // namespace

std::shared_ptr<const geo::PolygonGroup> tool_envelope(const part::ClearedArea& cleared,
                                                       const part::StockRegion& region, double radius) {
    thread_local Slot slot;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(radius);
    if (slot.envelope && slot.radius_bits == bits && same_region(slot.region, region)) return slot.envelope;
    // Emptied first: if the computation or the region copy throws, the half-updated slot cannot
    // match later. Callers still holding the old envelope keep it alive.
    slot.envelope.reset();
    auto env = std::make_shared<const geo::PolygonGroup>(cleared.envelope(region, radius));
    slot.region = region;
    slot.radius_bits = bits;
    slot.envelope = env;
    return env;
}

}  // namespace kelvane::ops::assembly::adaptive
