#pragma once
// The contour assembler: every outline of a face cut once, offset for the kerf, holes ordered before or
// after their outlines, overcut past the start of closed contours and optionally refitted as arcs and
// curves.  It removes no area; it reports the cut footprint and the burned outlines as material effects.
#include <string>
#include <string_view>
#include <vector>

#include "ops/assembly/assembly.hpp"

namespace kelvane::ops::assembly {

// The signed offset of an outline: +offset_mm for "outside", -offset_mm for "inside" (ASCII letters
// compared without case), 0 for any other side.
double compute_total_offset(std::string_view cut_side, double offset_mm);

// The commands of `g`, as drawn when arc_tolerance is not positive; otherwise refitted within it
// (fit_curves: arcs when allow_arcs, Beziers when supports_curves) or, with neither, flattened.
Ops refit_commands(const geo::Geometry& g, double arc_tolerance, bool allow_arcs, bool supports_curves);

struct ContourSpec {
    static constexpr std::string_view k_name = "contour";
    std::string cut_side = "centerline";      // "centerline", "outside" or "inside", any ASCII case
    std::string cut_order = "inside_outside";  // "inside_outside" (any ASCII case) cuts inner contours first
    double offset_mm = 0;
    double overcut = 0;        // mm past the start of closed contours; <= 0 for none
    double arc_tolerance = 0;  // > 0 refits or linearises; <= 0 keeps the geometry as drawn
    bool remove_inner = false;
    bool allow_arcs = true;
    bool supports_curves = false;
    bool operator==(const ContourSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &ContourSpec::cut_side, &ContourSpec::cut_order, &ContourSpec::offset_mm, &ContourSpec::overcut,
            &ContourSpec::arc_tolerance, &ContourSpec::remove_inner, &ContourSpec::allow_arcs,
            &ContourSpec::supports_curves};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

struct ContourOutput {
    Ops ops;
    Poses poses;
    // One polygon per cut contour, and whether that contour ends where it starts.  An overcut contour
    // runs past its start and counts as open.
    std::vector<Polygon> outlines;
    std::vector<bool> closed;
    // What is cut through: the closed contours before any overcut (the open ones enclose nothing).
    PolygonGroup footprint;
};

// The toolpath of the face's contours, wrapped as a VECTOR_OUTLINE section of workpiece "contour" (an empty
// Ops for a face without geometry or contours).  The face is not changed.  Without effects the outlines,
// their closed flags and the footprint stay empty; the Ops is the same.
Result<ContourOutput> assemble_contour(const FaceState& face, const ContourSpec& spec, bool with_effects = true);
AssembleResult assemble_spec(const ContourSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
