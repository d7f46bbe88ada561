// The contour and raster rewrites of kelvane.ops.Ops: lead-in/out, drag and tangential knife, overscan,
// multipass and the bidirectional scan offset.  Each converts its arguments, then edits the receiver in
// place under the write borrow; an impossible size raises MemoryError with the receiver unchanged.
#include "ops/transform/contour_rewrites.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/rewrite.hpp"

namespace kelvane::python::ops {
namespace {

namespace tf = ::kelvane::ops::transform;

using transform::ops_method_door;
using transform::rewrite_in_place;
// Each constant joins a field table, which describes the Python arguments, with the core function
// that does the work. They are constexpr because they are passed as template arguments to method
// below.
constexpr auto apply_lead_in_out = rewrite_in_place<transform::k_lead_in_out_fields, tf::apply_lead_in_out>;
// Works on contours inside vector outline sections, as the lead and tangential knife rewrites do.
// A sequence without those section markers comes out with its contours as they were.
constexpr auto apply_drag_knife = rewrite_in_place<transform::k_drag_knife_fields, tf::apply_drag_knife>;
// The heading is unwrapped, so it runs on past a full turn: a blade turning from 350 degrees by
// another 20 goes to 370, not back to 10.
constexpr auto apply_tangential_knife =
    rewrite_in_place<transform::k_tangential_knife_fields, tf::apply_tangential_knife>;
// Looks at raster fill sections, not at vector outlines. With a distance of 2, a raster line from
// x = 0 to x = 10 is travelled from -2 to 12, with zero power on the added ends.
constexpr auto apply_overscan = rewrite_in_place<transform::k_overscan_fields, tf::apply_overscan>;
// The count includes the original pass, so 3 passes with a step of 0.5 lie 0, 0.5 and 1.0 lower.
// The absolute value makes a step of -0.5 give the same depths.
constexpr auto apply_multipass = rewrite_in_place<transform::k_multi_pass_fields, tf::apply_multipass>;
// Moves the passes of one direction alone: with an offset of 0.1, a right-to-left pass from x = 10
// to x = 0 runs from 10.1 to 0.1, and left-to-right passes stay where they are.
constexpr auto apply_bidir_scan_offset =
    rewrite_in_place<transform::k_bidir_scan_offset_fields, tf::apply_bidir_scan_offset>;

}  // namespace

// Unlike the literal docstrings of the other method families, these are built by ops_method_door
// from the same field tables the constants above use. A new field therefore goes into its table,
// but the summaries are plain text and must be updated by hand.
void add_contour_rewrites(OpsClass& c) {
    // The method name is a string here, separate from the template argument, and the field table
    // is named a second time. All three must refer to the same rewrite, or the documented
    // arguments differ from those that are read.
    c.method<apply_overscan>(ops_method_door("apply_overscan", transform::k_overscan_fields)
                                 .summary("Extend every raster line of the raster fill sections by distance_mm at both\n"
                                          "ends, in place: a scan line by zero power values, any other line by\n"
                                          "zero-power run-up and run-out lines along its direction.")
                                 .text())
        .method<apply_multipass>(ops_method_door("apply_multipass", transform::k_multi_pass_fields)
                                     .summary("Repeat the whole sequence to ``passes`` passes in all, in place; pass j\n"
                                              "(from 0) lies |j * z_step_down| lower in Z.\n\n"
                                              ":raises MemoryError: if the repeated sequence cannot be held; it is then\n"
                                              "    unchanged.")
                                     .text())
        .method<apply_drag_knife>(
            ops_method_door("apply_drag_knife", transform::k_drag_knife_fields)
                .summary("Replace every contour of the vector outline sections by the pivot path\n"
                                      "of a drag knife whose tip trails by offset_mm, in place.\n\n"
                                      "Corners turning by more than swivel_angle_deg lift the blade (power 0)\n"
                                      "while the pivot swings round them.\n\n"
                         "Only the contours inside a vector outline section are rewritten, and\n"
                         "``Ops.from_geometry`` makes none: put the cut between\n"
                         "``ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` and\n"
                         "``ops_section_end(SectionType.VECTOR_OUTLINE)``.")
                .text())
        .method<apply_tangential_knife>(
            ops_method_door("apply_tangential_knife", transform::k_tangential_knife_fields)
                .summary("Give every contour of the vector outline sections its heading as the A\n"
                                      "axis (unwrapped degrees), in place. A curve is cut into lines at the G-code\n"
                                      "encoder's tolerance (0.01 mm), each headed along its own direction. Turns\n"
                                      "above angle_tolerance_deg, and arcs tighter than radius_tolerance_mm, are\n"
                                      "made lifted at safe_z; each contour is left at safe_z and reached at\n"
                                      "safe_z, the blade turned in the air and lowered at the contour's start.\n\n"
                         "Only the contours inside a vector outline section are rewritten, and\n"
                         "``Ops.from_geometry`` makes none: put the cut between\n"
                         "``ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` and\n"
                         "``ops_section_end(SectionType.VECTOR_OUTLINE)``.")
                .text())
        .method<apply_lead_in_out>(
            ops_method_door("apply_lead_in_out", transform::k_lead_in_out_fields)
                .summary("Add zero-power lead-in and lead-out lines along the first and last tangent\n"
                         "of every contour of the vector outline sections, in place.")
                .text())
        .method<apply_bidir_scan_offset>(
            ops_method_door("apply_bidir_scan_offset", transform::k_bidir_scan_offset_fields)
                .summary("Shift every right-to-left raster pass by offset_mm in X, in place.")
                .text());
}

}  // namespace kelvane::python::ops
