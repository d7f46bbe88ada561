// The contour and raster rewrites of kelvane.ops.Ops: lead-in/out, drag and tangential knife, overscan,
// multipass and the bidirectional scan offset.  Each converts its arguments, then edits the receiver in
// place under the write borrow; an impossible size raises MemoryError with the receiver unchanged.
#include "ops/transform/contour_rewrites.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/rewrite.hpp"

namespace kelvane::python::ops {
namespace {

namespace tf = ::kelvane::ops::transform;

using transform::rewrite_in_place;
constexpr auto apply_lead_in_out = rewrite_in_place<tf::LeadInOutSpec, tf::apply_lead_in_out>;
constexpr auto apply_drag_knife = rewrite_in_place<tf::DragKnifeSpec, tf::apply_drag_knife>;
constexpr auto apply_tangential_knife = rewrite_in_place<tf::TangentialKnifeSpec, tf::apply_tangential_knife>;
constexpr auto apply_overscan = rewrite_in_place<tf::OverscanSpec, tf::apply_overscan>;
constexpr auto apply_multipass = rewrite_in_place<tf::MultiPassSpec, tf::apply_multipass>;
constexpr auto apply_bidir_scan_offset = rewrite_in_place<tf::BidirScanOffsetSpec, tf::apply_bidir_scan_offset>;

}  // namespace

void add_contour_rewrites(OpsClass& c) {
    c.method<apply_overscan>(
         "apply_overscan($self, distance_mm)\n--\n\n"
         "Extend every raster line of the raster fill sections by distance_mm at both\n"
         "ends, in place: a scan line by zero power values, any other line by\n"
         "zero-power run-up and run-out lines along its direction."
         "\n\n:param distance_mm: Extension at each end in mm.")
        .method<apply_multipass>(
            "apply_multipass($self, passes, z_step_down)\n--\n\n"
            "Repeat the whole sequence to ``passes`` passes in all, in place; pass j\n"
            "(from 0) lies |j * z_step_down| lower in Z.\n\n"
            ":raises MemoryError: if the repeated sequence cannot be held; it is then\n"
            "    unchanged."
            "\n\n:param passes: Number of passes in all.\n"
            ":param z_step_down: Depth added per pass in mm.")
        .method<apply_drag_knife>(
            "apply_drag_knife($self, offset_mm, swivel_angle_deg)\n--\n\n"
            "Replace every contour of the vector outline sections by the pivot path\n"
            "of a drag knife whose tip trails by offset_mm, in place.\n\n"
            "Corners turning by more than swivel_angle_deg lift the blade (power 0)\n"
            "while the pivot swings round them.\n\n"
            "Only the contours inside a vector outline section are rewritten, and\n"
            "``Ops.from_geometry`` makes none: put the cut between\n"
            "``ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` and\n"
            "``ops_section_end(SectionType.VECTOR_OUTLINE)``."
            "\n\n:param offset_mm: Distance between blade tip and pivot in millimeters.\n"
            ":param swivel_angle_deg: Maximum direction change (degrees) swiveled with the blade down.")
        .method<apply_tangential_knife>(
            "apply_tangential_knife($self, angle_tolerance_deg, radius_tolerance_mm, safe_z)\n--\n\n"
            "Give every contour of the vector outline sections its heading as the A\n"
            "axis (unwrapped degrees), in place. A curve is cut into lines at the G-code\n"
            "encoder's tolerance (0.01 mm), each headed along its own direction. Turns\n"
            "above angle_tolerance_deg, and arcs tighter than radius_tolerance_mm, are\n"
            "made lifted at safe_z; each contour is left at safe_z and reached at\n"
            "safe_z, the blade turned in the air and lowered at the contour's start.\n\n"
            "Only the contours inside a vector outline section are rewritten, and\n"
            "``Ops.from_geometry`` makes none: put the cut between\n"
            "``ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` and\n"
            "``ops_section_end(SectionType.VECTOR_OUTLINE)``."
            "\n\n:param angle_tolerance_deg: Maximum heading change (degrees) rotated with the knife down.\n"
            ":param radius_tolerance_mm: Arcs tighter than this radius (millimeters) force a lift.\n"
            ":param safe_z: Z height used for lifting the knife at sharp corners (and for travels).")
        .method<apply_lead_in_out>(
            "apply_lead_in_out($self, lead_in_mm, lead_out_mm)\n--\n\n"
            "Add zero-power lead-in and lead-out lines along the first and last tangent\n"
            "of every contour of the vector outline sections, in place."
            "\n\n:param lead_in_mm: Length of the lead-in line in mm.\n"
            ":param lead_out_mm: Length of the lead-out line in mm.")
        .method<apply_bidir_scan_offset>(
            "apply_bidir_scan_offset($self, offset_mm)\n--\n\n"
            "Shift every right-to-left raster pass by offset_mm in X, in place."
            "\n\n:param offset_mm: Shift in mm.");
}

}  // namespace kelvane::python::ops
