// The extension's one exported symbol and the execution step that builds the package tree.
#include "python/bind/bind.hpp"
#include "python/bind/registry.hpp"
#include "python/package.hpp"

namespace kelvane::python {
namespace {

// This runs as the module's execution step and follows the C convention: 0 for success, -1 with a
// Python error set for failure.
int exec_module(PyObject* module) {
    if (!module) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return -1;
    }
    if (!PyModule_Check(module)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'module'", Py_TYPE(module)->tp_name);
        return -1;
    }
    // C++ exceptions must not pass through the interpreter's C frames, so guard catches them and
    // returns the -1 given as its last argument.
    return bind::guard(
        [&]() -> int {
            bind::Registry::begin_execution();
            // numpy has to be ready before build_package registers functions that create arrays.
            if (!bind::import_numpy()) throw bind::Error{};
            bind::Module root = bind::Module::wrap(module, "kelvane");
            build_package(root);
            return 0;
        },
        -1);
}

PyModuleDef_Slot k_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// The definition is static because the interpreter keeps using it after initialisation.
PyModuleDef k_module = {
    PyModuleDef_HEAD_INIT,
    "kelvane",
    "Python extension module entry-point.",
    0,
    nullptr,
    k_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace kelvane::python

// This returns the definition, not a finished module; the interpreter creates the module and then
// runs exec_module through the slot table.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kelvane() {
    return PyModuleDef_Init(&kelvane::python::k_module);
}
