#include "ops/assembly/adaptive/trace_meta.hpp"

#include <limits>
#include <memory>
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

MetaMap init_meta(const part::ClearedArea& cleared, const part::StockRegion& region) {
    return init_meta(cleared.total_area(), cleared.remaining_area(region));
}

MetaMap init_meta(double total_area, double remaining_area) {
    MetaMap m;
    m.insert("remaining_area", MetaValue::f64(remaining_area));
    m.insert("total_area", MetaValue::f64(total_area));
    return m;
}

MetaMap cut_meta(const Tool& tool, const part::ClearedArea& cleared, const part::StockRegion& region,
                 const CutRecord& cut) {
    return cut_meta(tool, cleared.total_area(), cleared.remaining_area(region), cut);
}

MetaMap cut_meta(const Tool& tool, double total_area, double remaining_area, const CutRecord& cut) {
    MetaMap m;
    m.insert("cut_area", MetaValue::f64(cut.cut_area));
    m.insert("eng_angle", MetaValue::f64(cut.eng_angle));
    m.insert("eng_area", MetaValue::f64(cut.eng_area));
    m.insert("eng_chord", MetaValue::f64(cut.eng_chord));
    m.insert("iteration_angle", MetaValue::f64(cut.iteration_angle));
    m.insert("iters", MetaValue::u32(cut.iters));
    m.insert("predicted_angle", MetaValue::f64(tool.raw_predictor()));
    m.insert("remaining_area", MetaValue::f64(remaining_area));
    m.insert("smoothed_heading", MetaValue::f64(tool.smoothed_heading()));
    m.insert("total_area", MetaValue::f64(total_area));
    return m;
}

MetaMap resume_exit_meta(const part::ClearedArea& cleared, const part::StockRegion& region, const ResumeRecord& record,
                         std::span<const ToolPose> wall_hug_points, std::span<const std::uint32_t> segment_counts,
                         const std::optional<ResumeSources>& sources) {
    return resume_exit_meta(cleared.total_area(), cleared.remaining_area(region), record, wall_hug_points, segment_counts, sources);
}

MetaMap resume_exit_meta(double total_area, double remaining_area, const ResumeRecord& record,
                         std::span<const ToolPose> wall_hug_points, std::span<const std::uint32_t> segment_counts,
                         const std::optional<ResumeSources>& sources) {
    MetaMap m;
    std::vector<MetaValue> candidates;
    candidates.reserve(record.candidates.size());
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (const ResumeCandidate& c : record.candidates)
        candidates.push_back(c.present ? point3_to_meta(c.pos.x, c.pos.y, c.pos.z) : point3_to_meta(nan, nan, nan));
    m.insert("candidates", MetaValue::list(std::move(candidates)));
    m.insert("remaining_area", MetaValue::f64(remaining_area));
    m.insert("resume_details", codes_to_meta(record.details));
    m.insert("resume_point", point3_to_meta(record.resume_point.x, record.resume_point.y, record.resume_point.z));
    m.insert("resume_reasons", codes_to_meta(record.outcomes));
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

void emit_exit(Tracelet& tracelet, const Tool& tool, geo::Point3 last_position, const part::ClearedArea& cleared,
               const part::StockRegion& region, const ResumeRecord& record, const WallHugTracker& tracker) {
    emit_exit(tracelet, tool, last_position, cleared.total_area(), cleared.remaining_area(region), record, tracker);
}

void emit_exit(Tracelet& tracelet, const Tool& tool, geo::Point3 last_position, double total_area,
               double remaining_area, const ResumeRecord& record, const WallHugTracker& tracker) {
    const std::vector<ToolPose> points = tracker.segments.ordered_points();
    const std::vector<std::uint32_t> counts = tracker.segment_counts_ref();
    TraceEventData e;
    e.kind = trace::k_event_exit;
    e.tool = trace::ToolSnapshot{tool.pos.x,      tool.pos.y,      tool.pos.z,     tool.heading,
                                 last_position.x, last_position.y, last_position.z};
    e.meta = resume_exit_meta(total_area, remaining_area, record, points, counts, std::nullopt);
    tracelet.events.push_back(std::move(e));
}

RemainingAreas::RemainingAreas(const part::StockRegion& region, std::vector<TraceEventData>& events, bool pooled)
    : region_(region), events_(events), pooled_(pooled) {}

RemainingAreas::~RemainingAreas() {
    // A run that ends by an exception never joins; its tasks still read the region.
    try {
        group_.wait();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the exception that unwinds this is the one reported
    }
}

std::pair<std::size_t, std::optional<double>> RemainingAreas::take(const part::ClearedArea& cleared) {
    // Every change of the fragments advances the generation (and empties the area's own cache).
    const std::uint64_t generation = cleared.generation();
    if (generation_ == generation && !slots_.empty()) return {slots_.size() - 1, std::nullopt};
    generation_.reset();  // a failure below leaves no slot to reuse
    if (!pooled_ || pending_.load(std::memory_order_relaxed) >= k_max_pending) {
        const double value = cleared.remaining_area(region_);
        slots_.push_back(value);
        generation_ = generation;
        return {slots_.size() - 1, value};
    }
    auto copy = std::make_shared<geo::PolygonGroup>(cleared.fragments());
    slots_.push_back(std::numeric_limits<double>::quiet_NaN());
    double* out = &slots_.back();  // a deque keeps its elements in place as it grows
    pending_.fetch_add(1, std::memory_order_relaxed);
    group_.run([this, out, copy = std::move(copy)] {
        // The same rings, no batch and empty caches: the area the live one gives at this generation.
        part::ClearedArea snapshot;
        snapshot.set_fragments(std::move(*copy));
        *out = snapshot.remaining_area(region_);
        pending_.fetch_sub(1, std::memory_order_relaxed);
    });
    generation_ = generation;
    return {slots_.size() - 1, std::nullopt};
}

void RemainingAreas::assign(std::size_t event_index, std::size_t slot) { assigned_.emplace_back(event_index, slot); }

void RemainingAreas::join() {
    if (joined_) return;
    joined_ = true;
    group_.wait();
    for (const auto& [event, slot] : assigned_) {
        if (event >= events_.size() || !events_[event].meta) continue;
        events_[event].meta->insert("remaining_area", MetaValue::f64(slots_[slot]));
    }
    assigned_.clear();
}

}  // namespace kelvane::ops::assembly::adaptive
