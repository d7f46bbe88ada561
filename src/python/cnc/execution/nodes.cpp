// Node-request conversion, completion records and the execute hook of kelvane.cnc.execution.
#include "python/cnc/execution/nodes.hpp"

#include "cnc/execution/aggregate.hpp"
#include "cnc/execution/compute.hpp"
#include "cnc/execution/encode.hpp"
#include "cnc/execution/machine_transform.hpp"
#include "pipeline/execute.hpp"
#include "pipeline/pipeline.hpp"
#include "python/cnc/execution/specs.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/convert/encoder.hpp"
#include "python/ops/material/spec.hpp"
#include "python/ops/material/state.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/part/part.hpp"
#include "python/ops/transform/extract.hpp"
#include "python/pipeline/completed.hpp"
#include "python/pipeline/execute_hook.hpp"
#include "python/pipeline/request.hpp"
#include "python/pipeline/stage.hpp"

namespace kelvane::python::cnc::execution {
namespace {

namespace rt = ::kelvane::pipeline;
using ::kelvane::ops::assembly::AssemblyOutput;
using ::kelvane::python::pipeline::PyTaskCallbacks;

// A Compute request whose node took the workpiece of a Python Part.
struct TakenPart {
    // Keeps the Part alive so that its workpiece can be given back.
    bind::Ref part;
    // Not owned: the node belongs to the stage of its NodeRequest, so the pointer is good only
    // while that request exists.
    core::AssemblerCompute* node;
};

std::unique_ptr<core::AssemblerCompute> convert_compute(const python::pipeline::PyComputeStage& stage,
                                                         std::vector<TakenPart>* taken) {
    // The type checks and all conversions come before take_part, so a refused request has not yet
    // taken anything from the Part.
    if (!ops::part::is_part(stage.part.get())) bind::raise(PyExc_TypeError, "part is not a Part");
    if (!bind::is_instance<ComputePayloadValue>(stage.params.get()))
        bind::raise(PyExc_TypeError, "params is not a ComputePayload");
    // Copied out under the borrow: the conversions below run Python code.
    const ComputePayloadValue p = *bind::Shared<ComputePayloadValue>(stage.params.get());
    if (!ops::assembly::is_assembler(p.assembler.get())) bind::raise(PyExc_TypeError, "assembler is not an Assembler");
    core::AssemblerComputeFields f;
    f.assembler = ops::assembly::into_core(p.assembler.get());
    f.transformers.reserve(p.transformers.size());
    for (const bind::Ref& t : p.transformers) f.transformers.push_back(ops::transform::extract_transformer(t.get()));
    f.face_id = stage.face_id;
    f.state_source_keys = p.state_source_keys;
    f.state = machine_state(p);
    f.burn = burn_settings(p);
    f.profile = p.profile;
    // Last, once nothing can fail: a failed conversion leaves the Part as it was.
    f.part = ops::part::take_part(stage.part.get());
    auto node = std::make_unique<core::AssemblerCompute>(std::move(f));
    // Recorded for a rollback by convert_node_requests; convert_node_request passes null and keeps
    // no record. Returning the unique_ptr moves ownership but not the node, so the stored pointer
    // stays valid.
    if (taken) taken->push_back({stage.part, node.get()});
    return node;
}

// Picks the node from the type of the stage object. Aggregates go into alternative 1 of the
// StageSpec; compute, encode, machine transform and material fold stages all go into alternative
// 0. The key, callbacks and cache fields are then filled in the same way for each kind.
rt::NodeRequest convert_one(PyObject* request, const CancelFlag& flag, std::vector<TakenPart>* taken) {
    if (!python::pipeline::is_node_request(request)) bind::raise_not_instance(request, "NodeRequest");
    const python::pipeline::PyNodeRequest& r = python::pipeline::node_request_fields(request);
    PyObject* stage = r.stage.get();
    rt::NodeRequest out;
    if (python::pipeline::is_compute_stage(stage)) {
        out.stage = rt::StageSpec(std::in_place_index<0>, convert_compute(python::pipeline::compute_stage_fields(stage), taken));
    } else if (python::pipeline::is_aggregate_stage(stage)) {
        PyObject* spec = python::pipeline::aggregate_stage_fields(stage).spec.get();
        if (!bind::is_instance<AggregateSpecValue>(spec)) bind::raise(PyExc_TypeError, "spec is not an AggregateSpec");
        out.stage = rt::StageSpec(std::in_place_index<1>, std::make_unique<core::OpsAggregate>(aggregate_spec_to_core(spec)));
    } else if (bind::is_instance<EncodeSpecValue>(stage)) {
        EncodeStage e = encode_spec_to_core(stage);
        out.stage = rt::StageSpec(std::in_place_index<0>,
                                  std::make_unique<core::EncoderCompute>(std::move(e.source_key), std::move(e.encoder)));
    } else if (bind::is_instance<MachineTransformSpecValue>(stage)) {
        out.stage = rt::StageSpec(std::in_place_index<0>,
                                  std::make_unique<core::MachineTransformCompute>(machine_transform_to_core(stage)));
    } else if (bind::is_instance<ops::material::PyMaterialFoldSpec>(stage)) {
        const ops::material::PyMaterialFoldSpec spec = *bind::Shared<ops::material::PyMaterialFoldSpec>(stage);
        ::kelvane::ops::material::MaterialFoldSpec fold = spec.to_core();
        // The source keys are copied out before `fold` is moved into the node, one for each entry,
        // in entry order and with repeats kept.
        std::vector<std::string> keys;
        keys.reserve(fold.entries.size());
        for (const auto& e : fold.entries) keys.push_back(e.source_key);
        out.stage = rt::StageSpec(std::in_place_index<0>,
                                  std::make_unique<core::MaterialFoldCompute>(std::move(fold), std::move(keys)));
    } else {
        bind::raise(PyExc_TypeError, "stage is not a StageSpec, EncodeSpec, MachineTransformSpec, or MaterialFoldSpec");
    }
    out.key = r.key;
    // Requests converted in one batch get the same flag, so setting it once reaches all of them.
    out.callbacks = std::make_unique<PyTaskCallbacks>(flag, r);
    out.generation_id = r.generation_id;
    out.version_token = r.version_token;
    out.cacheable = r.cacheable;
    return out;
}

// Tries the known output types in turn and returns an empty Ref for any other, which
// completed_node_from_core passes on as no output.
bind::Ref output_object(const rt::SharedValue& v) {
    if (const auto* a = v.get<AssemblyOutput>()) {
        // The record's value is const and may have other holders, so a copy is wrapped, with its
        // Ops replaced by a handle that shares the record's.
        AssemblyOutput copy = *a;
        copy.ops = ::kelvane::ops::Ops::sharing(a->ops);
        return bind::wrap(std::move(copy));
    }
    if (const auto* g = v.get<core::AggregateOutput>()) return wrap_aggregate_output(*g);
    if (const auto* e = v.get<::kelvane::ops::convert::EncodeOutput>()) {
        // Shares the record's value: the holder keeps it alive, nothing is copied.
        auto holder = std::make_shared<rt::SharedValue>(v);
        return ops::convert::wrap_output(std::shared_ptr<const ::kelvane::ops::convert::EncodeOutput>(holder, e));
    }
    if (const auto* s = v.get<::kelvane::ops::material::MaterialState>()) return ops::material::wrap_state(*s);
    return {};
}

// A Python callable shared by the run's workers: copies of the holder never touch the reference count,
// and the last holder drops the reference under the interpreter lock, on whichever thread it is.
using SharedCallable = std::shared_ptr<bind::Ref>;
SharedCallable share_callable(bind::Ref callable) {
    return SharedCallable(new bind::Ref(std::move(callable)), [](bind::Ref* r) {
        // Must come before the delete, because the Ref's destructor lowers a Python reference
        // count and the last holder may be a worker thread without the GIL.
        bind::AcquireGil gil;
        delete r;
    });
}

// Calls with `args` (null when building them failed) and drops the result and any error but a
// KeyboardInterrupt, which the run's interrupt keeps.
void call_dropping_errors(PyObject* callable, const bind::Ref& args, python::pipeline::RunInterrupt& interrupt) {
    if (!args) {
        PyErr_Clear();
        return;
    }
    if (!bind::Ref::steal(PyObject_Call(callable, args.get(), nullptr))) interrupt.keep_interrupt();
}

}  // namespace

rt::NodeRequest convert_node_request(PyObject* request, const CancelFlag& cancel_flag) {
    return convert_one(request, cancel_flag, nullptr);
}

std::vector<rt::NodeRequest> convert_node_requests(const std::vector<bind::Ref>& requests, const CancelFlag& cancel_flag) {
    std::vector<rt::NodeRequest> out;
    // Reserved up front so that push_back never has to reallocate, and so cannot run out of memory
    // there, after a request has taken its workpiece.
    out.reserve(requests.size());
    // Filled in request order and undone in reverse, so a Part listed twice ends up with the
    // workpiece that its first request took.
    std::vector<TakenPart> taken;
    try {
        for (const bind::Ref& r : requests) out.push_back(convert_one(r.get(), cancel_flag, &taken));
    } catch (...) {
        // The exception stays set while the workpieces go back; swapping raises nothing here, since the
        // converter holds no borrow of these parts any more.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            (void)ops::part::swap_part(it->part.get(), it->node->take_part());
        throw;
    }
    return out;
}

bind::Ref completed_node_from_core(rt::CompletedNode record) {
    bind::Ref output;
    if (record.output) {
        try {
            output = output_object(*record.output);
        } catch (const bind::Error&) {
            // A failed output conversion costs only the output: the completion is still reported,
            // with its key and any error. Exceptions other than bind::Error go on to the caller.
            PyErr_Clear();
            output = {};
        }
    }
    std::optional<std::string> error;
    std::optional<rt::ErrorKind> kind;
    if (record.error) {
        // Text and kind are set together, so a record without an error has neither.
        error = record.error->display();
        kind = record.error->kind();
    }
    return python::pipeline::make_completed_node(std::move(record.key), std::move(error), record.generation_id,
                                                 std::move(output), kind);
}

// Runs the requests and returns whether the run was cancelled. It is entered with the GIL held,
// releases it for the run itself, and each callback takes it again on the thread that calls it. An
// interrupt kept during the run, or a pipeline error, is raised only after the run has ended.
bool run_requests(std::vector<rt::NodeRequest> requests, bind::Ref on_completed, bind::Ref on_batch_progress,
                  std::shared_ptr<rt::SharedCache> cache, std::function<void(const rt::CompletedNode&)> observe) {
    // An absent callable becomes a null holder, and its callback then does no Python work.
    SharedCallable completed = on_completed ? share_callable(std::move(on_completed)) : nullptr;
    SharedCallable progress = on_batch_progress ? share_callable(std::move(on_batch_progress)) : nullptr;
    // A Ctrl-C during the run cancels its nodes and is raised once the run is over.
    auto interrupt = std::make_shared<python::pipeline::RunInterrupt>();
    for (rt::NodeRequest& r : requests) {
        // Has to come before the wrapping on the next line: afterwards r.callbacks points to an
        // InterruptibleCallbacks, and the PyTaskCallbacks inside it would no longer be found by
        // this cast.
        if (auto* py = dynamic_cast<PyTaskCallbacks*>(r.callbacks.get())) py->keep_interrupts_in(interrupt);
        r.callbacks = std::make_unique<python::pipeline::InterruptibleCallbacks>(std::move(r.callbacks), interrupt);
    }
    const rt::OnCompleted on_done = [completed, interrupt, observe = std::move(observe)](rt::CompletedNode record) {
        // Comes first because the record is moved away below, and outside the GIL, so the observer
        // runs even when no Python callable was given.
        if (observe) observe(record);
        if (!completed) return;
        // Declared before `node`, so the lock is still held when the node's reference is dropped,
        // on the early return as well.
        bind::AcquireGil gil;
        bind::Ref node;
        try {
            node = completed_node_from_core(std::move(record));
        } catch (...) {
            // An exception must not escape into the pipeline's worker. The Python error is cleared
            // and this one notification is skipped, while the run goes on.
            PyErr_Clear();
            return;
        }
        call_dropping_errors(completed->get(), bind::Ref::steal(PyTuple_Pack(1, node.get())), *interrupt);
    };
    rt::OnBatchProgress on_progress;
    if (progress)
        on_progress = [progress, interrupt](double fraction, std::string_view message) {
            bind::AcquireGil gil;
            // The message is passed with its length because a string_view need not end in a NUL.
            // For 0.5 and "cut" the callable receives (0.5, "cut").
            const bind::Ref args = bind::Ref::steal(
                Py_BuildValue("(ds#)", fraction, message.data(), static_cast<Py_ssize_t>(message.size())));
            call_dropping_errors(progress->get(), args, *interrupt);
        };

    // Workers take the GIL to call back into Python, so waiting for them while holding it would
    // deadlock. The Result is carried out of the lambda and unwrapped below, since raising a
    // Python error needs the GIL.
    Result<bool> cancelled = bind::without_gil([&] {
        if (!cache) cache = rt::Pipeline::with_default_budget().cache();
        return rt::execute_stages(std::move(requests), on_done, on_progress, std::move(cache));
    });
    // Comes before the unwrap, so a kept KeyboardInterrupt takes precedence over a pipeline error
    // or the cancelled result that it brought about.
    interrupt->raise_kept();
    return bind::unwrap(std::move(cancelled));
}

// The entry point for running raw node requests without an Intent. The cancel flag is created here
// and not handed back to the caller, and no observer is passed, so results are delivered only
// through on_completed.
void execute_hook(std::vector<bind::Ref> nodes, bind::Ref on_completed, bind::Ref on_batch_progress,
                  std::shared_ptr<rt::SharedCache> cache) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::vector<rt::NodeRequest> requests = convert_node_requests(nodes, flag);
    // Drops this call's references to the request objects before the run, which works on the
    // converted requests alone.
    nodes.clear();
    if (run_requests(std::move(requests), std::move(on_completed), std::move(on_batch_progress), std::move(cache)))
        bind::raise(bind::pipeline_cancelled_type(), "pipeline was cancelled");
}

// Installs a function pointer through which python::pipeline can call execute_hook; nothing is
// added to the module that is passed in.
void fill_execute_hook(bind::Module&) { python::pipeline::set_execute_hook(&execute_hook); }

}  // namespace kelvane::python::cnc::execution
