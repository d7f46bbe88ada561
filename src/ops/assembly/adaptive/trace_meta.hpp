#pragma once
// The trace the adaptive clearing walk records in its tracelet: the attribute map of a run (the face as
// the walk saw it and the medial axis) and the metadata of its init, cut, resume and exit events.
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_group.h>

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
// The same with the areas given.
MetaMap init_meta(double total_area, double remaining_area);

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
MetaMap cut_meta(const Tool& tool, double total_area, double remaining_area, const CutRecord& cut);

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
MetaMap resume_exit_meta(double total_area, double remaining_area, const ResumeRecord& record,
                         std::span<const ToolPose> wall_hug_points, std::span<const std::uint32_t> segment_counts,
                         const std::optional<ResumeSources>& sources);

// Appends the exit event: the tool after the run, the last emitted position as the previous one, the
// exit metadata from the tracker as it stands; no progress snapshot.
void emit_exit(Tracelet& tracelet, const Tool& tool, geo::Point3 last_position, const part::ClearedArea& cleared,
               const part::StockRegion& region, const ResumeRecord& record, const WallHugTracker& tracker);
// The same with the areas given.
void emit_exit(Tracelet& tracelet, const Tool& tool, geo::Point3 last_position, double total_area,
               double remaining_area, const ResumeRecord& record, const WallHugTracker& tracker);

// The "remaining_area" entries of one run's events.  Each is ClearedArea::remaining_area of the
// fragments as they stood when the event was recorded, a clipping of the whole stock against them that
// changes only when the fragments do (once per merge), while the walk itself never reads it.  So each
// new value is computed on the worker pool from a copy of the fragments while the walk goes on, and
// written into its events when the run is joined; an event holds NaN there until then.
//
// The computation is the same function on the same rings as the inline one, so the values are the same
// bits on any number of threads.  At most k_max_pending copies wait at a time; past that a value is
// computed inline.  Spawning and joining happen on the thread that records the events, inside one
// isolated region of the caller, so the join never picks up unrelated work of the caller's pool.
class RemainingAreas {
public:
    static constexpr int k_max_pending = 16;

    // `pooled` false computes every value inline, when it is asked for (the plain computation).
    RemainingAreas(const part::StockRegion& region, std::vector<TraceEventData>& events, bool pooled);
    ~RemainingAreas();
    RemainingAreas(const RemainingAreas&) = delete;
    RemainingAreas& operator=(const RemainingAreas&) = delete;

    // The value for an event recorded now: the current slot while the fragments are unchanged since it
    // was taken, otherwise a new one.  Its number, and the value itself when already known.
    std::pair<std::size_t, std::optional<double>> take(const part::ClearedArea& cleared);
    // The event at `event_index` receives the slot's value at the join.
    void assign(std::size_t event_index, std::size_t slot);
    // Waits for the computations and writes every value into its event; rethrows the first failure of
    // a computation, writing nothing.  Later calls do nothing.
    void join();

private:

    const part::StockRegion& region_;
    std::vector<TraceEventData>& events_;
    const bool pooled_;
    // Written by the tasks, one slot each; read after the join.
    std::deque<double> slots_;
    std::vector<std::pair<std::size_t, std::size_t>> assigned_;
    std::optional<std::uint64_t> generation_;
    std::atomic<int> pending_{0};
    tbb::task_group group_;
    bool joined_ = false;
};

}  // namespace kelvane::ops::assembly::adaptive
