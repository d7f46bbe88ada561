/*
 * Raises toolpath points by a bilinearly interpolated height grid. The correction validates the
 * grid first, because sampling indexes the heights without bounds checks, then samples the surface
 * at each point's own X and Y and adds the result to its Z. Sampling finds the grid cell along
 * each axis separately and blends the four corner heights. X and Y are left as they were, so the
 * order in which points are lifted does not affect the result.
 */
#include "ops/transform/mesh_correction.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <variant>

#include "lib/numeric.hpp"
#include "ops/cache_key.hpp"
#include "lib/finite.hpp"

namespace kelvane::ops::transform {
namespace {

// The grid coordinate along one axis, clamped to [0, n − 1] (a NaN stays NaN), and its lower index.
struct AxisCell {
    std::size_t i0, i1;
    double t;
};
// With origin 0, spacing 10 and n = 3, x = 14 gives u = 1.4, so i0 = 1, i1 = 2, t = 0.4; x = 25 is
// clamped to u = 2, so i0 = i1 = 2, t = 0. A single-sample axis never reads its spacing, which may
// therefore be zero.
AxisCell locate(double x, double origin, double spacing, std::size_t n) {
    double u = 0.0;
    if (n >= 2) {
        u = (x - origin) / spacing;
        const double top = static_cast<double>(n - 1);
        if (u < 0.0) u = 0.0;
        else if (u > top) u = top;
    }
    // Converting a NaN, or a value outside the integer's range, is undefined behaviour, so the
    // clamp above and this test must precede the cast.
    std::size_t i0 = std::isnan(u) ? 0 : static_cast<std::size_t>(u);
    if (i0 > n - 1) i0 = n - 1;
    const std::size_t i1 = i0 + 1 < n ? i0 + 1 : n - 1;
    return {i0, i1, u - static_cast<double>(i0)};
}

// The index of the first infinite or NaN value (the size when there is none).  Blocks are tested
// without a branch per value, so a large all-finite grid is one vectorisable pass.
std::size_t first_non_finite(std::span<const double> v) {
    constexpr std::size_t k_block = 64;
    std::size_t k = 0;
    for (; k + k_block <= v.size(); k += k_block) {
        bool bad = false;
        // The comparison is negated so that a NaN, which fails every ordered comparison, counts as
        // bad too.
        for (std::size_t i = 0; i < k_block; ++i) bad |= !(std::fabs(v[k + i]) <= std::numeric_limits<double>::max());
        if (bad) break;
    }
    // Finds the exact index within the block that broke the loop, or checks the tail shorter than
    // a block. With 130 values and a NaN at 70, this starts at 64 and returns 70.
    for (; k < v.size(); ++k)
        if (!std::isfinite(v[k])) return k;
    return k;
}

}  // namespace

Status MeshCorrectionSpec::validate() const {
    if (nx == 0 || ny == 0) return fail(KelvaneError::invalid_command("mesh grid must have at least one row and one column"));
    // The checked product keeps an overflowing nx·ny from wrapping round to a matching height
    // count.
    const auto cells = checked_mul(nx, ny);
    if (!cells || *cells != heights.size())
        return fail(KelvaneError::invalid_command("heights length " + std::to_string(heights.size()) +
                                                  " does not match a " + std::to_string(ny) + " x " +
                                                  std::to_string(nx) + " grid"));
    if (nx >= 2 && !(std::isfinite(dx) && dx > 0.0))
        return fail(KelvaneError::invalid_command("dx must be positive and finite"));
    if (ny >= 2 && !(std::isfinite(dy) && dy > 0.0))
        return fail(KelvaneError::invalid_command("dy must be positive and finite"));
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(z_offset))
        return fail(KelvaneError::invalid_command(not_finite_text("x0, y0 and z_offset")));
    if (const std::size_t k = first_non_finite(heights); k < heights.size())
        return fail(KelvaneError::invalid_command("height at flat index " + std::to_string(k) + " is not finite"));
    return {};
}

double MeshCorrectionSpec::sample(double x, double y) const {
    const AxisCell cx = locate(x, x0, dx, nx), cy = locate(y, y0, dy, ny);
    const auto h = [&](std::size_t i, std::size_t j) { return heights[i + nx * j]; };
    const double tx = cx.t, ty = cy.t;
    // The four weights sum to 1: tx = 0.25 and ty = 0.5 give 0.125 and 0.375 on each of the two
    // rows.
    return (1.0 - ty) * (tx * h(cx.i1, cy.i0) + (1.0 - tx) * h(cx.i0, cy.i0)) +
           ty * (tx * h(cx.i1, cy.i1) + (1.0 - tx) * h(cx.i0, cy.i1));
}

std::uint64_t MeshCorrectionSpec::cache_key() const {
    CacheKeyStream s(k_name);
    s.f64(x0).f64(y0).f64(dx).f64(dy).count(heights.size());
    for (double v : heights) s.f64(v);
    // The dimensions are hashed besides the height count, since 2 x 3 and 3 x 2 grids can share
    // the same heights.
    return s.count(nx).count(ny).f64(z_offset).finish();
}

void MeshCorrectionSpec::apply(TransformContext& context) const {
    const auto outcome = mesh_correction(context.ops, *this, context.callbacks);
    if (outcome && *outcome == MeshOutcome::Cancelled) context.cancelled = true;
}

Result<MeshOutcome> mesh_correction(Ops& ops, const MeshCorrectionSpec& spec, const callbacks::Callbacks& callbacks) {
    if (auto valid = spec.validate(); !valid) return fail(std::move(valid.error()));
    // Cancellation is asked only here, before the first edit, so a toolpath is never left half
    // corrected.
    if (callbacks.is_cancelled()) return MeshOutcome::Cancelled;
    if (ops.empty()) return MeshOutcome::Done;

    const auto lift = [&](Point3& p) { p.z += spec.sample(p.x, p.y) + spec.z_offset; };
    const std::span<OpNode> commands = ops.edit_commands();
    const std::size_t n = commands.size();
    const std::size_t stride = n / 8 > 0 ? n / 8 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % stride == 0)
            callbacks.report_progress(static_cast<double>(i) / static_cast<double>(n), MeshCorrectionSpec::k_name);
        OpNode& c = commands[i];
        if (!c.is_moving() || !std::isfinite(c.end.x) || !std::isfinite(c.end.y)) continue;
        lift(c.end);
        if (auto* b = std::get_if<BezierTo>(&c.category); b && b->data) {
            lift(b->data->control1);
            lift(b->data->control2);
        } else if (auto* q = std::get_if<QuadraticBezierTo>(&c.category)) {
            lift(q->control);
        }
    }
    Point3 last = ops.last_move_to();
    lift(last);
    ops.set_last_move_to(last);
    callbacks.report_progress(1.0, MeshCorrectionSpec::k_name);
    ops.invalidate_time_cache();
    return MeshOutcome::Done;
}

}  // namespace kelvane::ops::transform
