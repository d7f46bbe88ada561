/*
 * Forwards an engine operation's progress reports and cancellation questions to a Python callable,
 * taking the interpreter lock for each call into Python. A kept interrupt short-circuits both
 * paths: reports stop and is_cancelled answers true. Other Python exceptions are absorbed, so they
 * neither cancel the operation nor reach the engine.
 */
#include "python/ops/transform/callbacks.hpp"

#include <cstring>

namespace kelvane::python::ops::transform {

PyCallableCallbacks::PyCallableCallbacks(PyObject* callable) {
    if (callable && callable != Py_None) callable_ = bind::Ref::borrow(callable);
}

// Drops the reference while the lock is held; the member's own destructor runs only after gil has
// gone.
PyCallableCallbacks::~PyCallableCallbacks() {
    if (!callable_) return;
    bind::AcquireGil gil;
    callable_ = bind::Ref();
}

void PyCallableCallbacks::report_progress(double fraction, std::string_view message) const {
    if (!callable_ || interrupted()) return;
    bind::AcquireGil gil;
    // Checked again because another thread may have kept an interrupt during the wait for the
    // lock.
    if (interrupted()) return;
    bind::Ref f = bind::Ref::steal(PyFloat_FromDouble(fraction));
    bind::Ref m = bind::Ref::steal(
        f ? PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace") : nullptr);
    if (!m) return absorb_exception();
    PyObject* args[] = {f.get(), m.get()};
    bind::Ref r = bind::Ref::steal(PyObject_Vectorcall(callable_.get(), args, 2, nullptr));
    if (!r) absorb_exception();
}

bool PyCallableCallbacks::is_cancelled() const {
    if (interrupted()) return true;
    if (!callable_) return false;
    bind::AcquireGil gil;
    if (interrupted()) return true;
    static PyObject* const name = bind::Registry::name("is_cancelled");
    bind::Ref r = bind::Ref::steal(PyObject_CallMethodNoArgs(callable_.get(), name));
    if (!r) {
        absorb_exception();
        return interrupted();
    }
    if (r.get() == Py_True) return true;
    if (r.get() == Py_False) return false;
    const char* tn = Py_TYPE(r.get())->tp_name;
    // Only NumPy booleans pass, so a truthy result such as 1 does not cancel.
    if (std::strcmp(tn, "numpy.bool") != 0 && std::strcmp(tn, "numpy.bool_") != 0) return false;
    const int truth = PyObject_IsTrue(r.get());
    if (truth < 0) {
        absorb_exception();
        return interrupted();
    }
    return truth != 0;
}

}  // namespace kelvane::python::ops::transform
