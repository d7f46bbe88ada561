// kelvane.pipeline
#include "python/bind/bind.hpp"
#include "python/register.hpp"
#include "python/pipeline/register.hpp"

namespace kelvane::python {

void register_pipeline(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.pipeline", "Runtime intent-tree pipeline.\n");
    // The registrars fill m while it is still detached; only then is it added to the parent, and
    // enter() runs last, on a module already in place.
    pipeline::register_cache(m);
    pipeline::register_stage(m);
    pipeline::register_request(m);
    pipeline::register_completed(m);
    pipeline::register_execute(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python
