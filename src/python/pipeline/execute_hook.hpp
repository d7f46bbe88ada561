#pragma once
// The CNC layer installs the converter that runs pipeline requests; the pipeline knows nothing of it.
#include "python/bind/def.hpp"

namespace kelvane::python::pipeline {

// Receives the execution entry's parsed arguments (requests, callbacks, pipeline).
using ExecuteHook = bind::Body;

// Installed once; stays for the life of the process.
void set_execute_hook(ExecuteHook hook);
ExecuteHook execute_hook();

}  // namespace kelvane::python::pipeline
