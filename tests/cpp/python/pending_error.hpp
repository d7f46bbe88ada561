#pragma once
// Helpers of the embedded-interpreter tests.
#include <string>
#include <utility>

#include "python/bind/bind.hpp"

namespace kelvane::test {

// The pending exception's class name and message; clears it ("<none>" when nothing is pending).
inline std::pair<std::string, std::string> take_error() {
    namespace bind = kelvane::python::bind;
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    bind::Ref type = bind::Ref::steal(t), value = bind::Ref::steal(v), trace = bind::Ref::steal(tb);
    if (!type) return {"<none>", ""};
    bind::Ref s = bind::Ref::steal(PyObject_Str(value.get()));
    return {reinterpret_cast<PyTypeObject*>(type.get())->tp_name, PyUnicode_AsUTF8(s.get())};
}

}  // namespace kelvane::test
