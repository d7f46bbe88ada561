#pragma once
// The region the tool centre may occupy in a face's stock (the boundary inset, the islands grown by the
// radius).  It depends on the stock and the radius only, never on what is cleared, so one clearing run
// computes it once.
#include <memory>

#include "geo/types.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/stock_region.hpp"

namespace kelvane::ops::assembly::adaptive {

// cleared.envelope(region, radius), the last answer of the calling thread reused while the region (bit
// for bit) and the radius are the same.
std::shared_ptr<const geo::PolygonGroup> tool_envelope(const part::ClearedArea& cleared,
                                                       const part::StockRegion& region, double radius);

}  // namespace kelvane::ops::assembly::adaptive
