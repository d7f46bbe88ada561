/*
 * Carries a node's progress, cancellation checks and chunks from C++ into Python callables. Each
 * method first returns early if its callable is absent, so no lock is taken for nothing, then
 * passes a lambda to call(), which takes the interpreter lock and contains failures. Arguments and
 * results are built inside that lambda, so their references are also released under the lock.
 */
#include "python/pipeline/callbacks.hpp"

#include "ops/callbacks.hpp"
#include "python/pipeline/request.hpp"

namespace kelvane::python::pipeline {
namespace {

// None becomes an empty Ref, so one emptiness test covers both null and None.
bind::Ref held(PyObject* o) { return o && o != Py_None ? bind::Ref::borrow(o) : bind::Ref(); }

}  // namespace

// Calls f with the interpreter lock held; drops any exception it leaves but a KeyboardInterrupt, which
// the run's interrupt keeps.
template <class F>
void PyTaskCallbacks::call(F&& f) {
    // Declared outside the try so that the lock is still held for the error handling below.
    bind::AcquireGil gil;
    try {
        f();
    } catch (...) {
    }
    // Must come before PyErr_Clear, as the interrupt is taken from the pending exception.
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
    // Emptied here, since members are destroyed after this body ends, when gil has already been
    // released.
    on_progress_ = {};
    on_cancelled_ = {};
    on_chunk_ = {};
}

void PyTaskCallbacks::report_progress(double fraction, std::string_view message) {
    if (!on_progress_) return;
    call([&] {
        bind::Ref f = bind::own(PyFloat_FromDouble(fraction));
        // With "replace", invalid UTF-8 turns into U+FFFD instead of losing the report.
        bind::Ref m = bind::own(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
        bind::Ref r = bind::Ref::steal(PyObject_CallFunctionObjArgs(on_progress_.get(), f.get(), m.get(), nullptr));
    });
}

bool PyTaskCallbacks::is_cancelled() {
    if (cancel_flag_ && cancel_flag_->load(std::memory_order_acquire)) return true;
    if (!on_cancelled_) return false;
    // Stays false if the callable raises or its result fails to convert, so an error does not
    // cancel the node.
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
