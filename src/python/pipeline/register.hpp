#pragma once
// Registrations of the submodules of kelvane.pipeline: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::pipeline {

void register_cache(bind::Module& parent);
void register_stage(bind::Module& parent);
void register_request(bind::Module& parent);
void register_completed(bind::Module& parent);
void register_execute(bind::Module& parent);

}  // namespace kelvane::python::pipeline
