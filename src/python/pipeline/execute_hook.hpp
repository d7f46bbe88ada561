#pragma once
// The execute hook: the one call from the pipeline's Python entries into the CNC layer, which knows how
// to turn Python NodeRequest stages into runnable ones.  The CNC layer installs it once, when its
// module is registered; until then both entries raise RuntimeError.
#include <atomic>
#include <memory>
#include <vector>

#include "pipeline/cache.hpp"
#include "pipeline/pipeline.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::pipeline {

// Called with the interpreter lock held: the NodeRequest instances in list order, on_completed (a
// callable), on_batch_progress (a callable, or null when absent) and the cache of the Pipeline whose
// execute was called (null for the module-level execute_stages: the hook runs on a pipeline of its
// own).  Raises by setting a Python exception and throwing bind::Error.
using ExecuteHook = void (*)(std::vector<bind::Ref> nodes, bind::Ref on_completed, bind::Ref on_batch_progress,
                             std::shared_ptr<::kelvane::pipeline::SharedCache> cache);

// A slot set at most once: a second install leaves the first hook in place.
class ExecuteHookSlot {
public:
    // False when a hook was already installed (the new one is dropped).
    bool install(ExecuteHook hook) {
        ExecuteHook empty = nullptr;
        return hook && slot_.compare_exchange_strong(empty, hook, std::memory_order_acq_rel);
    }
    ExecuteHook get() const { return slot_.load(std::memory_order_acquire); }
    // Calls the hook, or raises RuntimeError "pipeline execute hook not initialized. Import kelvane.cnc
    // first." when the slot is empty.
    void call(std::vector<bind::Ref> nodes, bind::Ref on_completed, bind::Ref on_batch_progress,
              std::shared_ptr<::kelvane::pipeline::SharedCache> cache) const;

private:
    std::atomic<ExecuteHook> slot_{nullptr};
};

// The process-wide slot behind kelvane.pipeline.execute.
void set_execute_hook(ExecuteHook hook);
ExecuteHook execute_hook();

// A kelvane.pipeline.execute.Pipeline instance and the core pipeline it holds.
bool is_pipeline(PyObject* o);
const ::kelvane::pipeline::Pipeline& pipeline_of(PyObject* pipeline);

}  // namespace kelvane::python::pipeline
