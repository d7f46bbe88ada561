// kelvane.pipeline.execute: the pipeline's Python execution entries and the Pipeline class.
#include "python/bind/cls.hpp"
#include "python/pipeline/execute_hook.hpp"
#include "python/pipeline/request.hpp"

namespace kelvane::python::pipeline {
namespace {
using ::kelvane::pipeline::Pipeline;
using ::kelvane::pipeline::SharedCache;

// Runs lists of node requests for Python, through a module-level function or a Pipeline object,
// and exposes the cache controls of both. The two ways to run meet in run_entry, which checks and
// holds the arguments and then calls the function pointer kept in g_hook; they differ only in the
// cache handed over, null or the Pipeline's own. The hook has to be installed before the first
// run, or the call raises RuntimeError. The cache functions go straight to the core pipeline and
// work without the hook.
ExecuteHookSlot g_hook;

// Every argument is checked before anything runs: callback failures are discarded during the run, so a
// callable that cannot be called would drop every record silently.
bind::Out run_entry(const bind::Call& a, std::shared_ptr<SharedCache> cache) {
    // The converter refuses an element that is not a NodeRequest and holds a reference to each
    // one, so the run does not depend on what later happens to the caller's list.
    std::vector<bind::Ref> nodes = a.get<bind::Seq<NodeRequestArg>>(0);
    // None is refused here but accepted for on_batch_progress, which then reaches the hook as a
    // null reference.
    bind::Ref on_completed = callable_arg(a, 1, false);
    bind::Ref on_batch_progress = callable_arg(a, 2, true);
    g_hook.call(std::move(nodes), std::move(on_completed), std::move(on_batch_progress), std::move(cache));
    return bind::none();
}

bind::Out execute_stages(const bind::Call& a) { return run_entry(a, nullptr); }

bind::Out clear_default_cache(const bind::Call&) {
    Pipeline::process_default().clear_cache();
    return bind::none();
}

Pipeline make_pipeline(PyTypeObject*, const bind::Call& a) {
    // Only an omitted budget takes the default of 2147483648 bytes, which is 2 * 1024 * 1024 *
    // 1024. A given 0 is passed on as 0, and a negative number or one from 2**64 up raises in
    // get_u64.
    return Pipeline(a.has(0) ? get_u64(a, 0) : std::uint64_t{2147483648});
}

const Pipeline& self_pipeline(const bind::Call& a) { return bind::value_of<Pipeline>(a.self); }

// run_entry takes the cache by value, so the run shares its ownership and does not rely on the
// Pipeline object for it.
bind::Out pipeline_execute(const bind::Call& a) { return run_entry(a, self_pipeline(a).cache()); }

bind::Out pipeline_clear_cache(const bind::Call& a) {
    self_pipeline(a).clear_cache();
    return bind::none();
}

bind::Out pipeline_clear_cache_prefix(const bind::Call& a) {
    const std::string prefix = a.get<std::string>(0);
    self_pipeline(a).clear_cache_prefix(prefix);
    return bind::none();
}

bind::Out pipeline_set_cache_budget_bytes(const bind::Call& a) {
    const std::uint64_t budget = get_u64(a, 0);
    self_pipeline(a).set_cache_budget_bytes(budget);
    return bind::none();
}

// These two serve as attribute getters, so Python sees the figure at the moment of the access and
// a changed budget shows up at once.
std::size_t used_bytes(const Pipeline& p) { return p.cache_used_bytes(); }
std::size_t budget_bytes(const Pipeline& p) { return p.cache_budget_bytes(); }

}  // namespace

void ExecuteHookSlot::call(std::vector<bind::Ref> nodes, bind::Ref on_completed, bind::Ref on_batch_progress,
                           std::shared_ptr<SharedCache> cache) const {
    // The pointer is loaded once, so the test and the call below use the same value even if
    // another thread installs a hook in between.
    ExecuteHook hook = get();
    if (!hook) bind::raise(PyExc_RuntimeError, "pipeline execute hook not initialized. Import kelvane.cnc first.");
    hook(std::move(nodes), std::move(on_completed), std::move(on_batch_progress), std::move(cache));
}

// The result of install is dropped: when a hook is already in place, or the new one is null, this
// call changes nothing and reports nothing.
void set_execute_hook(ExecuteHook hook) { g_hook.install(hook); }
ExecuteHook execute_hook() { return g_hook.get(); }

bool is_pipeline(PyObject* o) { return bind::is_instance<Pipeline>(o); }
const Pipeline& pipeline_of(PyObject* pipeline) { return bind::value_of<Pipeline>(pipeline); }

void fill_execute(bind::Module& m) {
    // The check comes first so that a missing type raises instead of reaching the module as a null
    // reference.
    m.add("PipelineCancelled", bind::Ref::borrow(bind::check(bind::pipeline_cancelled_type())));
    m.def<execute_stages>("execute_stages(nodes, on_completed, on_batch_progress=None)\n--\n\n"
        "Run node requests on the process-wide default pipeline; the CNC layer must be imported first.\n\n"
        ":param nodes: A list of NodeRequests.\n"
        ":param on_completed: Callable receiving one CompletedNode per finished node.\n"
        ":param on_batch_progress: Optional callable receiving the run's progress.\n"
        ":returns: None.");
    m.def<clear_default_cache>("clear_cache()\n--\n\n"
        "Empty the cache of the process-wide default pipeline (created when missing).\n\n"
        ":returns: None.");

    // A Pipeline holds a shared reference to its guarded cache and never changes it: read without a borrow.
    bind::Class<Pipeline> c("kelvane.pipeline.execute.Pipeline",
                            "Pipeline(budget_bytes=2147483648)\n--\n\n"
                            "A pipeline runtime with its own output cache.\n\n"
                            ":param budget_bytes: Bytes the cache may hold (2 GiB by default).");
    c.init<make_pipeline>("Pipeline(budget_bytes=2147483648)")
        .method<pipeline_execute>(
            "execute($self, nodes, on_completed, on_batch_progress)\n--\n\n"
            "Run all nodes in a single scope of the worker pool.\n\n"
            ":param nodes: list of NodeRequest instances.\n"
            ":param on_completed: callable taking a CompletedNode and returning None, fired for every node.\n"
            ":param on_batch_progress: optional callable taking a float fraction and a str message and returning "
            "None.")
        .method<pipeline_clear_cache>("clear_cache($self)\n--\n\nClear the entire cache.")
        .method<pipeline_clear_cache_prefix>(
            "clear_cache_prefix($self, prefix)\n--\n\nClear all cache entries whose tag starts with prefix."
            "\n\n:param prefix: Tag prefix of the entries dropped.")
        .readonly<used_bytes>("cache_used_bytes", "Current bytes in use by the cache.")
        .readonly<budget_bytes>("cache_budget_bytes", "Configured byte budget.")
        .method<pipeline_set_cache_budget_bytes>(
            "set_cache_budget_bytes($self, budget)\n--\n\n"
            "Override the cache byte budget at runtime.\n\n"
            "When the new budget is smaller than the current usage, entries are evicted, oldest first, until the "
            "usage fits."
            "\n\n:param budget: New budget in bytes.");
    c.finish(m, "Pipeline");
}

}  // namespace kelvane::python::pipeline
