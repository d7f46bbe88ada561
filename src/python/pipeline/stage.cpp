// kelvane.pipeline.stage: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/pipeline/register.hpp"

namespace kelvane::python::pipeline {

void register_stage(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.pipeline.stage", "Stage specification types.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::pipeline
