#pragma once
// Helpers of the embedded-interpreter tests.
#include <gtest/gtest.h>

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

// A suite that imports the package once, so that the classes the bindings make are registered.
class WithPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        python::bind::Ref pkg = python::bind::Ref::steal(PyImport_ImportModule("kelvane"));
        ASSERT_TRUE(pkg) << take_error().second;
    }
};

// A globals dictionary with the builtins, after running `prelude` in it; null with the error pending
// when the prelude raised.
inline python::bind::Ref globals_after(const char* prelude) {
    namespace bind = kelvane::python::bind;
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    bind::Ref r = bind::Ref::steal(PyRun_String(prelude, Py_file_input, globals.get(), globals.get()));
    return r ? globals : bind::Ref{};
}

// The value of the expression `code` in `globals`; null with the error pending when it raised.
inline python::bind::Ref eval_in(const python::bind::Ref& globals, const char* code) {
    return python::bind::Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get()));
}

// Runs f under the binding's guard (a C++ failure becomes the pending Python error).
template <class F>
auto guarded(F&& f) {
    return python::bind::guard([&] { return f(); }, decltype(f()){});
}

}  // namespace kelvane::test
