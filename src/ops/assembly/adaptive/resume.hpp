#pragma once
// The resume search of the adaptive walk: when the walk stalls, a chain of six strategies looks for a
// pose from which the stepper cuts again, and the probing functions they are built from.  Strategies
// never fail: a miss is an absent pose and a one-byte detail code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geo/algo/medial_axis.hpp"
#include "geo/types.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/adaptive/strategy_chain.hpp"
#include "ops/assembly/adaptive/tool.hpp"
#include "ops/assembly/adaptive/wall_distance.hpp"
#include "ops/cut/stepper.hpp"
#include "ops/cut/valid_area.hpp"
#include "ops/part/part.hpp"
#include "ops/types.hpp"

namespace kelvane::ops::assembly::adaptive {

using cut::point_in_valid_area;
using cut::ValidArea;
using geo::algo::medial_axis::MedialAxis;

// The strategy that produced a resume pose; recorded in traces, so the values are fixed.
// Approach and Reach are the walk's last resorts past the chain (resume_reach.hpp), for stock no strategy
// reached: a tool centre beside a piece of it from which one step at depth takes some of it (Approach), and,
// failing that, a helix into it from above (Reach).
enum class ResumeSource : std::uint8_t {
    WallHug = 1, Segment = 2, Mat = 3, Frontier = 4, Island = 5, Envelope = 6, Reach = 7, Approach = 8 };
inline constexpr std::uint8_t k_no_resume = 255;

// Detail codes of the resume strategies (0: none).
namespace resume_detail {
inline constexpr std::uint8_t no_fragments = 1, no_growth = 2, segment_outside = 3, no_wall_pose = 4,
                              axis_start_uncut = 5, no_axis = 6, empty_envelope = 7, empty_frontier = 8,
                              no_candidates = 9, no_holes = 10, probes_failed = 11, repeat = 12,
                              no_contact = 13;
}

// The most points of one march or forward nudge, and of one walk's samples on an edge: far above any
// real pocket (a 1 m march in 1 um increments), so a huge radius or a tiny step never hangs a call.
inline constexpr std::size_t k_max_march_points = std::size_t{1} << 20;

// The most points one strategy of a resume search may visit: every sample of a walk and every point of a
// march or forward nudge counts one.  Past it, its walks and marches end as if they had found nothing.
// The sampling follows the step length, so a tiny step multiplies the points (at 1e-3 mm one search on a
// small pocket visited tens of millions); a whole search at ordinary steps visits a few thousand (the
// most seen on a nine-room plan: about 9,000), far below the budget.
inline constexpr std::size_t k_resume_point_budget = std::size_t{1} << 18;

// The cleared frontier (tolerance 0.001) and the frontier strategy's candidates, kept per thread while the
// union of the fragments is the same (defined with the strategies).
struct FrontierSet;

// The cleared fragments as a skipped probe reads them: whether every fragment has finite coordinates,
// and for each fragment that is not a counter-clockwise ring clear of a zero area (a hole, a sliver) the
// centre and half diagonal of its box.  Away from those, a probe a full tool radius and step deep inside
// cleared ground cuts nothing, and its step is skipped.
struct LooseFragments {
    struct Box {
        geo::Point2 centre;
        double half_diagonal = 0;
        bool operator==(const Box&) const = default;
    };
    bool finite = false;
    std::vector<Box> loose;
    bool operator==(const LooseFragments&) const = default;
};

// What the strategies of one chain run share, filled on first use: the frontier, the fragments' loose
// rings (above), the last signed boundary distance asked for (by point, bit for bit), and the points the
// search may still visit.  The cleared area must not change while the memo is in use.
struct ResumeMemo {
    std::shared_ptr<FrontierSet> frontier;
    std::optional<LooseFragments> loose_fragments;
    std::optional<std::pair<geo::Point2, double>> last_distance;
    std::size_t points_left = k_resume_point_budget;
};

// The answers of the probes of one walk's resume searches.  A later search on the same state of the cleared
// area (after a refused route, or a stall that cleared nothing) probes many of the same points again, and so
// does a search after the walk cut elsewhere: the wall and envelope samples far from the tool come back
// point for point.  A probe reads only the cleared area (through the cut areas of its step), the walk's
// stepper options and valid area, the point and the heading.  So within one walk its answer stays while the
// area's generation does, and, with a `keep` half side, over later states too while the fragments cut to the
// box of that half side round the point are the same: every cut of the step is one of a disk well inside
// that box, which the cut rings answer exactly as the whole set does.  Where a region (below) holds that
// box, its stamp is read first: an unchanged stamp means an unchanged cut of the region's box, and every
// disk of the step lies well inside that box too, whose cut rings answer the step's cut areas exactly as
// well, so the answer stays without a cut of its own.  (The cut of the probe's own box may still differ: a
// ring's edge that crosses into a box keeps its far end, which may lie beyond the region's box; such ends
// never reach a disk.)  A renewed stamp falls back to the cut of the probe's box.
class ProbeMemo {
public:
    // The heading of the pose an earlier probe of this point and heading found (an empty optional: it found
    // none), or null: on the area's current state, or (with keep > 0) on an earlier one whose fragments cut
    // to the box of half side `keep` round p are those of the current state.  The answers of the current
    // state are forgotten first when the state is another.
    const std::optional<double>* find(const part::ClearedArea& cleared, geo::Point2 p, double heading, double keep = 0);
    // Keeps the answer of a probe on the state the last find saw (with keep > 0, also over later states).
    void store(geo::Point2 p, double heading, std::optional<double> found, double keep = 0);
    // The probes answered from the memo so far, those of them answered from an earlier state, and those of
    // these answered by their region's stamp alone.
    std::uint64_t hits() const { return hits_; }
    std::uint64_t kept_hits() const { return kept_hits_; }
    std::uint64_t region_hits() const { return region_hits_; }
    // For probes run on several threads at once: forget() first when the state is another (as find does),
    // then peek() reads without writing anything (`kept` set when the answer is from an earlier state,
    // `regional` when its region's stamp answered), and the answers found are stored and counted afterwards.
    // ready() before the peeks compares on this state the region of a probe whose kept answer holds a stamp,
    // so that its peek reads the stamp; a peek whose region was not compared on this state cuts the probe's
    // own box.
    void forget_if_changed(const part::ClearedArea& cleared);
    void ready(geo::Point2 p, double heading, double keep);
    const std::optional<double>* peek(geo::Point2 p, double heading, double keep = 0, bool* kept = nullptr,
                                      bool* regional = nullptr) const;
    void count_hits(std::uint64_t n, std::uint64_t kept = 0, std::uint64_t regional = 0);

    // The fragments cut to a box, as the cut areas read them.
    struct Cut {
        std::vector<geo::Polygon> rings;
        std::vector<std::int8_t> orientations;
        std::vector<geo::Rect> boxes;
    };

    // The answer of an earlier offset_and_probe of candidate c (radius r, heading h) and the points its
    // marches took, while the fragments cut to the box of half side `reach` round c are those of the
    // state it ran on: everything it reads (boundary distances and the closest boundary point within a
    // march of c, the steps from the march's ends) lies well inside that box.  Null otherwise; a miss
    // keeps the box's cut for the store that follows.
    struct Sample {
        std::optional<ToolPose> found;
        std::size_t points = 0;
    };
    // The regions whose stamps the kept answers hold: squares of side the margin, each compared over
    // its square grown by `margin`, which must hold every box of a kept answer (one that does not fit is
    // not kept, or, for a probe, is checked by its own cut).  Set once, by the first call; `radius` is the
    // walk's tool radius (a probe's region must keep its steps' cut areas at the region box's scale).
    void regions(double margin, double radius);
    bool has_regions() const { return side_ > 0; }
    const Sample* find_sample(const part::ClearedArea& cleared, geo::Point3 c, double r, double h, double reach);
    void store_sample(geo::Point3 c, double r, double h, double reach, const Sample& answer);

private:
    using Key = std::array<std::uint64_t, 3>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    // A region's stamp: renewed whenever the fragments cut to the region's box are found to differ from
    // those it was last renewed on.  Equal stamps mean equal cuts of that box.
    struct Stamp {
        Key cell{};
        std::uint64_t stamp = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Kept {
        std::optional<double> found;
        std::uint64_t keep = 0;  // the half side's bits
        Cut cut;
        std::optional<Stamp> at;  // the stamp of the probe's region on a state the answer holds on
    };
    struct KeptSample {
        Sample answer;
        std::array<std::uint64_t, 3> bits;  // z, r and the reach
        Stamp at;
    };
    struct Cell {
        std::uint64_t checked = 0;  // the generation the cut was last compared on, plus one
        std::uint64_t stamp = 0;
        Cut cut;
    };
    // The answer kept for the key with this half side, whatever the state.
    const Kept* kept_entry(const Key& key, double keep) const;
    // The stamp of the region that holds the box of half side `reach` round p, compared on this state
    // first when it was not yet (nothing when no region holds the box).
    std::optional<Stamp> stamp_at(geo::Point2 p, double reach);
    // The region of p, and the region's box, when it holds the box of half side `reach` round p.
    std::optional<std::pair<Key, geo::Rect>> region_of(geo::Point2 p, double reach) const;
    // The region of a probe at p whose box has half side `keep`, when its box keeps the cut areas of the
    // probe's steps (as the probe's box does; its larger coordinates must stay within the cut's scale).
    std::optional<std::pair<Key, geo::Rect>> probe_region(geo::Point2 p, double keep) const;
    // The current stamp of that region: compared on this state first (probe_stamp), or only when it already
    // was (stamp_now, which writes nothing).
    std::optional<Stamp> probe_stamp(geo::Point2 p, double keep);
    std::optional<Stamp> stamp_now(geo::Point2 p, double keep) const;
    // Compares the region's cut with the one its stamp was renewed on, once per state.
    Stamp compare_region(const Key& cell, const geo::Rect& box);
    // Follows the tracker to its current state: this state's answers go when it changed, the kept ones
    // only with another tracker.  Whether the state was new.
    bool follow(const part::ClearedArea& cleared);
    // The fragments of the current state indexed for their cuts, built on first use in each state.
    void index_fragments();
    Cut cut_round(geo::Point2 p, double keep) const;
    Cut cut_box(const geo::Rect& box) const;
    const part::ClearedArea* area_ = nullptr;
    std::vector<part::RingView> views_;
    std::unique_ptr<part::CropIndex> index_;
    std::uint64_t generation_ = 0;
    std::unordered_map<Key, std::optional<double>, KeyHash> answers_;
    std::unordered_map<Key, Kept, KeyHash> kept_;
    // The cut of the current state computed by the last find that missed, for the store that follows.
    std::optional<std::pair<Key, Cut>> pending_;
    std::unordered_map<Key, KeptSample, KeyHash> samples_;
    std::unordered_set<Key, KeyHash> seen_samples_;
    // The regions: squares of side `side_` on a grid, each compared over its square grown by `margin_`
    // (fixed by the first box asked for, with room for boxes somewhat larger).
    std::unordered_map<Key, Cell, KeyHash> cells_;
    double side_ = 0, margin_ = 0, radius_ = 0;
    std::uint64_t stamps_ = 0;
    std::uint64_t hits_ = 0, kept_hits_ = 0, region_hits_ = 0;
};

// Whether probe memos keep answers over later states (above).  Thread-safe; true unless a KeptProbesOff is
// alive (and only while the walk's caches are on).
bool kept_probes_enabled() noexcept;

// Turns the keeping over states off while it lives (for tests: the walk must cut exactly the same).  Guards
// nest.
class KeptProbesOff {
public:
    KeptProbesOff() noexcept;
    ~KeptProbesOff();
    KeptProbesOff(const KeptProbesOff&) = delete;
    KeptProbesOff& operator=(const KeptProbesOff&) = delete;
};

// The probe answers one probe run beside others found (in order) and the memo answers it read.
struct ProbeTape {
    struct Answer {
        geo::Point2 at;
        double heading = 0;
        std::optional<double> found;
        double keep = 0;
    };
    std::vector<Answer> answers;
    std::uint64_t hits = 0;
    std::uint64_t kept_hits = 0;
    std::uint64_t region_hits = 0;
};

// Everything a resume strategy reads; all borrowed for one call.
struct ResumeContext {
    const AdaptiveClearingSpec& spec;
    const cut::StepperOptions& opts;
    const part::FaceState& face;
    std::span<const ToolPose> wall_hug_points;
    std::span<const geo::Point3> resume_points;
    double step_over = 0;
    double step_length = 0;
    const MedialAxis* axis = nullptr;
    geo::Point3 segment_start;
    double segment_heading = 0;
    double last_resume_area = 0;
    geo::Point3 last_resume_pos;
    // opts.valid_area classified (and indexed) once for every probe of a call; try_resume builds it when
    // the caller has none.  The answers are the same without it.
    const ValidArea* valid = nullptr;
    // Set by run_resume_chain for its strategies; a strategy called on its own computes what it needs and
    // has no point budget.
    ResumeMemo* memo = nullptr;
    // The walk's probe answers, kept across its searches (the caller keeps opts and valid the same for it).
    ProbeMemo* probes = nullptr;
    // Set for a probe run beside others: `probes` is only peeked at, and the answers it lacked are kept here.
    ProbeTape* tape = nullptr;
    // opts.valid_area's edges indexed for the nearest-edge queries of the wall-hug strategy, which then
    // look only at the edges near each point (the answers are the same without it).
    const WallDistance* walls = nullptr;
};

struct ResumeCandidate {
    bool present = false;
    geo::Point3 pos;
    bool operator==(const ResumeCandidate&) const = default;
};

inline constexpr std::size_t k_resume_strategies = 6;
using ResumeOutcomes = std::array<std::uint8_t, k_resume_strategies>;
using ResumeDetails = std::array<std::uint8_t, k_resume_strategies>;
using ResumeCandidates = std::array<ResumeCandidate, k_resume_strategies>;

struct ResumeResult {
    std::uint8_t source = k_no_resume;  // a ResumeSource value, or k_no_resume
    ToolPose pose;
};

class ResumeStrategy {
public:
    virtual std::optional<ToolPose> find_next(const ResumeContext& ctx, const Tool& tool,
                                              std::uint8_t& detail) const = 0;
    virtual std::string_view label() const = 0;

protected:
    ~ResumeStrategy() = default;
};

using ResumeChain = StrategyChain<ResumeStrategy, ResumeSource, k_resume_strategies>;
// A filter may replace or refuse an accepted pose: (chain position, strategy, tag, detail, pose).
using ResumeFilter = std::function<std::optional<ToolPose>(std::size_t, const ResumeStrategy&, ResumeSource,
                                                           std::uint8_t&, const ToolPose&)>;

// The chain in its fixed order: wall_hug, segment, mat, frontier, envelope, island.
const ResumeChain& resume_chain();

// Runs the strategies in order; outcomes[i] = 1 for no pose, 2 for a pose within the threshold (squared
// planar distance, strict) of a resume point (detail 12); every proposed pose is a candidate.
ResumeResult run_resume_chain(const ResumeChain& chain, const ResumeContext& ctx, const Tool& tool,
                              ResumeOutcomes& outcomes, ResumeDetails& details, ResumeCandidates& candidates,
                              double repeat_threshold, const ResumeFilter* filter = nullptr);

// Work counters of every chain run in the process (relaxed, one update per strategy run), so tests bound
// the points a search visits rather than its time.
struct ResumeWork {
    std::uint64_t searches = 0;  // chain runs
    std::uint64_t points = 0;    // points taken from the strategies' budgets
    std::uint64_t steps = 0;     // probes that ran the stepper
    std::uint64_t kept = 0;      // probes a walk's memo answered from an earlier state of the cleared area
    std::uint64_t samples = 0;   // offset_and_probe candidates answered from an earlier state, marches and all
    std::uint64_t regional = 0;  // kept probes answered by their region's stamp, without a cut of their own
    std::uint64_t cuts = 0;      // the fragments cut to a probe's or a region's box by the walks' memos
};
ResumeWork resume_work();

// The gate (more cleared area than at the last resume, or the tool moved more than a quarter step from
// it), then the chain.  A closed gate writes nothing.
ResumeResult try_resume(const ResumeContext& ctx, const Tool& tool, ResumeOutcomes& outcomes,
                        ResumeDetails& details, ResumeCandidates& candidates);
// The gate alone: the cleared area grew past the last resume's (by more than 1e-9), or the tool stands
// more than a quarter step from the last resume position.
bool resume_gate_open(const ResumeContext& ctx, const Tool& tool);
// The chain past the gate: the candidate flags cleared, the details written, the chain's answer.  A
// closed gate means nothing changed since the last resume except that its pose is now a tried point:
// when that pose cut nothing (its first step failed where the probe passed), the chain still looks past
// it, since every strategy that proposed it now skips it as a repeat.
ResumeResult search_resume(const ResumeContext& ctx, const Tool& tool, ResumeOutcomes& outcomes,
                           ResumeDetails& details, ResumeCandidates& candidates);

// ---- probing functions ----------------------------------------------------------------------
// Inside some shell of the valid tool area and no hole (the boundary counts as inside).
bool inside_valid_area(const ResumeContext& ctx, geo::Point2 p);
// 2 pi - 2 acos(clamp(d / r)) with d the signed distance to the cleared fragments.
double engagement_angle(const part::ClearedArea& cleared, geo::Point2 p, double r);
// One step from p: the pose p (z kept) with the step's heading when it is Ok and cuts something.
std::optional<ToolPose> probe(const ResumeContext& ctx, geo::Point3 p, double heading);
// The first of up to n points s + i delta dir that is clear of material for a disk of radius r; stops
// at the first point outside the valid tool area.
std::optional<geo::Point2> march_to_clear(const cut::StepperOptions& opts, const part::ClearedArea& cleared,
                                          std::size_t n, double r, geo::Point2 s, geo::Point2 dir, double delta);
// probe at c when the disk is clear of material; otherwise marches into the cleared region first.
std::optional<ToolPose> offset_and_probe(const ResumeContext& ctx, geo::Point3 c, double r, double heading);

using RayFunction = std::optional<geo::Point2> (*)(const ResumeContext&, double, geo::Point2, geo::Point2, double);
struct WalkOffset {
    double distance = 0;
    RayFunction ray = nullptr;
};
struct WalkParams {
    std::optional<geo::Point3> start;
    std::optional<WalkOffset> offset;
    double spacing = 1.0;  // times the step length
    bool sort_all = false;
    bool left_normal = true;
    bool vertex_walk = false;
};
enum class WalkTest : std::uint8_t { Probe, OffsetAndProbe };
std::optional<ToolPose> walk_and_probe(const ResumeContext& ctx, std::span<const geo::Polygon> polygons, double r,
                                       const WalkParams& params, WalkTest test);
// The march away from an island: the first point a full clearance inside cleared territory.
std::optional<geo::Point2> island_ray_march(const ResumeContext& ctx, double clearance, geo::Point2 s,
                                            geo::Point2 m, double f);

// The strategies, for tests and the clearing loop's diagnostics.
const ResumeStrategy& resume_wall_hug();
const ResumeStrategy& resume_segment();
const ResumeStrategy& resume_mat();
const ResumeStrategy& resume_frontier();
const ResumeStrategy& resume_envelope();
const ResumeStrategy& resume_island();

}  // namespace kelvane::ops::assembly::adaptive
