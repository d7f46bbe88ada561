#pragma once
// What the walk's sweeps really removed, for the travels: the walk's own cleared area is compacted after
// every batch with its ring simplification, which may take a cusp or a band along a wall as cleared that
// no sweep reached, and a travel through it would rub the tool's flank on stock.  This record takes the
// same sweeps and is compacted only where that claims nothing.
#include <cstddef>
#include <vector>

#include "geo/types.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/stock_region.hpp"

namespace kelvane::ops::assembly::adaptive {

class SweptRecord {
public:
    // Starts from the given cleared area's fragments; the sweeps have the tool radius.
    SweptRecord(const part::ClearedArea& start, double radius);
    // One cutting move; consecutive moves that join are swept as one path when the record is next read.
    void queue(geo::Point2 from, geo::Point2 to);
    // Everything queued so far merged in (and the record compacted once its points have doubled since
    // its last compaction).
    const part::ClearedArea& current(const part::StockRegion& region);

private:
    void merge_pending();
    part::ClearedArea cleared_;
    double radius_;
    std::vector<geo::Point2> pending_;
    std::size_t compact_at_ = 0;
};

// The cleared area's union clipped to the stock, each ring simplified within the tolerance only where the
// simplified ring keeps inside the original (simplify_ring_within), tiny outer rings dropped; holes are
// kept whatever their size, as they are material.
geo::PolygonGroup compacted_within(const part::ClearedArea& cleared, const part::StockRegion& region, double tol);

}  // namespace kelvane::ops::assembly::adaptive
