/*
 * Turns the state of a clearing run into trace metadata, and lets the costly measures be computed
 * by tasks while the walk goes on. The builders fill key-value maps from values they are given.
 * The deferral groups requests by the generation of the cleared area, queues copies of its
 * fragments with the cuts that need them, and launches the queues in batches. Tasks write into
 * elements of its deques, and join() copies those results into the events by index. The region and
 * the event vector are held by reference, so both must outlive it.
 */
#include "ops/assembly/adaptive/trace_meta.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ops/assembly/trace_utils.hpp"

namespace kelvane::ops::assembly::adaptive {

using trace::MetaValue;

namespace {

// Counts and indices are recorded as their low 32 bits.
MetaValue count(std::size_t n) { return MetaValue::u32(static_cast<std::uint32_t>(n)); }

MetaValue polygons_to_meta(std::span<const geo::Polygon> polygons) {
    std::vector<MetaValue> out;
    out.reserve(polygons.size());
    for (const geo::Polygon& p : polygons) out.push_back(polygon_to_meta(p));
    return MetaValue::list(std::move(out));
}

MetaValue point3_to_meta(double x, double y, double z) {
    return MetaValue::list({MetaValue::f64(x), MetaValue::f64(y), MetaValue::f64(z)});
}

template <std::size_t N>
MetaValue codes_to_meta(const std::array<std::uint8_t, N>& codes) {
    std::vector<MetaValue> out;
    out.reserve(N);
    for (const std::uint8_t c : codes) out.push_back(MetaValue::u32(c));
    return MetaValue::list(std::move(out));
}

}  // namespace

// The medial axis keys are left out altogether when there is no axis. Otherwise "mat_nodes" and
// "mat_clearances" run in parallel, one entry per node, while the edges and the root refer to
// nodes by index.
MetaMap build_attrs(const AdaptiveClearingSpec& spec, std::span<const geo::Point2> boundary,
                    std::span<const geo::Polygon> islands, std::span<const geo::Polygon> seed, const MedialAxis* axis) {
    MetaMap m;
    // Inserted in byte order of the keys.
    m.insert("boundary", polygon_to_meta(boundary));
    m.insert("islands", polygons_to_meta(islands));
    if (axis) {
        std::vector<MetaValue> clearances, edges, nodes;
        clearances.reserve(axis->nodes.size());
        nodes.reserve(axis->nodes.size());
        for (const auto& n : axis->nodes) {
            clearances.push_back(MetaValue::f64(n.clearance));
            nodes.push_back(MetaValue::list({MetaValue::f64(n.x), MetaValue::f64(n.y)}));
        }
        edges.reserve(axis->edges.size());
        for (const auto& [a, b] : axis->edges) edges.push_back(MetaValue::list({count(a), count(b)}));
        m.insert("mat_clearances", MetaValue::list(std::move(clearances)));
        m.insert("mat_edges", MetaValue::list(std::move(edges)));
        m.insert("mat_nodes", MetaValue::list(std::move(nodes)));
        m.insert("mat_root", count(axis->root));
    }
    m.insert("seed", polygons_to_meta(seed));
    m.insert("tool_radius", MetaValue::f64(spec.tool_radius));
    return m;
}

MetaMap init_meta(double total_area, double remaining_area) {
    MetaMap m;
    m.insert("remaining_area", MetaValue::f64(remaining_area));
    m.insert("total_area", MetaValue::f64(total_area));
    return m;
}

MetaMap cut_meta(const Tool& tool, double total_area, double remaining_area, const CutRecord& cut) {
    MetaMap m;
    m.insert("cut_area", MetaValue::f64(cut.cut_area));
    m.insert("eng_angle", MetaValue::f64(cut.eng_angle));
    m.insert("eng_area", MetaValue::f64(cut.eng_area));
    m.insert("eng_chord", MetaValue::f64(cut.eng_chord));
    m.insert("iteration_angle", MetaValue::f64(cut.iteration_angle));
    m.insert("iters", MetaValue::u32(cut.iters));
    // The unclamped predictor is recorded, so it can exceed the limit that predicted_angle() would
    // apply.
    m.insert("predicted_angle", MetaValue::f64(tool.raw_predictor()));
    m.insert("remaining_area", MetaValue::f64(remaining_area));
    m.insert("smoothed_heading", MetaValue::f64(tool.smoothed_heading()));
    m.insert("total_area", MetaValue::f64(total_area));
    return m;
}

MetaMap resume_exit_meta(double total_area, double remaining_area, const ResumeRecord& record,
                         std::span<const ToolPose> wall_hug_points, std::span<const std::uint32_t> segment_counts,
                         const std::optional<ResumeSources>& sources) {
    MetaMap m;
    std::vector<MetaValue> candidates;
    candidates.reserve(record.candidates.size());
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // An absent candidate becomes a NaN triple instead of being skipped, so positions in the list
    // still match those in the record.
    for (const ResumeCandidate& c : record.candidates)
        candidates.push_back(c.present ? point3_to_meta(c.pos.x, c.pos.y, c.pos.z) : point3_to_meta(nan, nan, nan));
    m.insert("candidates", MetaValue::list(std::move(candidates)));
    m.insert("remaining_area", MetaValue::f64(remaining_area));
    m.insert("resume_details", codes_to_meta(record.details));
    m.insert("resume_point", point3_to_meta(record.resume_point.x, record.resume_point.y, record.resume_point.z));
    m.insert("resume_reasons", codes_to_meta(record.outcomes));
    // Both source keys are omitted when no sources are given, as on exit; a reader has to accept
    // their absence.
    if (sources) m.insert("resume_source", MetaValue::u32(sources->resume));
    m.insert("route_details", codes_to_meta(record.route_details));
    if (sources) m.insert("route_source", MetaValue::u32(static_cast<std::uint8_t>(sources->route)));
    m.insert("total_area", MetaValue::f64(total_area));
    std::vector<MetaValue> points;
    points.reserve(wall_hug_points.size());
    for (const ToolPose& p : wall_hug_points)
        points.push_back(MetaValue::list({MetaValue::f64(p.pos.x), MetaValue::f64(p.pos.y)}));
    m.insert("wall_hug_points", MetaValue::list(std::move(points)));
    std::vector<MetaValue> counts;
    counts.reserve(segment_counts.size());
    for (const std::uint32_t n : segment_counts) counts.push_back(MetaValue::u32(n));
    m.insert("wall_hug_segment_counts", MetaValue::list(std::move(counts)));
    return m;
}

void emit_exit(Tracelet& tracelet, const Tool& tool, geo::Point3 last_position, double total_area,
               double remaining_area, const ResumeRecord& record, const WallHugTracker& tracker) {
    // Points and counts come from the same unchanged tracker, so the counts add up to the number
    // of points and can cut the flat list back into segments.
    const std::vector<ToolPose> points = tracker.segments.ordered_points();
    const std::vector<std::uint32_t> counts = tracker.segment_counts_ref();
    TraceEventData e;
    e.kind = trace::k_event_exit;
    e.tool = trace::ToolSnapshot{tool.pos.x,      tool.pos.y,      tool.pos.z,     tool.heading,
                                 last_position.x, last_position.y, last_position.z};
    e.meta = resume_exit_meta(total_area, remaining_area, record, points, counts, std::nullopt);
    tracelet.events.push_back(std::move(e));
}

void set_engagement(CutRecord& cut, double d, double r) {
    cut.eng_angle = cut.eng_area = cut.eng_chord = 0;
    // Written as a negation so that a NaN radius also leaves the zeros.
    if (!(r > 0)) return;
    // The clamp keeps acos defined when the boundary lies beyond the tool's reach. For r = 2, d =
    // 0 gives an angle of pi, an area of 2 pi (half the disc) and a chord of 2; d = 2 gives 2 pi,
    // the full 4 pi and a chord of 0; d = -2 gives zeros.
    const double a = 2.0 * std::numbers::pi - 2.0 * std::acos(std::clamp(d / r, -1.0, 1.0));
    cut.eng_angle = a;
    cut.eng_area = (a - std::sin(a)) * r * r / 2.0;
    cut.eng_chord = std::fabs(d) < r ? r - std::fabs(d) : 0.0;
}

TraceDeferral::TraceDeferral(const part::StockRegion& region, double tool_radius, std::vector<TraceEventData>& events,
                             bool pooled, bool remaining)
    : region_(region), radius_(tool_radius), events_(events), pooled_(pooled), remaining_wanted_(remaining) {}

TraceDeferral::~TraceDeferral() {
    // A run that ends by an exception never joins; its tasks still read the region and write the slots.
    try {
        cut_tasks_.wait();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the exception that unwinds this is the one reported
    }
    // A separate try block, so that a failure rethrown by the first wait does not skip this one.
    try {
        remaining_tasks_.wait();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
}

TraceDeferral::Generation& TraceDeferral::current(const part::ClearedArea& cleared) {
    // Every change of the fragments advances the generation (and empties the area's own caches).
    const std::uint64_t id = cleared.generation();
    if (!generations_.empty() && generations_.back().id == id) return generations_.back();
    // The old generation is ended before the batch size is tested, so it counts towards the batch
    // launched next.
    if (!generations_.empty()) end_generation(generations_.back());
    if (ended_ >= k_batch) launch(true);
    Generation g;
    g.id = id;
    g.next_cut = cuts_.size();
    // Relaxed order is enough: the counter merely limits how many copies pile up, and results are
    // read after a wait on the task group.
    g.deferred = pooled_ && pending_.load(std::memory_order_relaxed) < k_max_pending;
    if (!g.deferred) {
        if (remaining_wanted_) {
            // Computed at once because the live area still has this generation's fragments; no
            // copy is kept, and end_generation() has nothing to do for it.
            g.remaining = cleared.remaining_area(region_);
            ++remaining_computations_;
        }
        generations_.push_back(std::move(g));
        return generations_.back();
    }
    g.fragments = std::make_shared<const part::ClearedArea::Pieces>(cleared.pieces());
    g.remaining = std::numeric_limits<double>::quiet_NaN();
    // Counted only when an area is wanted, because the remaining-area task is what lowers the
    // counter again. Without that work the limit does not apply.
    if (remaining_wanted_) pending_.fetch_add(1, std::memory_order_relaxed);
    generations_.push_back(std::move(g));
    return generations_.back();
}

void TraceDeferral::take_cuts(Generation& g) {
    const std::size_t from = g.next_cut, to = cuts_.size();
    // Moving the mark forward stops a cut being handed out twice. If a stall takes cuts 0 to 2,
    // the end of the generation starts at 3.
    g.next_cut = to;
    if (from == to) return;
    CutWork w{g.fragments, {}};
    w.cuts.reserve(to - from);
    // The pointers stay valid because appending to a deque does not move its elements.
    for (std::size_t i = from; i < to; ++i) w.cuts.push_back(&cuts_[i]);
    cut_work_.push_back(std::move(w));
}

void TraceDeferral::end_generation(Generation& g) {
    if (!g.deferred) return;
    // Has to precede the move of the fragments below, since the cut work takes its own share of
    // them.
    take_cuts(g);
    ++ended_;
    if (!remaining_wanted_) {
        g.fragments.reset();
        return;
    }
    remaining_work_.push_back({std::move(g.fragments), &g.remaining});
    ++remaining_computations_;
}

void TraceDeferral::launch(bool remaining) {
    // A generation's copy is dropped by the last task that reads it.
    if (!cut_work_.empty()) {
        // The queue moves into the task, so the recording thread can refill its own list while the
        // task runs.
        cut_tasks_.run([this, work = std::move(cut_work_)] {
            for (const CutWork& w : work) {
                const part::ClearedArea snapshot = part::ClearedArea::from_pieces(*w.fragments);
                // A cut is queued once, so no two tasks write the same record and no lock is
                // needed.
                for (Cut* c : w.cuts) set_engagement(c->record, snapshot.signed_boundary_distance(c->end), radius_);
            }
        });
        cut_work_.clear();
    }
    if (remaining && !remaining_work_.empty()) {
        remaining_tasks_.run([this, work = std::move(remaining_work_)] {
            for (const RemainingWork& w : work) {
                // The same rings, no batch and empty caches: the area the live one gives at this generation.
                const part::ClearedArea snapshot = part::ClearedArea::from_pieces(*w.fragments);
                *w.area = snapshot.remaining_area(region_);
                // Lowered per generation rather than per task, so the walk can go back to
                // deferring before the whole batch is done.
                pending_.fetch_sub(1, std::memory_order_relaxed);
            }
        });
        remaining_work_.clear();
    }
    // Kept after a launch without remaining areas, because the ended generations then still wait
    // in their queue.
    if (remaining) ended_ = 0;
}

double TraceDeferral::remaining(const part::ClearedArea& cleared, std::size_t event_index) {
    // Returns before current() is called, so a request for an unwanted area does not copy the
    // fragments.
    if (!remaining_wanted_) return std::numeric_limits<double>::quiet_NaN();
    Generation& g = current(cleared);
    if (!g.deferred) return g.remaining;
    // Events of one generation share one area, so their indices are collected and the value is
    // computed once.
    g.remaining_events.push_back(event_index);
    return std::numeric_limits<double>::quiet_NaN();
}

bool TraceDeferral::engagement(const part::ClearedArea& cleared, std::size_t event_index, geo::Point2 end,
                               double growth, CutRecord& cut) {
    Generation& g = current(cleared);
    // A radius that is not positive yields zeros without any distance query, so there is nothing
    // worth deferring.
    if (!g.deferred || !(radius_ > 0)) {
        set_engagement(cut, radius_ > 0 ? cleared.signed_boundary_distance(end) : 0.0, radius_);
        return true;
    }
    // The task fills the record stored here, not the caller's, which may be gone by then. The
    // caller's copy gets NaN.
    cuts_.push_back(Cut{event_index, end, growth, {}});
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    cut.eng_angle = cut.eng_area = cut.eng_chord = nan;
    return false;
}

bool TraceDeferral::engaged_since_last_stall(double least_growth) {
    // The running generation has not ended, so its cuts are not queued yet; those of earlier ones
    // already are.
    if (!generations_.empty() && generations_.back().deferred) take_cuts(generations_.back());
    // Remaining areas are not needed for this decision and go on gathering into full batches.
    launch(false);
    cut_tasks_.wait();
    bool engaged = false;
    // The loop runs on after a match so that the mark passes the cuts already judged and the next
    // stall starts behind them.
    for (; checked_cuts_ < cuts_.size(); ++checked_cuts_) {
        const Cut& c = cuts_[checked_cuts_];
        // With a growth of 6, an engagement area of 5 and a least growth of 1 the cut counts; with
        // 4, 3 and 5 it does not, as the larger bound is 5.
        engaged = engaged || c.growth >= std::max(c.record.eng_area, least_growth);
    }
    return engaged;
}

void TraceDeferral::join() {
    if (joined_) return;
    // Set before the waits, so a call after a failed join returns at once instead of ending the
    // last generation again.
    joined_ = true;
    // No later generation came to end this one, so its cuts and area would otherwise stay
    // unqueued.
    if (!generations_.empty()) end_generation(generations_.back());
    launch(true);
    // Both waits come before the first write, so a failure in either group leaves the events as
    // they were.
    cut_tasks_.wait();
    remaining_tasks_.wait();
    const auto write = [&](std::size_t event, const char* key, double v) {
        // An index past the end, or an event without metadata, is passed over.
        if (event < events_.size() && events_[event].meta) events_[event].meta->insert(key, MetaValue::f64(v));
    };
    for (const Generation& g : generations_)
        for (const std::size_t e : g.remaining_events) write(e, "remaining_area", g.remaining);
    // Cuts computed inline are not in this list and keep the values they were recorded with.
    for (const Cut& c : cuts_) {
        write(c.event, "eng_angle", c.record.eng_angle);
        write(c.event, "eng_area", c.record.eng_area);
        write(c.event, "eng_chord", c.record.eng_chord);
    }
}

}  // namespace kelvane::ops::assembly::adaptive
