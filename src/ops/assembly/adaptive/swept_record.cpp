#include "ops/assembly/adaptive/swept_record.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geo/algo/curves/simplify.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"

namespace kelvane::ops::assembly::adaptive {

namespace poly = geo::shape::polygon;
using geo::Point2;
using geo::Polygon;
using geo::PolygonGroup;

namespace {
// The record is first compacted at this many points, then each time its points have doubled.
constexpr std::size_t k_first_compaction_points = 512;
// The simplification tolerance of the compaction (mm): what a dropped point may lie inside its chord.
constexpr double k_compaction_tolerance = 0.1;
// Outer rings below this area (mm²) are dropped by the compaction, as the walk's own record drops them.
constexpr double k_sliver_area = 0.01;
}  // namespace

PolygonGroup compacted_within(const part::ClearedArea& cleared, const part::StockRegion& region, double tol) {
    const auto u = cleared.fragments_union();
    const PolygonGroup stock = cleared.stock(region);
    const PolygonGroup clipped = stock.empty() ? *u : poly::get_polygons_group_intersection(*u, stock);
    PolygonGroup out;
    out.reserve(clipped.size());
    for (const Polygon& ring : clipped) {
        Polygon simple = geo::algo::curves::simplify_ring_within(ring, tol);
        if (simple.size() < 3) continue;
        const double area = poly::signed_area(simple);
        if (area > 0 && area < k_sliver_area) continue;
        out.push_back(std::move(simple));
    }
    return out;
}

SweptRecord::SweptRecord(const part::ClearedArea& start, double radius)
    : cleared_(start.is_tiled() ? start.clone() : part::ClearedArea::with_fragments(start.fragments())), radius_(radius) {}

SweptRecord::~SweptRecord() {
    if (!ahead_) return;
    try {
        ahead_->wait();
    } catch (...) {
    }
}

void SweptRecord::wait() {
    if (!ahead_) return;
    // Released before the wait, so that a failure raised by it leaves no merge behind.
    const std::unique_ptr<tbb::task_group> running = std::move(ahead_);
    running->wait();
}

void SweptRecord::queue(Point2 from, Point2 to) {
    wait();
    if (!pending_.empty() && (pending_.back().x != from.x || pending_.back().y != from.y)) merge_pending();
    if (pending_.empty()) pending_.push_back(from);
    pending_.push_back(to);
}

void SweptRecord::merge_pending() { merge(std::exchange(pending_, {})); }

void SweptRecord::merge(const std::vector<Point2>& path) {
    if (path.size() < 2) return;
    cleared_.begin_batch();
    for (std::size_t k = 1; k < path.size(); ++k) (void)cleared_.expand_batched(path[k - 1], path[k], radius_);
    cleared_.commit_batch_local();
}

bool SweptRecord::compaction_due() const {
    return cleared_.point_count() >= std::max(k_first_compaction_points, compact_at_);
}

void SweptRecord::compact_if_doubled(const part::StockRegion& region) {
    if (compaction_due()) {
        cleared_.set_fragments(compacted_within(cleared_, region, k_compaction_tolerance));
        compact_at_ = 2 * cleared_.point_count() + 1;
    }
}

void SweptRecord::merge_ahead(const part::StockRegion& region, const part::FaceState& face, double travel_radius) {
    wait();
    prepared_.reset();
    if (pending_.size() < 2 && !compaction_due()) {
        pending_.clear();
        return;
    }
    ahead_ = std::make_unique<tbb::task_group>();
    ahead_->run([this, &region, &face, travel_radius, path = std::exchange(pending_, {})] {
        const std::uint64_t before = cleared_.generation();
        merge(path);
        compact_if_doubled(region);
        // An unchanged record has the obstacles the last travel computed.
        if (cleared_.generation() != before)
            prepared_ = Prepared{prepare_travel_obstacles(cleared_, face), cleared_.generation(), &face, travel_radius};
    });
}

const part::ClearedArea& SweptRecord::current(const part::StockRegion& region) {
    wait();
    merge_pending();
    compact_if_doubled(region);
    if (prepared_ && prepared_->generation == cleared_.generation())
        adopt_travel_obstacles(std::move(prepared_->obstacles), cleared_, *prepared_->face, prepared_->radius);
    prepared_.reset();
    return cleared_;
}

}  // namespace kelvane::ops::assembly::adaptive
