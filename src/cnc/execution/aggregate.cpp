/*
 * Joins the outputs of earlier stages into one command list, group by group, with markers around
 * the job and each group. The run rejects non-finite numbers first, then scales and places each
 * assembly output and, in a group with a safe height, links it to the one before by a retract, a
 * traverse and a plunge. The previous end pose and the record of cut moves pass from input to
 * input and start afresh in each group. Transformers work on the finished list, and the time
 * estimate comes after them.
 */
#include "cnc/execution/aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "cnc/execution/callbacks.hpp"
#include "cnc/execution/cut_moves.hpp"
#include "geo/shape/polygon/utilities.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/container/time.hpp"

namespace kelvane::cnc::execution {
namespace {

using ops::assembly::AssemblyOutput;
using pipeline::PipelineError;

// Absolute tolerance for coordinates and for matrix entries compared with the identity.
constexpr double k_pose_eps = 1e-12;
constexpr double k_scale_eps = 1e-9;

void emit(ops::Ops& out, const Marker& m) {
    switch (m.kind) {
        case Marker::Kind::JobStart: out.job_start(); break;
        case Marker::Kind::JobEnd: out.job_end(); break;
        case Marker::Kind::LayerStart: out.layer_start(m.uid); break;
        case Marker::Kind::LayerEnd: out.layer_end(m.uid); break;
        case Marker::Kind::WorkpieceStart: out.workpiece_start(m.uid); break;
        case Marker::Kind::WorkpieceEnd: out.workpiece_end(m.uid); break;
    }
}

void emit_all(ops::Ops& out, const std::vector<Marker>& markers) {
    for (const Marker& m : markers) emit(out, m);
}

// Rows 0 to 2 are applied with the translation in column 3; the bottom row is not read, so the
// matrix must be affine. A first row of {0, -1, 0, 10} takes (2, 3, 0) to x = -3 + 10 = 7.
ops::Point3 world(const MatrixRows& m, bool identity, ops::Point3 p) {
    if (identity) return p;
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

// The uniform factor an input is scaled by, or nothing.
std::optional<double> input_scale(const AssemblyOutput& a, const AggregateInput& in) {
    const auto [tw, th] = in.target_dimensions;
    if (!a.is_scalable || !a.source_dimensions || !(tw > 0 && th > 0)) return std::nullopt;
    const double sw = a.source_dimensions->x, sh = a.source_dimensions->y;
    if (!(std::abs(sw - tw) > k_scale_eps && std::abs(sh - th) > k_scale_eps)) return std::nullopt;
    const double rw = tw / sw, rh = th / sh;
    // The smaller ratio keeps the result inside the target: 100 × 50 into 200 × 80 gives 2 and
    // 1.6, so 1.6 is used and the result is 160 × 80.
    const double s = std::isnan(rh) ? rw : std::min(rw, rh);
    // Sizes can differ by more than the tolerance while the factor does not: 1000 against
    // 1000.0000001 is a ratio of about 1 + 1e-10, and no scaling is done.
    if (!(std::abs(s - 1) > k_scale_eps)) return std::nullopt;
    return s;
}

// The height the plunge of a join stops at: the start pose's, unless the step's path begins over the start
// point and above it.  Such a step makes its own entry (a rapid to its top, then a feed move down), and a
// rapid below that top would drop into the material the entry is there to cut.
double plunge_z(const ops::Ops& placed, ops::Point3 s) {
    // Only the first moving command decides. With s at (10, 5, -2), a first move ending at (10, 5,
    // 1) gives 1, while one ending at another x or y gives -2.
    for (const ops::OpNode& c : placed.commands()) {
        if (!c.is_moving()) continue;
        const bool over = std::abs(c.end.x - s.x) <= k_pose_eps && std::abs(c.end.y - s.y) <= k_pose_eps;
        return over && c.end.z > s.z ? c.end.z : s.z;
    }
    return s.z;
}

// A join's plunge to s at a rapid is safe where the tool stood last, or where its footprint is cut
// already; otherwise the text of the warning.  A radius of 0 proves nothing but the first.
std::optional<std::string> unsafe_landing(const CutMoves& cuts, ops::Point3 previous_end, ops::Point3 s,
                                          double radius, const std::string& key) {
    constexpr double k_uncut_area = 0.01;  // mm²: slivers of the polygons' chords below
    // The tool has already been at this spot, at this height or lower: after an end at z = -2, a
    // landing at -1 passes here, but one at -3 needs the footprint test.
    if (std::abs(s.x - previous_end.x) <= 1e-9 && std::abs(s.y - previous_end.y) <= 1e-9 &&
        previous_end.z <= s.z + 1e-9)
        return std::nullopt;
    // snprintf stops at 255 characters plus the terminator, so a long key shortens the message
    // instead of overrunning the buffer.
    char text[256];
    if (radius > 0) {
        const double uncut = cuts.uncut_footprint({s.x, s.y}, s.z, radius);
        if (uncut <= k_uncut_area) return std::nullopt;
        std::snprintf(text, sizeof text,
                      "the join to %s descends at the feed to (%.3f, %.3f, %.3f): %.3f mm² of the tool's "
                      "footprint there is not known to be cut",
                      key.c_str(), s.x, s.y, s.z, uncut);
    } else {
        std::snprintf(text, sizeof text,
                      "the join to %s descends at the feed to (%.3f, %.3f, %.3f): no step names the tool's "
                      "radius, so its footprint there is not known to be cut",
                      key.c_str(), s.x, s.y, s.z);
    }
    return std::string(text);
}

}  // namespace

// Turns rows into columns: a translation held in m[0][3], m[1][3] and m[2][3] ends up in out.w.
geo::Matrix4 matrix_of_rows(const MatrixRows& m) {
    geo::Matrix4 out;
    out.x = {m[0][0], m[1][0], m[2][0], m[3][0]};
    out.y = {m[0][1], m[1][1], m[2][1], m[3][1]};
    out.z = {m[0][2], m[1][2], m[2][2], m[3][2]};
    out.w = {m[0][3], m[1][3], m[2][3], m[3][3]};
    return out;
}

// The negated comparison makes a NaN entry count as not identity. A true result lets the caller
// pass points and commands through without any arithmetic on them.
bool is_identity(const MatrixRows& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::abs(m[r][c] - (r == c ? 1.0 : 0.0)) <= k_pose_eps)) return false;
    return true;
}

// Used both for storing and for restoring, so the two directions build their outputs alike; the
// estimate and warnings are copied.
AggregateOutput share_output(const AggregateOutput& out) {
    return {ops::Ops::sharing(out.ops), out.time_estimate, out.warnings};
}

// Returns the name of the first bad field, the matrix before the dimensions. The views point at
// string literals, so they stay valid after the input is gone.
std::optional<std::string_view> non_finite_field(const AggregateInput& in) {
    for (const auto& row : in.placement_matrix)
        for (const double v : row)
            if (!std::isfinite(v)) return "placement_matrix";
    if (!std::isfinite(in.target_dimensions.first) || !std::isfinite(in.target_dimensions.second))
        return "target_dimensions";
    return std::nullopt;
}

// An absent safe height is valid and means that the group gets no joins.
std::optional<std::string_view> non_finite_field(const LinkMode& link) {
    if (link.sequential_safe_z && !std::isfinite(*link.sequential_safe_z)) return "safe_z";
    return std::nullopt;
}

// Tests finiteness alone: zero and negative rates pass, and the rates are tested even if no
// estimate will be made.
std::optional<std::string_view> non_finite_field(const MachineParams& machine) {
    if (!std::isfinite(machine.default_feed_rate)) return "default_feed_rate";
    if (!std::isfinite(machine.default_rapid_rate)) return "default_rapid_rate";
    if (!std::isfinite(machine.acceleration)) return "acceleration";
    return std::nullopt;
}

// Reports only the first offender: groups in order, in each the inputs, then the link mode, then
// the tool radius, and the machine last. Group numbers here count from 0, while the progress text
// in run counts from 1.
std::optional<std::string> non_finite_value(const AggregateSpec& spec) {
    for (std::size_t i = 0; i < spec.groups.size(); ++i) {
        const AggregateGroup& g = spec.groups[i];
        for (const AggregateInput& in : g.inputs)
            if (const auto field = non_finite_field(in))
                return std::string(*field) + " of input '" + in.source_key + "'";
        if (const auto field = non_finite_field(g.link_mode))
            return std::string(*field) + " of the link mode of group " + std::to_string(i);
        if (g.landing_tool_radius && !std::isfinite(*g.landing_tool_radius))
            return "landing_tool_radius of group " + std::to_string(i);
    }
    if (const auto field = non_finite_field(spec.machine)) return std::string(*field) + " of the machine";
    return std::nullopt;
}

// Each key appears once, in the order of first use: inputs a, b, a give a, b.
std::vector<std::string> OpsAggregate::source_keys() const {
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    for (const AggregateGroup& g : spec_.groups)
        for (const AggregateInput& in : g.inputs)
            if (seen.insert(in.source_key).second) keys.push_back(in.source_key);
    return keys;
}

pipeline::StageResult OpsAggregate::run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) {
    // This has to come before any geometry: comparisons with NaN are false, so a NaN height would
    // silently skip the plunge below instead of failing.
    if (const std::optional<std::string> bad = non_finite_value(spec_))
        return std::unexpected(PipelineError::other("aggregate: non-finite value in " + *bad));
    ops::Ops out;
    std::vector<std::string> warnings;
    emit_all(out, spec_.wrap_start);
    const std::size_t n = spec_.groups.size();
    for (std::size_t i = 0; i < n; ++i) {
        const AggregateGroup& group = spec_.groups[i];
        if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
        // The fraction counts groups already finished, so three groups report 0, 0.33 and 0.67;
        // with no groups the loop does not run and nothing is divided by zero.
        callbacks.report_progress(static_cast<double>(i) / static_cast<double>(n),
                                  "aggregate: group " + std::to_string(i + 1) + "/" + std::to_string(n));
        emit_all(out, group.start_markers);
        const std::optional<double> safe_z = group.link_mode.sequential_safe_z;
        // Unset at the start of a group, so its first assembly output is appended without a join.
        std::optional<ops::Point3> previous_end;
        CutMoves cuts(out.commands().size());
        for (const AggregateInput& in : group.inputs) {
            if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
            auto it = outputs.find(in.source_key);
            // One missing input fails the whole job; the commands gathered so far are dropped with
            // out.
            if (it == outputs.end()) return std::unexpected(PipelineError::other("missing dependency: " + in.source_key));
            const bool identity = is_identity(in.placement_matrix);
            if (const auto* a = it->second.get<AssemblyOutput>()) {
                // A step that left stock it could reach says so in the job's warnings too.
                for (const ops::assembly::AssemblyWarning& w : a->warnings)
                    if (w.kind == ops::assembly::AssemblyWarningKind::STOCK_LEFT)
                        warnings.push_back(in.source_key + ": " + w.detail);
                const ops::Point3 s = world(in.placement_matrix, identity, a->start.pos);
                const ops::Point3 e = world(in.placement_matrix, identity, a->end.pos);
                // The transforms below change the commands in place, and the same stage output may
                // be used again by another input with its own placement, hence the copy.
                ops::Ops placed = a->ops.copy();
                // Scaling comes before placement so that the offset is not scaled: x = 3 with
                // factor 2 and offset 10 lands at 16, where the reverse order would give 26.
                if (const std::optional<double> k = input_scale(*a, in)) {
                    geo::Matrix4 m;
                    m.x = {*k, 0, 0, 0};
                    m.y = {0, *k, 0, 0};
                    placed.transform(m);
                }
                if (!identity) placed.transform(matrix_of_rows(in.placement_matrix));
                if (safe_z && previous_end) {
                    const ops::Point3 p = *previous_end;
                    // Rise at the old x and y first, then travel at the safe height; a direct move
                    // to the new start could cross the work below that height.
                    out.move_to(p.x, p.y, *safe_z);
                    if (std::abs(s.x - p.x) > k_pose_eps || std::abs(s.y - p.y) > k_pose_eps) out.move_to(s.x, s.y, *safe_z);
                    double z = plunge_z(placed, s);
                    // A path that begins above the safe height must not lift the join further: a
                    // top of 8 with a safe height of 5 becomes 5, and the plunge is then skipped
                    // as empty.
                    if (z != s.z) z = std::min(z, *safe_z);
                    if (std::abs(z - *safe_z) > k_pose_eps) {
                        std::optional<std::string> unsafe;
                        if (group.landing_tool_radius) {
                            // Read before placed is appended, so the cuts this input is about to
                            // make do not count as already done.
                            cuts.read(out);
                            // The height tested is the one the plunge really stops at, which can
                            // lie above the start pose.
                            unsafe = unsafe_landing(cuts, p, {s.x, s.y, z}, *group.landing_tool_radius, in.source_key);
                        }
                        if (unsafe) {
                            // An unproven landing is made as a feed move in place of the rapid,
                            // and the job goes on with a warning. Without a landing radius in the
                            // group there is no test and the plunge is a rapid.
                            out.line_to(s.x, s.y, z);
                            warnings.push_back(*std::move(unsafe));
                        } else {
                            out.move_to(s.x, s.y, z);
                        }
                    }
                }
                out.extend(placed);
                previous_end = e;
            } else if (const auto* g = it->second.get<AggregateOutput>()) {
                // Commands that are already aggregated go in as they stand; the input's matrix and
                // target size are not applied to them.
                out.extend(g->ops);
            } else {
                return std::unexpected(PipelineError::other("cannot aggregate output for dep: " + in.source_key));
            }
        }
        // Leaves the group at the safe height, ahead of its end markers. An end at -2 with a safe
        // height of 5 adds a rise to 5; an end already at 5 adds nothing.
        if (safe_z && previous_end && previous_end->z < *safe_z - k_pose_eps)
            out.move_to(previous_end->x, previous_end->y, *safe_z);
        emit_all(out, group.end_markers);
    }
    emit_all(out, spec_.wrap_end);

    if (!spec_.transformers.empty()) {
        if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
        const OpsCallbacksAdapter adapter(callbacks);
        const ScaledCallbacks band = transformer_band(adapter);
        // A true result means the transformers were stopped, so the partly transformed list is
        // discarded and not returned.
        if (ops::transform::apply_transformers(out, spec_.transformers, band))
            return std::unexpected(PipelineError::cancelled());
    }

    // Stays empty when the machine gives no estimate, which keeps "unknown" apart from a duration
    // of 0.
    std::optional<double> estimate;
    if (spec_.machine.estimates_time()) {
        double total = 0;
        // Timing starts at the origin with the default rates and runs over the transformed list,
        // markers included.
        ops::Point3 position{};
        double feed = spec_.machine.default_feed_rate, rapid = spec_.machine.default_rapid_rate;
        for (const ops::OpNode& c : out.commands())
            total += ops::container::time::command_duration(c, position, feed, rapid, spec_.machine.acceleration);
        estimate = total;
    }
    callbacks.report_progress(1.0, "aggregate: done");
    return pipeline::OwnedValue::of(AggregateOutput{std::move(out), estimate, std::move(warnings)});
}

pipeline::StageResult OpsAggregate::restore_from_cache(pipeline::ValueView cached) {
    // A failure is handed on as the stage's error; on success the caller gets a new output and the
    // cached one stays in place.
    auto value = cached_value<AggregateOutput>(cached, fingerprint_, "cache type mismatch: expected AggregateOutput");
    if (!value) return std::unexpected(value.error());
    return pipeline::OwnedValue::of(share_output(**value));
}

pipeline::PreparedEntry OpsAggregate::prepare_cache_entry(pipeline::ValueView output) {
    const auto* fresh = output.get<AggregateOutput>();
    // Any other output type yields no entry, so nothing is offered to the cache.
    if (!fresh) return std::nullopt;
    // The size given is a fixed 128 plus the estimate for the commands; it does not grow with the
    // warnings.
    return cache_entry(share_output(*fresh), 128 + ops_size_estimate(fresh->ops), fingerprint_);
}

}  // namespace kelvane::cnc::execution
