#include "ops/assembly/adaptive/trace_meta.hpp"

#include <limits>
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
    MetaMap m;
    m.insert("remaining_area", MetaValue::f64(cleared.remaining_area(region)));
    m.insert("total_area", MetaValue::f64(cleared.total_area()));
    return m;
}

MetaMap cut_meta(const Tool& tool, const part::ClearedArea& cleared, const part::StockRegion& region,
                 const CutRecord& cut) {
    MetaMap m;
    m.insert("cut_area", MetaValue::f64(cut.cut_area));
    m.insert("eng_angle", MetaValue::f64(cut.eng_angle));
    m.insert("eng_area", MetaValue::f64(cut.eng_area));
    m.insert("eng_chord", MetaValue::f64(cut.eng_chord));
    m.insert("iteration_angle", MetaValue::f64(cut.iteration_angle));
    m.insert("iters", MetaValue::u32(cut.iters));
    m.insert("predicted_angle", MetaValue::f64(tool.raw_predictor()));
    m.insert("remaining_area", MetaValue::f64(cleared.remaining_area(region)));
    m.insert("smoothed_heading", MetaValue::f64(tool.smoothed_heading()));
    m.insert("total_area", MetaValue::f64(cleared.total_area()));
    return m;
}

MetaMap resume_exit_meta(const part::ClearedArea& cleared, const part::StockRegion& region, const ResumeRecord& record,
                         std::span<const ToolPose> wall_hug_points, std::span<const std::uint32_t> segment_counts,
                         const std::optional<ResumeSources>& sources) {
    MetaMap m;
    std::vector<MetaValue> candidates;
    candidates.reserve(record.candidates.size());
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (const ResumeCandidate& c : record.candidates)
        candidates.push_back(c.present ? point3_to_meta(c.pos.x, c.pos.y, c.pos.z) : point3_to_meta(nan, nan, nan));
    m.insert("candidates", MetaValue::list(std::move(candidates)));
    m.insert("remaining_area", MetaValue::f64(cleared.remaining_area(region)));
    m.insert("resume_details", codes_to_meta(record.details));
    m.insert("resume_point", point3_to_meta(record.resume_point.x, record.resume_point.y, record.resume_point.z));
    m.insert("resume_reasons", codes_to_meta(record.outcomes));
    if (sources) m.insert("resume_source", MetaValue::u32(sources->resume));
    m.insert("route_details", codes_to_meta(record.route_details));
    if (sources) m.insert("route_source", MetaValue::u32(static_cast<std::uint8_t>(sources->route)));
    m.insert("total_area", MetaValue::f64(cleared.total_area()));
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
    const std::vector<ToolPose> points = tracker.segments.ordered_points();
    const std::vector<std::uint32_t> counts = tracker.segment_counts_ref();
    TraceEventData e;
    e.kind = trace::k_event_exit;
    e.tool = trace::ToolSnapshot{tool.pos.x,      tool.pos.y,      tool.pos.z,     tool.heading,
                                 last_position.x, last_position.y, last_position.z};
    e.meta = resume_exit_meta(cleared, region, record, points, counts, std::nullopt);
    tracelet.events.push_back(std::move(e));
}

}  // namespace kelvane::ops::assembly::adaptive
