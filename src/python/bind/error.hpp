#pragma once
// Errors at the Python boundary.  Binding code throws `Error` once a Python exception is set;
// `guard` turns every C++ failure into a Python exception so nothing unwinds into the interpreter.
#include <new>
#include <stdexcept>

#include "lib/error.hpp"
#include "lib/memory.hpp"
#include "python/bind/ref.hpp"

namespace kelvane::python::bind {

// Thrown when a Python exception is already set.
struct Error {};

// Carries an engine error value to the boundary.
using EngineError = ::kelvane::Failure;

[[noreturn]] inline void throw_error() { throw Error{}; }
[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] inline void raise(PyObject* type, const std::string& message) { raise(type, message.c_str()); }
[[noreturn]] void raise_format(PyObject* type, const char* format, ...);

// Sets the Python exception of an engine error: class by variant, message its text.
void set_kelvane_error(const KelvaneError& e);

// Exception classes of the engine, created once per process.
PyObject* routing_error_type();
PyObject* resume_point_not_found_error_type();
PyObject* pipeline_cancelled_type();

inline PyObject* check(PyObject* o) {
    if (!o) throw Error{};
    return o;
}
inline Ref own(PyObject* o) { return Ref::steal(check(o)); }

// Calls f(key, value) for every item the dict holds on entry.  The items are taken in one call into an
// owned list of (key, value) tuples that no other code can reach, so whatever f runs cannot change what is
// read; each key and value is also held by a reference of its own while f runs.  The list is returned,
// and the keys and values stay alive while the caller keeps it.
template <class F>
Ref for_each_dict_item(PyObject* dict, F&& f) {
    Ref items = own(PyDict_Items(dict));
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Ref pair = Ref::borrow(PyList_GET_ITEM(items.get(), i));
        const Ref key = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 0)), value = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 1));
        f(key.get(), value.get());
    }
    return items;
}
inline int check_status(int rc) {
    if (rc < 0) throw Error{};
    return rc;
}

template <class T>
T unwrap(Result<T>&& r) {
    if (!r) throw EngineError{std::move(r.error())};
    return std::move(*r);
}
inline void unwrap(Status&& r) {
    if (!r) throw EngineError{std::move(r.error())};
}

// Runs a binding body; on failure sets the Python exception and returns the failure value.
template <class F, class R = decltype(std::declval<F>()())>
R guard(F&& body, R failure = R{}) noexcept {
    try {
        return body();
    } catch (const Error&) {
    } catch (const EngineError& e) {
        set_kelvane_error(e.error);
    } catch (const OutOfMemory& e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    return failure;
}

// Python type name of an object, for messages.
std::string type_name(PyObject* o);

}  // namespace kelvane::python::bind
