// The Python classes of the transformer specs, one per submodule of kelvane.ops.transform: a
// constructor, one read-only attribute per field (a fresh Python value on every read), value equality
// against the same class, no ordering, no hash and the default repr.  The objects hold the engine's
// records and never change after construction.
#include <cstddef>
#include <string>
#include <type_traits>

#include "python/bind/bind.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/optimize.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops::transform {
namespace {

template <class S>
PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<S>(a) || !bind::is_instance<S>(b)) Py_RETURN_NOTIMPLEMENTED;
    const bool same = bind::value_of<S>(a) == bind::value_of<S>(b);
    return PyBool_FromLong((op == Py_EQ) == same);
}

constexpr bind::ClassOptions k_options{.subclassable = false, .has_dict = false};

template <const auto& Rows>
bind::record_of<std::remove_cvref_t<decltype(Rows)>> read_table(PyTypeObject*, const bind::Call& a) {
    return bind::read_record(a, Rows);
}

core::MeshCorrectionSpec make_mesh_correction(PyTypeObject*, const bind::Call& a) { return read_mesh_correction(a); }

constexpr std::size_t k_all = static_cast<std::size_t>(-1);

// The spec class `qualified_name` of the table Rows, built by Make: its docstring is the constructor's
// text signature (the first `required` fields without their defaults) and the summary.
template <const auto& Rows, auto Make = &read_table<Rows>>
void add_spec_class(bind::Module& m, const char* qualified_name, const char* summary, std::size_t required = k_all) {
    using S = bind::record_of<std::remove_cvref_t<decltype(Rows)>>;
    const char* doc = bind::Door(qualified_name)
                          .fields(Rows, 0, required, true)
                          .fields(Rows, required)
                          .without_field_lines()
                          .summary(summary)
                          .text();
    bind::Class<S> c(qualified_name, doc, k_options);
    c.template init<Make>(doc);
    bind::add_properties(c, Rows);
    c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare<S>)).unhashable();
    c.finish(m);
}

bind::Out optimize_travel(const bind::Call& a) {
    return optimize_travel_call(a.get<::kelvane::python::ops::OpsObjectArg>("ops"), a);
}

}  // namespace

void fill_smooth(bind::Module& m) {
    add_spec_class<k_smooth_fields>(m, "kelvane.ops.transform.smooth.SmoothSpec",
                                    "Parameters for the ``Smooth`` transformer.\n\n"
                                    "Construct with ``SmoothSpec(amount, corner_angle_threshold)``.");
}

void fill_optimize(bind::Module& m) {
    add_spec_class<k_optimize_fields>(m, "kelvane.ops.transform.optimize.OptimizeSpec",
                                      "Parameters for the ``Optimize`` (travel optimization) transformer.", 3);
    // Rows 0-2 and 4-5: the merge is the spec's alone, and the progress callable sits among the fields.
    m.def<optimize_travel>(
        bind::Door("optimize_travel")
            .param({"ops", nullptr, "The Ops to reorder (changed in place)."})
            .wording(1)
            .fields(k_optimize_fields, 0, 3)
            .param({"progress_cb", "None",
                    "Optional callable ``(fraction, message)``; an\n"
                    "    ``is_cancelled()`` method returning ``True`` ends the refinement early."})
            .fields(k_optimize_fields, 4)
            .summary("Reorder the toolpath in place to reduce travel between cuts.\n\n"
                     "With two or more workpieces the workpieces are reordered (and reversed\n"
                     "when *allow_flip* permits); otherwise the path segments within each run of\n"
                     "equal auxiliary state are.")
            .text());
}

void fill_merge_lines(bind::Module& m) {
    add_spec_class<k_merge_lines_fields>(m, "kelvane.ops.transform.merge_lines.MergeLinesSpec",
                                         "Parameters for the ``MergeLines`` transformer.");
}

void fill_merge_scanlines(bind::Module& m) {
    add_spec_class<k_merge_scanlines_fields>(m, "kelvane.ops.transform.merge_scanlines.MergeScanlinesSpec",
                                             "Parameters for the ``MergeScanlines`` transformer.");
}

void fill_lead_in_out(bind::Module& m) {
    add_spec_class<k_lead_in_out_fields>(m, "kelvane.ops.transform.lead_in_out.LeadInOutSpec",
                                         "Parameters for the ``LeadInOut`` transformer.");
}

void fill_clip(bind::Module& m) {
    add_spec_class<k_crop_fields>(m, "kelvane.ops.transform.clip.CropSpec",
                                  "Parameters for the ``Crop`` transformer.\n\n"
                                  "The ``regions`` are pre-resolved clip regions in ops-local space,\n"
                                  "computed by Python from stock geometries + workpiece transform.");
}

void fill_tabs(bind::Module& m) {
    add_spec_class<k_tabs_fields>(m, "kelvane.ops.transform.tabs.TabsSpec",
                                  "Parameters for the ``Tabs`` transformer.\n\n"
                                  "The ``clips`` are pre-scaled clip points in ops space, computed by\n"
                                  "Python from the workpiece's tab definitions.\n\n"
                                  "Dispatch rule: if ``tab_power > 0.0`` the power mode is used (with\n"
                                  "effective power ``tab_power * original_power``); otherwise the gap\n"
                                  "mode is used.");
}

void fill_drag_knife(bind::Module& m) {
    add_spec_class<k_drag_knife_fields>(m, "kelvane.ops.transform.drag_knife.DragKnifeSpec",
                                        "Parameters for the ``DragKnife`` transformer.\n\n"
                                        "It rewrites only the contours inside a vector outline section\n"
                                        "(``Ops.ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` …\n"
                                        "``ops_section_end``), which ``Ops.from_geometry`` never makes.");
}

void fill_tangential_knife(bind::Module& m) {
    add_spec_class<k_tangential_knife_fields>(m, "kelvane.ops.transform.tangential_knife.TangentialKnifeSpec",
                                              "Parameters for the ``TangentialKnife`` transformer.\n\n"
                                              "It rewrites only the contours inside a vector outline section\n"
                                        "(``Ops.ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` …\n"
                                        "``ops_section_end``), which ``Ops.from_geometry`` never makes.");
}

void fill_overscan(bind::Module& m) {
    add_spec_class<k_overscan_fields>(m, "kelvane.ops.transform.overscan.OverscanSpec",
                                      "Parameters for the ``Overscan`` transformer.");
}

void fill_multipass(bind::Module& m) {
    add_spec_class<k_multi_pass_fields>(m, "kelvane.ops.transform.multipass.MultiPassSpec",
                                        "Parameters for the ``MultiPass`` transformer.");
}

void fill_bidir_scan_offset(bind::Module& m) {
    add_spec_class<k_bidir_scan_offset_fields>(m, "kelvane.ops.transform.bidir_scan_offset.BidirScanOffsetSpec",
                                               "Parameters for the ``BidirScanOffset`` transformer.\n\n"
                                               "Construct with ``BidirScanOffsetSpec(offset_mm)``. An offset of 0.0\n"
                                               "is a legitimate no-op spec.");
}

void fill_mesh_correction(bind::Module& m) {
    add_spec_class<k_mesh_correction_fields, &make_mesh_correction>(
        m, "kelvane.ops.transform.mesh_correction.MeshCorrectionSpec",
        "A probed bed height map for\n"
        ":meth:`kelvane.ops.Ops.mesh_correction`.\n\n"
        "Construct with\n"
        "``MeshCorrectionSpec(x0, y0, dx, dy, heights, z_offset)``; invalid\n"
        "grids raise ``ValueError`` at construction.",
        5);
}

}  // namespace kelvane::python::ops::transform
