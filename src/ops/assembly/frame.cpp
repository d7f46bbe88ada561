/*
 * Builds a closed rectangle from the part size and the signed offset, counterclockwise from its
 * minimum corner, and wraps it as a vector outline. Size and parameters are checked before any
 * arithmetic uses them. The assembler entry passes the context's size to the builder through the
 * shared wrapper.
 */
#include "ops/assembly/frame.hpp"

#include <algorithm>
#include <cmath>

#include "geo/algo/curves/linearize.hpp"
#include "ops/assembly/contour.hpp"
#include "lib/finite.hpp"

namespace kelvane::ops::assembly {

Result<Ops> assemble_frame(const FrameSpec& spec, Point2 size_mm) {
    const double w = size_mm.x, h = size_mm.y;
    // NaN fails the comparison and infinity has no frame either.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return fail(KelvaneError::contour_error("Part has invalid or zero size"));
    if (!std::isfinite(spec.offset_mm) || !std::isfinite(spec.corner_radius) || !std::isfinite(spec.arc_tolerance))
        return fail(KelvaneError::contour_error(not_finite_text("frame parameters")));
    const double t = compute_total_offset(spec.cut_side, spec.offset_mm);
    // The offset counts on both sides: a 100 x 50 part cut inside by 30 leaves 40 x -10, so
    // nothing is drawn.
    const double width = w + 2 * t, height = h + 2 * t;
    const double x0 = -t, y0 = -t, x1 = w + t, y1 = h + t;
    geo::Geometry g;
    if (width > 1e-9 && height > 1e-9) {
        // Capped at half the shorter side so that neighbouring corner arcs cannot overlap: radius
        // 40 on a 100 x 50 frame becomes 25.
        const double r = std::min(std::max(spec.corner_radius, 0.0), std::min(width, height) / 2);
        if (r <= 1e-9) {
            g.move_to(x0, y0, 0).line_to(x1, y0, 0).line_to(x1, y1, 0).line_to(x0, y1, 0).line_to(x0, y0, 0);
        } else {
            const geo::Point3 up{0, 0, 1};
            g.move_to(x0 + r, y0, 0).line_to(x1 - r, y0, 0);
            g.arc_to_3d({x1, y0 + r, 0}, {0, r, 0}, up).line_to(x1, y1 - r, 0);
            g.arc_to_3d({x1 - r, y1, 0}, {-r, 0, 0}, up).line_to(x0 + r, y1, 0);
            g.arc_to_3d({x0, y1 - r, 0}, {0, -r, 0}, up).line_to(x0, y0 + r, 0);
            g.arc_to_3d({x0 + r, y0, 0}, {r, 0, 0}, up);
        }
        // Disallowing arcs has no effect by itself: without a positive tolerance they stay arcs.
        if (!spec.allow_arcs && spec.arc_tolerance > 0) {
            g.commands = geo::algo::curves::linearize_geometry(g.commands, spec.arc_tolerance);
        }
    }
    return wrap_vector_outline(Ops::from_geometry(g), "frame");
}

AssembleResult assemble_spec(const FrameSpec& spec, AssembleCtx& ctx) {
    return assemble_built_ops(FrameSpec::k_name, ctx, [&] { return assemble_frame(spec, ctx.size_mm); });
}

}  // namespace kelvane::ops::assembly
