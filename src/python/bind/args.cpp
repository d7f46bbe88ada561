#include "python/bind/args.hpp"

#include <cstring>

namespace kelvane::python::bind {

void reraise_for_argument(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw Error{};
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
    Ref text = Ref::steal(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
    if (!text) throw Error{};
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
    throw Error{};
}

namespace {

[[noreturn]] void too_many(const char* fname, std::size_t required, std::size_t maxpos, Py_ssize_t given) {
    raise_format(PyExc_TypeError, "%s() takes %s %zu positional argument%s (%zd given)", fname,
                 required < maxpos ? "at most" : "exactly", maxpos, maxpos == 1 ? "" : "s", given);
}

[[noreturn]] void missing(const char* fname, const char* name, std::size_t pos) {
    raise_format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", fname, name, pos + 1);
}

int find_name(PyObject* key, const char* const* names, std::size_t n) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &len);
    if (!s) throw Error{};
    for (std::size_t i = 0; i < n; ++i)
        if (std::strlen(names[i]) == static_cast<std::size_t>(len) && std::memcmp(names[i], s, len) == 0)
            return static_cast<int>(i);
    return -1;
}

void place_keyword(const char* fname, const char* const* names, std::size_t n, PyObject* key, PyObject* value,
                   Py_ssize_t nargs, PyObject** slots) {
    if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "keywords must be strings");
    int i = find_name(key, names, n);
    if (i < 0) raise_format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key, fname);
    if (slots[i])
        raise_format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)", fname, names[i],
                     i + 1);
    (void)nargs;
    slots[i] = value;
}

void check_required(const char* fname, const char* const* names, std::size_t required, PyObject** slots) {
    for (std::size_t i = 0; i < required; ++i)
        if (!slots[i]) missing(fname, names[i], i);
}

}  // namespace

void parse_args(const char* fname, const char* const* names, std::size_t n, std::size_t required,
                std::size_t max_positional, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** slots) {
    if (static_cast<std::size_t>(nargs) > max_positional) {
        if (max_positional == 0 && !kwnames)
            raise_format(PyExc_TypeError, "%s() takes no arguments (%zd given)", fname, nargs);
        too_many(fname, required, max_positional, nargs);
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k)
            place_keyword(fname, names, n, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], nargs, slots);
    }
    check_required(fname, names, required, slots);
}

void parse_args_tuple(const char* fname, const char* const* names, std::size_t n, std::size_t required,
                      std::size_t max_positional, PyObject* args, PyObject* kwargs, PyObject** slots) {
    Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
    if (static_cast<std::size_t>(nargs) > max_positional) {
        if (max_positional == 0 && !(kwargs && PyDict_GET_SIZE(kwargs)))
            raise_format(PyExc_TypeError, "%s() takes no arguments (%zd given)", fname, nargs);
        too_many(fname, required, max_positional, nargs);
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(fname, names, n, key, value, nargs, slots);
    }
    check_required(fname, names, required, slots);
}

}  // namespace kelvane::python::bind
