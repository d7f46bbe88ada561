#include "cnc/plan/entry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "geo/algo/clipping.hpp"
#include "geo/algo/ramp.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "ops/assembly/helix.hpp"
#include "ops/assembly/ramp.hpp"
#include "ops/assembly/spiral.hpp"
#include "ops/assembly/tool_checks.hpp"
#include "ops/assembly/toroid.hpp"
#include "ops/feature/ramp.hpp"
#include "prof/prof.hpp"

namespace kelvane::cnc::plan {
namespace {

using geo::Point2;
using geo::Polygon;
using geo::PolygonGroup;
namespace assembly = ops::assembly;

PlanStep step_of(SpecPtr spec, std::string_view face_id) {
    return PlanStep{.face_id = std::string(face_id), .region = std::nullopt, .spec = std::move(spec)};
}

std::vector<PlanStep> helix_entry(const ops::feature::Region& region, const EntryWorkplanOptions& o,
                                  std::string_view face_id) {
    const double r = region.r_max;
    const double tr = o.tool_radius;
    // fmin/fmax take the number when the other operand is NaN.
    const double h = std::fmin(0.8 * tr, 0.5 * r);
    std::vector<PlanStep> steps;
    steps.push_back(step_of(make_spec(assembly::HelixSpec{{.center = region.entry_pt,
                                                           .start_radius = h,
                                                           .end_radius = h,
                                                           .z_start = o.safe_z,
                                                           .z_end = o.target_z,
                                                           .pitch = o.plunge_pitch,
                                                           .direction = assembly::HelixDirection::CW,
                                                           .angular_step = o.angular_step}}),
                            face_id));
    // The spiral starts where the helix ends.  After a whole number of turns that is the helix's own start
    // (angle 0); otherwise the helix's last part-turn is a ramp, and a spiral started at angle 0 would be
    // entered over that ramp, through material still standing above its depth.  The angle is the one the
    // helix reaches, computed as the helix computes it, so the two points coincide.
    const double turns = (o.safe_z - o.target_z) / o.plunge_pitch;
    const double start_angle = turns > 0 && std::isfinite(turns) && turns != std::floor(turns)
                                   ? -((turns + turns) * std::numbers::pi)
                                   : 0.0;
    const double end_radius = std::fmax(r - tr - o.safe_margin, h + 0.01);
    if (end_radius - h > 0 && o.step_over > 0) {
        steps.push_back(step_of(make_spec(assembly::SpiralSpec{{.center = region.entry_pt,
                                                                .z = o.target_z,
                                                                .start_radius = h,
                                                                .end_radius = end_radius,
                                                                .revolutions = (end_radius - h) / o.step_over,
                                                                .direction = assembly::HelixDirection::CW,
                                                                .angular_step = o.angular_step,
                                                                .start_angle = start_angle}}),
                                face_id));
    }
    return steps;
}

// The largest weave amplitude, at most `wanted`, that keeps the zig-zag ramp of `ramp` (its amplitude
// ignored) inside `inset`, the tool-centre region its chord was chosen in (the boundary's inset rings and
// the grown islands' rings alike).  Each ramp point sits at its base point on the ramp line plus the
// amplitude times a sideways factor fixed by its index.  In the frame of the line (t along it, v beside
// it) the path and every edge of the inset are linear in t between their vertices, so checking at the
// ramp's sample positions and at the edges' own ends is exact: an edge at v beside the line caps the
// amplitude at |v| / |factor| wherever the factor points towards it.  The work is the samples spanned by
// the edges that come within the wanted amplitude of the line, not every (edge, sample) pair.
double weave_clearance(const PolygonGroup& inset, const assembly::RampSpec& ramp, double wanted) {
    namespace ramp_kernel = geo::algo::ramp;
    ramp_kernel::RampParams params = ramp.params;
    params.lateral_amplitude = 0.0;
    const std::vector<geo::Point3> base = ramp_kernel::generate_ramp_3d(params);
    params.lateral_amplitude = 1.0;
    const std::vector<geo::Point3> unit = ramp_kernel::generate_ramp_3d(params);
    if (base.size() < 2 || unit.size() != base.size()) return wanted;

    const Point2 o = base.front().xy();
    const Point2 along = base.back().xy() - o;
    const double length = std::hypot(along.x, along.y);
    if (!(length > 0) || !std::isfinite(length)) return wanted;
    const Point2 u{along.x / length, along.y / length}, n{-u.y, u.x};
    const auto t_of = [&](Point2 p) { return (p.x - o.x) * u.x + (p.y - o.y) * u.y; };
    const auto v_of = [&](Point2 p) { return (p.x - o.x) * n.x + (p.y - o.y) * n.y; };
    const std::size_t count = base.size();
    std::vector<double> t(count), w(count);
    for (std::size_t i = 0; i < count; ++i) {
        t[i] = t_of(base[i].xy());
        const Point2 d = unit[i].xy() - base[i].xy();
        w[i] = d.x * n.x + d.y * n.y;
    }
    const double t_first = t.front(), t_last = t.back();
    const double dt = (t_last - t_first) / static_cast<double>(count - 1);
    if (!(dt > 0)) return wanted;

    // The slack covers the rounding of a chord end that lies on an edge, where the factor is ~1e-15.
    constexpr double k_slack = 1e-9;
    double amplitude = wanted;
    const auto cap = [&](double v, double factor) {
        if (std::fabs(factor) < 1e-12) return;
        if (v * factor > 0 || std::fabs(v) <= k_slack)
            amplitude = std::fmin(amplitude, (std::fabs(v) + k_slack) / std::fabs(factor));
    };
    // The factor where the path passes t, linear between the samples.
    const auto factor_at = [&](double at) {
        const double x = (at - t_first) / dt;
        const std::size_t j = std::min(static_cast<std::size_t>(std::max(x, 0.0)), count - 2);
        const double span = t[j + 1] - t[j];
        const double lambda = span > 0 ? std::clamp((at - t[j]) / span, 0.0, 1.0) : 0.0;
        return w[j] + lambda * (w[j + 1] - w[j]);
    };
    const auto index_near = [&](double at) {
        const double x = std::clamp((at - t_first) / dt, 0.0, static_cast<double>(count - 1));
        return static_cast<std::size_t>(x);
    };
    for (const Polygon& ring : inset) {
        for (std::size_t k = 0; k < ring.size(); ++k) {
            double t0 = t_of(ring[k]), v0 = v_of(ring[k]);
            double t1 = t_of(ring[(k + 1) % ring.size()]), v1 = v_of(ring[(k + 1) % ring.size()]);
            if (t1 < t0) {
                std::swap(t0, t1);
                std::swap(v0, v1);
            }
            // Edges across the line's direction are held by their neighbours' ends; edges wholly past
            // the ramp's ends meet no sample.
            if (!(t1 - t0 > 1e-12) || t1 < t_first || t0 > t_last) continue;
            // An edge at least the wanted amplitude away along all its length caps nothing (|factor| <= 1).
            const double far = wanted * (1.0 + 1e-6);
            if ((v0 >= far && v1 >= far) || (v0 <= -far && v1 <= -far)) continue;
            const double slope = (v1 - v0) / (t1 - t0);
            const auto v_at = [&](double at) { return v0 + slope * (at - t0); };
            if (t0 >= t_first) cap(v0, factor_at(t0));
            if (t1 <= t_last) cap(v1, factor_at(t1));
            const std::size_t lo = index_near(t0) > 0 ? index_near(t0) - 1 : 0;
            const std::size_t hi = std::min(index_near(t1) + 1, count - 1);
            for (std::size_t i = lo; i <= hi; ++i)
                if (t[i] >= t0 && t[i] <= t1) cap(v_at(t[i]), w[i]);
        }
    }
    // A weave too small to matter is none.
    return amplitude < 1e-6 ? 0.0 : amplitude;
}

// The islands grown by the tool radius: where the tool centre must not go.  A tool radius that is not a
// positive number grows nothing, and the islands themselves stay out of bounds.
PolygonGroup island_keep_out(const PolygonGroup& islands, double tr) {
    PolygonGroup out;
    for (const Polygon& island : islands) {
        if (island.size() < 3) continue;
        if (!(tr > 0) || !std::isfinite(tr)) {
            out.push_back(island);
            continue;
        }
        for (Polygon& ring : geo::shape::polygon::offset_polygon(island, tr, geo::shape::polygon::JoinStyle::Miter))
            out.push_back(std::move(ring));
    }
    return out;
}

// The steepest descent the ramp kernel is asked for: 45 degrees, or, when the chord is too short for the
// drop at 45 degrees, the angle at which the drop fits on the chord, so that the ramp is not lengthened
// past the chord's ends (and out of the tool-centre region).  The kernel lengthens the ramp when
// atan(drop / length) exceeds the angle in radians; the angle is raised to the first degree value that
// does not, never beyond a plunge (90 degrees, which never lengthens).
double chord_ramp_angle_deg(Point2 start, Point2 end, double drop) {
    constexpr double k_deg_to_rad = 0.017453292519943295;  // as the kernel converts
    const double dx = end.x - start.x, dy = end.y - start.y;
    double length = std::sqrt(dx * dx + dy * dy);
    if (std::isinf(length)) length = std::hypot(dx, dy);
    if (!(drop > 0) || !(length > 0) || !std::isfinite(drop) || !std::isfinite(length)) return k_entry_ramp_angle_deg;
    const double slope = std::atan(drop / length);
    if (!(slope > k_entry_ramp_angle_deg * k_deg_to_rad)) return k_entry_ramp_angle_deg;
    double deg = std::fmin(slope / k_deg_to_rad, 90.0);
    for (int i = 0; i < 8 && deg < 90.0 && deg * k_deg_to_rad < slope; ++i) deg = std::nextafter(deg, 90.0);
    return deg * k_deg_to_rad < slope ? 90.0 : deg;
}

// The zig-zag ramp on the longest piece of the horizontal, then the vertical line through the entry
// point (a vertical piece wins only when strictly longer) that lies in the tool-centre region: the inset
// of the boundary, outside the islands grown by the tool radius; or across the whole box when there is
// none.  Its weave is limited to the room that region leaves beside the ramp, and its descent steepened
// where the chord is shorter than the drop, so that no point leaves the chord's neighbourhood.
PlanStep chord_ramp_entry(const ops::feature::Region& region, const EntryWorkplanOptions& o,
                          std::string_view face_id) {
    const double tr = o.tool_radius;
    const Point2 e = region.entry_pt;
    const PolygonGroup inset =
        geo::shape::polygon::offset_polygon(region.polygon, -tr, geo::shape::polygon::JoinStyle::Miter);
    PolygonGroup clip_set = inset;
    if (clip_set.empty()) clip_set.push_back(region.polygon);
    const PolygonGroup keep_out = island_keep_out(o.islands, tr);
    const geo::Rect box = geo::shape::polygon::get_polygon_bounds(region.polygon);

    std::optional<std::pair<Point2, Point2>> best;
    double best_len = 0;
    const auto consider = [&](const std::pair<Point2, Point2>& piece) {
        const double len = std::hypot(piece.second.x - piece.first.x, piece.second.y - piece.first.y);
        if (len > best_len) {
            best_len = len;
            best = piece;
        }
    };
    // Each search line is clipped once against the inset and once against the grown islands; the two
    // ordered range lists are walked together, so the work is linear in the pieces and island stretches.
    // Points are taken at their parameters as the clipping service takes them, so a piece no island
    // reaches has the very end points the plain clip gives.
    namespace clip = geo::algo::clipping;
    const auto search = [&](Point2 p1, Point2 p2) {
        const auto at = [&](double t) { return Point2{p1.x * (1.0 - t) + p2.x * t, p1.y * (1.0 - t) + p2.y * t}; };
        const std::vector<clip::TRange> pieces = clip::compute_kept_t_ranges(p1, p2, clip_set, true);
        if (keep_out.empty()) {
            for (const clip::TRange& r : pieces) consider({at(r.t_start), at(r.t_end)});
            return;
        }
        // The island-free stretches, touching ones (or ones parted by less than the clip's shortest
        // range) joined.
        std::vector<clip::TRange> free;
        for (const clip::TRange& r : clip::compute_kept_t_ranges(p1, p2, keep_out, false)) {
            if (!free.empty() && r.t_start - free.back().t_end <= 1e-9) free.back().t_end = r.t_end;
            else free.push_back(r);
        }
        std::size_t j = 0;
        for (const clip::TRange& r : pieces) {
            while (j < free.size() && free[j].t_end <= r.t_start) ++j;
            for (std::size_t k = j; k < free.size() && free[k].t_start < r.t_end; ++k) {
                const double t0 = std::max(r.t_start, free[k].t_start), t1 = std::min(r.t_end, free[k].t_end);
                if (t1 > t0) consider({at(t0), at(t1)});
            }
        }
    };
    search({box.x_min, e.y}, {box.x_max, e.y});
    search({e.x, box.y_min}, {e.x, box.y_max});
    const bool inside = best && !inset.empty();
    if (!best) {
        if (box.x_max - box.x_min >= box.y_max - box.y_min) best = {{box.x_min, e.y}, {box.x_max, e.y}};
        else best = {{e.x, box.y_min}, {e.x, box.y_max}};
    }
    assembly::RampSpec ramp{{.start = best->first,
                             .end = best->second,
                             .z_start = o.safe_z,
                             .z_end = o.target_z,
                             .max_ramp_angle_deg = chord_ramp_angle_deg(best->first, best->second, o.safe_z - o.target_z),
                             .lateral_amplitude = 0.8 * tr,
                             .style = assembly::RampStyle::ZIG_ZAG}};
    // The weave stays inside the tool-centre region: 0.8 tr where it is wide enough along the whole ramp,
    // its sideways room where narrower, and none when the chord does not lie in an inset at all (every
    // sideways step would take the tool further into the walls).
    // A chord within the tool-centre region ends with a pass back along it on the floor: the descent alone
    // reaches the floor at its last point, and the clearing after it would take the band as cut.
    if (inside) ramp.floor_pass_radius = tr;
    double& amplitude = ramp.params.lateral_amplitude;
    if (amplitude > 0 && std::isfinite(amplitude)) {
        if (!inside) {
            amplitude = 0.0;
        } else {
            PolygonGroup walls = inset;
            walls.insert(walls.end(), keep_out.begin(), keep_out.end());
            amplitude = weave_clearance(walls, ramp, amplitude);
        }
    }
    return step_of(make_spec(std::move(ramp)), face_id);
}

}  // namespace

Status check_entry_options(const EntryWorkplanOptions& o) {
    // Any step-over is planned: at zero or less the helix stands alone, and a wide one only spaces the
    // spiral's turns (the clearing after the entry takes what they leave).
    return assembly::check_tool_and_heights(o.tool_radius, std::nullopt, o.target_z, o.safe_z);
}

Result<std::vector<PlanStep>> plan_entry(const ops::feature::Region& region, const EntryWorkplanOptions& options,
                                         std::string_view face_id) {
    KELVANE_PROFILE("kelvane::cnc::plan::entry::plan_entry");
    if (auto ok = check_entry_options(options); !ok) return std::unexpected(ok.error());
    const double tr = options.tool_radius;
    if (region.r_max >= k_helix_radius_factor * tr) return helix_entry(region, options, face_id);

    // The toroidal clear's loops take the tool centre up to their radius from the carrier, beside it and
    // past both ends, so the carrier keeps that much more than the tool radius from the walls.
    const double loop = assembly::trochoid_loop_radius(tr, options.step_over);
    const double keep = loop > 0 && std::isfinite(tr + loop) ? tr + loop : tr;
    if (auto carrier = ops::feature::find_ramp_carrier(region.polygon, options.islands, keep, k_entry_ramp_angle_deg)) {
        const auto [a, b] = *carrier;
        std::vector<PlanStep> steps;
        steps.push_back(step_of(make_spec(assembly::ToroidalClearSpec{.carrier = {a, b},
                                                                      .start = {a.x, a.y, options.safe_z},
                                                                      .target_z = options.target_z,
                                                                      .tool_radius = tr,
                                                                      .step_over = options.step_over,
                                                                      .max_ramp_angle_deg = k_entry_ramp_angle_deg,
                                                                      .angular_step = options.angular_step,
                                                                      .direction = assembly::HelixDirection::CW}),
                                face_id));
        return steps;
    }
    std::vector<PlanStep> steps;
    steps.push_back(chord_ramp_entry(region, options, face_id));
    return steps;
}

}  // namespace kelvane::cnc::plan
