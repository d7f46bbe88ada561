#include "ops/assembly/profile/engine.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "geo/algo/engagement.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon3d/walk.hpp"
#include "lib/float_format.hpp"
#include "lib/numeric.hpp"
#include "ops/assembly/profile/trace_helpers.hpp"
#include "ops/assembly/tracelet.hpp"
#include "prof/prof.hpp"
#include "trace/move_kind.hpp"

namespace kelvane::ops::assembly {

namespace {

using trace::MetaMap;
using trace::ToolSnapshot;

struct EdgeAt {
    std::size_t edge = 0;
    double t = 0;
};

// The first edge (of squared length at least 1e-12) whose clamped projection of p lies within a squared
// distance of 1e-10.
std::optional<EdgeAt> locate_on_edge(std::span<const Point3> poly, const Point3& p) {
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point3& a = poly[i];
        const Point3& b = poly[(i + 1) % n];
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        const double len2 = dx * dx + dy * dy + dz * dz;
        if (len2 < 1e-12) continue;
        double t = ((p.x - a.x) * dx + (p.y - a.y) * dy + (p.z - a.z) * dz) / len2;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y, ez = a.z + t * dz - p.z;
        if (ex * ex + ey * ey + ez * ez <= 1e-10) return EdgeAt{i, t};
    }
    return std::nullopt;
}

ToolSnapshot snapshot(const Point3& at, double heading, const Point3& prev) {
    return {at.x, at.y, at.z, heading, prev.x, prev.y, prev.z};
}

double distance3(const Point3& a, const Point3& b) {
    return std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
}

// 85 % of the area a full step of length s cuts into untouched material with a tool of radius r.
double default_area_threshold(double r, double s) {
    const double c = std::clamp(s / (2 * r), -1.0, 1.0);
    const double crescent =
        std::numbers::pi * r * r - 2 * r * r * std::acos(c) + (s / 2) * std::sqrt(std::max(4 * r * r - s * s, 0.0));
    return 0.85 * crescent;
}

// Edge of the tiles the walk keeps the cleared area in, mm, and the fragment points from which it does:
// below them a merge with every fragment costs less than cutting the set into tiles and stitching it back.
constexpr double k_profile_tile_size = 20.0;
constexpr std::size_t k_profile_tile_points = 512;

// One walk's writing: every motion moves last_position and counts towards the flush.
class Walk {
public:
    Walk(Tracelet& t, double heading, std::uint32_t polygon_idx) : t_(t), heading_(heading), idx_(polygon_idx) {}

    void move_to(double x, double y, double z) { t_.push_raw(OpNode::move_to({x, y, z})); }
    void line_to(const Point3& p) { t_.push_raw(OpNode::line_to(p)); }
    void set_feed(std::int32_t f) { t_.push_raw(OpNode::state_command(StateCommand::set_feed_rate(f))); }

    std::uint32_t ops_len() const { return static_cast<std::uint32_t>(std::min<std::size_t>(t_.ops().size(), UINT32_MAX)); }

    void event(std::uint8_t kind, std::optional<std::uint8_t> move_kind, const Point3& at, const Point3& prev,
               std::optional<MetaMap> meta, bool with_progress, std::uint32_t step_idx) {
        TraceEventData e;
        e.kind = kind;
        e.move_kind = move_kind;
        e.tool = snapshot(at, heading_, prev);
        e.meta = std::move(meta);
        if (with_progress) e.progress = trace::ProgressSnapshot{step_idx, ops_len(), 0};
        t_.events.push_back(std::move(e));
    }
    // A feed-change or cut event, numbered by the step counter, which then advances.
    void counted(std::uint8_t move_kind, const Point3& at, const Point3& prev, MetaMap meta) {
        event(trace::k_event_move, move_kind, at, prev, std::move(meta), true, t_.step_counter);
        ++t_.step_counter;
    }
    void exit(const Point3& at) { event(trace::k_event_exit, std::nullopt, at, at, std::nullopt, false, 0); }

    Tracelet& tracelet() { return t_; }

private:
    Tracelet& t_;
    double heading_;
    std::uint32_t idx_;
};

}  // namespace

std::vector<Point3> intermediate_vertices(std::span<const Point3> polygon3d, Point3 from, Point3 to) {
    std::vector<Point3> out;
    const std::size_t n = polygon3d.size();
    if (n <= 2) return out;
    std::optional<EdgeAt> f = locate_on_edge(polygon3d, from);
    const std::optional<EdgeAt> g = locate_on_edge(polygon3d, to);
    if (!f || !g) return out;
    std::size_t a = f->edge;
    double ta = f->t;
    if (ta > 0.999999999) {
        a = (a + 1) % n;
        ta = 0;
    }
    const std::size_t b = g->edge;
    const double tb = g->t;
    if (b != a) {
        for (std::size_t k = 1, i = (a + 1) % n; k <= n && i != b; ++k, i = (i + 1) % n) out.push_back(polygon3d[i]);
        if (tb > 1e-9) out.push_back(polygon3d[b]);
    } else if (!(tb > ta + 1e-9)) {
        out.reserve(n);
        for (std::size_t k = 1; k <= n; ++k) out.push_back(polygon3d[(b + k) % n]);
    }
    return out;
}

Result<ProfileWalk> run_profile_walk(FaceState& face, Tracelet& tracelet, std::span<const Point2> polygon,
                                     const ProfileParams& params, const State& state, std::uint32_t polygon_idx) {
    KELVANE_PROFILE("kelvane::ops::assembly::profile::run_profile");
    if (polygon.size() < 3) return fail(KelvaneError::degenerate_geometry("offset polygon too small"));
    const double s = params.step_length;
    const double r = params.tool_radius;
    const double Z = params.target_z;
    if (auto ok = check_walk_numbers(s, {{"tool_radius", r}, {"stock_to_leave", params.stock_to_leave},
                                         {"safe_z", params.safe_z}, {"target_z", Z}});
        !ok)
        return std::unexpected(ok.error());

    std::vector<Point3> poly3;
    poly3.reserve(polygon.size());
    for (const Point2& p : polygon) poly3.push_back({p.x, p.y, Z});
    const std::size_t n = poly3.size();
    double P = 0;
    for (std::size_t i = 0; i < n; ++i) P += distance3(poly3[i], poly3[(i + 1) % n]);
    if (P / s > k_max_profile_steps)
        return fail(KelvaneError::degenerate_geometry("step_length " + format_float_plain(s) +
                                                      " too small for a perimeter of " + format_float_plain(P) +
                                                      " mm"));
    const double heading = geo::shape::polygon::get_polygon_heading_at(polygon, polygon[0]) + std::numbers::pi / 2;
    const Point3 p0 = poly3[0];
    const ToolPose start_pose{p0, heading};
    const double safe_z = params.safe_z;

    Walk w(tracelet, heading, polygon_idx);
    // The drop runs at the state's feed: a rapid to safe_z over p0, the state, a feed move down.
    w.move_to(p0.x, p0.y, safe_z);
    tracelet.write_polyline({}, true, &state);
    w.line_to(p0);

    const double half = s / 2, quarter = s / 4;
    const double a_max =
        params.engagement_area_threshold > 0 ? params.engagement_area_threshold : default_area_threshold(r, s);
    const double theta_max = params.engagement_angle_threshold;
    // A shortened step advances a quarter step at the least: bounded by full steps alone, a lap along
    // walls the clearing left stock on ran out of iterations part of the way round, that wall uncut.
    const std::uint64_t bound = saturating_cast<std::uint64_t>(4 * P / s + 10);

    {
        MetaMap m;
        m.insert("polygon_idx", trace::MetaValue::u32(polygon_idx));
        w.event(trace::k_event_init, std::nullopt, p0, p0, std::move(m), true, 0);
    }

    const bool has_feed = state.feed_rate.has_value();
    const std::int32_t base = has_feed ? *state.feed_rate : 0;
    std::int32_t feed = base;
    bool prev_overloaded = false;
    Point3 x = p0;
    double travelled = 0;
    bool polygon_start = true;
    bool closed = false;
    part::ClearedArea& cleared = face.cleared;
    cleared.rearm_compaction();
    // Over a large cleared set the walk keeps it in tiles, so that each step's merge and compaction touch
    // only the tiles its sweep touches rather than the whole set; the face gets it back as one region.
    struct Untile {
        part::ClearedArea& c;
        ~Untile() { c.set_tile_size(0); }
    } untile{cleared};
    if (cleared.point_count() >= k_profile_tile_points) cleared.set_tile_size(k_profile_tile_size);

    const auto walk = [&](double d) -> Result<Point3> {
        auto c = geo::shape::polygon3d::walk_along_polygon_3d(poly3, x, true, d);
        if (!c) return fail(KelvaneError::degenerate_geometry(geo::shape::polygon3d::message(c.error())));
        return *c;
    };
    const auto overloaded = [&](const Point3& c) {
        const double d = cleared.signed_boundary_distance({c.x, c.y});
        const auto e = geo::algo::engagement::compute_engagement(d, r);
        return e.angle_rad > theta_max || e.area > a_max;
    };
    const auto reduce = [&](const Point3& at) {
        if (!has_feed) return;
        const std::int32_t old = feed;
        feed = saturating_cast<std::int32_t>(std::max(static_cast<double>(feed) * params.feed_reduction_factor, 1.0));
        w.set_feed(feed);
        w.counted(static_cast<std::uint8_t>(trace::MoveKind::Travel), at, at, feed_change_meta(old, feed));
    };

    for (std::uint64_t iter = 0; iter < bound; ++iter) {
        if (params.cancel_check && params.cancel_check()) {
            w.move_to(x.x, x.y, safe_z);
            w.exit(x);
            return ProfileWalk{{start_pose, ToolPose{x, heading}}, true};
        }
        if (has_feed && prev_overloaded) {
            w.set_feed(base);
            w.counted(static_cast<std::uint8_t>(trace::MoveKind::Travel), x, x, feed_change_meta(feed, base));
            feed = base;
        }
        auto c = walk(s);
        if (!c) return std::unexpected(c.error());
        double advanced = s;
        std::uint32_t reductions = 0;
        bool skipped = false;
        // Tested at any stock_to_leave: a wall the clearing did not reach is cut at a full slot otherwise.
        if (!cleared.is_empty() && overloaded(*c)) {
            // A half step, then a quarter step, each at a reduced feed; then the skip.
            bool accepted = false;
            for (const double shorter : {half, quarter}) {
                c = walk(shorter);
                if (!c) return std::unexpected(c.error());
                reduce(*c);
                ++reductions;
                if (!overloaded(*c)) {
                    advanced = shorter;
                    accepted = true;
                    break;
                }
            }
            if (!accepted) {
                // No rapid through material: up where the tool stands, across at safe_z, down at feed.
                w.move_to(x.x, x.y, safe_z);
                w.move_to(c->x, c->y, safe_z);
                w.line_to(*c);
                reductions = 3;
                skipped = true;
                if (has_feed) {
                    w.set_feed(base);
                    feed = base;
                }
            }
        }
        Point3 cand = *c;
        double wall_distance = 0;
        if (const auto k = geo::shape::polygon::get_polygon_closest_point(polygon, cand.x, cand.y)) {
            wall_distance = std::hypot(cand.x - k->point.x, cand.y - k->point.y);
            if (wall_distance > params.tolerance) cand = {(cand.x + k->point.x) / 2, (cand.y + k->point.y) / 2, Z};
        }
        cleared.begin_batch();
        (void)cleared.expand_batched({x.x, x.y}, {cand.x, cand.y}, r);
        cleared.commit_batch_local();
        cleared.compact_if_needed(face.stock_region, params.tolerance);
        travelled += advanced;
        prev_overloaded = reductions > 0;
        // The corners passed on the way, the end point, and the step's cut event.
        const auto cut_to = [&](const Point3& end) {
            for (const Point3& v : intermediate_vertices(poly3, x, end)) w.line_to({v.x, v.y, Z});
            w.line_to(end);
            w.counted(static_cast<std::uint8_t>(trace::MoveKind::Cut), end, x,
                      cut_meta(polygon_idx, has_feed ? feed : 0, reductions, polygon_start, travelled, P,
                               wall_distance, advanced));
        };

        if (travelled >= P - half) {
            if (skipped) break;
            cut_to(p0);
            closed = true;
            break;
        }
        if (!skipped) {
            cut_to(cand);
            polygon_start = false;
        }
        x = cand;
    }

    // Away from p0 at depth: rise where the tool stands before the travel back.
    if (!closed) {
        const Point3 at = tracelet.last_position();
        w.move_to(at.x, at.y, safe_z);
    }
    w.move_to(p0.x, p0.y, safe_z);
    w.exit(p0);
    return ProfileWalk{{start_pose, start_pose}, false};
}

Result<Poses> run_profile(FaceState& face, Tracelet& tracelet, std::span<const Point2> polygon,
                          const ProfileParams& params, const State& state, std::uint32_t polygon_idx) {
    auto walk = run_profile_walk(face, tracelet, polygon, params, state, polygon_idx);
    if (!walk) return std::unexpected(walk.error());
    return walk->poses;
}

}  // namespace kelvane::ops::assembly
