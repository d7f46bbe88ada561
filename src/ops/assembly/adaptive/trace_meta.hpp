#pragma once
// The trace the adaptive clearing walk records in its tracelet: the attribute map of a run (the face as
// the walk saw it and the medial axis) and the metadata of its init, cut, resume and exit events.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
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

MetaMap resume_exit_meta(double total_area, double remaining_area, const ResumeRecord& record,
                         std::span<const ToolPose> wall_hug_points, std::span<const std::uint32_t> segment_counts,
                         const std::optional<ResumeSources>& sources);

// Appends the exit event: the tool after the run, the last emitted position as the previous one, the
// exit metadata from the tracker as it stands; no progress snapshot.
void emit_exit(Tracelet& tracelet, const Tool& tool, geo::Point3 last_position, double total_area,
               double remaining_area, const ResumeRecord& record, const WallHugTracker& tracker);

// The engagement of a cut event at its end, from the signed distance d of the end to the cleared
// boundary: angle 2 pi - 2 acos(clamp(d / r, -1, 1)), area (a - sin a) r^2 / 2, chord depth r - |d|
// inside the tool, all zero for r <= 0.  Writes eng_angle, eng_area and eng_chord.
void set_engagement(CutRecord& cut, double d, double r);

// The trace-only measures of one run's events, computed on the worker pool while the walk goes on:
// the "remaining_area" of every event and the engagement of every cut event.  Both depend on the
// fragments as they stand when the event is recorded, which change only at a merge (once per batch),
// while the walk reads neither itself; only the tried resume points depend on a cut's engagement area,
// and they are read at stalls alone.
//
// For each state of the fragments (each generation) one copy is taken, when its first event is
// recorded; once it has ended, tasks compute its remaining area and the engagements of its cut events,
// each task those of k_batch generations (a stall hands the engagements gathered so far to a task at
// once and waits for them).  An event holds NaN in those entries until the join writes
// them.  The computations are the same functions on the same rings as the inline ones, so the values
// are the same bits on any number of threads.  While k_max_pending copies wait for their remaining
// area, a new generation is computed inline instead.  Spawning and joining happen on the thread that records the events, inside
// one isolated region of the caller, so a join never picks up unrelated work of the caller's pool.
class TraceDeferral {
public:
    static constexpr int k_max_pending = 16;
    // Ended generations per task: waking a worker costs about as much as a small generation's work.
    static constexpr int k_batch = 4;

    // `pooled` false computes every value inline, when it is asked for (the plain computation).  With
    // `remaining` false the events' remaining areas are left NaN and never computed: for a tracelet whose
    // events nobody reads.  The engagements, which the stalls read, are computed either way.
    TraceDeferral(const part::StockRegion& region, double tool_radius, std::vector<TraceEventData>& events, bool pooled,
                  bool remaining = true);
    ~TraceDeferral();
    TraceDeferral(const TraceDeferral&) = delete;
    TraceDeferral& operator=(const TraceDeferral&) = delete;

    // The remaining area for the event recorded next at `event_index`: its value when computed inline,
    // otherwise NaN until the join.
    double remaining(const part::ClearedArea& cleared, std::size_t event_index);
    // The engagement of the cut event recorded next at `event_index`, ending at `end`, into `cut` when
    // computed inline (true), otherwise NaN until the join (false).  `growth` is the cleared area gained
    // since the last resume, which the stall compares with the engagement area.
    bool engagement(const part::ClearedArea& cleared, std::size_t event_index, geo::Point2 end, double growth,
                    CutRecord& cut);
    // At a stall: whether some deferred cut recorded since the previous call had gained at least its
    // engagement area and at least `least_growth` (the walk compares the inline ones itself), their
    // values awaited.
    bool engaged_since_last_stall(double least_growth);
    // Waits for every computation and writes the values into their events; rethrows the first failure
    // of a computation, writing nothing.  Later calls do nothing.
    void join();
    // The remaining areas computed or handed to a task so far, one per state of the fragments at most.
    std::size_t remaining_computations() const { return remaining_computations_; }

private:
    struct Cut {
        std::size_t event = 0;
        geo::Point2 end;
        double growth = 0;
        // Written by the generation's task.
        CutRecord record;
    };
    struct Generation {
        std::uint64_t id = 0;
        bool deferred = false;
        std::shared_ptr<const part::ClearedArea::Pieces> fragments;  // the copy, while the generation lasts
        double remaining = 0;  // written by a task when deferred
        std::vector<std::size_t> remaining_events;
        std::size_t next_cut = 0;  // the first of its cuts (in cuts_) not handed to a task yet
    };
    struct RemainingWork {
        std::shared_ptr<const part::ClearedArea::Pieces> fragments;
        double* area;
    };
    struct CutWork {
        std::shared_ptr<const part::ClearedArea::Pieces> fragments;
        std::vector<Cut*> cuts;
    };
    Generation& current(const part::ClearedArea& cleared);
    // The generation's cuts recorded since the last call, into the next cut task.
    void take_cuts(Generation& g);
    // The generation has ended: its cuts and its remaining area into the next tasks.
    void end_generation(Generation& g);
    // Starts the cut task of the work gathered so far, and with `remaining` the remaining-area task.
    void launch(bool remaining);

    const part::StockRegion& region_;
    const double radius_;
    std::vector<TraceEventData>& events_;
    const bool pooled_;
    const bool remaining_wanted_;
    std::size_t remaining_computations_ = 0;
    // Both stay in place as they grow: the tasks write into their elements.
    std::deque<Generation> generations_;
    std::deque<Cut> cuts_;
    std::vector<RemainingWork> remaining_work_;
    std::vector<CutWork> cut_work_;
    int ended_ = 0;  // generations in remaining_work_
    std::size_t checked_cuts_ = 0;  // deferred cuts already compared at a stall
    std::atomic<int> pending_{0};  // deferred generations whose remaining area is not computed yet
    tbb::task_group remaining_tasks_, cut_tasks_;
    bool joined_ = false;
};

}  // namespace kelvane::ops::assembly::adaptive
