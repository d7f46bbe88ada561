/*
 * Puts an argument's name in front of the pending Python exception's message, then throws Error to
 * unwind the C++ callers.
 */
#include "python/bind/args.hpp"

namespace kelvane::python::bind {

void reraise_for_argument(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw Error{};
    reraise_named(name, PyExc_TypeError);
}

void reraise_named(const char* name, PyObject* as) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    // PyErr_Fetch cleared the error and handed over these references, so they are released here.
    Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
    Ref text = Ref::steal(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
    if (!text) throw Error{};
    PyErr_Format(as ? as : t.get(), "argument '%s': %U", name, text.get());
    throw Error{};
}

}  // namespace kelvane::python::bind
