/*
 * Turns the non-zero pixels of a part's image into one closed cutting outline. assemble_shrinkwrap
 * does the geometry and works only on its arguments: it takes the hull in pixels, scales it to
 * millimetres, then offsets, refits and wraps it. assemble_spec puts that between begin_assembly
 * and end_assembly, and the tracelet receives the Ops only when the outline was built and the job
 * was not cancelled.
 */
#include "ops/assembly/shrinkwrap.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "geo/algo/hull/diagnostics.hpp"
#include "geo/algo/hull/hull.hpp"
#include "geo/algo/offset.hpp"
#include "lib/float_format.hpp"
#include "ops/assembly/contour.hpp"

namespace kelvane::ops::assembly {

namespace {

// Whether any byte is non-zero: blocks of 8-byte words or-ed together (a loop the compiler vectorises),
// stopping after the first block with content.
bool any_non_zero(std::span<const std::uint8_t> bytes) {
    // Must stay a multiple of 8, since the inner loop reads whole words up to the block's end.
    constexpr std::size_t k_block = 4096;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= k_block) {
        std::uint64_t acc = 0;
        for (std::size_t i = 0; i < k_block; i += 8) {
            std::uint64_t w;
            // Copied rather than read through a cast pointer, because the bytes need not be
            // aligned for a 64-bit read.
            std::memcpy(&w, p + i, 8);
            acc |= w;
        }
        if (acc) return true;
        p += k_block;
        n -= k_block;
    }
    // The tail shorter than a block: 10,000 bytes are two blocks and 1,808 single bytes. An empty
    // span skips both loops and gives false.
    for (std::size_t i = 0; i < n; ++i)
        if (p[i]) return true;
    return false;
}

}  // namespace

Result<Ops> assemble_shrinkwrap(const part::ImageSource& source, const ShrinkwrapSpec& spec, Point2 size_mm) {
    const double wmm = size_mm.x, hmm = size_mm.y;
    // NaN fails the comparison; an infinite part has no finite outline either.
    if (!(wmm > 0) || !(hmm > 0) || !std::isfinite(wmm) || !std::isfinite(hmm))
        return fail(KelvaneError::contour_error("Part has invalid or zero size"));
    const part::ImageDimensions dims = source.dimensions();
    const std::optional<part::Pixels> pixels = source.read_all();
    if (!pixels)
        return fail(KelvaneError::contour_error(
            "Part's image source cannot materialise a full buffer — shrinkwrap requires an in-memory image"));
    // A view into `pixels`, which has to stay alive until the hull is made.
    const std::span<const std::uint8_t> image = pixels->span();
    const std::uint64_t w = dims.width, h = dims.height;
    if (image.size() != w * h) return fail(KelvaneError::contour_error("image buffer does not match its dimensions"));
    // The hull counts every non-zero byte as content, so the image is its own 0/1 mask: no copy is made.
    if (!any_non_zero(image)) return Ops{};
    const std::optional<std::vector<Point2>> hull =
        geo::algo::hull::get_concave_hull(image, w, h, /*allow_self_intersections=*/false, spec.gravity);
    if (!hull || hull->empty()) return fail(KelvaneError::contour_error("Could not compute concave hull from image"));

    // Millimetres per pixel. Rows count downwards and y upwards, hence `top - y`: with 500 rows
    // over 100 mm, sy is 0.2 and row 50 lands at (500 - 50) * 0.2 = 90 mm.
    const double sx = w == 0 ? 1.0 : wmm / static_cast<double>(w);
    const double sy = h == 0 ? 1.0 : hmm / static_cast<double>(h);
    const double top = static_cast<double>(h);
    geo::Geometry g;
    // One move, a line to each of the other hull points and the closing line.
    g.commands.reserve(hull->size() + 1);
    g.move_to(hull->front().x * sx, (top - hull->front().y) * sy, 0);
    for (std::size_t i = 1; i < hull->size(); ++i) g.line_to((*hull)[i].x * sx, (top - (*hull)[i].y) * sy, 0);
    g.line_to(hull->front().x * sx, (top - hull->front().y) * sy, 0);

    // Offset after scaling, so the distance is in millimetres even where sx and sy differ. Totals
    // up to 1e-6 leave the outline as it is.
    const double total = compute_total_offset(spec.cut_side, spec.offset_mm);
    if (std::abs(total) > 1e-6) g = geo::algo::offset::grow_geometry(g, total);
    return wrap_vector_outline(refit_commands(g, spec.arc_tolerance, spec.allow_arcs, spec.supports_curves),
                               "shrinkwrap");
}

std::string shrinkwrap_trace_line(std::string_view face_id, Point2 size_mm, double gravity) {
    std::string line = "[hull] shrinkwrap face=";
    line += face_id;
    line += " size_mm=(";
    append_float_debug(line, size_mm.x);
    line += ", ";
    append_float_debug(line, size_mm.y);
    line += ") gravity=";
    append_float_plain(line, gravity);
    line += '\n';
    return line;
}

AssembleResult assemble_spec(const ShrinkwrapSpec& spec, AssembleCtx& ctx) {
    if (auto started = begin_assembly(ShrinkwrapSpec::k_name, ctx.callbacks); !started)
        return std::unexpected(started.error());
    // Written before the image check, so a job that fails for want of an image is traced too.
    if (geo::algo::hull::diagnostics::tracing())
        geo::algo::hull::diagnostics::write_line(shrinkwrap_trace_line(ctx.face_id, ctx.size_mm, spec.gravity));
    if (!ctx.image_source)
        return std::unexpected(std::string("Part has no image — set part.image before calling shrinkwrap"));
    Result<Ops> built = assemble_shrinkwrap(*ctx.image_source, spec, ctx.size_mm);
    if (!built) return std::unexpected(built.error().message());
    // Asked after the hull work and before the tracelet is touched, so a cancelled job adds
    // nothing to it.
    if (ctx.callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
    ctx.tracelet.extend(*built);
    end_assembly(ShrinkwrapSpec::k_name, ctx.callbacks);
    return Poses{};
}

}  // namespace kelvane::ops::assembly
