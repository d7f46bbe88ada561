// The contour and raster rewrites of kelvane.ops.Ops: lead-in/out, drag and tangential knife, overscan,
// multipass and the bidirectional scan offset.  Each converts its arguments, then edits the receiver in
// place under the write borrow; an impossible size raises MemoryError with the receiver unchanged.
#include "ops/transform/contour_rewrites.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops {
namespace {

namespace tf = ::kelvane::ops::transform;

bind::Out apply_lead_in_out(const bind::Call& a) {
    const tf::LeadInOutSpec spec = transform::read_spec<tf::LeadInOutSpec>(a);
    tf::apply_lead_in_out(*OpsWrite(a.self), spec);
    return bind::none();
}

bind::Out apply_drag_knife(const bind::Call& a) {
    const tf::DragKnifeSpec spec = transform::read_spec<tf::DragKnifeSpec>(a);
    tf::apply_drag_knife(*OpsWrite(a.self), spec);
    return bind::none();
}

bind::Out apply_tangential_knife(const bind::Call& a) {
    const tf::TangentialKnifeSpec spec = transform::read_spec<tf::TangentialKnifeSpec>(a);
    tf::apply_tangential_knife(*OpsWrite(a.self), spec);
    return bind::none();
}

bind::Out apply_overscan(const bind::Call& a) {
    const tf::OverscanSpec spec = transform::read_spec<tf::OverscanSpec>(a);
    tf::apply_overscan(*OpsWrite(a.self), spec);
    return bind::none();
}

bind::Out apply_multipass(const bind::Call& a) {
    const tf::MultiPassSpec spec = transform::read_spec<tf::MultiPassSpec>(a);
    tf::apply_multipass(*OpsWrite(a.self), spec);
    return bind::none();
}

bind::Out apply_bidir_scan_offset(const bind::Call& a) {
    const tf::BidirScanOffsetSpec spec = transform::read_spec<tf::BidirScanOffsetSpec>(a);
    tf::apply_bidir_scan_offset(*OpsWrite(a.self), spec);
    return bind::none();
}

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
            "while the pivot swings round them.")
        .method<apply_tangential_knife>(
            "apply_tangential_knife($self, angle_tolerance_deg, radius_tolerance_mm, safe_z)\n--\n\n"
            "Give every contour of the vector outline sections its heading as the A\n"
            "axis (unwrapped degrees), in place. Turns above angle_tolerance_deg, and\n"
            "arcs tighter than radius_tolerance_mm, are made lifted at safe_z.")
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
