#pragma once
// PyCallableCallbacks: the engine's progress-and-cancellation callbacks over a Python progress callable.
//
// Each call may come from any thread and takes the interpreter lock for its own duration.  The
// callable receives (fraction, message); its `is_cancelled()` method, when it has one, cancels by
// returning a Python or NumPy True.  Its exceptions are discarded, except a KeyboardInterrupt: that is
// kept, every later cancellation question answers true without calling Python, the callable is not
// called again, and the binding raises it once the engine operation has returned:
//
//   PyCallableCallbacks progress(a.raw(1));
//   const bool cancelled = core::apply_transformers(*self, batch, progress);
//   progress.restore_interrupt();      // raises the kept KeyboardInterrupt, if any
#include "ops/callbacks.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/interrupt.hpp"

namespace kelvane::python::ops::transform {

class PyCallableCallbacks final : public ::kelvane::ops::callbacks::Callbacks {
public:
    // `callable` null or None: no callable (nothing is reported, nothing cancels).  Built with the
    // interpreter lock held; holds a strong reference.
    explicit PyCallableCallbacks(PyObject* callable = nullptr);
    ~PyCallableCallbacks() override;
    PyCallableCallbacks(const PyCallableCallbacks&) = delete;
    PyCallableCallbacks& operator=(const PyCallableCallbacks&) = delete;

    void report_progress(double fraction, std::string_view message) const override;
    bool is_cancelled() const override;
    // The payload is dropped: nothing reaches Python.
    void emit_chunk(::kelvane::ops::callbacks::ChunkPayload) const override {}

    // With the interpreter lock held: sets the kept KeyboardInterrupt and throws bind::Error, or returns
    // when there is none.  The one call a binding makes after the engine operation.
    void restore_interrupt() const { kept_.raise_kept(); }
    bool interrupted() const { return kept_.interrupted(); }

private:
    // With the lock held and an exception set: keeps a KeyboardInterrupt, clears anything else.
    void absorb_exception() const { kept_.keep_interrupt(); }

    bind::Ref callable_;
    // Never looks at the signals itself: it only keeps what the callable raised.
    mutable bind::InterruptPoller kept_{{.every_polls = 0}};
};

}  // namespace kelvane::python::ops::transform
