// The Python classes of the transformer specs, one per submodule of kelvane.ops.transform: a
// constructor, one read-only attribute per field (a fresh Python value on every read), value equality
// against the same class, no ordering, no hash and the default repr.  The objects hold the engine's
// records and never change after construction.
#include <cstring>

#include "python/bind/bind.hpp"
#include "python/ops/transform/extract.hpp"
#include "python/ops/transform/height_grid.hpp"
#include "python/ops/transform/optimize.hpp"
#include "python/ops/transform/spec_args.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops::transform {
namespace {

template <class S>
PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<S>(a) || !bind::is_instance<S>(b)) Py_RETURN_NOTIMPLEMENTED;
    const bool same = bind::value_of<S>(a) == bind::value_of<S>(b);
    return PyBool_FromLong((op == Py_EQ) == same);
}

template <class S>
void finish(bind::Class<S>& c, bind::Module& m, const char* name) {
    c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare<S>)).unhashable();
    c.finish(m, name);
}

constexpr bind::ClassOptions k_options{.subclassable = false, .has_dict = false};

// ---- optimize -------------------------------------------------------------------------------------

bind::Ref merge_scanlines_of(const core::OptimizeSpec& s) {
    if (!s.merge_scanlines) return bind::none();
    return bind::wrap<core::MergeScanlinesSpec>(*s.merge_scanlines);
}

bind::Out optimize_travel(const bind::Call& a) {
    return optimize_travel_call(a.get<::kelvane::python::ops::OpsObjectArg>(0), a);
}

constexpr const char* k_optimize_travel_doc =
    "optimize_travel(ops, allow_flip=True, preserve_first=False, preserve_order=..., progress_cb=None, "
    "best_start_point=False, prefer_corners=False)\n--\n\n"
    "Reorder the toolpath in place to reduce travel between cuts.\n\n"
    "With two or more workpieces the workpieces are reordered (and reversed\n"
    "when *allow_flip* permits); otherwise the path segments within each run of\n"
    "equal auxiliary state are.\n\n"
    ":param preserve_first: Keep the first workpiece in place.\n"
    ":param preserve_order: UIDs of workpieces that keep their positions.\n"
    ":param progress_cb: Optional callable ``(fraction, message)``; an\n"
    "    ``is_cancelled()`` method returning ``True`` ends the refinement early.\n"
    ":param best_start_point: Enter closed paths at the vertex nearest the head.\n"
    ":param prefer_corners: With *best_start_point*, enter only at corners."
    "\n\n:param ops: The Ops to reorder (changed in place).\n"
    ":param allow_flip: Let a closed path start anywhere and a path run backwards.";

// ---- crop and tabs --------------------------------------------------------------------------------

bind::Ref clips_of(const core::TabsSpec& s) {
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(s.clips.size())));
    for (std::size_t i = 0; i < s.clips.size(); ++i) {
        const core::TabClip& c = s.clips[i];
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::tuple_of(c.x, c.y, c.width).release());
    }
    return list;
}

// ---- mesh correction ------------------------------------------------------------------------------

bind::Ref heights_of(const core::MeshCorrectionSpec& s) { return heights_array(s.heights, s.nx, s.ny); }

// ---- class docstrings -----------------------------------------------------------------------------

constexpr const char* k_smooth_doc =
    "SmoothSpec(amount, corner_angle_threshold)\n--\n\n"
    "Parameters for the ``Smooth`` transformer.\n\n"
    "Construct with ``SmoothSpec(amount, corner_angle_threshold)``.";
constexpr const char* k_optimize_doc =
    "OptimizeSpec(allow_flip, preserve_first, preserve_order, merge_scanlines=None, best_start_point=False, "
    "prefer_corners=False)\n--\n\n"
    "Parameters for the ``Optimize`` (travel optimization) transformer.";
constexpr const char* k_crop_doc =
    "CropSpec(tolerance, offset, regions)\n--\n\n"
    "Parameters for the ``Crop`` transformer.\n\n"
    "The ``regions`` are pre-resolved clip regions in ops-local space,\n"
    "computed by Python from stock geometries + workpiece transform.";
constexpr const char* k_tabs_doc =
    "TabsSpec(tab_power, original_power, clips)\n--\n\n"
    "Parameters for the ``Tabs`` transformer.\n\n"
    "The ``clips`` are pre-scaled clip points in ops space, computed by\n"
    "Python from the workpiece's tab definitions.\n\n"
    "Dispatch rule: if ``tab_power > 0.0`` the power mode is used (with\n"
    "effective power ``tab_power * original_power``); otherwise the gap\n"
    "mode is used.";
constexpr const char* k_bidir_doc =
    "BidirScanOffsetSpec(offset_mm)\n--\n\n"
    "Parameters for the ``BidirScanOffset`` transformer.\n\n"
    "Construct with ``BidirScanOffsetSpec(offset_mm)``. An offset of 0.0\n"
    "is a legitimate no-op spec.";
constexpr const char* k_mesh_doc =
    "MeshCorrectionSpec(x0, y0, dx, dy, heights, z_offset=0.0)\n--\n\n"
    "A probed bed height map for\n"
    ":meth:`kelvane.ops.Ops.mesh_correction`.\n\n"
    "Construct with\n"
    "``MeshCorrectionSpec(x0, y0, dx, dy, heights, z_offset)``; invalid\n"
    "grids raise ``ValueError`` at construction.";

}  // namespace

void fill_smooth(bind::Module& m) {
    bind::Class<core::SmoothSpec> c("kelvane.ops.transform.smooth.SmoothSpec", k_smooth_doc, k_options);
    c.init<&make_spec<core::SmoothSpec>>("SmoothSpec(amount, corner_angle_threshold)")
        .readonly<&core::SmoothSpec::amount>("amount", "Smoothing strength (0-100); 0 is a no-op.")
        .readonly<&core::SmoothSpec::corner_angle_threshold>(
            "corner_angle_threshold", "Corners with an internal angle (degrees) smaller than this are\npreserved.");
    finish(c, m, "SmoothSpec");
}

void fill_optimize(bind::Module& m) {
    bind::Class<core::OptimizeSpec> c("kelvane.ops.transform.optimize.OptimizeSpec", k_optimize_doc, k_options);
    c.init<&make_spec<core::OptimizeSpec>>(
         "OptimizeSpec(allow_flip, preserve_first, preserve_order, merge_scanlines=None, best_start_point=False, "
         "prefer_corners=False)")
        .readonly<&core::OptimizeSpec::allow_flip>("allow_flip", "Whether flipping subpaths is allowed.")
        .readonly<&core::OptimizeSpec::preserve_first>("preserve_first", "Keep the first workpiece in place.")
        .readonly<&core::OptimizeSpec::preserve_order>("preserve_order", "Workpiece UIDs whose order to preserve.")
        .readonly<&merge_scanlines_of>(
            "merge_scanlines",
            "When set, acceleration-aware scanline merging runs before the\ntravel optimization.")
        .readonly<&core::OptimizeSpec::best_start_point>(
            "best_start_point",
            "When set, closed paths are rotated so they are entered at the\nvertex nearest the current head position.")
        .readonly<&core::OptimizeSpec::prefer_corners>(
            "prefer_corners",
            "With *best_start_point*, restrict the candidate start vertices\nof a closed path to its corners.");
    finish(c, m, "OptimizeSpec");
    m.def<optimize_travel>(k_optimize_travel_doc);
}

void fill_merge_lines(bind::Module& m) {
    bind::Class<core::MergeLinesSpec> c("kelvane.ops.transform.merge_lines.MergeLinesSpec",
                                        "MergeLinesSpec(tolerance)\n--\n\nParameters for the ``MergeLines`` transformer.",
                                        k_options);
    c.init<&make_spec<core::MergeLinesSpec>>("MergeLinesSpec(tolerance)")
        .readonly<&core::MergeLinesSpec::tolerance>("tolerance", "Maximum distance for considering lines collinear.");
    finish(c, m, "MergeLinesSpec");
}

void fill_merge_scanlines(bind::Module& m) {
    bind::Class<core::MergeScanlinesSpec> c(
        "kelvane.ops.transform.merge_scanlines.MergeScanlinesSpec",
        "MergeScanlinesSpec(acceleration, cut_speed, rapid_speed, max_gap_mm, tolerance)\n--\n\n"
        "Parameters for the ``MergeScanlines`` transformer.",
        k_options);
    c.init<&make_spec<core::MergeScanlinesSpec>>("MergeScanlinesSpec(acceleration, cut_speed, rapid_speed, max_gap_mm, tolerance)")
        .readonly<&core::MergeScanlinesSpec::acceleration>("acceleration", "Machine acceleration in mm/s².")
        .readonly<&core::MergeScanlinesSpec::cut_speed>("cut_speed", "Fallback cut speed in mm/min.")
        .readonly<&core::MergeScanlinesSpec::rapid_speed>("rapid_speed", "Fallback rapid speed in mm/min.")
        .readonly<&core::MergeScanlinesSpec::max_gap_mm>(
            "max_gap_mm", "Manual ceiling on bridged gap length in mm (0 = unlimited).")
        .readonly<&core::MergeScanlinesSpec::tolerance>(
            "tolerance",
            "Maximum perpendicular distance for two parallel lines to be\nconsidered part of the same row, in mm.");
    finish(c, m, "MergeScanlinesSpec");
}

void fill_lead_in_out(bind::Module& m) {
    bind::Class<core::LeadInOutSpec> c("kelvane.ops.transform.lead_in_out.LeadInOutSpec",
                                       "LeadInOutSpec(lead_in_mm, lead_out_mm)\n--\n\n"
                                       "Parameters for the ``LeadInOut`` transformer.",
                                       k_options);
    c.init<&make_spec<core::LeadInOutSpec>>("LeadInOutSpec(lead_in_mm, lead_out_mm)")
        .readonly<&core::LeadInOutSpec::lead_in_mm>("lead_in_mm", "Lead-in distance in millimeters.")
        .readonly<&core::LeadInOutSpec::lead_out_mm>("lead_out_mm", "Lead-out distance in millimeters.");
    finish(c, m, "LeadInOutSpec");
}

void fill_clip(bind::Module& m) {
    bind::Class<core::CropSpec> c("kelvane.ops.transform.clip.CropSpec", k_crop_doc, k_options);
    c.init<&make_spec<core::CropSpec>>("CropSpec(tolerance, offset, regions)")
        .readonly<&core::CropSpec::tolerance>("tolerance", "Approximation tolerance for primitive refitting.")
        .readonly<&core::CropSpec::offset>(
            "offset",
            "Offset (mm) that was applied when growing the stock geometry;\nkept for traceability but not used by "
            "the dispatch.")
        .readonly<&core::CropSpec::regions>(
            "regions", "Pre-resolved clip regions, each a polygon of ``(x, y)`` vertices.");
    finish(c, m, "CropSpec");
}

void fill_tabs(bind::Module& m) {
    bind::Class<core::TabsSpec> c("kelvane.ops.transform.tabs.TabsSpec", k_tabs_doc, k_options);
    c.init<&make_spec<core::TabsSpec>>("TabsSpec(tab_power, original_power, clips)")
        .readonly<&core::TabsSpec::tab_power>("tab_power", "Tab power level (0.0-1.0). 0.0 selects gap mode.")
        .readonly<&core::TabsSpec::original_power>("original_power", "Normal cutting power restored after each tab.")
        .readonly<&clips_of>("clips", "``(x, y, width)`` tuples defining tab positions.");
    finish(c, m, "TabsSpec");
}

void fill_drag_knife(bind::Module& m) {
    bind::Class<core::DragKnifeSpec> c("kelvane.ops.transform.drag_knife.DragKnifeSpec",
                                       "DragKnifeSpec(offset_mm, swivel_angle_deg)\n--\n\n"
                                       "Parameters for the ``DragKnife`` transformer.\n\n"
                                       "It rewrites only the contours inside a vector outline section\n"
                                       "(``Ops.ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` …\n"
                                       "``ops_section_end``), which ``Ops.from_geometry`` never makes.",
                                       k_options);
    c.init<&make_spec<core::DragKnifeSpec>>("DragKnifeSpec(offset_mm, swivel_angle_deg)")
        .readonly<&core::DragKnifeSpec::offset_mm>("offset_mm", "Distance between blade tip and pivot in millimeters.")
        .readonly<&core::DragKnifeSpec::swivel_angle_deg>(
            "swivel_angle_deg", "Maximum direction change (degrees) swiveled with the blade down.");
    finish(c, m, "DragKnifeSpec");
}

void fill_tangential_knife(bind::Module& m) {
    bind::Class<core::TangentialKnifeSpec> c(
        "kelvane.ops.transform.tangential_knife.TangentialKnifeSpec",
        "TangentialKnifeSpec(angle_tolerance_deg, radius_tolerance_mm, safe_z)\n--\n\n"
        "Parameters for the ``TangentialKnife`` transformer.\n\n"
        "It rewrites only the contours inside a vector outline section\n"
        "(``Ops.ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` …\n"
        "``ops_section_end``), which ``Ops.from_geometry`` never makes.",
        k_options);
    c.init<&make_spec<core::TangentialKnifeSpec>>("TangentialKnifeSpec(angle_tolerance_deg, radius_tolerance_mm, safe_z)")
        .readonly<&core::TangentialKnifeSpec::angle_tolerance_deg>(
            "angle_tolerance_deg", "Maximum heading change (degrees) rotated with the knife down.")
        .readonly<&core::TangentialKnifeSpec::radius_tolerance_mm>(
            "radius_tolerance_mm", "Arcs tighter than this radius (millimeters) force a lift.")
        .readonly<&core::TangentialKnifeSpec::safe_z>(
            "safe_z", "Z height of the travels between contours and of the lifts at sharp corners.");
    finish(c, m, "TangentialKnifeSpec");
}

void fill_overscan(bind::Module& m) {
    bind::Class<core::OverscanSpec> c("kelvane.ops.transform.overscan.OverscanSpec",
                                      "OverscanSpec(distance_mm)\n--\n\nParameters for the ``Overscan`` transformer.",
                                      k_options);
    c.init<&make_spec<core::OverscanSpec>>("OverscanSpec(distance_mm)")
        .readonly<&core::OverscanSpec::distance_mm>("distance_mm", "Overscan distance in millimeters.");
    finish(c, m, "OverscanSpec");
}

void fill_multipass(bind::Module& m) {
    bind::Class<core::MultiPassSpec> c("kelvane.ops.transform.multipass.MultiPassSpec",
                                       "MultiPassSpec(passes, z_step_down)\n--\n\n"
                                       "Parameters for the ``MultiPass`` transformer.",
                                       k_options);
    c.init<&make_spec<core::MultiPassSpec>>("MultiPassSpec(passes, z_step_down)")
        .readonly<&core::MultiPassSpec::passes>("passes", "Total number of passes (must be >= 1).")
        .readonly<&core::MultiPassSpec::z_step_down>("z_step_down", "Z distance to move down after each pass.");
    finish(c, m, "MultiPassSpec");
}

void fill_bidir_scan_offset(bind::Module& m) {
    bind::Class<core::BidirScanOffsetSpec> c("kelvane.ops.transform.bidir_scan_offset.BidirScanOffsetSpec",
                                             k_bidir_doc, k_options);
    c.init<&make_spec<core::BidirScanOffsetSpec>>("BidirScanOffsetSpec(offset_mm)")
        .readonly<&core::BidirScanOffsetSpec::offset_mm>(
            "offset_mm", "X offset in millimeters applied to right-to-left raster passes.");
    finish(c, m, "BidirScanOffsetSpec");
}

void fill_mesh_correction(bind::Module& m) {
    bind::Class<core::MeshCorrectionSpec> c("kelvane.ops.transform.mesh_correction.MeshCorrectionSpec", k_mesh_doc,
                                            k_options);
    c.init<&make_spec<core::MeshCorrectionSpec>>("MeshCorrectionSpec(x0, y0, dx, dy, heights, z_offset=0.0)")
        .readonly<&core::MeshCorrectionSpec::x0>("x0", "X coordinate of the first grid column.")
        .readonly<&core::MeshCorrectionSpec::y0>("y0", "Y coordinate of the first grid row.")
        .readonly<&core::MeshCorrectionSpec::dx>("dx", "Spacing between grid columns along X.")
        .readonly<&core::MeshCorrectionSpec::dy>("dy", "Spacing between grid rows along Y.")
        .readonly<&heights_of>("heights", "The probed heights as a ``(ny, nx)`` float64 array.")
        .readonly<&core::MeshCorrectionSpec::z_offset>("z_offset", "Constant Z added on top of every sampled height.");
    finish(c, m, "MeshCorrectionSpec");
}

}  // namespace kelvane::python::ops::transform
