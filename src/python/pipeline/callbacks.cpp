#include "python/pipeline/callbacks.hpp"

#include "ops/callbacks.hpp"
#include "python/pipeline/request.hpp"

namespace kelvane::python::pipeline {
namespace {

bind::Ref held(PyObject* o) { return o && o != Py_None ? bind::Ref::borrow(o) : bind::Ref(); }

bool on_main_thread() {
    bind::Ref threading = bind::own(PyImport_ImportModule("threading"));
    bind::Ref main = bind::own(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    bind::Ref ident = bind::own(PyObject_GetAttrString(main.get(), "ident"));
    const unsigned long id = PyLong_AsUnsignedLong(ident.get());
    if (PyErr_Occurred()) throw bind::Error{};
    return id == PyThread_get_thread_ident();
}

}  // namespace

RunInterrupt::RunInterrupt()
    : signals_here_(on_main_thread()), thread_(std::this_thread::get_id()), next_look_(std::chrono::steady_clock::now()) {}

RunInterrupt::~RunInterrupt() {
    if (!type_ && !value_ && !traceback_) return;
    bind::AcquireGil gil;
    type_ = {};
    value_ = {};
    traceback_ = {};
}

bool RunInterrupt::poll() {
    if (interrupted()) return true;
    if (!signals_here_ || std::this_thread::get_id() != thread_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_look_) return false;
    next_look_ = now + k_look_interval;
    bind::AcquireGil gil;
    if (PyErr_CheckSignals() == 0) return false;
    keep_error();
    return true;
}

void RunInterrupt::keep_interrupt() {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) keep_error();
    PyErr_Clear();
}

void RunInterrupt::keep_error() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    bind::Ref t = bind::Ref::steal(type), v = bind::Ref::steal(value), tb = bind::Ref::steal(traceback);
    if (interrupted()) return;
    type_ = std::move(t);
    value_ = std::move(v);
    traceback_ = std::move(tb);
    interrupted_.store(true, std::memory_order_release);
}

void RunInterrupt::raise_kept() {
    if (!interrupted()) return;
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
    throw bind::Error{};
}

// Calls f with the interpreter lock held; drops any exception it leaves but a KeyboardInterrupt, which
// the run's interrupt keeps.
template <class F>
void PyTaskCallbacks::call(F&& f) {
    bind::AcquireGil gil;
    try {
        f();
    } catch (...) {
    }
    if (interrupt_ && PyErr_Occurred()) interrupt_->keep_interrupt();
    PyErr_Clear();
}

PyTaskCallbacks::PyTaskCallbacks(CancelFlag cancel_flag, PyObject* on_progress, PyObject* on_cancelled,
                                 PyObject* on_chunk)
    : cancel_flag_(std::move(cancel_flag)), on_progress_(held(on_progress)), on_cancelled_(held(on_cancelled)),
      on_chunk_(held(on_chunk)) {}

PyTaskCallbacks::PyTaskCallbacks(CancelFlag cancel_flag, const PyNodeRequest& request)
    : PyTaskCallbacks(std::move(cancel_flag), request.on_progress.get(), request.on_cancelled.get(),
                      request.on_chunk.get()) {}

PyTaskCallbacks::~PyTaskCallbacks() {
    if (!on_progress_ && !on_cancelled_ && !on_chunk_) return;
    bind::AcquireGil gil;
    on_progress_ = {};
    on_cancelled_ = {};
    on_chunk_ = {};
}

void PyTaskCallbacks::report_progress(double fraction, std::string_view message) {
    if (!on_progress_) return;
    call([&] {
        bind::Ref f = bind::own(PyFloat_FromDouble(fraction));
        bind::Ref m = bind::own(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
        bind::Ref r = bind::Ref::steal(PyObject_CallFunctionObjArgs(on_progress_.get(), f.get(), m.get(), nullptr));
    });
}

bool PyTaskCallbacks::is_cancelled() {
    if (cancel_flag_ && cancel_flag_->load(std::memory_order_acquire)) return true;
    if (!on_cancelled_) return false;
    bool cancelled = false;
    call([&] {
        bind::Ref r = bind::own(PyObject_CallNoArgs(on_cancelled_.get()));
        cancelled = bind::Converter<bool>::convert(r.get());
    });
    return cancelled;
}

void PyTaskCallbacks::emit_chunk(::kelvane::pipeline::OwnedValue payload) {
    if (!on_chunk_) return;
    const auto* chunk = payload.get<::kelvane::ops::callbacks::ChunkPayload>();
    if (!chunk) return;
    call([&] {
        bind::Ref a = bind::to_py(chunk->first), b = bind::to_py(chunk->second);
        bind::Ref t = bind::own(PyUnicode_DecodeUTF8(chunk->text.data(), static_cast<Py_ssize_t>(chunk->text.size()), "replace"));
        bind::Ref r = bind::Ref::steal(PyObject_CallFunctionObjArgs(on_chunk_.get(), a.get(), b.get(), t.get(), nullptr));
    });
}

}  // namespace kelvane::python::pipeline
