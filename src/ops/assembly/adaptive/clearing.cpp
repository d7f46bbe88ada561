#include "ops/assembly/adaptive/clearing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "geo/algo/clipping.hpp"
#include "geo/algo/medial_axis.hpp"
#include "geo/algo/offset.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/shape/polygon/utilities.hpp"
#include "lib/float_format.hpp"
#include "ops/assembly/adaptive/resume.hpp"
#include "ops/assembly/adaptive/resume_reach.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/assembly/adaptive/swept_record.hpp"
#include "ops/assembly/adaptive/tool.hpp"
#include "ops/assembly/adaptive/trace_meta.hpp"
#include "ops/assembly/adaptive/wall_distance.hpp"
#include "ops/assembly/tool_checks.hpp"
#include "ops/cut/stepper.hpp"
#include "ops/cut/valid_area.hpp"
#include "ops/part/walk_caches.hpp"
#include "prof/prof.hpp"
#include "trace/move_kind.hpp"

#include <oneapi/tbb/task_arena.h>
#include "lib/finite.hpp"

namespace kelvane::ops::assembly::adaptive {

namespace poly = geo::shape::polygon;
using geo::Point2;
using geo::Point3;
using geo::Polygon;
using geo::PolygonGroup;
using part::ClearedArea;
using part::StockRegion;

std::optional<std::string> refused_clearing_parameter(const AdaptiveClearingSpec& spec) {
    if (!(spec.max_deflection_deg >= 0))
        return "max_deflection_deg must not be negative or NaN (got " + format_float_repr(spec.max_deflection_deg) + ")";
    if (!(spec.step_length > 0) || !std::isfinite(spec.step_length))
        return "step_length must be positive and finite (got " + format_float_repr(spec.step_length) + ")";
    const std::pair<const char*, double> finite[] = {
        {"tool_radius", spec.tool_radius},       {"step_over", spec.step_over}, {"target_z", spec.target_z},
        {"safe_z", spec.safe_z},                 {"area_tolerance", spec.area_tolerance},
        {"tolerance", spec.tolerance},           {"wall_margin", spec.wall_margin},
    };
    for (const auto& [name, v] : finite)
        if (auto refused = not_finite_got(name, v)) return refused;
    if (auto ok = check_tool_and_heights(spec.tool_radius, spec.step_over, spec.target_z, spec.safe_z); !ok)
        return ok.error().message();
    if (auto refused = cut::refused_step_length(spec.step_length, spec.tool_radius)) return refused;
    // A start off the number line would put the first rapid and every sweep nowhere.
    if (const auto& p = spec.start_pos; p && !(std::isfinite(p->x) && std::isfinite(p->y)))
        return not_finite_text("start_pos") + " (got (" + format_float_repr(p->x) + ", " + format_float_repr(p->y) + "))";
    if (spec.start_heading)
        if (auto refused = not_finite_got("start_heading", *spec.start_heading)) return refused;
    return std::nullopt;
}

ClearingLimits scaled_clearing_limits(const ClearingLimits& floor, double stock_area, std::size_t islands,
                                      const AdaptiveClearingSpec& spec) {
    ClearingLimits out = floor;
    const double per_step =
        cut::target_area_per_distance(spec.tool_radius, spec.step_over, spec.step_length) * spec.step_length;
    if (!(stock_area > 0) || !std::isfinite(stock_area) || !(per_step > 0) || !std::isfinite(per_step)) return out;
    const double needed = std::ceil(k_clearing_step_margin * stock_area / per_step);
    const auto steps = static_cast<std::uint64_t>(std::min(needed, static_cast<double>(k_clearing_step_budget_cap)));
    out.step_budget = std::max(floor.step_budget, steps);
    const std::uint64_t resumes =
        std::max<std::uint64_t>((out.step_budget + k_clearing_calls_per_resume - 1) / k_clearing_calls_per_resume,
                                k_clearing_resumes_per_island * std::min<std::uint64_t>(islands, UINT32_MAX));
    out.resume_limit = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(floor.resume_limit, std::min<std::uint64_t>(resumes, UINT32_MAX)));
    return out;
}

std::optional<std::string> stock_left_warning(const ClearingEnd& end, const AdaptiveClearingSpec& spec) {
    if (end.limit == ClearingEnd::Limit::None || !(end.stock_left >= spec.area_tolerance)) return std::nullopt;
    char area[64];
    std::snprintf(area, sizeof area, "%.1f", end.stock_left);
    const std::string left = std::string(" with ") + area + " mm² of reachable stock left uncut";
    if (end.limit == ClearingEnd::Limit::NoPose) {
        char radius[64];
        std::snprintf(radius, sizeof radius, "%g", spec.tool_radius);
        return std::string("adaptive_clearing found no tool position of radius ") + radius + " mm that reaches it," +
               left;
    }
    if (end.limit == ClearingEnd::Limit::Crumbs) {
        char least[64];
        std::snprintf(least, sizeof least, "%.2f",
                      k_least_cut_share * cut::target_area_per_distance(spec.tool_radius, spec.step_over, spec.step_length) *
                          spec.step_length);
        return std::string("adaptive_clearing left crumbs of stock too small and far apart for a step to cut the least "
                           "it takes (") +
               least + " mm²)," + left;
    }
    if (end.limit == ClearingEnd::Limit::StepBudget)
        return "adaptive_clearing stopped at its step budget of " + std::to_string(end.limits.step_budget) +
               " stepper calls" + left;
    return "adaptive_clearing stopped at its resume limit of " + std::to_string(end.limits.resume_limit) +
           " resumes" + left;
}

namespace {

Point2 xy(Point3 p) { return {p.x, p.y}; }

// Uncut footprint a rapid may land on: slivers of the polygons' chords below this, mm².
constexpr double k_uncut_landing = 0.01;
// Whether the walk keeps the cleared area in tiles, and their edge (mm).
constexpr bool k_walk_on_tiles = false;
constexpr double k_walk_tile_size = 20.0;
// How far above the floor the routes at depth run (the lift of the direct, frontier and medial-axis
// routes), mm.
constexpr double k_route_lift = 0.1;

// The start of the walk: the first vertex of the largest frontier ring, heading a quarter turn from the
// direction out of the smallest cleared fragment's centroid, so that the walk leaves the material on the
// side its cut direction cuts (counter-clockwise round the cleared area for the counter-clockwise cut,
// clockwise for the clockwise one); that centroid with heading 0 when the frontier has no ring.
ToolPose frontier_start(const ClearedArea& cleared, const StockRegion& region, bool clockwise) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::initial_pose");
    // The cleared set's own rings, not its tile pieces.
    const PolygonGroup united = cleared.is_tiled() ? cleared.region_fragments() : PolygonGroup{};
    const PolygonGroup& fragments = cleared.is_tiled() ? united : cleared.fragments();
    std::size_t smallest = 0;
    double smallest_area = 0;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const double a = std::fabs(poly::signed_area(fragments[i]));
        if (i == 0 || a <= smallest_area) smallest = i, smallest_area = a;
    }
    const Point2 c = poly::get_polygon_centroid(fragments[smallest]);
    const PolygonGroup frontier = cleared.frontier(region, 0.5);
    const Polygon* largest = nullptr;
    double largest_area = 0;
    for (const Polygon& p : frontier) {
        if (p.size() <= 2) continue;
        const double a = std::fabs(poly::signed_area(p));
        if (!largest || a > largest_area) largest = &p, largest_area = a;
    }
    if (!largest) return {{c.x, c.y, 0.0}, 0.0};
    const Point2 v = (*largest)[0];
    constexpr double pi = std::numbers::pi;
    double heading = std::fmod(std::atan2(v.y - c.y, v.x - c.x) + (clockwise ? -0.5 : 0.5) * pi, 2.0 * pi);
    if (heading >= pi) heading -= 2.0 * pi;
    if (heading < -pi) heading += 2.0 * pi;
    return {{v.x, v.y, 0.0}, heading};
}

// A boundary that crosses itself (or winds round twice) bounds no pocket: the area of the region it
// encloses under NonZero differs from its shoelace area by more than the clipping grid explains.
bool crosses_itself(const Polygon& boundary) {
    const double shoelace = std::fabs(poly::signed_area(boundary));
    const Polygon ring[1] = {boundary};
    double enclosed = 0;
    for (const Polygon& p : poly::get_polygons_group_difference(ring, {})) enclosed += poly::signed_area(p);
    double perimeter = 0;
    for (std::size_t i = 0; i < boundary.size(); ++i) {
        const Point2 a = boundary[i], b = boundary[(i + 1) % boundary.size()];
        perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    return !(std::fabs(enclosed - shoelace) <= 1e-9 * shoelace + 1e-6 * perimeter);
}

bool holds_motion(const Ops& ops) {
    const auto commands = ops.commands();
    return std::any_of(commands.begin(), commands.end(), [](const OpNode& n) { return n.is_moving(); });
}

// One run's working state: what the steps, the stalls and the trace share.
class Walk {
public:
    Walk(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec, const ResumeTravel& travel,
         StockRegion region, PolygonGroup valid, double valid_area, std::optional<MedialAxis> axis,
         const ClearingLimits& limits)
        : face_(face),
          cleared_(face.cleared),
          tracelet_(tracelet),
          spec_(spec),
          travel_(travel),
          region_(std::move(region)),
          valid_polygons_(std::move(valid)),
          valid_(valid_polygons_, true),
          walls_(valid_polygons_, spec.tool_radius + 1e-9),
          axis_(std::move(axis)),
          completion_area_(valid_area - spec.area_tolerance),
          limits_(limits),
          deferred_(region_, spec.tool_radius, tracelet.events, limits.pooled_trace, tracelet.traced()) {
        const double r = spec.tool_radius, s = spec.step_length;
        opts_.valid_area = valid_polygons_;
        opts_.target_area_pd = cut::target_area_per_distance(r, spec.step_over, s);
        opts_.step_length = s;
        opts_.radius = r;
        opts_.max_deflection = spec.max_deflection_deg * std::numbers::pi / 180.0;
        opts_.angle_min = -std::numbers::pi / 4;
        opts_.angle_max = std::numbers::pi / 4;
        opts_.dir_sign = spec.cut_direction == CutDirection::Clockwise ? 1.0 : -1.0;
        const double t = opts_.target_area_pd;
        progress_minimum_ = 0.15 * static_cast<double>(k_progress_window) * s * t;
        wrong_side_limit_ = 0.5 * t * s;
        least_growth_ = k_least_cut_share * t * s;
        actionable_inset_ = 1.5 * s;
        batch_limit_ = std::max<std::uint64_t>(spec.expansion_batch_size, 1);
    }

    // The walk, then the trace measures computed on the pool written into its events.
    Result<Poses> run(const State& state) {
        Result<Poses> out = walk(state);
        deferred_.join();
        return out;
    }
    // How the run ended (read after run).
    const ClearingEnd& end() const { return end_; }
    // The actionable stock the face holds now: what a run that a limit ended reports, read again once the
    // face is handed back as one region (a tiled sum differs from it in the last bits).
    double actionable_left() const { return cleared_.actionable_remaining(region_, actionable_inset_); }

private:
    enum class Stall : std::uint8_t { FailedStep, LowProgress };
    // What a stall leads to.
    enum class Next : std::uint8_t { Segment, Finish };

    bool cancelled() const { return spec_.cancel_check && spec_.cancel_check(); }
    void merge_open_batch() {
        if (batch_count_ == 0) return;
        cleared_.commit_batch_local();
        batch_count_ = 0;
    }
    // Queues the tool disk's sweep along one move; merges and compacts a full batch.
    // `at_floor` false for a move that comes down onto its end: it takes no standing material off.
    void queue_sweep(Point2 from, Point2 to, bool at_floor = true) {
        if (at_floor && !standing_.empty()) cut_standing(from, to);
        segment_sweeps_.push_back({from, to});
        if (batch_count_ == 0) cleared_.begin_batch();
        (void)cleared_.expand_batched(from, to, spec_.tool_radius);
        swept_.queue(from, to);
        if (++batch_count_ >= batch_limit_) {
            cleared_.commit_batch_local();
            // Compacted after every full batch, the tracker's settling aside: on pockets dense with islands
            // the resume search finds no resume point, with stock left, on the longer fragment lists that
            // a settled compaction leaves between its runs.
            cleared_.rearm_compaction();
            cleared_.compact_if_needed_threshold(region_, k_clearing_compaction_vertices, spec_.tolerance);
            batch_count_ = 0;
        }
    }
    // After a merge at a stall, a grown cleared area lets earlier resume points be tried again.
    void merge_at_stall() {
        merge_open_batch();
        if (total_area() >= area_at_last_resume_ + least_growth_) release_tried();
    }
    // The growth since the last resume lets tried resume points be tried again.  A point the tool travelled
    // to is let go only for growth near it: its probe reads the cleared area within r + s of it, so growth
    // farther off changes nothing there, and a point let go for a cut in another room would be travelled to
    // again, to cut as little as before.  A point whose travel failed is let go for growth anywhere, which
    // can open a route to it.  The points a release keeps are far from every sweep it read, so the next
    // release reads only the sweeps made since (the tried points change only at stalls, where the sweeps
    // start anew).
    void release_tried() {
        const double reach = 2.0 * (spec_.tool_radius + spec_.step_length);
        const auto fresh = std::span(segment_sweeps_).subspan(sweeps_read_);
        sweeps_read_ = segment_sweeps_.size();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < tried_.size(); ++i) {
            const Point2 t = xy(tried_[i]);
            const bool released = !tried_routed_[i] || std::ranges::any_of(fresh, [&](const std::pair<Point2, Point2>& m) {
                return poly::get_point_segment_distance(t, m.first, m.second) <= reach;
            });
            if (released) continue;
            tried_[kept] = tried_[i];
            tried_routed_[kept] = tried_routed_[i];
            ++kept;
        }
        tried_.resize(kept);
        tried_routed_.resize(kept);
    }
    // The total cleared area and the actionable remainder change only when the fragments do, while the
    // loop reads the total several times per step (each read a pass over every fragment vertex) and,
    // near completion, the remainder once per step (each read a hash of the whole region).
    double total_area() {
        if (!part::walk_caches_enabled() || total_generation_ != cleared_.generation()) {
            total_ = cleared_.total_area();
            total_generation_ = cleared_.generation();
        }
        return total_;
    }
    bool nothing_actionable() {
        if (!part::walk_caches_enabled() || actionable_generation_ != cleared_.generation()) {
            actionable_ = cleared_.actionable_remaining(region_, actionable_inset_);
            actionable_generation_ = cleared_.generation();
        }
        return actionable_ < spec_.area_tolerance;
    }
    // Whether the stock left lies where no tool position reaches, as where an island touches a wall: the
    // completion test's zone cut down to what the tool disk sweeps from some valid centre (never less than
    // the true reach), minus what is cleared, holds less than the area tolerance.
    bool nothing_reachable() { return rings_area(stock_left()) < spec_.area_tolerance; }
    // reachable_stock_left at the completion inset, kept while the fragments are the same: the stall that
    // finds it above the tolerance reads it again for the entry from above.
    const PolygonGroup& stock_left() {
        if (!part::walk_caches_enabled() || stock_left_generation_ != cleared_.generation()) {
            stock_left_ = reachable_stock_left(cleared_, region_, valid_polygons_, spec_.tool_radius, actionable_inset_);
            stock_left_generation_ = cleared_.generation();
        }
        return stock_left_;
    }
    // The last resort when the resume chain finds nothing and reachable stock is left: the travel over a
    // tool centre above that stock and a helix down into it.  Nothing when no such centre is left.
    // `entered_before` tells whether the only centres left are ones entered already.
    std::optional<Next> enter_stock_left(double& left_area, bool& entered_before);
    // The resume past the chain at depth: the first pose beside a piece of the reachable stock left
    // (approach_poses) whose probe cuts, away from the tried resume points.  Nothing when none does.
    ResumeResult approach_stock_left(const ResumeContext& ctx);
    // Whether every piece of the reachable stock left lies where no step cuts the least the stepper accepts
    // (beyond_every_step against all the uncut stock): crumbs too small for a step, apart from any other.
    // least_growth_ is the stepper's least accepted cut.
    bool crumbs_beyond_every_step() {
        return !nothing_actionable() && beyond_every_step(stock_left(), cleared_, cleared_.stock(region_),
                                                          spec_.tool_radius, spec_.step_length, least_growth_);
    }
    Next end_at_crumbs() {
        exit_event();
        end_.limit = ClearingEnd::Limit::Crumbs;
        end_.stock_left = std::max(rings_area(stock_left()), 0.0);
        return Next::Finish;
    }
    // From the safe height: over to the circle of radius h round c, down a helix on it at the feed to the
    // cutting depth, and one flat turn on the floor, swept into the cleared area (a plunge for h = 0).  The
    // tool's pose at the end of the turn.
    ToolPose helix_down(Point2 c, double h);
    // The walk's start when the seed it starts from was never cut and other moves come before it: up from
    // where they end, down a helix round the seed's centre and out in flat turns until the seed is cut,
    // then a cut to the start (or, where that cut would leave the tool-centre area, the start moved to
    // the tool).
    void enter_seed(const SeedDisk& seed);
    void resume_at(const ToolPose& p, const ResumeSources& sources);
    // The remaining area for the event pushed next: its value when known now, otherwise NaN until the
    // join writes it.
    double remaining_for_next_event() { return deferred_.remaining(cleared_, tracelet_.events.size()); }
    void exit_event() {
        emit_exit(tracelet_, tool_, prev_, total_area(), remaining_for_next_event(), record_, tracker_);
    }
    // Whether some piece of the segment lies outside every shell of the valid tool-centre area or inside
    // one of its holes (the islands grown by the tool radius).
    bool leaves_valid_area(Point2 a, Point2 b) const {
        PolygonGroup shells, holes;
        for (const Polygon& ring : valid_polygons_) (poly::signed_area(ring) > 0 ? shells : holes).push_back(ring);
        namespace clip = geo::algo::clipping;
        return !clip::compute_kept_t_ranges(a, b, shells, false).empty() ||
               (!holes.empty() && !clip::compute_kept_t_ranges(a, b, holes, true).empty());
    }
    // Material the cleared areas count as cut that stands above the floor, and its box: the band of a
    // feed that descended onto its end, beyond what was cut before it and the disk at its end, less what
    // cuts at the floor swept since.  Travels keep clear of it.
    struct Standing {
        PolygonGroup rings;
        geo::Rect box;
    };
    std::vector<Standing> standing_;
    PolygonGroup standing_flat_;
    std::size_t standing_flat_generation_ = 0, standing_generation_ = 1;
    static geo::Rect box_of(const PolygonGroup& rings) {
        geo::Rect b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        for (const Polygon& ring : rings)
            for (const Point2 q : ring)
                b.x_min = std::min(b.x_min, q.x), b.y_min = std::min(b.y_min, q.y), b.x_max = std::max(b.x_max, q.x),
                b.y_max = std::max(b.y_max, q.y);
        return b;
    }
    static void drop_slivers(PolygonGroup& rings) {
        std::erase_if(rings, [](const Polygon& ring) { return ring.size() < 3 || std::fabs(poly::signed_area(ring)) < 0.01; });
    }
    void stand_band(const ClearedArea& before, Point2 from, Point2 to) {
        const double r = spec_.tool_radius;
        PolygonGroup band = poly::get_segment_swept_polygon(from, to, r);
        const geo::Rect box = box_of(band);
        PolygonGroup cut = poly::get_segment_swept_polygon(to, to, r);
        for (const Polygon* f : before.query_window(box)) cut.push_back(*f);
        PolygonGroup rings = poly::get_polygons_group_intersection(poly::get_polygons_group_difference(band, cut),
                                                                   before.stock(region_));
        drop_slivers(rings);
        if (rings.empty()) return;
        standing_.push_back({std::move(rings), box});
        ++standing_generation_;
    }
    // A cut at the floor from `from` to `to` takes its band off the standing material it meets.
    void cut_standing(Point2 from, Point2 to) {
        const double r = spec_.tool_radius;
        const geo::Rect b{std::min(from.x, to.x) - r, std::min(from.y, to.y) - r, std::max(from.x, to.x) + r,
                          std::max(from.y, to.y) + r};
        bool changed = false;
        for (Standing& s : standing_) {
            if (b.x_min > s.box.x_max || b.x_max < s.box.x_min || b.y_min > s.box.y_max || b.y_max < s.box.y_min) continue;
            s.rings = poly::get_polygons_group_difference(s.rings, poly::get_segment_swept_polygon(from, to, r));
            drop_slivers(s.rings);
            s.box = box_of(s.rings);
            changed = true;
        }
        if (!changed) return;
        std::erase_if(standing_, [](const Standing& s) { return s.rings.empty(); });
        ++standing_generation_;
    }
    std::span<const Polygon> standing_rings() {
        if (standing_flat_generation_ != standing_generation_) {
            standing_flat_.clear();
            for (const Standing& s : standing_) standing_flat_.insert(standing_flat_.end(), s.rings.begin(), s.rings.end());
            standing_flat_generation_ = standing_generation_;
        }
        return standing_flat_;
    }
    // The stock under the tool disk at p that the landing's cleared area does not hold, mm²; the disk where
    // the tracelet's first move put the tool at depth (a join lowered it there) counts as cut.
    double uncut_footprint(Point2 p) const {
        const ClearedArea& cut = limits_.landing_cut ? *limits_.landing_cut : cleared_;
        PolygonGroup foot{poly::get_circle_polygon(p, spec_.tool_radius, 64)};
        for (const OpNode& c : tracelet_.ops().commands()) {
            if (!c.is_moving()) continue;
            if (c.end.z <= spec_.target_z + 1e-9)
                foot = poly::get_polygons_group_difference(
                    foot, PolygonGroup{poly::get_circle_polygon(xy(c.end), spec_.tool_radius, 64)});
            break;
        }
        return uncut_under(cut, foot, cleared_.stock(region_));
    }
    void move_to(Point3 p) { tracelet_.write_polyline(std::span<const Point3>(&p, 1), true, nullptr); }
    void line_to(Point3 p) { tracelet_.push_raw(OpNode::line_to(p)); }

    Result<Poses> walk(const State& state);
    // One accepted step's engagement at its end, and its cut event.
    void record_cut(const cut::StepResult& st);
    Result<Next> stall(Stall kind);
    Result<Poses> finish() {
        merge_open_batch();
        exit_event();
        if (end_.limit == ClearingEnd::Limit::StepBudget || end_.limit == ClearingEnd::Limit::ResumeLimit)
            end_.stock_left = cleared_.actionable_remaining(region_, actionable_inset_);
        return Poses{start_, ToolPose{tool_.pos, tool_.heading}};
    }
    Result<Poses> failure(KelvaneError e) {
        merge_open_batch();
        return fail(std::move(e));
    }

    part::FaceState& face_;
    ClearedArea& cleared_;
    Tracelet& tracelet_;
    const AdaptiveClearingSpec& spec_;
    const ResumeTravel& travel_;
    const StockRegion region_;
    const PolygonGroup valid_polygons_;
    const ValidArea valid_;
    // The wall-hug tracker's distances (it needs them exactly only within the tool radius).
    const WallDistance walls_;
    const std::optional<MedialAxis> axis_;
    // The cleared area at which the completion test starts to look at what is left.
    const double completion_area_;
    const ClearingLimits limits_;
    ClearingEnd end_{ClearingEnd::Limit::None, limits_, 0.0};
    cut::StepperOptions opts_;
    double progress_minimum_ = 0, wrong_side_limit_ = 0, actionable_inset_ = 0;
    // The growth since the last resume that lets the tried resume points be tried again: the least cut
    // the stepper accepts as engaged.  A segment that only re-swept cleared ground grows the area by the
    // unions' rounding; counted as growth, it would hand the same resume point back after every stall.
    double least_growth_ = 0;
    std::uint64_t batch_limit_ = 1;

    Tool tool_;
    ToolPose start_;
    Point3 prev_;
    double checkpoint_ = 0;
    double area_at_last_resume_ = -1.0;
    std::vector<Point3> tried_;
    // Whether the travel to each tried point succeeded.
    std::vector<bool> tried_routed_;
    // The sweeps since the last stall: where the cleared area can have grown since the last resume.
    std::vector<std::pair<Point2, Point2>> segment_sweeps_;
    // How many of them the last release read.
    std::size_t sweeps_read_ = 0;
    // The resume probes' answers on the cleared area's current state.
    ProbeMemo probes_;
    ToolPose segment_start_;
    // The helix centres of the entries into stock the chain did not reach.
    std::vector<Point2> entered_;
    WallHugTracker tracker_;
    ResumeRecord record_;
    std::uint64_t batch_count_ = 0;
    std::uint32_t resumes_ = 0;
    // Whether the walk has emitted a cutting step.
    bool cut_made_ = false;
    std::uint64_t stepper_calls_ = 0;
    std::optional<std::uint64_t> total_generation_, actionable_generation_, stock_left_generation_;
    PolygonGroup stock_left_;
    double total_ = 0, actionable_ = 0;
    TraceDeferral deferred_;
    // What the sweeps removed, which the travels avoid the rest of.
    SweptRecord swept_{cleared_, spec_.tool_radius};
};

Result<Poses> Walk::walk(const State& state) {
    const double r = spec_.tool_radius, z = spec_.target_z;
    // Initial pose.
    start_ = frontier_start(cleared_, region_, spec_.cut_direction == CutDirection::Clockwise);
    start_.pos.z = z;
    // A frontier vertex may lie outside the valid tool-centre area, as on the band a ramp entry cut along
    // a wall: the walk starts on the nearest point of that area instead, clear of the wall.  A start off it
    // by the polygons' rounding alone stays where it is.
    constexpr double k_start_slack = 0.01;
    if (!spec_.start_pos && !cut::point_in_valid_area(xy(start_.pos), valid_polygons_))
        if (const auto q = poly::get_polygons_closest_point(valid_polygons_, start_.pos.x, start_.pos.y);
            q && q->distance_sq > k_start_slack * k_start_slack)
            start_.pos = {q->point.x, q->point.y, z};
    if (spec_.start_pos) start_.pos = *spec_.start_pos;
    if (spec_.start_heading) start_.heading = *spec_.start_heading;
    tool_ = Tool::make(start_.pos, start_.heading, r);

    // Trace start.
    tracelet_.meta = build_attrs(spec_, region_.boundary, region_.islands, cleared_.is_tiled() ? cleared_.region_fragments() : cleared_.fragments(),
                                 axis_ ? &*axis_ : nullptr);
    {
        TraceEventData e;
        e.kind = trace::k_event_init;
        const Point3 p = start_.pos;
        e.tool = trace::ToolSnapshot{p.x, p.y, p.z, start_.heading, p.x, p.y, p.z};
        e.meta = init_meta(total_area(), remaining_for_next_event());
        e.progress = trace::ProgressSnapshot{0, static_cast<std::uint32_t>(tracelet_.ops().size()), 0};
        tracelet_.events.push_back(std::move(e));
    }

    // The machine state, then the rapid to the start: over everything when the tracelet already holds
    // another run's moves.
    const bool after_other_moves = holds_motion(tracelet_.ops());
    tracelet_.write_polyline({}, true, &state);
    if (after_other_moves && limits_.uncut_seed) {
        enter_seed(*limits_.uncut_seed);
        tool_ = Tool::make(start_.pos, start_.heading, r);
    } else {
        if (after_other_moves) {
            const Point3 here = tracelet_.last_position();
            move_to({here.x, here.y, spec_.safe_z});
            move_to({start_.pos.x, start_.pos.y, spec_.safe_z});
        }
        // Down at a rapid only onto a footprint that is cut; otherwise at the feed, as a join lowers the
        // tool.  (The first moves of a tracelet are lowered by the join that comes before them.)
        if (after_other_moves && uncut_footprint(xy(start_.pos)) > k_uncut_landing) {
            line_to(start_.pos);
            queue_sweep(xy(start_.pos), xy(start_.pos));
            merge_open_batch();
        } else {
            move_to(start_.pos);
        }
    }
    prev_ = start_.pos;
    checkpoint_ = total_area();
    segment_start_ = start_;

    for (;;) {
        // A new segment.
        const std::uint64_t budget = limits_.step_budget - std::min(stepper_calls_, limits_.step_budget);
        std::uint64_t steps = 0;
        std::optional<Stall> stalled;
        while (!stalled) {
            if (steps >= budget) {
                end_.limit = ClearingEnd::Limit::StepBudget;
                return finish();
            }
            if (cancelled()) {
                merge_open_batch();
                exit_event();
                return fail(KelvaneError::cancelled());
            }
            if (total_area() >= completion_area_ && nothing_actionable()) return finish();
            const double heading = tool_.smoothed_heading();
            auto predicted = tool_.predicted_angle(opts_.max_deflection);
            if (!predicted) return failure(std::move(predicted.error()));
            auto stepped = cut::step(cleared_, opts_, valid_, xy(tool_.pos), heading, *predicted);
            ++stepper_calls_;
            if (!stepped) return failure(std::move(stepped.error()));
            const cut::StepResult& st = *stepped;
            const bool ok = st.status == cut::StepStatus::Ok;
            const ToolPose before{tool_.pos, tool_.heading};
            if (ok) {
                tool_.pos = {st.next.x, st.next.y, z};
                tool_.heading = st.heading;
                tool_.push_gyro({std::cos(st.heading), std::sin(st.heading)});
                if (st.iters < 20) tool_.update_predictor(st.iteration_angle);
                const part::CutArea split = cleared_.cut_area_split(xy(prev_), st.next, r);
                const double left = split.left, total = split.total, right = total - left;
                const double wrong = opts_.dir_sign < 0 ? left : right;
                if (wrong > total - wrong && wrong > wrong_side_limit_) {
                    std::string text = "adaptive_clearing: wrong-side safehold: dir_sign=";
                    append_float_repr(text, opts_.dir_sign);
                    text += " total=";
                    append_float_repr(text, total);
                    text += " left=";
                    append_float_repr(text, left);
                    text += " right=";
                    append_float_repr(text, right);
                    text += " pos=(";
                    append_float_repr(text, st.next.x);
                    text += ", ";
                    append_float_repr(text, st.next.y);
                    text += ")";
                    return failure(KelvaneError::internal_error(std::move(text)));
                }
                tracker_.on_step_at(tool_.pos, walls_.distance(st.next), tool_.heading, r);
            }
            tracker_.prune(xy(tool_.pos), r);
            if (!ok) {
                stalled = Stall::FailedStep;
                break;
            }
            if (++steps % k_progress_window == 0) {
                const double total = total_area();
                const double growth = total - checkpoint_;
                checkpoint_ = total;
                if (growth < progress_minimum_) {
                    // The step is dropped: the tool goes back to where the toolpath really is.
                    tool_.pos = before.pos;
                    tool_.heading = before.heading;
                    stalled = Stall::LowProgress;
                    break;
                }
            }
            const Point3 next{st.next.x, st.next.y, z};
            line_to(next);
            queue_sweep(xy(prev_), st.next);
            record_cut(st);
            prev_ = next;
        }
        auto next = stall(*stalled);
        if (!next) return failure(std::move(next.error()));
        if (*next == Next::Finish) return finish();
    }
}

void Walk::record_cut(const cut::StepResult& st) {
    const double r = spec_.tool_radius;
    CutRecord c;
    c.iters = st.iters;
    c.iteration_angle = st.iteration_angle;
    // The engagement is traced, and read by the stall handling alone (whether the cleared area has grown
    // by an engagement area since the last resume): it may come later.
    const double growth = total_area() - area_at_last_resume_;
    const bool known = deferred_.engagement(cleared_, tracelet_.events.size(), st.next, growth, c);
    c.cut_area = cleared_.cut_area_split(xy(prev_), st.next, r).total;
    TraceEventData e;
    e.kind = trace::k_event_move;
    e.move_kind = static_cast<std::uint8_t>(trace::MoveKind::Cut);
    e.tool = trace::ToolSnapshot{st.next.x, st.next.y, spec_.target_z, st.heading, prev_.x, prev_.y, prev_.z};
    e.meta = cut_meta(tool_, total_area(), remaining_for_next_event(), c);
    e.progress = trace::ProgressSnapshot{tracelet_.step_counter, static_cast<std::uint32_t>(tracelet_.ops().size()), 0};
    tracelet_.events.push_back(std::move(e));
    ++tracelet_.step_counter;
    cut_made_ = true;
    if (known && growth >= std::max(c.eng_area, least_growth_)) release_tried();
}

Result<Walk::Next> Walk::stall(Stall kind) {
    // The travel record is read only by the resume travel, after the merge and the search: its own merge
    // runs beside them.
    swept_.merge_ahead(region_, face_, spec_.tool_radius);
    // The emptying of the tried points that the cuts' engagements decide, when they came later.
    if (deferred_.engaged_since_last_stall(least_growth_)) release_tried();
    if (kind == Stall::LowProgress) merge_at_stall();
    if (cancelled()) {
        merge_open_batch();
        return fail(KelvaneError::cancelled());
    }
    if (kind == Stall::FailedStep) merge_at_stall();
    // What the next segment grows is swept from here on (the travel's feed to the resume pose included).
    segment_sweeps_.clear();
    sweeps_read_ = 0;
    if (resumes_ >= limits_.resume_limit) {
        exit_event();
        end_.limit = ClearingEnd::Limit::ResumeLimit;
        return Next::Finish;
    }
    // A walk that stalls before its first cut where only crumbs no step can cut are left of the stock the
    // completion test counts (a later step of a plan over a face an earlier walk cleared) ends there: no
    // resume can take any of it, so the chain is not searched.
    if (!cut_made_ && resumes_ == 0 && crumbs_beyond_every_step()) return end_at_crumbs();
    ++resumes_;
    record_.outcomes = {};
    const std::uint64_t calls_before = stepper_calls_ - 1;
    for (;;) {
        const std::vector<ToolPose> wall_hug = tracker_.segments.ordered_points();
        const ResumeContext ctx{spec_,
                                opts_,
                                face_,
                                wall_hug,
                                tried_,
                                spec_.step_over,
                                spec_.step_length,
                                axis_ ? &*axis_ : nullptr,
                                segment_start_.pos,
                                segment_start_.heading,
                                area_at_last_resume_,
                                segment_start_.pos,
                                &valid_,
                                nullptr,
                                &probes_,
                                nullptr,
                                &walls_};
        ResumeResult found = try_resume(ctx, tool_, record_.outcomes, record_.details, record_.candidates);
        // A shut gate with stock left: the last resume's pose cut nothing (its first step failed where its
        // probe had passed).  That pose is a tried point now, so the chain run past the gate looks beyond it.
        if (found.source == k_no_resume && !resume_gate_open(ctx, tool_) && !nothing_actionable())
            found = search_resume(ctx, tool_, record_.outcomes, record_.details, record_.candidates);
        if (found.source == k_no_resume) {
            // The search's walks end at a cancellation as at the end of their budgets: cancelled as at the
            // stall's own check.
            if (cancelled()) {
                merge_open_batch();
                return fail(KelvaneError::cancelled());
            }
            if (nothing_actionable() || nothing_reachable()) {
                exit_event();
                return Next::Finish;
            }
            // Crumbs of stock lie apart from every wall, frontier and axis node the chain follows, and below
            // the island strategy's least hole: probed round, one step from beside them takes them.
            found = approach_stock_left(ctx);
        }
        // Nothing left that a step can cut (an entry from above would plunge into a crumb the walk cannot go
        // on from): the run ends, saying what it left.
        if (found.source == k_no_resume && crumbs_beyond_every_step()) return end_at_crumbs();
        if (found.source == k_no_resume) {
            // Where candidates were found but their travels failed, the routing failure stands.
            const bool repeated = std::ranges::any_of(record_.outcomes, [](std::uint8_t o) { return o == 2; });
            double left = 0;
            bool entered_before = false;
            const bool search = limits_.reach_stock && !repeated;
            if (search)
                if (const std::optional<Next> entered = enter_stock_left(left, entered_before)) return *entered;
            exit_event();
            // Stock that every centre reaching it was entered from already lies beyond the tool's reach as
            // far as the walk can tell: the run ends, saying what it left.
            if (limits_.keep_moves_without_pose || entered_before) {
                if (!search) left = std::max(rings_area(stock_left()), 0.0);
                end_.limit = ClearingEnd::Limit::NoPose;
                end_.stock_left = left;
                return Next::Finish;
            }
            if (repeated) return fail(KelvaneError::routing_error("all resume candidates failed routing"));
            if (!limits_.reach_stock) return fail(KelvaneError::resume_point_not_found("all resume strategies failed"));
            char text[160];
            std::snprintf(text, sizeof text,
                          "all resume strategies failed: no position of the tool of radius %g mm reaches the %.1f mm² "
                          "of stock left",
                          spec_.tool_radius, left);
            return fail(KelvaneError::resume_point_not_found(text));
        }
        const ToolPose p = found.pose;
        record_.resume_point = p.pos;
        tried_.push_back(p.pos);
        tried_routed_.push_back(false);
        const ClearedArea& swept = swept_.current(region_);
        auto travel = travel_(tracelet_, swept, axis_ ? &*axis_ : nullptr, tool_.pos, p.pos, face_, spec_,
                              &record_.route_details, standing_rings());
        if (!travel) {
            if (travel.error().kind() == ErrorKind::RoutingError) continue;
            return fail(std::move(travel.error()));
        }
        tried_routed_.back() = true;
        // A route that ends at its last waypoint short of p is followed by a feed move to p, swept like a
        // cutting step, so the next cut starts where the tool really is.  A route may end far from p, and
        // the straight feed would then cut into an island or a wall: where it leaves the valid tool-centre
        // area the tool lifts over to p and descends at the feed.
        const Point3 end = tracelet_.last_position();
        if (end.x != p.pos.x || end.y != p.pos.y) {
            if (leaves_valid_area(xy(end), xy(p.pos))) {
                move_to({end.x, end.y, spec_.safe_z});
                move_to({p.pos.x, p.pos.y, spec_.safe_z});
                line_to({p.pos.x, p.pos.y, spec_.target_z});
            } else {
                line_to({p.pos.x, p.pos.y, spec_.target_z});
                // A feed that comes down from above the routes' height cuts its band to the floor only at
                // its end: the rest of the band still stands where later travels pass.
                const bool from_above = end.z > spec_.target_z + k_route_lift + 1e-9;
                if (from_above) {
                    if (!standing_.empty()) cut_standing(xy(p.pos), xy(p.pos));
                    stand_band(swept, xy(end), xy(p.pos));
                }
                queue_sweep(xy(end), xy(p.pos), !from_above);
            }
        }
        resume_at(p, ResumeSources{found.source, *travel});
        if (calls_before + 1 < limits_.step_budget) return Next::Segment;
        end_.limit = ClearingEnd::Limit::StepBudget;
        return Next::Finish;
    }
}

// The tool stands at `p` after a resume: the walk's state restarts there and the resume is traced with
// where it came from.
void Walk::resume_at(const ToolPose& p, const ResumeSources& sources) {
    tool_.pos = p.pos;
    tool_.heading = p.heading;
    tool_.reset_gyro();
    prev_ = p.pos;
    checkpoint_ = area_at_last_resume_ = total_area();
    segment_start_ = p;
    {
        const std::vector<ToolPose> points = tracker_.segments.ordered_points();
        const std::vector<std::uint32_t> counts = tracker_.segment_counts_ref();
        TraceEventData e;
        e.kind = trace::k_event_resume;
        e.tool = trace::ToolSnapshot{p.pos.x, p.pos.y, p.pos.z, p.heading, p.pos.x, p.pos.y, p.pos.z};
        e.meta = resume_exit_meta(total_area(), remaining_for_next_event(), record_, points, counts, sources);
        e.progress =
            trace::ProgressSnapshot{tracelet_.step_counter, static_cast<std::uint32_t>(tracelet_.ops().size()), 0};
        tracelet_.events.push_back(std::move(e));
    }
    tracker_.break_segment();
}

ResumeResult Walk::approach_stock_left(const ResumeContext& ctx) {
    const double repeat = 0.25 * spec_.step_length;
    for (const ApproachPose& a : approach_poses(stock_left(), valid_polygons_, spec_.tool_radius, spec_.step_length,
                                                xy(tool_.pos))) {
        if (std::ranges::any_of(tried_, [&](Point3 t) {
                return (t.x - a.centre.x) * (t.x - a.centre.x) + (t.y - a.centre.y) * (t.y - a.centre.y) < repeat * repeat;
            }))
            continue;
        if (const std::optional<ToolPose> p = probe(ctx, {a.centre.x, a.centre.y, spec_.target_z}, a.heading))
            return ResumeResult{static_cast<std::uint8_t>(ResumeSource::Approach), *p};
    }
    return {};
}

std::optional<Walk::Next> Walk::enter_stock_left(double& left_area, bool& entered_before) {
    const double r = spec_.tool_radius, safe = spec_.safe_z;
    const PolygonGroup& left = stock_left();
    left_area = std::max(rings_area(left), 0.0);
    const std::optional<ReachPose> pose = find_reach_pose(left, valid_polygons_, r, xy(prev_), entered_,
                                                          0.25 * spec_.step_length, spec_.area_tolerance,
                                                          &entered_before);
    if (!pose) return std::nullopt;
    entered_.push_back(pose->centre);
    // Up, over, and down a helix at the feed through whatever stands above the floor; then one turn on the
    // floor, swept into the cleared area, leaves a disk of radius h + r cleared round the centre.
    merge_open_batch();
    move_to({prev_.x, prev_.y, safe});
    const ToolPose p = helix_down(pose->centre, pose->helix_radius);
    merge_open_batch();
    record_.resume_point = p.pos;
    resume_at(p, ResumeSources{static_cast<std::uint8_t>(ResumeSource::Reach), RouteSource::ZHop});
    if (stepper_calls_ < limits_.step_budget) return Next::Segment;
    end_.limit = ClearingEnd::Limit::StepBudget;
    return Next::Finish;
}

ToolPose Walk::helix_down(Point2 c, double h) {
    // The descent per helix turn and the angle per helix chord, as the planned helix entries take them.
    constexpr double k_pitch = 1.0, k_angle_step = 0.1;
    const double z = spec_.target_z, safe = spec_.safe_z;
    const double sense = spec_.cut_direction == CutDirection::Clockwise ? -1.0 : 1.0;
    const auto on_circle = [&](double a) { return Point2{c.x + h * std::cos(a), c.y + h * std::sin(a)}; };
    const Point2 s = on_circle(0.0);
    move_to({s.x, s.y, safe});
    const double drop = safe - z;
    const double turns = h > 0 ? drop / k_pitch : 0.0;
    const auto chords = [&](double sweep) {
        return static_cast<std::size_t>(std::clamp(std::ceil(std::fabs(sweep) / k_angle_step), 1.0, 1e6));
    };
    const double helix_sweep = sense * 2.0 * std::numbers::pi * turns;
    const std::size_t n = h > 0 ? chords(helix_sweep) : 1;
    for (std::size_t i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        const Point2 q = on_circle(helix_sweep * t);
        line_to({q.x, q.y, safe - drop * t});
    }
    Point2 at = on_circle(helix_sweep);
    double heading = 0.0;
    if (h > 0) {
        const std::size_t m = chords(2.0 * std::numbers::pi);
        for (std::size_t i = 1; i <= m; ++i) {
            const Point2 q = on_circle(helix_sweep + sense * 2.0 * std::numbers::pi * static_cast<double>(i) /
                                                        static_cast<double>(m));
            line_to({q.x, q.y, z});
            queue_sweep(at, q);
            at = q;
        }
        heading = std::remainder(helix_sweep + sense * 0.5 * std::numbers::pi, 2.0 * std::numbers::pi);
    } else {
        queue_sweep(at, at);
    }
    return ToolPose{{at.x, at.y, z}, heading};
}

void Walk::enter_seed(const SeedDisk& seed) {
    constexpr double k_helix_share = 0.8;  // of the tool radius, as the planned helix entries take it
    constexpr double k_angle_step = 0.1;
    const double r = spec_.tool_radius, z = spec_.target_z;
    const Point2 c = seed.centre;
    const Point3 here = tracelet_.last_position();
    move_to({here.x, here.y, spec_.safe_z});
    if (!cut::point_in_valid_area(c, valid_polygons_)) {
        // No room round the centre: down at the feed onto the start, as a join lowers the tool.
        move_to({start_.pos.x, start_.pos.y, spec_.safe_z});
        line_to(start_.pos);
        queue_sweep(xy(start_.pos), xy(start_.pos));
        merge_open_batch();
        return;
    }
    const auto edge = poly::get_polygons_closest_point(valid_polygons_, c.x, c.y);
    const double room = edge ? std::sqrt(edge->distance_sq) : 0.0;
    const double h = std::clamp(std::min(k_helix_share * r, room), 0.0, k_helix_share * r);
    ToolPose at = helix_down(c, h);
    // Flat turns a step-over further out each, until the tool has swept the whole seed.
    const double outer = std::min(seed.radius - r, room);
    const double sense = spec_.cut_direction == CutDirection::Clockwise ? -1.0 : 1.0;
    for (double rho = h; rho < outer && spec_.step_over > 0;) {
        rho = std::min(rho + spec_.step_over, outer);
        const double a0 = std::atan2(at.pos.y - c.y, at.pos.x - c.x);
        const auto on_circle = [&](double a) { return Point2{c.x + rho * std::cos(a), c.y + rho * std::sin(a)}; };
        Point2 from = xy(at.pos), q = on_circle(a0);
        line_to({q.x, q.y, z});
        queue_sweep(from, q);
        const auto m = static_cast<std::size_t>(std::clamp(std::ceil(2.0 * std::numbers::pi / k_angle_step), 1.0, 1e6));
        for (std::size_t i = 1; i <= m; ++i) {
            from = q;
            q = on_circle(a0 + sense * 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(m));
            line_to({q.x, q.y, z});
            queue_sweep(from, q);
        }
        at = ToolPose{{q.x, q.y, z}, std::remainder(a0 + sense * 0.5 * std::numbers::pi, 2.0 * std::numbers::pi)};
    }
    if (!leaves_valid_area(xy(at.pos), xy(start_.pos))) {
        line_to(start_.pos);
        queue_sweep(xy(at.pos), xy(start_.pos));
    } else {
        start_ = at;
    }
    merge_open_batch();
}

}  // namespace

namespace {

const ResumeTravel& default_travel() {
    static const ResumeTravel planner = [](Tracelet& t, const ClearedArea& c, const MedialAxis* axis, Point3 from,
                                           Point3 to, const part::FaceState& f, const AdaptiveClearingSpec& s,
                                           RouteDetails* details, std::span<const Polygon> standing) {
        return emit_resume_travel(t, c, axis, from, to, f, s, details, standing);
    };
    return planner;
}

}  // namespace

Result<Poses> adaptive_clearing(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec,
                                const State& state) {
    return adaptive_clearing(face, tracelet, spec, state, default_travel());
}

Result<Poses> adaptive_clearing(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec,
                                const State& state, ClearingEnd& end, const ClearingLimits& limits) {
    return adaptive_clearing(face, tracelet, spec, state, default_travel(), limits, &end);
}

Result<Poses> adaptive_clearing(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec,
                                const State& state, const ResumeTravel& travel) {
    return adaptive_clearing(face, tracelet, spec, state, travel, k_scaled_clearing_limits);
}

Result<Poses> adaptive_clearing(part::FaceState& face, Tracelet& tracelet, const AdaptiveClearingSpec& spec,
                                const State& state, const ResumeTravel& travel, const ClearingLimits& limits,
                                ClearingEnd* end) {
    if (end) *end = ClearingEnd{ClearingEnd::Limit::None, limits, 0.0};
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::adaptive_clearing");
    if (auto refused = refused_clearing_parameter(spec)) return fail(KelvaneError::degenerate_geometry(*refused));
    StockRegion region{face.stock_region.boundary, face.stock_region.islands};
    if (region.boundary.size() > 2 && poly::signed_area(region.boundary) < 0)
        std::reverse(region.boundary.begin(), region.boundary.end());
    if (region.boundary.size() > 2 && crosses_itself(region.boundary)) return Poses{};
    auto [valid, valid_area] = geo::algo::offset::compute_inset_region(region.boundary, region.islands, spec.tool_radius);
    if (valid.empty() || !(valid_area > spec.area_tolerance)) return Poses{};
    if (face.cleared.is_empty()) return Poses{};
    std::optional<MedialAxis> axis;
    {
        const double r = spec.tool_radius;
        auto computed = MedialAxis::compute(region.boundary, region.islands, r, std::max(r, 2.0));
        if (computed) axis = std::move(*computed);
    }
    // Trace measures are computed on the pool while the walk goes on; the walk waits for them only at
    // stalls and at its end, and only for its own tasks.
    // The limits grow with the stock area: an upper bound of what the tool can reach.
    const ClearingLimits run_limits =
        limits.scaled ? scaled_clearing_limits(limits, std::fabs(poly::signed_area(region.boundary)),
                                               region.islands.size(), spec)
                      : limits;
    return tbb::this_task_arena::isolate([&] {
        // The walk keeps the face's cleared area in tiles, so that its merges and queries touch only the
        // tiles a change touched, and hands it back as one region.
        if (k_walk_on_tiles) face.cleared.set_tile_size(k_walk_tile_size);
        Result<Poses> out;
        try {
            Walk walk(face, tracelet, spec, travel, std::move(region), std::move(valid), valid_area, std::move(axis),
                      run_limits);
            out = walk.run(state);
            face.cleared.set_tile_size(0);
            if (end && out) {
                *end = walk.end();
                if (k_walk_on_tiles &&
                    (end->limit == ClearingEnd::Limit::StepBudget || end->limit == ClearingEnd::Limit::ResumeLimit))
                    end->stock_left = walk.actionable_left();
            }
        } catch (...) {
            face.cleared.set_tile_size(0);
            throw;
        }
        return out;
    });
}

}  // namespace kelvane::ops::assembly::adaptive
