#pragma once
// The shrinkwrap assembler: one closed outline hugging the content of the part's image, like a membrane
// shrunk around it.  The concave hull of the content is taken in pixels, mapped to millimetres with y
// up, optionally offset for the cut side and refitted or flattened, and cut once.
#include <string>
#include <string_view>

#include "ops/assembly/assembly.hpp"

namespace kelvane::ops::assembly {

struct ShrinkwrapSpec {
    static constexpr std::string_view k_name = "shrinkwrap";
    static constexpr bool k_scalable = false;
    std::string cut_side = "centerline";  // "centerline", "outside" or "inside", any ASCII case
    double gravity = 0.1;                 // pull of the hull toward the content (clamped to [0, 1] there)
    double offset_mm = 0;
    double arc_tolerance = 0;  // > 0 refits or flattens; <= 0 keeps the polygonal hull
    bool allow_arcs = true;
    bool supports_curves = false;
    bool operator==(const ShrinkwrapSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &ShrinkwrapSpec::cut_side, &ShrinkwrapSpec::gravity, &ShrinkwrapSpec::offset_mm,
            &ShrinkwrapSpec::arc_tolerance, &ShrinkwrapSpec::allow_arcs, &ShrinkwrapSpec::supports_curves};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// The outline of the source's content on a part of `size_mm`, wrapped as a VECTOR_OUTLINE section of
// workpiece "shrinkwrap"; an empty Ops when no pixel is non-zero (any non-zero grey level is content).
// ContourErrors: a size that is not positive and finite ("Part has invalid or zero size"), a source
// that cannot hand over its whole image, a buffer of another length than width x height ("image buffer
// does not match its dimensions"), and no hull or an empty one ("Could not compute concave hull from
// image").
Result<Ops> assemble_shrinkwrap(const part::ImageSource& source, const ShrinkwrapSpec& spec, Point2 size_mm);

// "[hull] shrinkwrap face={} size_mm=({}, {}) gravity={}\n": the sizes with at least one decimal, the
// gravity in its shortest plain form.
std::string shrinkwrap_trace_line(std::string_view face_id, Point2 size_mm, double gravity);

AssembleResult assemble_spec(const ShrinkwrapSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
