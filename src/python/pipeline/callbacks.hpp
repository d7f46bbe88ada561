#pragma once
// PyTaskCallbacks: the core callbacks of a node converted from a Python NodeRequest.  It forwards
// progress, cancellation questions and ChunkPayload chunks to the request's callables, each call under
// the interpreter lock for its own duration; whatever a callable raises is dropped.  While the shared
// cancel flag is set it reports cancellation without calling Python.
//
// Built with the interpreter lock held; called and destroyed on pool workers that do not hold it (the
// destructor takes the lock to drop its references).
#include <atomic>
#include <memory>

#include "pipeline/callbacks.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::pipeline {

struct PyNodeRequest;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class PyTaskCallbacks final : public ::kelvane::pipeline::Callbacks {
public:
    // Null or None callables are absent.
    PyTaskCallbacks(CancelFlag cancel_flag, PyObject* on_progress, PyObject* on_cancelled, PyObject* on_chunk);
    // The callables of a Python NodeRequest.
    PyTaskCallbacks(CancelFlag cancel_flag, const PyNodeRequest& request);
    ~PyTaskCallbacks() override;
    PyTaskCallbacks(const PyTaskCallbacks&) = delete;
    PyTaskCallbacks& operator=(const PyTaskCallbacks&) = delete;

    // on_progress(fraction, message).
    void report_progress(double fraction, std::string_view message) override;
    // True while the flag is set; else on_cancelled() when given: only True (or a NumPy true) cancels.
    bool is_cancelled() override;
    // on_chunk(first, second, text) for an operations-layer ChunkPayload; other payloads are dropped.
    void emit_chunk(::kelvane::pipeline::OwnedValue payload) override;

private:
    CancelFlag cancel_flag_;
    bind::Ref on_progress_, on_cancelled_, on_chunk_;
};

}  // namespace kelvane::python::pipeline
