#include "ops/assembly/adaptive/resume.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <numbers>
#include <optional>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/ring_bits.hpp"
#include "geo/shape/polygon/utilities.hpp"
#include "lib/numeric.hpp"
#include "ops/cut/search.hpp"
#include "ops/cut/valid_area.hpp"
#include "ops/part/crescent.hpp"
#include "ops/part/walk_caches.hpp"
#include "prof/prof.hpp"
#include "lib/numbers.hpp"

namespace kelvane::ops::assembly::adaptive {

namespace poly = geo::shape::polygon;
using geo::Point2;
using geo::Point3;
using geo::Polygon;
using geo::PolygonGroup;

namespace {


double dist_sq(Point2 a, Point2 b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}
Point2 xy(Point3 p) { return {p.x, p.y}; }

// The engagement angle of a disk of radius r at signed boundary distance d.
double engagement_at(double d, double r) { return k_two_pi - 2.0 * std::acos(std::clamp(d / r, -1.0, 1.0)); }

// Set on a thread while it tests samples beside the walk's own: the run's cancellation check may call the
// host, so only the walk's thread asks it.
thread_local bool t_beside_the_walk = false;

struct BesideTheWalk {
    bool was = t_beside_the_walk;
    BesideTheWalk() { t_beside_the_walk = true; }
    ~BesideTheWalk() { t_beside_the_walk = was; }
    BesideTheWalk(const BesideTheWalk&) = delete;
    BesideTheWalk& operator=(const BesideTheWalk&) = delete;
};

// Polls between two asks of the run's check, and the polls since the last ask on this thread (counted
// from the start of each search).  A poll stands for about one probe's worth of work; the check spaces
// its own calls to the host further (a Python host's interpreter lock, which a busy thread may hold for
// milliseconds, is taken once per 16 × 256 probes).
constexpr std::uint32_t k_polls_per_ask = 16;
thread_local std::uint32_t t_polls = 0;
// The settings whose check answered true in this search: every later poll answers true at once.
thread_local const AdaptiveClearingSpec* t_cancelled = nullptr;

// Whether the run's cancellation answers true, asked by the loops of a walk on the walk's thread.  A loop
// that sees it ends as at the end of its point budget.
bool cancel_polled(const ResumeContext& ctx) {
    if (t_beside_the_walk || !ctx.spec.cancel_check) return false;
    if (t_cancelled == &ctx.spec) return true;
    if (++t_polls % k_polls_per_ask != 0 || !ctx.spec.cancel_check()) return false;
    t_cancelled = &ctx.spec;
    return true;
}

// Samples a walk collects per poll: collecting one costs far less than a probe.
constexpr std::size_t k_samples_per_poll = 64;

const PolygonGroup& fragments_of(const part::ClearedArea& c) {
    KELVANE_PROFILE("kelvane::ops::part::cleared_area::fragments");
    return c.fragments();
}
double total_area_of(const part::ClearedArea& c) {
    KELVANE_PROFILE("kelvane::ops::part::cleared_area::total_area");
    return c.total_area();
}

}  // namespace

struct FrontierSet {
    PolygonGroup frontier;
    // The candidates of the frontier strategy for one envelope (held, so that its identity is not reused).
    std::shared_ptr<const PolygonGroup> envelope;
    PolygonGroup candidates;
};

namespace {

// The thread's last frontier set, reused for the same union of the fragments (by identity: the frontier is
// read from it) and the same stock.
std::shared_ptr<FrontierSet> shared_frontier(const part::ClearedArea& cleared, const part::StockRegion& region) {
    thread_local struct {
        std::shared_ptr<const PolygonGroup> fragments_union;  // held, so that its identity is not reused
        part::StockRegion region;
        std::shared_ptr<FrontierSet> set;
    } slot;
    auto u = cleared.fragments_union();
    if (part::walk_caches_enabled() && slot.set && slot.fragments_union == u && slot.region == region) return slot.set;
    slot.set.reset();
    auto set = std::make_shared<FrontierSet>();
    set->frontier = cleared.frontier(region, 0.001);
    slot.fragments_union = std::move(u);
    slot.region = region;
    slot.set = set;
    return set;
}

// The cleared frontier at tolerance 0.001: the chain run's, or computed into `own`.
const PolygonGroup& frontier_of(const ResumeContext& ctx, std::optional<PolygonGroup>& own) {
    if (!ctx.memo || !part::walk_caches_enabled()) return own.emplace(ctx.face.cleared.frontier(ctx.face.stock_region, 0.001));
    if (!ctx.memo->frontier) ctx.memo->frontier = shared_frontier(ctx.face.cleared, ctx.face.stock_region);
    return ctx.memo->frontier->frontier;
}

// The cleared area's signed boundary distance at p; the chain run asks twice in a row for the same point
// (a march's last point is the next probe's).
double boundary_distance(const ResumeContext& ctx, Point2 p) {
    auto* last = ctx.memo && part::walk_caches_enabled() ? &ctx.memo->last_distance : nullptr;
    if (last && *last && std::bit_cast<std::array<std::uint64_t, 2>>((*last)->first) == std::bit_cast<std::array<std::uint64_t, 2>>(p))
        return (*last)->second;
    const double d = ctx.face.cleared.signed_boundary_distance(p);
    if (last) *last = std::pair{p, d};
    return d;
}

// Whether the signed boundary distance at p is surely at most `bound` (< 0), read from the last point the
// chain run measured: the distance moves no faster than the point, so d(p) <= d(q) + |p - q|, and the margin
// covers the rounding of both distances.  Only a q, and a bound, well inside cleared ground serve: there the
// sign is exact (within about 5e-5 of an edge a containment test may count a point as on the edge).
bool surely_at_most(const ResumeContext& ctx, Point2 p, double bound) {
    if (!ctx.memo || !part::walk_caches_enabled() || !ctx.memo->last_distance) return false;
    const auto& [q, d] = *ctx.memo->last_distance;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y) ||
        !std::isfinite(d) || !std::isfinite(bound))
        return false;
    const double margin = 1e-9 * (1 + std::abs(bound) + std::max({std::abs(p.x), std::abs(p.y), std::abs(q.x), std::abs(q.y)}));
    return d <= -(1e-3 + margin) && bound <= -(1e-3 + margin) && d + std::hypot(p.x - q.x, p.y - q.y) + margin <= bound;
}

// Takes one point from the search's budget; false once it is spent (a context without a memo has none)
// or the run is cancelled.
bool spend_point(const ResumeContext& ctx) {
    if (cancel_polled(ctx)) return false;
    if (!ctx.memo) return true;
    if (ctx.memo->points_left == 0) return false;
    --ctx.memo->points_left;
    return true;
}

// A count derived from caller numbers: ceil, saturated at the march cap; NaN or negative gives 0.
std::size_t march_count(double v) { return bounded_count(v, 0, k_max_march_points); }

// Every fragment of 3 or more points must have finite coordinates; those whose signed area is not clear of
// 0 by far more than any rotation of it can change are loose (a ring of fewer points takes no part in a cut).
LooseFragments loose_fragments(const PolygonGroup& fragments) {
    LooseFragments out;
    for (const Polygon& ring : fragments) {
        if (ring.size() < 3) continue;
        double m = 0, x0 = ring[0].x, x1 = x0, y0 = ring[0].y, y1 = y0;
        for (const Point2& q : ring) {
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) return {};
            m = std::max({m, std::abs(q.x), std::abs(q.y)});
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        if (!(poly::signed_area(ring) > 1e-12 * static_cast<double>(ring.size()) * (1 + m) * (1 + m)))
            out.loose.push_back({{0.5 * x0 + 0.5 * x1, 0.5 * y0 + 0.5 * y1}, 0.5 * std::hypot(x1 - x0, y1 - y0)});
    }
    out.finite = true;
    return out;
}

// The memo's loose rings of the cleared fragments, read on first use (each time with the caches off).
void fill_loose_fragments(ResumeMemo& memo, const part::ClearedArea& cleared) {
    if (!memo.loose_fragments || !part::walk_caches_enabled()) memo.loose_fragments = loose_fragments(cleared.fragments());
}

// Whether no loose fragment takes part in the cut of a disk of radius r whose centre lies within s of p.
// The cut rotates the rings into the step's frame and keeps a ring whose rotated box meets the disk's box
// (a square of half side r round the centre); a loose ring kept disables its whole-disk shortcut.  The
// ring's points (and those of a ring cropped to a box, which stay inside the ring's box) lie within its half
// diagonal h of its box centre, in every rotation, so its rotated box lies within h of that centre on each
// axis, and the two boxes stay apart when the centres are more than sqrt(2) (h + r) apart.
bool clear_of_loose(const LooseFragments& f, Point2 p, double r, double s) {
    if (!f.finite) return false;
    for (const LooseFragments::Box& b : f.loose) {
        const double reach = std::numbers::sqrt2 * (b.half_diagonal + r) + s;
        const double margin = 1e-9 * (1 + reach + std::max({std::abs(p.x), std::abs(p.y), std::abs(b.centre.x), std::abs(b.centre.y)}));
        if (!(std::hypot(p.x - b.centre.x, p.y - b.centre.y) > reach + margin)) return false;
    }
    return true;
}

// A probe from p cuts nothing when no loose fragment takes part in its cuts (as above) and every trial disk
// its step cuts is enclosed by one fragment (the nearest fragment boundary lies beyond the tool radius from
// the disk's centre, with a margin far above rounding; the centre lies outside every loose ring's box, so
// the rings that hold it are solid): the cut of each trial is then exactly empty, and a step with no cut is
// no probe.  Only then is the step skipped.  Two ways to know it:
// - the nearest boundary lies beyond r + s from p: every trial centre is within s of p;
// - the step's first three trials, computed as the step computes them (the heading, then the steering
//   bounds, each clamped to the largest deflection), are each outside the valid area (not cut) or
//   enclosed, and one of them is cut.  All their cuts are then exactly 0, so the step's errors are all
//   equal, its bracket never holds both signs, its third trial is the upper bound, and it ends at the
//   fourth for lack of engagement.  With s < r each trial disk holds p and so meets the window of
//   fragments the cut reads around p.
bool surely_cuts_nothing(const ResumeContext& ctx, Point2 p, double heading) {
    if (!ctx.memo) return false;
    const part::ClearedArea& cleared = ctx.face.cleared;
    // A tiled set's cut reads stitched windows whose rings no check here covers: the step is computed.
    if (cleared.is_tiled()) return false;
    fill_loose_fragments(*ctx.memo, cleared);
    const double r = ctx.opts.radius, s = ctx.opts.step_length;
    if (!(r > 0) || !(s > 0) || !std::isfinite(r + s) || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    if (!clear_of_loose(*ctx.memo->loose_fragments, p, r, s)) return false;
    const double margin = 1e-9 * (1 + r + s + std::max(std::abs(p.x), std::abs(p.y)));
    if (surely_at_most(ctx, p, -(r + s + margin)) || boundary_distance(ctx, p) <= -(r + s + margin)) return true;
    const double md = ctx.opts.max_deflection;
    if (!(s < r) || !(md >= 0)) return false;
    const double hx = std::cos(heading), hy = std::sin(heading);
    bool cut = false;
    for (const double trial : {0.0, ctx.opts.angle_min, ctx.opts.angle_max}) {
        const double theta = std::clamp(trial, -md, md);
        if (std::isnan(theta)) continue;
        const double c = std::cos(theta), sn = std::sin(theta);
        const Point2 d{hx * c - hy * sn, hx * sn + hy * c};
        const Point2 t{p.x + s * d.x, p.y + s * d.y};
        if (!inside_valid_area(ctx, t)) continue;
        if (!std::isfinite(t.x) || !std::isfinite(t.y)) return false;
        const double bound = -(r + 1e-9 * (1 + r + s + std::max({std::abs(p.x), std::abs(p.y), std::abs(t.x), std::abs(t.y)})));
        if (!(surely_at_most(ctx, t, bound) || boundary_distance(ctx, t) <= bound)) return false;
        cut = true;
    }
    return cut;
}

std::atomic<std::uint64_t> g_steps{0}, g_kept{0}, g_samples{0}, g_regional{0}, g_cuts{0};

// The heading of the step from p when it is Ok and cuts something; `stepped` tells whether the step ran.  The
// profiler's probe section times the steps that run (a skipped step costs less than the section).
std::optional<double> probe_heading(const ResumeContext& ctx, Point2 p, double heading, bool& stepped) {
    stepped = false;
    if (surely_cuts_nothing(ctx, p, heading)) return std::nullopt;
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::probe");
    stepped = true;
    g_steps.fetch_add(1, std::memory_order_relaxed);
    std::optional<ValidArea> own;
    const ValidArea& valid = ctx.valid ? *ctx.valid : own.emplace(ctx.opts.valid_area);
    auto r = cut::step_that_cuts(ctx.face.cleared, ctx.opts, valid, p, heading, 0.0);
    if (!r || !*r || (*r)->status != cut::StepStatus::Ok) return std::nullopt;
    return (*r)->heading;
}

// Every point a step evaluates lies within this many step lengths of its start: the trials one step away,
// the look-ahead one step past the best trial, the scan's steps up to six steps out.
constexpr double k_step_reach = 6.0;

// The half side of the box round p whose cut fragments answer every cut area of the step from p, or 0: each
// step end lies within 6 s of p, so its disk lies a quarter radius inside the box of half side 1.25 r + 6 s
// (with a margin for the rounding of the step ends and of the box), which is what the cut rings need
// (crop_keeps_cut_area, whose scale test is checked here for every such end).  A tiled set's cut reads
// stitched windows: none.
double keep_half_side(const ResumeContext& ctx, Point2 p) {
    if (ctx.face.cleared.is_tiled()) return 0;
    const double r = ctx.opts.radius, s = ctx.opts.step_length;
    if (!(r > 0) || !(s > 0) || !std::isfinite(r) || !std::isfinite(s) || !std::isfinite(p.x) || !std::isfinite(p.y))
        return 0;
    const double m = std::max(std::abs(p.x), std::abs(p.y));
    const double h = 1.25 * r + k_step_reach * s * (1 + 1e-9) + 1e-9 * (1 + r + s + m);
    if (!std::isfinite(h) || !(r > 1e-6 * (1 + r + 6 * (m + k_step_reach * s + h)))) return 0;
    return h;
}

// The half side of the box round c that holds everything offset_and_probe of c with radius r reads, or 0:
// the marches end within n δ of c, and each step from a march's end reads the box of keep_half_side round
// that end (whose scale term grows by at most 1e-9 n δ); the margin covers the rounding of the march points.
double sample_reach(const ResumeContext& ctx, Point3 c, double r) {
    const double delta = 0.25 * ctx.step_length;
    if (!(r > 0) || !(delta > 0) || !std::isfinite(r) || !std::isfinite(delta)) return 0;
    const double keep = keep_half_side(ctx, xy(c));
    if (!(keep > 0)) return 0;
    const double march = static_cast<double>(march_count(r / delta)) * delta;
    const double reach = keep + march * (1 + 1e-6) + 1e-6 * (1 + keep + std::max(std::abs(c.x), std::abs(c.y)));
    return std::isfinite(reach) ? reach : 0;
}

// The walk's regions, fixed on first use: their margin holds the box of a tool-radius candidate (above) a
// little way past p, so that every probe and candidate box of the walk fits.
void set_regions(const ResumeContext& ctx, Point2 p) {
    const double reach = sample_reach(ctx, {p.x, p.y, 0}, ctx.opts.radius);
    if (reach > 0) ctx.probes->regions(1.02 * reach + 1e-3, ctx.opts.radius);
}

std::optional<ToolPose> step_from(const ResumeContext& ctx, Point2 p, double heading, double z) {
    const std::optional<double>* known = nullptr;
    bool kept = false, regional = false;
    const double keep = ctx.probes ? keep_half_side(ctx, p) : 0;
    if (ctx.probes && !ctx.tape && keep > 0 && !ctx.probes->has_regions()) set_regions(ctx, p);
    if (ctx.probes)
        known = ctx.tape ? ctx.probes->peek(p, heading, keep, &kept, &regional)
                         : ctx.probes->find(ctx.face.cleared, p, heading, keep);
    bool stepped = false;
    const std::optional<double> found = known ? *known : probe_heading(ctx, p, heading, stepped);
    // Only the answers of steps that ran are kept over states: a skipped one is found again for less than
    // the fragments' cut costs.
    const double kept_over = stepped ? keep : 0;
    if (ctx.probes && ctx.tape) {
        if (known) {
            ++ctx.tape->hits;
            if (kept) ++ctx.tape->kept_hits;
            if (regional) ++ctx.tape->region_hits;
        } else {
            ctx.tape->answers.push_back({p, heading, found, kept_over});
        }
    } else if (ctx.probes && !known) {
        ctx.probes->store(p, heading, found, kept_over);
    }
    if (!found) return std::nullopt;
    return ToolPose{{p.x, p.y, z}, *found};
}

std::optional<ToolPose> test_candidate(const ResumeContext& ctx, Point3 c, double r, double heading, WalkTest t) {
    return t == WalkTest::Probe ? probe(ctx, c, heading) : offset_and_probe(ctx, c, r, heading);
}

// The index of the vertex nearest to q (ties: the lower index).
std::size_t nearest_vertex(std::span<const Point2> poly, Point2 q) {
    std::size_t best = 0;
    double bd = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const double d = dist_sq(poly[i], q);
        if (d < bd) bd = d, best = i;
    }
    return best;
}

}  // namespace

namespace {

std::atomic<int> g_kept_off{0};

// The most answers a walk keeps over states; past it they are forgotten (the answers are the same).
constexpr std::size_t k_kept_answers = std::size_t{1} << 16;

// A region's side as a share of the margin its cut is compared over: smaller regions renew less often
// for cuts nearby, larger ones are compared once for more candidates (on the rooms pocket, a side of a
// quarter of the margin costs the frontier strategy about half again as much as a full margin).
constexpr double k_region_share = 1.0;

std::array<std::uint64_t, 3> probe_key(Point2 p, double heading) {
    return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y), std::bit_cast<std::uint64_t>(heading)};
}

// The same rings, point for point, bit for bit.
bool same_rings(std::span<const Polygon> a, std::span<const Polygon> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!poly::same_ring_bits(a[i], b[i])) return false;
    return true;
}

// Bit for bit.
bool same_cut(const ProbeMemo::Cut& a, const ProbeMemo::Cut& b) {
    return a.orientations == b.orientations && a.boxes.size() == b.boxes.size() &&
           (a.boxes.empty() || std::memcmp(a.boxes.data(), b.boxes.data(), a.boxes.size() * sizeof(geo::Rect)) == 0) &&
           same_rings(a.rings, b.rings);
}

}  // namespace

bool kept_probes_enabled() noexcept { return g_kept_off.load(std::memory_order_relaxed) == 0 && part::walk_caches_enabled(); }
KeptProbesOff::KeptProbesOff() noexcept { g_kept_off.fetch_add(1, std::memory_order_relaxed); }
KeptProbesOff::~KeptProbesOff() { g_kept_off.fetch_sub(1, std::memory_order_relaxed); }

void ProbeMemo::index_fragments() {
    if (index_ || !area_) return;
    views_.clear();
    for (const Polygon& ring : area_->fragments()) views_.emplace_back(ring);
    index_ = std::make_unique<part::CropIndex>(part::index_for_crops(views_));
}

ProbeMemo::Cut ProbeMemo::cut_round(Point2 p, double keep) const {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::kept_probe_cut");
    return cut_box({p.x - keep, p.y - keep, p.x + keep, p.y + keep});
}

ProbeMemo::Cut ProbeMemo::cut_box(const geo::Rect& box) const {
    g_cuts.fetch_add(1, std::memory_order_relaxed);
    const part::CroppedFragments c = index_ ? part::crop_fragments_in_place(views_, *index_, box)
                                            : part::crop_fragments_in_place(views_, box);
    Cut out;
    out.rings.reserve(c.rings.size());
    for (const std::span<const Point2> ring : c.rings) out.rings.emplace_back(ring.begin(), ring.end());
    out.orientations = c.orientations;
    out.boxes = c.boxes;
    return out;
}

const ProbeMemo::Kept* ProbeMemo::kept_entry(const Key& key, double keep) const {
    if (!(keep > 0) || !area_ || !kept_probes_enabled()) return nullptr;
    const auto it = kept_.find(key);
    return it == kept_.end() || it->second.keep != std::bit_cast<std::uint64_t>(keep) ? nullptr : &it->second;
}

bool ProbeMemo::follow(const part::ClearedArea& cleared) {
    if (area_ == &cleared && generation_ == cleared.generation()) return false;
    if (area_ != &cleared) kept_.clear(), samples_.clear(), seen_samples_.clear(), cells_.clear();
    answers_.clear();
    index_.reset();
    area_ = &cleared;
    generation_ = cleared.generation();
    return true;
}

const std::optional<double>* ProbeMemo::find(const part::ClearedArea& cleared, Point2 p, double heading, double keep) {
    pending_.reset();
    const Key key = probe_key(p, heading);
    if (!follow(cleared) && part::walk_caches_enabled()) {
        if (const auto it = answers_.find(key); it != answers_.end()) {
            ++hits_;
            return &it->second;
        }
    }
    if (!(keep > 0) || !kept_probes_enabled()) return nullptr;
    const auto it = kept_.find(key);
    if (it == kept_.end() || it->second.keep != std::bit_cast<std::uint64_t>(keep)) return nullptr;
    Kept& k = it->second;
    // The region's stamp first when the answer holds one (one cut of the region per state for all its
    // probes), then the probe's own box; a probe whose box is the same takes the region's current stamp for
    // the states that follow.
    std::optional<Stamp> at = k.at ? probe_stamp(p, keep) : std::nullopt;
    const bool regional = at && k.at == at;
    if (!regional) {
        index_fragments();
        Cut now = cut_round(p, keep);
        if (!same_cut(now, k.cut)) {
            pending_.emplace(key, std::move(now));
            return nullptr;
        }
        if (!at) at = probe_stamp(p, keep);
        if (at) k.at = at;
    }
    ++hits_;
    ++kept_hits_;
    g_kept.fetch_add(1, std::memory_order_relaxed);
    if (regional) {
        ++region_hits_;
        g_regional.fetch_add(1, std::memory_order_relaxed);
    }
    return &answers_.insert_or_assign(key, k.found).first->second;
}

void ProbeMemo::forget_if_changed(const part::ClearedArea& cleared) {
    pending_.reset();
    follow(cleared);
    // Ready for the peeks beside the walk, which write nothing.
    if (kept_probes_enabled() && (!kept_.empty() || !samples_.empty())) index_fragments();
}

void ProbeMemo::ready(Point2 p, double heading, double keep) {
    const Key key = probe_key(p, heading);
    if (answers_.contains(key)) return;
    if (const Kept* k = kept_entry(key, keep); k && k->at) (void)probe_stamp(p, keep);
}

const std::optional<double>* ProbeMemo::peek(Point2 p, double heading, double keep, bool* kept, bool* regional) const {
    if (kept) *kept = false;
    if (regional) *regional = false;
    if (!part::walk_caches_enabled()) return nullptr;
    const Key key = probe_key(p, heading);
    if (const auto it = answers_.find(key); it != answers_.end()) return &it->second;
    const Kept* k = kept_entry(key, keep);
    if (!k) return nullptr;
    if (const auto at = stamp_now(p, keep); at && k->at == at) {
        if (regional) *regional = true;
    } else if (!index_ || !same_cut(cut_round(p, keep), k->cut)) {
        return nullptr;
    }
    if (kept) *kept = true;
    return &k->found;
}

void ProbeMemo::count_hits(std::uint64_t n, std::uint64_t kept, std::uint64_t regional) {
    hits_ += n;
    kept_hits_ += kept;
    region_hits_ += regional;
    g_kept.fetch_add(kept, std::memory_order_relaxed);
    g_regional.fetch_add(regional, std::memory_order_relaxed);
}

void ProbeMemo::store(Point2 p, double heading, std::optional<double> found, double keep) {
    if (!part::walk_caches_enabled()) return;
    const Key key = probe_key(p, heading);
    answers_.insert_or_assign(key, found);
    if (keep > 0 && area_ && kept_probes_enabled()) {
        index_fragments();
        Cut c = pending_ && pending_->first == key ? std::move(pending_->second) : cut_round(p, keep);
        // The region's stamp only when it was compared on this state already: most answers are never asked
        // for again, and the first that matches takes it.
        const std::optional<Stamp> at = stamp_now(p, keep);
        if (kept_.size() >= k_kept_answers) kept_.clear();
        kept_.insert_or_assign(key, Kept{found, std::bit_cast<std::uint64_t>(keep), std::move(c), at});
    }
    pending_.reset();
}

std::optional<std::pair<ProbeMemo::Key, geo::Rect>> ProbeMemo::region_of(Point2 p, double reach) const {
    if (!(side_ > 0) || !(reach > 0) || !(reach <= margin_)) return std::nullopt;
    const double fx = std::floor(p.x / side_), fy = std::floor(p.y / side_);
    if (!(std::abs(fx) < 1e15) || !(std::abs(fy) < 1e15)) return std::nullopt;
    const geo::Rect box{fx * side_ - margin_, fy * side_ - margin_, (fx + 1) * side_ + margin_, (fy + 1) * side_ + margin_};
    // The region's box must hold p's, whatever the rounding of the grid.
    if (!(box.x_min <= p.x - reach && box.y_min <= p.y - reach && p.x + reach <= box.x_max && p.y + reach <= box.y_max))
        return std::nullopt;
    const Key cell{std::bit_cast<std::uint64_t>(static_cast<std::int64_t>(fx)),
                   std::bit_cast<std::uint64_t>(static_cast<std::int64_t>(fy)), 0};
    return std::pair{cell, box};
}

void ProbeMemo::regions(double margin, double radius) {
    if (side_ > 0 || !(margin > 0) || !std::isfinite(margin)) return;
    margin_ = margin;
    side_ = k_region_share * margin;
    radius_ = radius;
}

std::optional<std::pair<ProbeMemo::Key, geo::Rect>> ProbeMemo::probe_region(Point2 p, double keep) const {
    const auto region = region_of(p, keep);
    if (!region || !(radius_ > 0) || !std::isfinite(radius_)) return std::nullopt;
    // Every disk of the step lies inside the probe's box, so within `keep` of p on each axis: the scale the
    // cut's test reads over the region's box (crop_keeps_cut_area) is at most this, with room for rounding.
    const geo::Rect& b = region->second;
    const double scale = 1 + radius_ + std::abs(p.x) + std::abs(p.y) + 2 * keep + std::abs(b.x_min) + std::abs(b.x_max) +
                         std::abs(b.y_min) + std::abs(b.y_max);
    if (!(radius_ > 1e-6 * scale * (1 + 1e-9))) return std::nullopt;
    return region;
}

ProbeMemo::Stamp ProbeMemo::compare_region(const Key& key, const geo::Rect& box) {
    Cell& cell = cells_[key];
    if (cell.checked != generation_ + 1) {
        index_fragments();
        Cut now = cut_box(box);
        if (cell.checked == 0 || !same_cut(now, cell.cut)) {
            cell.cut = std::move(now);
            cell.stamp = ++stamps_;
        }
        cell.checked = generation_ + 1;
    }
    return Stamp{key, cell.stamp};
}

std::optional<ProbeMemo::Stamp> ProbeMemo::stamp_at(Point2 p, double reach) {
    if (!area_ || !kept_probes_enabled()) return std::nullopt;
    const auto region = region_of(p, reach);
    if (!region) return std::nullopt;
    return compare_region(region->first, region->second);
}

std::optional<ProbeMemo::Stamp> ProbeMemo::probe_stamp(Point2 p, double keep) {
    if (!area_ || !kept_probes_enabled()) return std::nullopt;
    const auto region = probe_region(p, keep);
    if (!region) return std::nullopt;
    return compare_region(region->first, region->second);
}

std::optional<ProbeMemo::Stamp> ProbeMemo::stamp_now(Point2 p, double keep) const {
    const auto region = probe_region(p, keep);
    if (!region) return std::nullopt;
    const auto it = cells_.find(region->first);
    if (it == cells_.end() || it->second.checked != generation_ + 1) return std::nullopt;
    return Stamp{region->first, it->second.stamp};
}

const ProbeMemo::Sample* ProbeMemo::find_sample(const part::ClearedArea& cleared, Point3 c, double r, double h,
                                                double reach) {
    follow(cleared);
    if (!(reach > 0) || !kept_probes_enabled()) return nullptr;
    const auto it = samples_.find(probe_key(xy(c), h));
    if (it == samples_.end()) return nullptr;
    const std::array<std::uint64_t, 3> bits{std::bit_cast<std::uint64_t>(c.z), std::bit_cast<std::uint64_t>(r),
                                            std::bit_cast<std::uint64_t>(reach)};
    if (it->second.bits != bits) return nullptr;
    const auto now = stamp_at(xy(c), reach);
    return now && *now == it->second.at ? &it->second.answer : nullptr;
}

void ProbeMemo::store_sample(Point3 c, double r, double h, double reach, const Sample& answer) {
    if (!(reach > 0) || !area_ || !kept_probes_enabled()) return;
    // A candidate is kept from its second test on: most are tested once where the walk cuts on, and the
    // region's cut that keeping one reads costs more than a hash.
    if (seen_samples_.size() >= k_kept_answers) seen_samples_.clear();
    if (seen_samples_.insert(probe_key(xy(c), h)).second) return;
    const auto at = stamp_at(xy(c), reach);
    if (!at) return;
    if (samples_.size() >= k_kept_answers) samples_.clear();
    const std::array<std::uint64_t, 3> bits{std::bit_cast<std::uint64_t>(c.z), std::bit_cast<std::uint64_t>(r),
                                            std::bit_cast<std::uint64_t>(reach)};
    samples_.insert_or_assign(probe_key(xy(c), h), KeptSample{answer, bits, *at});
}

std::size_t ProbeMemo::KeyHash::operator()(const Key& k) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const std::uint64_t v : k) h = (h ^ v) * 0x100000001b3ull + (h >> 29);
    return static_cast<std::size_t>(h);
}

bool inside_valid_area(const ResumeContext& ctx, Point2 p) {
    return ctx.valid ? ctx.valid->contains(p) : point_in_valid_area(p, ctx.opts.valid_area);
}

double engagement_angle(const part::ClearedArea& cleared, Point2 p, double r) {
    return engagement_at(cleared.signed_boundary_distance(p), r);
}

std::optional<ToolPose> probe(const ResumeContext& ctx, Point3 p, double heading) {
    return step_from(ctx, xy(p), heading, p.z);
}

namespace {

// A point the march has measured: the signed boundary distance there.
struct Measured {
    Point2 at;
    double distance;
};

// How far a computed signed distance may stray from the true one at each of two points.  The containment
// test counts a point as on an edge when |edge x (q - p)| < 1e-9 inside the edge's box: beside an edge of
// length L that is a band of width min(1e-9 / L, L / 2) <= about 2.24e-5, where the sign can be wrong, so one
// distance can be off by up to about 4.5e-5, and two by 9e-5.
constexpr double k_sign_band = 1e-4;

// Whether the disk at q is surely still engaged (an engagement angle far above 1e-9), read from a measured
// point: the signed distance moves no faster than the point, so d(q) >= d(at) - |q - at|, and an angle of
// 1e-9 or less needs d(q) within about 1e-19 r of -r.  The margin covers the rounding of the distances and
// a wrong sign beside a short edge at either point.
bool surely_engaged(const Measured& m, Point2 q, double r) {
    const double scale = 1 + r + std::max({std::abs(q.x), std::abs(q.y), std::abs(m.at.x), std::abs(m.at.y)});
    const double lower = m.distance - std::hypot(q.x - m.at.x, q.y - m.at.y) - 1e-9 * scale - k_sign_band;
    return lower >= -r * (1 - 1e-6);
}

// The march from s; `from`, when given, is s measured.  Only the points not surely engaged are measured
// (through the chain run's memo when `budget` is given: the probe that follows reads the last one again).
template <class Inside>
std::optional<Point2> march(Inside&& inside, const part::ClearedArea& cleared, std::size_t n, double r, Point2 s,
                            Point2 dir, double delta, std::optional<Measured> from = std::nullopt,
                            const ResumeContext* budget = nullptr) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::march_to_clear");
    const bool finite = std::isfinite(r) && std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(dir.x) &&
                        std::isfinite(dir.y) && std::isfinite(delta);
    std::optional<Measured> last = finite ? from : std::nullopt;
    for (std::size_t i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) * delta;
        const Point2 q{s.x + t * dir.x, s.y + t * dir.y};
        if (budget && !spend_point(*budget)) return std::nullopt;
        if (!inside(q)) return std::nullopt;
        if (r <= 0) return q;
        if (last && surely_engaged(*last, q, r)) continue;
        const double d = budget ? boundary_distance(*budget, q) : cleared.signed_boundary_distance(q);
        if (finite) last = Measured{q, d};
        if (engagement_at(d, r) <= 1e-9) return q;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Point2> march_to_clear(const cut::StepperOptions& opts, const part::ClearedArea& cleared, std::size_t n,
                                     double r, Point2 s, Point2 dir, double delta) {
    return march([&](Point2 q) { return point_in_valid_area(q, opts.valid_area); }, cleared, n, r, s, dir, delta);
}

namespace {

std::optional<ToolPose> march_and_probe(const ResumeContext& ctx, Point3 c, double r, double h);

}  // namespace

namespace {

// The box half side of candidate c's kept answer, or 0 when its answer is not kept: only on the walk's
// thread, with a budget and the caches on.
double kept_sample_reach(const ResumeContext& ctx, Point3 c, double r) {
    if (!ctx.probes || ctx.tape || !ctx.memo || !part::walk_caches_enabled()) return 0;
    const double reach = sample_reach(ctx, c, r);
    if (reach > 0) set_regions(ctx, xy(c));
    return reach;
}

// The kept answer of candidate c when it is one the budget can pay for, taken from the budget.
std::optional<ProbeMemo::Sample> take_kept_sample(const ResumeContext& ctx, Point3 c, double r, double h, double reach) {
    const ProbeMemo::Sample* known = ctx.probes->find_sample(ctx.face.cleared, c, r, h, reach);
    if (!known || known->points > ctx.memo->points_left) return std::nullopt;
    ctx.memo->points_left -= known->points;
    ctx.probes->count_hits(1);
    g_samples.fetch_add(1, std::memory_order_relaxed);
    return *known;
}

// Keeps candidate c's answer, unless the budget or a cancellation may have cut it short.
void keep_sample(const ResumeContext& ctx, Point3 c, double r, double h, double reach, const ProbeMemo::Sample& answer) {
    if (ctx.memo->points_left > 0 && t_cancelled != &ctx.spec) ctx.probes->store_sample(c, r, h, reach, answer);
}

}  // namespace

std::optional<ToolPose> offset_and_probe(const ResumeContext& ctx, Point3 c, double r, double h) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::offset_and_probe");
    // A candidate tested on an earlier state whose fragments round it are the same answers as then, and
    // takes the same points from the budget.
    const double reach = kept_sample_reach(ctx, c, r);
    if (!(reach > 0)) return march_and_probe(ctx, c, r, h);
    if (const auto known = take_kept_sample(ctx, c, r, h, reach)) return known->found;
    const std::size_t before = ctx.memo->points_left;
    ProbeMemo::Sample answer{march_and_probe(ctx, c, r, h), 0};
    answer.points = before - ctx.memo->points_left;
    keep_sample(ctx, c, r, h, reach, answer);
    return answer.found;
}

namespace {

std::optional<ToolPose> march_and_probe(const ResumeContext& ctx, Point3 c, double r, double h) {
    const part::ClearedArea& cleared = ctx.face.cleared;
    const Point2 c2 = xy(c);
    if (r <= 0) return probe(ctx, c, h);
    const double dc = boundary_distance(ctx, c2);
    if (engagement_at(dc, r) <= 1e-9) return probe(ctx, c, h);
    const double delta = 0.25 * ctx.step_length;
    const std::size_t n = march_count(r / delta);
    std::optional<Point2> inward;
    {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::inward_from_boundary");
        const auto b = cleared.closest_boundary_point(c2);
        if (b) {
            const double dx = c2.x - b->point.x, dy = c2.y - b->point.y;
            const double len = std::hypot(dx, dy);
            if (len >= 1e-6) {
                const double sign = dc < 0 ? 1.0 : -1.0;
                inward = Point2{sign * dx / len, sign * dy / len};
            }
        }
    }
    std::array<std::optional<Point2>, 3> dirs{inward, Point2{-std::sin(h), std::cos(h)},
                                              Point2{std::sin(h), -std::cos(h)}};
    for (const auto& d : dirs) {
        if (!d) continue;
        const auto q = march([&](Point2 p) { return inside_valid_area(ctx, p); }, cleared, n, r, c2, *d, delta,
                             Measured{c2, dc}, &ctx);
        if (!q) continue;
        if (auto p = step_from(ctx, *q, h, ctx.spec.target_z)) return p;
    }
    return std::nullopt;
}

}  // namespace

namespace {

// One sample of a walk: the point (at the height its pose takes) and the walk's heading there.
struct WalkSample {
    Point3 at;
    double heading = 0;
};

// What testing one sample beside others found: the pose, the points its marches took from a budget of
// `budget` (the search's remaining points when its chunk began), and the probe answers and the last
// distance to hand on to the search's memos.
struct PooledTest {
    std::optional<ToolPose> pose;
    std::size_t points = 0;
    bool spent = false;  // the budget ran out inside: its answer may differ from the one in walk order
    ProbeTape tape;
    std::optional<std::pair<Point2, double>> last_distance;
};

// Whether a walk's samples are tested several at a time over the pool.
bool pooled_walks() {
    return std::min<std::size_t>(static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())),
                                 tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) > 1;
}

// The samples of one walk tested in walk order, as the walk's visitor would test them one after another:
// each sample takes a point from the budget (when `costs_points`), those within `threshold` of a resume
// point (when `skip_tried`) are passed over, and the first sample whose test finds a pose ends the walk.  The samples are tested a
// chunk at a time over the pool and the answers read in walk order; a test reads only the cleared area
// (whose queries may run on several threads), the options and the sample, so each answer is the one the
// walk in order gets.  What a test leaves in the memos only saves work later (the distance memo, the
// probe memo); the point budget is settled in walk order, and a test that may have run out of points
// differently beside the others is run again in place.  An answer: engaged once the walk ends (holding the
// pose found, or nothing when the budget is spent), empty when every sample was tested.
std::optional<std::optional<ToolPose>> test_samples_pooled(const ResumeContext& ctx, std::span<const WalkSample> samples,
                                                           double r, bool costs_points, bool skip_tried,
                                                           double threshold, WalkTest test) {
    ResumeMemo& memo = *ctx.memo;
    fill_loose_fragments(memo, ctx.face.cleared);
    if (ctx.probes) ctx.probes->forget_if_changed(ctx.face.cleared);
    const auto tried = [&](Point3 s) {
        if (!skip_tried) return false;
        for (const Point3& rp : ctx.resume_points)
            if (dist_sq(xy(rp), xy(s)) < threshold) return true;
        return false;
    };
    // The first samples are tested in place: most walks that find a pose find it among them, where starting
    // the pool would cost more than it saves.  The rest go to the pool when the walk reaches them: each
    // thread takes the next sample in walk order until one past the first that found a pose (every sample
    // before that one is tested), so no thread waits for others and at most one sample per thread is tested
    // past the answer.  No sample past the budget is visited.
    constexpr std::size_t k_in_place = 4;
    const std::size_t first = std::min(k_in_place, samples.size());
    const std::span<const WalkSample> rest = samples.subspan(first);
    std::vector<PooledTest> tests;
    std::vector<char> tested;
    // The candidates whose answers the walk kept from earlier states, read on the walk's thread first: the
    // pool leaves them out, and the walk reads them in order.
    const bool kept_samples = test == WalkTest::OffsetAndProbe && ctx.probes && part::walk_caches_enabled();
    std::vector<char> known;
    bool cancelled = false;
    const auto run_pool = [&] {
        const std::size_t n = costs_points ? std::min(rest.size(), memo.points_left) : rest.size();
        const std::size_t budget = memo.points_left;
        const std::size_t threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        tests.resize(n);
        tested.assign(n, 0);
        known.assign(n, 0);
        // The regions of the probes answered on earlier states, compared here for the peeks beside the walk.
        if (test == WalkTest::Probe && ctx.probes && kept_probes_enabled())
            for (std::size_t k = 0; k < n; ++k) ctx.probes->ready(xy(rest[k].at), rest[k].heading, keep_half_side(ctx, xy(rest[k].at)));
        if (kept_samples)
            for (std::size_t k = 0; k < n; ++k) {
                const double reach = kept_sample_reach(ctx, rest[k].at, r);
                known[k] = reach > 0 && ctx.probes->find_sample(ctx.face.cleared, rest[k].at, r, rest[k].heading, reach);
            }
        std::atomic<std::size_t> next{0}, answer{n};
        // The walk's thread, testing samples beside the others, polls the run's cancellation once per sample
        // it takes; a cancellation stops every thread at its next sample.
        const std::thread::id walker = std::this_thread::get_id();
        std::atomic<bool> stop{false};
        // Isolated: while it waits for the tests, this thread takes no other task of the walk (a merge started
        // ahead), which would hold the search up.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t{0}, std::min(threads, n), [&](std::size_t) {
                const bool on_walker = std::this_thread::get_id() == walker;
                std::optional<BesideTheWalk> beside;
                if (!on_walker) beside.emplace();
                for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
                    if (k > answer.load(std::memory_order_relaxed) || stop.load(std::memory_order_relaxed)) return;
                    if (on_walker && cancel_polled(ctx)) {
                        stop.store(true, std::memory_order_relaxed);
                        return;
                    }
                    const WalkSample& s = rest[k];
                    tested[k] = 1;
                    if (known[k] || tried(s.at)) continue;
                    PooledTest& t = tests[k];
                    ResumeMemo own;
                    own.loose_fragments = memo.loose_fragments;
                    own.points_left = budget;
                    ResumeContext mine = ctx;
                    mine.memo = &own;
                    mine.tape = ctx.probes ? &t.tape : nullptr;
                    t.pose = test_candidate(mine, s.at, r, s.heading, test);
                    t.points = budget - own.points_left;
                    t.spent = own.points_left == 0;
                    t.last_distance = own.last_distance;
                    if (t.pose)
                        for (std::size_t a = answer.load(std::memory_order_relaxed);
                             k < a && !answer.compare_exchange_weak(a, k, std::memory_order_relaxed);) {
                        }
                }
            });
        });
        cancelled = stop.load(std::memory_order_relaxed);
    };
    // The answers in walk order; a sample the pool did not test, or whose test may have run out of points
    // differently, is tested here.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i == first) run_pool();
        if (cancelled) return std::optional<ToolPose>{};
        if (costs_points) {
            if (memo.points_left == 0) return std::optional<ToolPose>{};
            --memo.points_left;
        }
        const WalkSample& s = samples[i];
        if (tried(s.at)) continue;
        const std::size_t k = i - first;
        std::optional<ToolPose> pose;
        const double reach = i >= first && k < known.size() && known[k] ? kept_sample_reach(ctx, s.at, r) : 0;
        std::optional<ProbeMemo::Sample> kept;
        if (reach > 0) kept = take_kept_sample(ctx, s.at, r, s.heading, reach);
        if (kept) {
            pose = kept->found;
        } else if (i >= first && k < tests.size() && tested[k] && !known[k] && !tests[k].spent &&
                   tests[k].points <= memo.points_left) {
            PooledTest& t = tests[k];
            memo.points_left -= t.points;
            if (t.last_distance) memo.last_distance = t.last_distance;
            if (ctx.probes) {
                for (const ProbeTape::Answer& a : t.tape.answers) ctx.probes->store(a.at, a.heading, a.found, a.keep);
                ctx.probes->count_hits(t.tape.hits, t.tape.kept_hits, t.tape.region_hits);
            }
            pose = t.pose;
            if (kept_samples)
                if (const double sr = kept_sample_reach(ctx, s.at, r); sr > 0) {
                    // Kept as the walk in order keeps it (find_sample first follows the state, as there).
                    (void)ctx.probes->find_sample(ctx.face.cleared, s.at, r, s.heading, sr);
                    keep_sample(ctx, s.at, r, s.heading, sr, ProbeMemo::Sample{t.pose, t.points});
                }
        } else {
            pose = test_candidate(ctx, s.at, r, s.heading, test);
        }
        if (pose) return pose;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ToolPose> walk_and_probe(const ResumeContext& ctx, std::span<const Polygon> polygons, double r,
                                       const WalkParams& params, WalkTest test) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::walk_and_probe");
    const Point2 ref = xy(params.start.value_or(ctx.segment_start));
    const double spacing = params.spacing * ctx.step_length;
    const double threshold = (0.25 * ctx.step_length) * (0.25 * ctx.step_length);
    const bool ccw = ctx.spec.cut_direction == CutDirection::CounterClockwise;
    const double z = ctx.spec.target_z;

    std::vector<const Polygon*> order;
    if (params.sort_all) {
        std::vector<std::pair<double, const Polygon*>> keyed;
        keyed.reserve(polygons.size());
        for (const Polygon& p : polygons) {
            double best = std::numeric_limits<double>::max();
            for (const Point2& v : p) best = std::min(best, dist_sq(v, ref));
            keyed.push_back({best, &p});
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& k : keyed) order.push_back(k.second);
    } else {
        const auto cp = poly::get_polygons_closest_point(polygons, ref.x, ref.y);
        if (!cp) return std::nullopt;
        order.push_back(&polygons[cp->index]);
    }

    // A walk's answer: engaged to end the walk, holding the pose found, or nothing once the point budget is
    // spent.
    using Answer = std::optional<std::optional<ToolPose>>;
    for (const Polygon* pp : order) {
        const Polygon& pg = *pp;
        const std::size_t n = pg.size();
        if (n < 3) continue;
        std::optional<ToolPose> found;
        if (params.vertex_walk) {
            const auto body = [&](poly::WalkEntry e) -> Answer {
                const Point2 a = pg[e.index], b = pg[(e.index + 1) % n];
                const Point2 ev{b.x - a.x, b.y - a.y};
                const double len = std::hypot(ev.x, ev.y);
                if (!(len >= 1e-12)) return std::nullopt;
                const Point2 normal = params.left_normal ? Point2{-ev.y / len, ev.x / len}
                                                         : Point2{ev.y / len, -ev.x / len};
                const double heading = ccw ? std::atan2(ev.y, ev.x) : std::atan2(-ev.y, -ev.x);
                const std::size_t m = bounded_count(len / spacing, 1, k_max_march_points);
                if (!params.offset) return std::nullopt;
                for (std::size_t j = 0; j < m; ++j) {
                    if (!spend_point(ctx)) return Answer{std::in_place};
                    const double f = (static_cast<double>(j) + 0.5) / static_cast<double>(m);
                    const Point2 s{a.x + f * ev.x, a.y + f * ev.y};
                    std::optional<Point2> cand;
                    {
                        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::apply_offset");
                        const double od = params.offset->distance;
                        if (params.offset->ray)
                            cand = params.offset->ray(ctx, r, s, normal, od);
                        else
                            cand = Point2{s.x + od * normal.x, s.y + od * normal.y};
                    }
                    if (!cand) continue;
                    if (auto p = test_candidate(ctx, {cand->x, cand->y, z}, r, heading, test)) return Answer{p};
                }
                return std::nullopt;
            };
            if (const Answer a = poly::walk_polygon_vertices(pg, nearest_vertex(pg, ref), ccw, 1, body)) found = *a;
        } else {
            // The boundary point nearest to ref, over the edges in index order.
            std::size_t edge = 0;
            double t_best = 0, bd = std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < n; ++i) {
                const Point2 a = pg[i], b = pg[(i + 1) % n];
                const double ex = b.x - a.x, ey = b.y - a.y, l2 = ex * ex + ey * ey;
                if (l2 < 1e-18) continue;
                const double t = std::clamp(((ref.x - a.x) * ex + (ref.y - a.y) * ey) / l2, 0.0, 1.0);
                const double d = dist_sq({a.x + t * ex, a.y + t * ey}, ref);
                if (d < bd) bd = d, edge = i, t_best = t;
            }
            // Walking backward, the same point is the fraction 1 - t from the edge's other end.
            const std::size_t start = ccw ? edge : (edge + 1) % n;
            const double fraction = ccw ? t_best : 1.0 - t_best;
            if (ctx.memo && pooled_walks()) {
                // The samples first (no sample past the budget is visited), then their tests.
                std::vector<WalkSample> samples;
                const auto collect = [&](Point2 s, double heading) -> Answer {
                    if ((samples.size() % k_samples_per_poll == 0 && cancel_polled(ctx)) ||
                        samples.size() >= ctx.memo->points_left)
                        return Answer{std::in_place};
                    samples.push_back({{s.x, s.y, z}, heading});
                    return std::nullopt;
                };
                if (auto walked = cut::walk_polygon_samples(pg, start, ccw, false, collect, spacing, fraction)) {
                    if (const Answer a = test_samples_pooled(ctx, samples, r, true, !params.offset, threshold, test))
                        found = *a;
                }
            } else {
                const auto visit = [&](Point2 s, double heading) -> Answer {
                    if (!spend_point(ctx)) return Answer{std::in_place};
                    if (!params.offset) {
                        for (const Point3& rp : ctx.resume_points)
                            if (dist_sq(xy(rp), s) < threshold) return std::nullopt;
                    }
                    if (auto p = test_candidate(ctx, {s.x, s.y, z}, r, heading, test)) return Answer{p};
                    return std::nullopt;
                };
                auto walked = cut::walk_polygon_samples(pg, start, ccw, false, visit, spacing, fraction);
                if (walked && *walked) found = **walked;
            }
        }
        if (found) return found;
        if ((ctx.memo && ctx.memo->points_left == 0) || cancel_polled(ctx)) break;
    }
    return std::nullopt;
}

namespace {

// Whether q surely lies less than a deep inside cleared ground (signed distance above -a), read from a
// measured point: the signed distance moves no faster than the point, so d(q) >= d(at) - |q - at|.  The
// margin covers the rounding of the distances and a wrong sign beside a short edge at either point.
bool surely_shallow(const Measured& m, Point2 q, double a) {
    const double scale = 1 + std::abs(a) + std::max({std::abs(q.x), std::abs(q.y), std::abs(m.at.x), std::abs(m.at.y)});
    return m.distance - std::hypot(q.x - m.at.x, q.y - m.at.y) - 1e-9 * scale - k_sign_band > -a;
}

}  // namespace

std::optional<Point2> island_ray_march(const ResumeContext& ctx, double a, Point2 s, Point2 m, double f) {
    // A point answers when it is inside the valid area and at least a deep inside cleared ground.  The two
    // tests commute; validity, the cheaper, goes first (the march from an island starts inside the island's
    // grown outline), and the points the last measured distance proves shallow are passed over without
    // either test.
    const double delta = 0.25 * ctx.step_length;
    const bool finite = std::isfinite(a) && std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(m.x) &&
                        std::isfinite(m.y) && std::isfinite(f) && std::isfinite(delta);
    std::optional<Measured> last;
    // The disk inside a hole of the valid area that held the last invalid point: the march from an island
    // crosses the island's grown outline, and the points inside its disk need no test.
    std::optional<ValidArea::Disk> hole;
    const auto answers = [&](Point2 p) {
        if (last && surely_shallow(*last, p, a)) return false;
        if (hole && hole->holds(p)) return false;
        if (!inside_valid_area(ctx, p)) {
            if (ctx.valid) hole = ctx.valid->hole_disk_at(p);
            return false;
        }
        if (surely_at_most(ctx, p, -a)) return true;
        const double d = boundary_distance(ctx, p);
        if (finite && std::isfinite(d)) last = Measured{p, d};
        return d <= -a;
    };
    const Point2 p0{s.x + f * m.x, s.y + f * m.y};
    if (!spend_point(ctx)) return std::nullopt;
    if (answers(p0)) return p0;
    const std::size_t n = march_count(4.0 * a / delta);
    for (std::size_t i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) * delta + f;
        const Point2 p{s.x + t * m.x, s.y + t * m.y};
        if (!spend_point(ctx)) return std::nullopt;
        if (answers(p)) return p;
    }
    return std::nullopt;
}

// ---- the strategies --------------------------------------------------------------------------
namespace {

std::optional<Polygon> face_obstacle_boundary(const part::FaceState& face, PolygonGroup& islands) {
    if (!face.geometry) return std::nullopt;
    auto [boundary, isl] = part::FaceState::boundary_and_islands(*face.geometry);
    islands = std::move(isl);
    return boundary;
}

class WallHug final : public ResumeStrategy {
public:
    std::optional<ToolPose> find_next(const ResumeContext& ctx, const Tool&, std::uint8_t& detail) const override {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_wall_hug::find_next");
        if (fragments_of(ctx.face.cleared).empty()) {
            detail = resume_detail::no_fragments;
            return std::nullopt;
        }
        const double sl = ctx.step_length;
        // Each wall point's probes in order: first moved toward the valid area's edge, then at the point.
        const auto probes_of = [&](const ToolPose& w, std::vector<WalkSample>& out) {
            const Point2 wp = xy(w.pos);
            const auto c =
                ctx.walls ? ctx.walls->closest(wp) : poly::get_polygons_closest_point(ctx.opts.valid_area, wp.x, wp.y);
            if (c) {
                const double l = std::sqrt(c->distance_sq);
                if (l > 1e-9) {
                    const double o = std::min(1.5 * sl, std::max(0.75 * l - 0.05 * sl, 0.0));
                    const Point2 q{wp.x + o * (c->point.x - wp.x) / l, wp.y + o * (c->point.y - wp.y) / l};
                    if (inside_valid_area(ctx, q)) out.push_back({{q.x, q.y, w.pos.z}, w.heading});
                }
            }
            if (inside_valid_area(ctx, wp)) out.push_back({w.pos, w.heading});
        };
        std::vector<WalkSample> probes;
        if (ctx.memo && pooled_walks()) {
            for (const ToolPose& w : ctx.wall_hug_points) probes_of(w, probes);
            if (const auto a = test_samples_pooled(ctx, probes, 0.0, false, false, 0.0, WalkTest::Probe); a && *a) return *a;
        } else {
            for (const ToolPose& w : ctx.wall_hug_points) {
                if (cancel_polled(ctx)) break;
                probes.clear();
                probes_of(w, probes);
                for (const WalkSample& s : probes)
                    if (auto p = probe(ctx, s.at, s.heading)) return p;
            }
        }
        detail = resume_detail::no_wall_pose;
        return std::nullopt;
    }
    std::string_view label() const override { return "wall_hug"; }
};

class Segment final : public ResumeStrategy {
public:
    std::optional<ToolPose> find_next(const ResumeContext& ctx, const Tool&, std::uint8_t& detail) const override {
        const part::ClearedArea& cleared = ctx.face.cleared;
        if (fragments_of(cleared).empty()) {
            detail = resume_detail::no_fragments;
            return std::nullopt;
        }
        if (!(total_area_of(cleared) > ctx.last_resume_area + 1e-9)) {
            detail = resume_detail::no_growth;
            return std::nullopt;
        }
        const Point3 s = ctx.segment_start;
        if (!inside_valid_area(ctx, xy(s))) {
            detail = resume_detail::segment_outside;
            return std::nullopt;
        }
        if (auto p = probe(ctx, s, ctx.segment_heading)) return p;
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_segment::nudge_to_frontier");
        const double delta = 0.25 * ctx.step_length, h = ctx.segment_heading, tr = ctx.spec.tool_radius;
        const std::size_t n = march_count(3.0 * tr / delta);
        for (std::size_t i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) * delta;
            const Point2 q{s.x + t * std::cos(h), s.y + t * std::sin(h)};
            if (!spend_point(ctx)) return std::nullopt;
            if (!inside_valid_area(ctx, q)) return std::nullopt;
            // An angle of 0.1 needs d >= -cos(0.05) tr > -0.9988 tr: a point surely deeper is passed over.
            if (tr > 0 && !(std::isfinite(tr) && surely_at_most(ctx, q, -0.9988 * tr)) &&
                engagement_at(boundary_distance(ctx, q), tr) >= 0.1) {
                auto p = probe(ctx, {q.x, q.y, ctx.spec.target_z}, h);
                if (!p) detail = resume_detail::probes_failed;
                return p;
            }
        }
        return std::nullopt;
    }
    std::string_view label() const override { return "segment"; }
};

class Mat final : public ResumeStrategy {
public:
    std::optional<ToolPose> find_next(const ResumeContext& ctx, const Tool& tool, std::uint8_t& detail) const override {
        if (!ctx.axis) {
            detail = resume_detail::no_axis;
            return std::nullopt;
        }
        const part::ClearedArea& cleared = ctx.face.cleared;
        if (fragments_of(cleared).empty()) {
            detail = resume_detail::no_fragments;
            return std::nullopt;
        }
        const auto whole = cleared.whole_rings();
        const PolygonGroup& frags = *whole;
        const MedialAxis& axis = *ctx.axis;
        std::vector<bool> mask;
        {
            KELVANE_PROFILE("kelvane::geo::algo::medial_axis::build_cleared_mask");
            mask = axis.build_cleared_mask(frags, part::walk_caches_enabled() ? &poly::thread_prepared_rings() : nullptr);
        }
        const std::size_t nn = axis.nodes.size();
        std::size_t start = 0;
        double bd = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < nn; ++i) {
            const double d = dist_sq({axis.nodes[i].x, axis.nodes[i].y}, xy(tool.pos));
            if (d < bd) bd = d, start = i;
        }
        if (nn == 0 || !mask[start]) {
            detail = resume_detail::axis_start_uncut;
            return std::nullopt;
        }
        std::vector<std::size_t> crossings;
        {
            KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_mat::find_all_mat_crossings");
            std::vector<std::vector<std::size_t>> adj(nn);
            for (const auto& [a, b] : axis.edges) {
                if (a >= nn || b >= nn) continue;
                adj[a].push_back(b);
                adj[b].push_back(a);
            }
            std::vector<bool> seen(nn, false);
            std::deque<std::size_t> queue{start};
            seen[start] = true;
            while (!queue.empty()) {
                const std::size_t u = queue.front();
                queue.pop_front();
                bool crossing = false;
                for (std::size_t v : adj[u]) {
                    if (!mask[v]) {
                        crossing = true;
                        continue;
                    }
                    if (!seen[v]) seen[v] = true, queue.push_back(v);
                }
                if (crossing) crossings.push_back(u);
            }
        }
        PolygonGroup obstacles;
        {
            PolygonGroup islands;
            if (auto b = face_obstacle_boundary(ctx.face, islands)) obstacles.push_back(std::move(*b));
            for (auto& i : islands) obstacles.push_back(std::move(i));
        }
        const bool ccw = ctx.spec.cut_direction == CutDirection::CounterClockwise;
        const double rt = tool.radius;
        // The frontier does not depend on the crossing: computed once, only when there is a crossing.
        std::optional<PolygonGroup> own_frontier;
        const PolygonGroup& frontier = crossings.empty() ? own_frontier.emplace() : frontier_of(ctx, own_frontier);
        for (std::size_t x : crossings) {
            if (cancel_polled(ctx)) break;
            KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_mat::mat_resume_from_crossing");
            if (frontier.empty()) {
                detail = resume_detail::empty_frontier;
                continue;
            }
            const Polygon* big = nullptr;
            double ba = -1;
            for (const Polygon& p : frontier) {
                const double a = std::abs(poly::signed_area(p));
                if (a >= ba) ba = a, big = &p;
            }
            const Polygon& pg = *big;
            const std::size_t n = pg.size();
            if (n < 3) continue;
            const Point2 xp{axis.nodes[x].x, axis.nodes[x].y};
            const std::size_t o = nearest_vertex(pg, xp);
            const bool D = (poly::signed_area(pg) <= 0) != ccw;
            std::optional<std::size_t> contact;
            Point2 a{};
            for (std::size_t k = 0; k < n && !contact; ++k) {
                const std::size_t e = D ? (o + n - k) % n : (o + k) % n;
                const auto cp = poly::get_polygons_closest_point(obstacles, pg[e].x, pg[e].y);
                if (cp && cp->distance_sq <= 0.09) contact = e, a = cp->point;
            }
            if (!contact) {
                detail = resume_detail::no_contact;
                continue;
            }
            const Point2 v = pg[*contact];
            Point2 normal{0, 1};
            const double l1 = std::hypot(v.x - a.x, v.y - a.y);
            if (l1 > 1e-9) {
                normal = {(v.x - a.x) / l1, (v.y - a.y) / l1};
            } else {
                const Point2 m = poly::get_polygon_vertex_centroid(pg);
                const double l2 = std::hypot(m.x - a.x, m.y - a.y);
                if (l2 > 1e-9) normal = {(m.x - a.x) / l2, (m.y - a.y) / l2};
            }
            const Point2 next = pg[D ? (*contact + 1) % n : (*contact + n - 1) % n];
            const double heading = std::atan2(next.y - v.y, next.x - v.x);
            if (auto p = offset_and_probe(ctx, {a.x + rt * normal.x, a.y + rt * normal.y, ctx.spec.target_z}, rt,
                                          heading))
                return p;
        }
        if (detail == 0) detail = resume_detail::no_axis;
        return std::nullopt;
    }
    std::string_view label() const override { return "mat"; }
};

class Frontier final : public ResumeStrategy {
public:
    std::optional<ToolPose> find_next(const ResumeContext& ctx, const Tool& tool, std::uint8_t& detail) const override {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_frontier::frontier_resume");
        const part::ClearedArea& cleared = ctx.face.cleared;
        const auto shared_envelope = cleared.envelope_shared(ctx.face.stock_region, tool.radius);
        const PolygonGroup& envelope = *shared_envelope;
        if (envelope.empty()) {
            detail = resume_detail::empty_envelope;
            return std::nullopt;
        }
        std::optional<PolygonGroup> own_frontier;
        const PolygonGroup& frontier = frontier_of(ctx, own_frontier);
        if (frontier.empty()) {
            detail = resume_detail::empty_frontier;
            return std::nullopt;
        }
        // The candidates depend on the frontier and the envelope only: a run on the same union and envelope
        // reads them again.
        PolygonGroup own_candidates;
        FrontierSet* shared = ctx.memo && part::walk_caches_enabled() ? ctx.memo->frontier.get() : nullptr;
        const bool reuse = shared && shared->envelope == shared_envelope;
        PolygonGroup& candidates = shared ? shared->candidates : own_candidates;
        if (!reuse) {
            if (shared) shared->envelope.reset();
            candidates.clear();
            for (const Polygon& p : frontier) {
                if (p.size() < 3) continue;
                if (poly::signed_area(p) >= 0) {
                    for (auto& q : poly::get_polygons_group_intersection(std::span<const Polygon>(&p, 1), envelope))
                        candidates.push_back(std::move(q));
                } else {
                    candidates.push_back(p);
                }
            }
            if (shared) shared->envelope = shared_envelope;
        }
        if (candidates.empty()) {
            detail = resume_detail::no_candidates;
            return std::nullopt;
        }
        return walk_and_probe(ctx, candidates, tool.radius, WalkParams{std::nullopt, std::nullopt, 1.75, false, true, false},
                              WalkTest::OffsetAndProbe);
    }
    std::string_view label() const override { return "frontier"; }
};

class Envelope final : public ResumeStrategy {
public:
    std::optional<ToolPose> find_next(const ResumeContext& ctx, const Tool& tool, std::uint8_t& detail) const override {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_envelope::envelope_resume");
        const auto shared_envelope = ctx.face.cleared.envelope_shared(ctx.face.stock_region, tool.radius);
        const PolygonGroup& envelope = *shared_envelope;
        if (envelope.empty()) {
            detail = resume_detail::empty_envelope;
            return std::nullopt;
        }
        auto p = walk_and_probe(ctx, envelope, tool.radius, WalkParams{std::nullopt, std::nullopt, 1.0, false, true, false},
                                WalkTest::Probe);
        if (!p) detail = resume_detail::probes_failed;
        return p;
    }
    std::string_view label() const override { return "envelope"; }
};

class Island final : public ResumeStrategy {
public:
    std::optional<ToolPose> find_next(const ResumeContext& ctx, const Tool& tool, std::uint8_t& detail) const override {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_island::frontier_hole_resume");
        std::optional<PolygonGroup> own_frontier;
        const PolygonGroup& frontier = frontier_of(ctx, own_frontier);
        PolygonGroup holes;
        for (const Polygon& p : frontier)
            if (p.size() > 2 && poly::signed_area(p) < -0.5) holes.push_back(p);
        if (holes.empty()) {
            detail = resume_detail::no_holes;
            return std::nullopt;
        }
        const WalkParams params{tool.pos, WalkOffset{std::max(tool.radius - ctx.step_over, 0.0), &island_ray_march},
                                1.0, true, true, true};
        auto p = walk_and_probe(ctx, holes, tool.radius, params, WalkTest::Probe);
        if (!p) detail = resume_detail::probes_failed;
        return p;
    }
    std::string_view label() const override { return "island"; }
};

const WallHug k_wall_hug;
const Segment k_segment;
const Mat k_mat;
const Frontier k_frontier;
const Envelope k_envelope;
const Island k_island;

}  // namespace

const ResumeStrategy& resume_wall_hug() { return k_wall_hug; }
const ResumeStrategy& resume_segment() { return k_segment; }
const ResumeStrategy& resume_mat() { return k_mat; }
const ResumeStrategy& resume_frontier() { return k_frontier; }
const ResumeStrategy& resume_envelope() { return k_envelope; }
const ResumeStrategy& resume_island() { return k_island; }

const ResumeChain& resume_chain() {
    static const ResumeChain chain{{{{&k_wall_hug, ResumeSource::WallHug},
                                     {&k_segment, ResumeSource::Segment},
                                     {&k_mat, ResumeSource::Mat},
                                     {&k_frontier, ResumeSource::Frontier},
                                     {&k_envelope, ResumeSource::Envelope},
                                     {&k_island, ResumeSource::Island}}}};
    return chain;
}

namespace {

std::atomic<std::uint64_t> g_searches{0}, g_points{0};

// Counts one chain run and its points when it ends, however it ends.
struct SearchTally {
    std::uint64_t points = 0;
    ~SearchTally() {
        g_searches.fetch_add(1, std::memory_order_relaxed);
        g_points.fetch_add(points, std::memory_order_relaxed);
    }
};

}  // namespace

ResumeWork resume_work() {
    return {g_searches.load(std::memory_order_relaxed), g_points.load(std::memory_order_relaxed),
            g_steps.load(std::memory_order_relaxed), g_kept.load(std::memory_order_relaxed),
            g_samples.load(std::memory_order_relaxed), g_regional.load(std::memory_order_relaxed),
            g_cuts.load(std::memory_order_relaxed)};
}

ResumeResult run_resume_chain(const ResumeChain& chain, const ResumeContext& ctx, const Tool& tool,
                              ResumeOutcomes& outcomes, ResumeDetails& details, ResumeCandidates& candidates,
                              double repeat_threshold, const ResumeFilter* filter) {
    ResumeMemo memo;
    ResumeContext shared = ctx;
    shared.memo = &memo;
    SearchTally tally;
    t_polls = 0;
    t_cancelled = nullptr;
    for (std::size_t i = 0; i < chain.entries.size(); ++i) {
        const auto& entry = chain.entries[i];
        details[i] = 0;
        memo.points_left = k_resume_point_budget;
        const auto pose = entry.strategy->find_next(shared, tool, details[i]);
        tally.points += k_resume_point_budget - memo.points_left;
        if (!pose) {
            outcomes[i] = 1;
            continue;
        }
        candidates[i] = {true, pose->pos};
        const bool repeat = std::any_of(ctx.resume_points.begin(), ctx.resume_points.end(), [&](const Point3& rp) {
            return dist_sq(xy(rp), xy(pose->pos)) < repeat_threshold;
        });
        if (repeat) {
            outcomes[i] = 2;
            details[i] = resume_detail::repeat;
            continue;
        }
        if (!filter || !*filter) return {static_cast<std::uint8_t>(entry.tag), *pose};
        if (auto p = (*filter)(i, *entry.strategy, entry.tag, details[i], *pose))
            return {static_cast<std::uint8_t>(entry.tag), *p};
    }
    return {};
}

namespace {

// The thread's last prepared valid area, over its own copy of the rings, reused while the rings are the same
// bit for bit (a call after call on one stock and radius): its answers are those of a new one.
const ValidArea& shared_valid_area(std::span<const Polygon> rings) {
    thread_local struct {
        PolygonGroup rings;
        std::optional<ValidArea> valid;
    } slot;
    if (!part::walk_caches_enabled() || !slot.valid || !same_rings(slot.rings, rings)) {
        slot.valid.reset();
        slot.rings.assign(rings.begin(), rings.end());
        slot.valid.emplace(slot.rings, true);
    }
    return *slot.valid;
}

}  // namespace

bool resume_gate_open(const ResumeContext& ctx, const Tool& tool) {
    const double area = total_area_of(ctx.face.cleared);
    const double q = 0.25 * ctx.step_length;
    return area > ctx.last_resume_area + 1e-9 || dist_sq(xy(tool.pos), xy(ctx.last_resume_pos)) > q * q;
}

ResumeResult try_resume(const ResumeContext& ctx, const Tool& tool, ResumeOutcomes& outcomes, ResumeDetails& details,
                        ResumeCandidates& candidates) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::try_resume");
    if (!resume_gate_open(ctx, tool)) return {};
    return search_resume(ctx, tool, outcomes, details, candidates);
}

ResumeResult search_resume(const ResumeContext& ctx, const Tool& tool, ResumeOutcomes& outcomes, ResumeDetails& details,
                           ResumeCandidates& candidates) {
    const double q = 0.25 * ctx.step_length;
    for (auto& c : candidates) c.present = false;
    ResumeDetails own{};
    ResumeContext with_valid = ctx;
    if (!ctx.valid) with_valid.valid = &shared_valid_area(ctx.opts.valid_area);
    const ResumeResult r = run_resume_chain(resume_chain(), with_valid, tool, outcomes, own, candidates, q * q);
    details = own;
    return r;
}

}  // namespace kelvane::ops::assembly::adaptive
