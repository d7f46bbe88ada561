// The transformer methods of kelvane.ops.Ops: a batch of spec objects, and mesh correction from a
// height array.  Both keep the interpreter lock (a progress callable is called on this thread).
#include <string>
#include <vector>

#include "ops/transform/mesh_correction.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/callbacks.hpp"
#include "python/ops/transform/extract.hpp"
#include "python/ops/transform/optimize.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops {
namespace {

namespace tf = ::kelvane::ops::transform;
using transform::PyCallableCallbacks;

// Any sequence but a str, as a list or tuple whose items are then read one by one.
struct SequenceArg {};

}  // namespace
}  // namespace kelvane::python::ops

namespace kelvane::python::bind {
template <>
struct Converter<ops::SequenceArg> {
    using value_type = Ref;
    static Ref convert(PyObject* o) {
        check_sequence(o);
        return own(PySequence_Fast(o, "expected a sequence"));
    }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::ops {
namespace {

bind::Out apply_transformers(const bind::Call& a) {
    const bind::Ref items = a.get<SequenceArg>(0);
    // Every element is converted before anything runs.
    std::vector<tf::TransformerPtr> batch;
    bind::for_each_item(items.get(), [&](PyObject* item) { batch.push_back(transform::extract_transformer(item)); });
    const PyCallableCallbacks progress(a.raw(1));
    bool cancelled;
    {
        const OpsWrite self(a.self);
        cancelled = tf::apply_transformers(*self, batch, progress);
    }
    progress.restore_interrupt();
    if (cancelled) bind::raise(PyExc_RuntimeError, "apply_transformers cancelled");
    return bind::none();
}

bind::Out mesh_correction(const bind::Call& a) {
    const tf::MeshCorrectionSpec spec = transform::read_mesh_correction(a);
    const PyCallableCallbacks none;
    const OpsWrite self(a.self);
    bind::unwrap(tf::mesh_correction(*self, spec, none));
    return bind::none();
}

bind::Out optimize_travel(const bind::Call& a) { return transform::optimize_travel_call(a.self, a); }

}  // namespace

void add_transformers(OpsClass& c) {
    c.method<apply_transformers>(
         "apply_transformers($self, transformers, progress_cb=None)\n--\n\n"
         "Apply a batch of transformer specs in place, in phase order.\n\n"
         ":param transformers: Transformer spec objects of ``kelvane.ops.transform``.\n"
         ":param progress_cb: Optional callable ``(fraction, message)``; an\n"
         "    ``is_cancelled()`` method returning ``True`` stops the batch.\n"
         ":raises RuntimeError: When the batch was cancelled.")
        .method<mesh_correction>(
            transform::ops_method_door("mesh_correction", transform::k_mesh_correction_fields)
                .summary("Raise every moving command by the bilinearly interpolated bed height.")
                .closing(":raises ValueError: For an invalid grid; the sequence is then unchanged.")
                .text())
        .method<optimize_travel>(
            // Rows 0-2 and 4-5: the merge is the spec's alone, and the progress callable sits among the fields.
            bind::Door("optimize_travel")
                .param({"$self"})
                .fields(transform::k_optimize_fields, 0, 3)
                .param({"progress_cb", "None", "Optional progress callable (fraction, message)."})
                .fields(transform::k_optimize_fields, 4)
                .summary("Reorder the toolpath in place to reduce travel between cuts; see\n"
                         ":func:`kelvane.ops.transform.optimize.optimize_travel`.")
                .text());
}

}  // namespace kelvane::python::ops
