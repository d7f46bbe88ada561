// kelvane.pipeline.execute: the pipeline's Python execution entries.
#include "python/bind/bind.hpp"
#include "python/fill.hpp"
#include "python/pipeline/execute_hook.hpp"

namespace kelvane::python::pipeline {
namespace {

ExecuteHook g_hook = nullptr;

bind::Out execute_stages(const bind::Call& a) {
    if (!g_hook) bind::raise(PyExc_RuntimeError, "pipeline execute hook not initialized. Import kelvane.cnc first.");
    return g_hook(a);
}

}  // namespace

void set_execute_hook(ExecuteHook hook) { g_hook = hook; }
ExecuteHook execute_hook() { return g_hook; }

void fill_execute(bind::Module& m) {
    m.add("PipelineCancelled", bind::Ref::borrow(bind::check(bind::pipeline_cancelled_type())));
    m.def<execute_stages>(
          "execute_stages(requests, callbacks=None, pipeline=None)\n--\n\n"
          "Run node requests as an intent tree on the worker pool.\n\n"
          ":param requests: the node requests.\n:returns: the completed nodes.");
}

}  // namespace kelvane::python::pipeline
