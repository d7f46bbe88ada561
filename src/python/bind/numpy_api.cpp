// The one translation unit that owns NumPy's C-API table.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define PY_ARRAY_UNIQUE_SYMBOL KELVANE_ARRAY_API
#include <numpy/arrayobject.h>

namespace kelvane::python::bind {

// Loads the NumPy C-API; returns false with a Python error set on failure.
bool import_numpy() {
    if (PyArray_API != nullptr) return true;
    return _import_array() >= 0;
}

}  // namespace kelvane::python::bind
