// The Python classes of the transformer specs, one per submodule of kelvane.ops.transform: a
// constructor, one read-only attribute per field (a fresh Python value on every read), value equality
// against the same class, no ordering, no hash and the default repr.  The objects hold the engine's
// records and never change after construction.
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

template <const auto& C>
auto make_spec(PyTypeObject*, const bind::Call& a) {
    if constexpr (C.read != nullptr) return C.read(a);
    else return bind::read_record(a, C.fields);
}

// The spec class C: its docstring is the constructor's text signature and the summary.
template <const auto& C>
void add_spec_class(bind::Module& m) {
    using S = bind::record_of<decltype(C.fields)>;
    const char* doc = bind::Door(C.name)
                          .fields(C.fields, 0, C.required, true)
                          .fields(C.fields, C.required)
                          .without_field_lines()
                          .summary(C.summary)
                          .text();
    bind::Class<S> c(C.name, doc, k_options);
    c.template init<&make_spec<C>>(doc);
    bind::add_properties(c, C.fields);
    c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare<S>)).unhashable();
    c.finish(m);
}

bind::Out optimize_travel(const bind::Call& a) {
    return optimize_travel_call(a.get<::kelvane::python::ops::OpsObjectArg>("ops"), a);
}

}  // namespace

void fill_smooth(bind::Module& m) { add_spec_class<k_smooth_class>(m); }
void fill_merge_lines(bind::Module& m) { add_spec_class<k_merge_lines_class>(m); }
void fill_merge_scanlines(bind::Module& m) { add_spec_class<k_merge_scanlines_class>(m); }
void fill_lead_in_out(bind::Module& m) { add_spec_class<k_lead_in_out_class>(m); }
void fill_clip(bind::Module& m) { add_spec_class<k_crop_class>(m); }
void fill_tabs(bind::Module& m) { add_spec_class<k_tabs_class>(m); }
void fill_drag_knife(bind::Module& m) { add_spec_class<k_drag_knife_class>(m); }
void fill_tangential_knife(bind::Module& m) { add_spec_class<k_tangential_knife_class>(m); }
void fill_overscan(bind::Module& m) { add_spec_class<k_overscan_class>(m); }
void fill_multipass(bind::Module& m) { add_spec_class<k_multi_pass_class>(m); }
void fill_bidir_scan_offset(bind::Module& m) { add_spec_class<k_bidir_scan_offset_class>(m); }
void fill_mesh_correction(bind::Module& m) { add_spec_class<k_mesh_correction_class>(m); }

void fill_optimize(bind::Module& m) {
    add_spec_class<k_optimize_class>(m);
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

}  // namespace kelvane::python::ops::transform
