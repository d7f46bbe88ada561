// kelvane.cnc.execution.intent: Intent, create_intent, create_intent_from_nodes and run_intent.
#include <string>
#include <optional>

#include "cnc/execution/aggregate.hpp"
#include "cnc/execution/intent.hpp"
#include "cnc/plan/plan.hpp"
#include "pipeline/pipeline.hpp"
#include "python/bind/cls.hpp"
#include "python/cnc/execution/nodes.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/part/part.hpp"
#include "python/pipeline/request.hpp"

namespace kelvane::python::cnc::execution {
namespace {

namespace rt = ::kelvane::pipeline;
namespace ex = ::kelvane::cnc::execution;
using ex::NodeList;
using IntentValue = ex::Intent;

// Both create functions end here. The flag must be the one the nodes were built with, otherwise
// cancelling the Intent would not reach them.
bind::Ref new_intent(NodeList nodes, CancelFlag flag) { return bind::wrap(IntentValue(std::move(nodes), std::move(flag))); }

// A plain reference into the Python object, valid only while the call keeps `self` alive;
// intent_arg returns a copy instead.
const IntentValue& self_intent(const bind::Call& a) { return bind::value_of<IntentValue>(a.self); }

// Copies the Intent out of a borrow that ends with this statement. run_intent takes the nodes
// through such a copy and still leaves its argument empty, so copies have to share their node
// list.
IntentValue intent_arg(const bind::Call& a, std::size_t i) { return *a.get<bind::Shared<IntentValue>>(i); }

// The cache of the `pipeline` argument, or nothing when it is absent or None.
std::shared_ptr<rt::SharedCache> given_cache(const bind::Call& a, std::size_t i) {
    auto p = a.get_optional<bind::Shared<rt::Pipeline>>(i);
    return p ? (*p)->cache() : nullptr;
}

// The pipeline's cache, or the process-wide default pipeline's.
std::shared_ptr<rt::SharedCache> cache_or_default(const bind::Call& a, std::size_t i) {
    std::shared_ptr<rt::SharedCache> cache = given_cache(a, i);
    // Eviction needs an existing cache to work on, so update and invalidate fall back to the
    // default pipeline. run_intent calls given_cache instead and passes a null on, for which
    // run_requests sets up a cache for that run.
    return cache ? cache : rt::Pipeline::process_default().cache();
}

bind::Out create_intent(const bind::Call& a) {
    bind::Shared<::kelvane::cnc::plan::Plan> plan = a.get<bind::Shared<::kelvane::cnc::plan::Plan>>(0);
    ops::part::PartRead part = a.get<ops::part::PartArg>(1);
    const std::uint64_t generation_id = python::pipeline::get_u64(a, 2);
    // The flag starts unset and is shared by the nodes and the Intent: it is passed to the node
    // builder first and moved into the Intent last.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    NodeList nodes = ex::create_intent(*plan, *part, generation_id, flag);
    return new_intent(std::move(nodes), std::move(flag));
}

bind::Out create_intent_from_nodes(const bind::Call& a) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The vector holds references to the request objects, so they stay alive while their
    // conversion runs.
    const std::vector<bind::Ref> requests = a.get<bind::Seq<python::pipeline::NodeRequestArg>>(0);
    NodeList nodes = convert_node_requests(requests, flag);
    return new_intent(std::move(nodes), std::move(flag));
}

// Reads every argument before it takes the nodes, so a bad callable or pipeline raises while the
// intent can still be run. After the take the nodes belong to this call, and a failed or cancelled
// run does not put them back.
bind::Out run_intent(const bind::Call& a) {
    const IntentValue intent = intent_arg(a, 0);
    bind::Ref on_completed = python::pipeline::callable_arg(a, 1, true);
    bind::Ref on_batch_progress = python::pipeline::callable_arg(a, 2, true);
    std::shared_ptr<rt::SharedCache> cache = given_cache(a, 3);
    // Read before the nodes are taken, so that it tells of earlier runs and not of this one. It
    // only feeds the error message for a run without output.
    const bool ran_before = intent.ran();
    NodeList nodes = bind::unwrap(intent.take_nodes_to_run());
    // Counted now because `nodes` is moved into run_requests below.
    const std::size_t node_count = nodes.size();
    // Skipped without a given pipeline: the run then starts on a new cache, which has no earlier
    // aggregates to release.
    if (cache) ex::release_replaced_aggregates(*cache, nodes);

    // Shared because the observer is copied into the run's completion callback while this function
    // reads the result afterwards. run_requests calls the observer without the GIL, so it must not
    // touch Python objects.
    auto outcome = std::make_shared<ex::RunOutcome>();
    auto observe = [outcome](const rt::CompletedNode& record) { outcome->observe(record); };
    const bool cancelled =
        run_requests(std::move(nodes), std::move(on_completed), std::move(on_batch_progress), std::move(cache), observe);
    // Tested before the output, so a cancelled run raises PipelineCancelled even if an aggregate
    // node had already completed.
    if (cancelled) bind::raise(bind::pipeline_cancelled_type(), "pipeline was cancelled");
    std::optional<::kelvane::ops::Ops> ops = outcome->take_ops();
    // The node count and `ran_before` let the message tell an intent that had no nodes, or had
    // been run already, from a run whose nodes gave no aggregate output.
    if (!ops) bind::raise(PyExc_RuntimeError, outcome->missing_output_message(node_count, ran_before));
    return ops::new_ops(std::move(*ops));
}

bind::Out intent_update(const bind::Call& a) {
    const IntentValue& self = self_intent(a);
    // The new intent is held as a copy, while `self` is used in place; update works through const
    // access on both.
    const IntentValue other = intent_arg(a, 0);
    std::shared_ptr<rt::SharedCache> cache = cache_or_default(a, 1);
    bind::unwrap(self.update(other, *cache));
    return bind::none();
}

bind::Out intent_invalidate(const bind::Call& a) {
    const IntentValue& self = self_intent(a);
    const std::vector<std::string> keys = a.get<bind::Seq<std::string>>(0);
    std::shared_ptr<rt::SharedCache> cache = cache_or_default(a, 1);
    bind::unwrap(self.invalidate(keys, *cache));
    return bind::none();
}

bind::Out intent_cancel(const bind::Call& a) {
    bind::unwrap(self_intent(a).cancel());
    return bind::none();
}

std::size_t step_count(const IntentValue& v) {
    const std::size_t n = bind::unwrap(v.node_count());
    // The last node is taken to be the aggregate: 5 nodes give 4 steps. The count is unsigned, so
    // an empty intent is handled apart to keep 0 - 1 from wrapping round to a huge number.
    return n == 0 ? 0 : n - 1;
}

PyObject* intent_repr(PyObject* self) {
    // The interpreter calls this slot directly, and a C++ exception must not pass through its C
    // frames. The guard returns the null given as its second argument on failure, which is how a
    // repr slot reports an error.
    return bind::guard([&]() -> PyObject* {
        const IntentValue& v = bind::value_of<IntentValue>(self);
        const std::size_t nodes = bind::unwrap(v.node_count());
        const std::size_t tracked = bind::unwrap(v.tracked_count());
        return bind::to_py("Intent(nodes=" + std::to_string(nodes) + ", tracked=" + std::to_string(tracked) + ")").release();
    }, static_cast<PyObject*>(nullptr));
}

}  // namespace

void fill_intent(bind::Module& m) {
    bind::Class<IntentValue> c(
        "kelvane.cnc.execution.intent.Intent",
        "An executable Intent produced by [`create_intent`].\n\n"
        "Holds the node requests of one job (the compute nodes, then the final aggregate), the version token "
        "each node key had when the intent was last built or updated, and a cancel flag shared with its "
        "nodes. Instances come only from create_intent and create_intent_from_nodes.",
        {.subclassable = false, .has_dict = false});
    c.method<intent_update>(
         "update($self, new_intent, pipeline=None)\n--\n\n"
         "Adopt the nodes of a freshly built intent, evicting what the edit made stale.\n\n"
         "Every key whose version token changed, and every key that disappeared, is evicted from the cache "
         "together with the nodes that depend on it; new_intent is left without nodes and both intents share "
         "its cancel flag.\n\n"
         ":param new_intent: the rebuilt Intent.\n"
         ":param pipeline: the Pipeline whose cache to evict from; the default pipeline when omitted.")
        .method<intent_invalidate>(
            "invalidate($self, keys, pipeline=None)\n--\n\n"
            "Evict the cached results of the given node keys and of everything downstream of them.\n\n"
            ":param keys: list of node keys.\n"
            ":param pipeline: the Pipeline whose cache to evict from; the default pipeline when omitted.")
        .method<intent_cancel>(
            "cancel($self)\n--\n\n"
            "Cancel every node built against this intent's flag; a run of them raises PipelineCancelled.")
        .readonly<step_count>("step_count", "Number of compute nodes in this intent (excluding the final aggregate).")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&intent_repr));
    // Comes after all methods, properties and slots have been added to the class.
    c.finish(m, "Intent");

    // The function reads its arguments by index, in the order of this signature: plan is 0, part 1
    // and generation_id 2. Reordering the text means changing the indices too.
    m.def<create_intent>(
        "create_intent(plan, part, generation_id)\n--\n\n"
        "Convert a Plan and Part into an executable Intent.\n\n"
        "One compute node per plan step, each on its own copy of the part and seeded with the cleared area "
        "of the step before it, then one aggregate node linking the steps at the plan's safe_z. The part "
        "is only read.\n\n"
        ":param plan: the Plan.\n"
        ":param part: the Part to machine.\n"
        ":param generation_id: unsigned 64-bit label of the run, copied into every completion record.");
    m.def<create_intent_from_nodes>(
        "create_intent_from_nodes(nodes)\n--\n\n"
        "Build an Intent from a list of raw :class:`~kelvane.pipeline.request.NodeRequest` objects.\n\n"
        "Each Compute request takes the workpiece of its Part; when a conversion fails, the workpieces "
        "already taken go back and the error is raised.\n\n"
        ":param nodes: list of NodeRequest instances.");
    // run_intent reads these as indices 0 to 3; both callables and the pipeline may be None.
    m.def<run_intent>(
        "run_intent(intent, on_completed=None, on_batch_progress=None, pipeline=None)\n--\n\n"
        "Run an Intent through the pipeline, consuming the node list.\n\n"
        "Returns the Ops of the aggregate node that completed last. Raises PipelineCancelled when a node "
        "was cancelled, and RuntimeError naming the cause when no node produced an aggregate output.\n\n"
        ":param intent: the Intent to run; it is left without nodes.\n"
        ":param on_completed: optional callable taking a CompletedNode, fired for every node.\n"
        ":param on_batch_progress: optional callable taking a float fraction and a str message.\n"
        ":param pipeline: the Pipeline whose cache to use; a new one for this call when omitted.");
}

}  // namespace kelvane::python::cnc::execution
