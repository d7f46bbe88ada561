#pragma once
// The trace the adaptive clearing walk records in its tracelet: the attribute map of a run (the face as
// the walk saw it and the medial axis) and the metadata of its init, cut, resume and exit events.
#include <cstdint>
#include <optional>
#include <span>

#include "geo/algo/medial_axis.hpp"
#include "geo/types.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/adaptive/tool.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/stock_region.hpp"
#include "trace/trace_types.hpp"

namespace kelvane::ops::assembly::adaptive {

using trace::MetaMap;

// "tool_radius", "boundary", "islands" and "seed" (the cleared fragments at the start), and with an axis
// "mat_nodes", "mat_clearances", "mat_edges" and "mat_root".
MetaMap build_attrs(const AdaptiveClearingSpec& spec, std::span<const geo::Point2> boundary,
                    std::span<const geo::Polygon> islands, std::span<const geo::Polygon> seed, const MedialAxis* axis);

// "total_area" and "remaining_area".
MetaMap init_meta(const part::ClearedArea& cleared, const part::StockRegion& region);

// What one accepted step reports beside the tool.
struct CutRecord {
    std::uint32_t iters = 0;
    double eng_angle = 0;
    double eng_area = 0;
    double eng_chord = 0;
    double cut_area = 0;
    double iteration_angle = 0;
};
MetaMap cut_meta(const Tool& tool, const part::ClearedArea& cleared, const part::StockRegion& region,
                 const CutRecord& cut);

// The codes and candidates the last resume search and travel left.
struct ResumeRecord {
    ResumeOutcomes outcomes{};
    ResumeDetails details{};
    RouteDetails route_details{};
    ResumeCandidates candidates{};
    geo::Point3 resume_point{};
};

// The source tags of a successful resume.
struct ResumeSources {
    std::uint8_t resume = k_no_resume;
    RouteSource route = RouteSource::Direct;
};

MetaMap resume_exit_meta(const part::ClearedArea& cleared, const part::StockRegion& region, const ResumeRecord& record,
                         std::span<const ToolPose> wall_hug_points, std::span<const std::uint32_t> segment_counts,
                         const std::optional<ResumeSources>& sources);

// Appends the exit event: the tool after the run, the last emitted position as the previous one, the
// exit metadata from the tracker as it stands; no progress snapshot.
void emit_exit(Tracelet& tracelet, const Tool& tool, geo::Point3 last_position, const part::ClearedArea& cleared,
               const part::StockRegion& region, const ResumeRecord& record, const WallHugTracker& tracker);

}  // namespace kelvane::ops::assembly::adaptive
