#include "cnc/plan/entry.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "geo/algo/clipping.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "ops/assembly/helix.hpp"
#include "ops/assembly/ramp.hpp"
#include "ops/assembly/spiral.hpp"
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
    steps.push_back(step_of(make_spec(assembly::HelixSpec{.center = region.entry_pt,
                                                          .start_radius = h,
                                                          .z_start = o.safe_z,
                                                          .z_end = o.target_z,
                                                          .pitch = o.plunge_pitch,
                                                          .angular_step = o.angular_step,
                                                          .direction = assembly::HelixDirection::CW}),
                            face_id));
    const double end_radius = std::fmax(r - tr - o.safe_margin, h + 0.01);
    if (end_radius - h > 0 && o.step_over > 0) {
        steps.push_back(step_of(make_spec(assembly::SpiralSpec{.center = region.entry_pt,
                                                               .z = o.target_z,
                                                               .start_radius = h,
                                                               .end_radius = end_radius,
                                                               .revolutions = (end_radius - h) / o.step_over,
                                                               .angular_step = o.angular_step,
                                                               .start_angle = 0.0,
                                                               .direction = assembly::HelixDirection::CW}),
                                face_id));
    }
    return steps;
}

// The zig-zag ramp on the longest inside piece of the horizontal, then the vertical line through the
// entry point (a vertical piece wins only when strictly longer), or across the whole box.
PlanStep chord_ramp_entry(const ops::feature::Region& region, const EntryWorkplanOptions& o,
                          std::string_view face_id) {
    const double tr = o.tool_radius;
    const Point2 e = region.entry_pt;
    PolygonGroup clip_set = geo::shape::polygon::offset_polygon(region.polygon, -tr, geo::shape::polygon::JoinStyle::Miter);
    if (clip_set.empty()) clip_set.push_back(region.polygon);
    const geo::Rect box = geo::shape::polygon::get_polygon_bounds(region.polygon);

    std::optional<std::pair<Point2, Point2>> best;
    double best_len = 0;
    const auto search = [&](Point2 p1, Point2 p2) {
        for (const auto& piece : geo::algo::clipping::clip_line_segment_with_polygons_2d(p1, p2, clip_set)) {
            const double len = std::hypot(piece.second.x - piece.first.x, piece.second.y - piece.first.y);
            if (len > best_len) {
                best_len = len;
                best = piece;
            }
        }
    };
    search({box.x_min, e.y}, {box.x_max, e.y});
    search({e.x, box.y_min}, {e.x, box.y_max});
    if (!best) {
        if (box.x_max - box.x_min >= box.y_max - box.y_min) best = {{box.x_min, e.y}, {box.x_max, e.y}};
        else best = {{e.x, box.y_min}, {e.x, box.y_max}};
    }
    return step_of(make_spec(assembly::RampSpec{.start = best->first,
                                                .end = best->second,
                                                .z_start = o.safe_z,
                                                .z_end = o.target_z,
                                                .max_ramp_angle_deg = k_entry_ramp_angle_deg,
                                                .lateral_amplitude = 0.8 * tr,
                                                .style = assembly::RampStyle::ZIG_ZAG}),
                   face_id);
}

}  // namespace

Result<std::vector<PlanStep>> plan_entry(const ops::feature::Region& region, const EntryWorkplanOptions& options,
                                         std::string_view face_id) {
    KELVANE_PROFILE("kelvane::cnc::plan::entry::plan_entry");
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
