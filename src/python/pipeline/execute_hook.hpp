#pragma once
// The CNC layer installs the converter that runs pipeline requests; the pipeline knows nothing of it.
#include "python/bind/pch.hpp"

namespace kelvane::python::pipeline {

// Receives the execution entry's arguments; returns a new reference or null with an error set.
using ExecuteHook = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Installed once; stays for the life of the process.
void set_execute_hook(ExecuteHook hook);
ExecuteHook execute_hook();

}  // namespace kelvane::python::pipeline
