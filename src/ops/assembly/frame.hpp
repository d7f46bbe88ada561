#pragma once
// The frame assembler: a rectangle, optionally with rounded corners, around the whole workpiece, offset
// outward or inward.
#include <string>
#include <string_view>

#include "ops/assembly/assembly.hpp"

namespace kelvane::ops::assembly {

struct FrameSpec {
    static constexpr std::string_view k_name = "frame";
    static constexpr bool k_whole_part_only = true;
    std::string cut_side = "centerline";  // "centerline", "outside" or "inside", any ASCII case
    double offset_mm = 0;
    double corner_radius = 0;
    double arc_tolerance = 0;
    bool allow_arcs = true;
    bool operator==(const FrameSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &FrameSpec::cut_side, &FrameSpec::offset_mm, &FrameSpec::corner_radius, &FrameSpec::arc_tolerance,
            &FrameSpec::allow_arcs};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// The frame of a part of size `size_mm`, wrapped as a VECTOR_OUTLINE section of workpiece "frame" (empty
// when the offset leaves nothing).  A size that is not positive and finite is a ContourError "Part has
// invalid or zero size"; a non-finite offset, radius or tolerance "frame parameters must be finite".
Result<Ops> assemble_frame(const FrameSpec& spec, Point2 size_mm);
AssembleResult assemble_spec(const FrameSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
