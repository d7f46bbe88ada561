// kelvane.pipeline.cache: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/pipeline/register.hpp"

namespace kelvane::python::pipeline {

void register_cache(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.pipeline.cache", "Cache key type used by the pipeline cache.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::pipeline
