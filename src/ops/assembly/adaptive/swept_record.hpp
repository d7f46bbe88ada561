#pragma once
// What the walk's sweeps really removed, for the travels: the walk's own cleared area is compacted after
// every batch with its ring simplification, which may take a cusp or a band along a wall as cleared that
// no sweep reached, and a travel through it would rub the tool's flank on stock.  This record takes the
// same sweeps and is compacted only where that claims nothing.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "geo/types.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/stock_region.hpp"

namespace kelvane::ops::assembly::adaptive {

class SweptRecord {
public:
    // Starts from the given cleared area's fragments; the sweeps have the tool radius.
    SweptRecord(const part::ClearedArea& start, double radius);
    // Waits for a merge still running (what it failed with is dropped: nothing reads the record after).
    ~SweptRecord();
    SweptRecord(const SweptRecord&) = delete;
    SweptRecord& operator=(const SweptRecord&) = delete;
    // One cutting move; consecutive moves that join are swept as one path when the record is next read.
    void queue(geo::Point2 from, geo::Point2 to);
    // Starts what the next current(region) does on the pool, for a caller that queues nothing more before
    // reading it (the path queued so far then ends here, as it ends at current): the same merges and
    // compactions in the same order, while the caller goes on.  Then the travel obstacles of the record on
    // the face, which current hands to its thread's travels (adopt_travel_obstacles with `travel_radius`).
    // The region and the face must outlive the merge.
    void merge_ahead(const part::StockRegion& region, const part::FaceState& face, double travel_radius);
    // Everything queued so far merged in (and the record compacted once its points have doubled since
    // its last compaction).  A failure of the merge started ahead is raised here.
    const part::ClearedArea& current(const part::StockRegion& region);

private:
    void merge_pending();
    void merge(const std::vector<geo::Point2>& path);
    bool compaction_due() const;
    void compact_if_doubled(const part::StockRegion& region);
    void wait();
    part::ClearedArea cleared_;
    double radius_;
    std::vector<geo::Point2> pending_;
    std::size_t compact_at_ = 0;
    // The merge started by merge_ahead, while it may run.
    std::unique_ptr<tbb::task_group> ahead_;
    // The travel obstacles it prepared, for the record at the generation it left.
    struct Prepared {
        PreparedObstacles obstacles;
        std::uint64_t generation = 0;
        const part::FaceState* face = nullptr;
        double radius = 0;
    };
    std::optional<Prepared> prepared_;
};

// The cleared area's union clipped to the stock, each ring simplified within the tolerance only where the
// simplified ring keeps inside the original (simplify_ring_within), tiny outer rings dropped; holes are
// kept whatever their size, as they are material.
geo::PolygonGroup compacted_within(const part::ClearedArea& cleared, const part::StockRegion& region, double tol);

}  // namespace kelvane::ops::assembly::adaptive
