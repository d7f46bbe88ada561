#include "python/bind/args.hpp"

namespace kelvane::python::bind {

void reraise_for_argument(const char* name) { reraise_named(PyExc_TypeError, name); }

void reraise_named(PyObject* exc_type, const char* name) {
    if (!PyErr_ExceptionMatches(exc_type)) throw Error{};
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
    Ref text = Ref::steal(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
    if (!text) throw Error{};
    PyErr_Format(exc_type, "argument '%s': %U", name, text.get());
    throw Error{};
}

}  // namespace kelvane::python::bind
