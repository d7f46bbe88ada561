#pragma once
// PyTaskCallbacks: the core callbacks of a node converted from a Python NodeRequest.  It forwards
// progress, cancellation questions and ChunkPayload chunks to the request's callables, each call under
// the interpreter lock for its own duration; whatever a callable raises is dropped, except a
// KeyboardInterrupt, which goes to the run's RunInterrupt when it has one.  While the shared cancel flag
// is set it reports cancellation without calling Python.
//
// Built with the interpreter lock held; called and destroyed on threads that do not hold it (the
// destructor takes the lock to drop its references).
#include <atomic>
#include <chrono>
#include <memory>

#include "pipeline/callbacks.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/interrupt.hpp"

namespace kelvane::python::pipeline {

struct PyNodeRequest;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A Ctrl-C during a pipeline run.  The run's nodes work without the interpreter lock on the thread that
// called it; the first error a signal handler raised (a KeyboardInterrupt for SIGINT), or a
// KeyboardInterrupt a callback raised, is kept for the caller to raise once the run is over, and from
// then on every node of the run reads as cancelled.  The signals are looked at most every 5 ms.
class RunInterrupt : public bind::InterruptPoller {
public:
    static constexpr std::chrono::milliseconds k_look_interval{5};
    // With the interpreter lock, on the thread that runs the nodes.
    RunInterrupt() : InterruptPoller({.interval = k_look_interval}) {}
};

// A node's callbacks with the run's interrupt: cancelled once the run is interrupted (looked for at
// every cancellation check), everything else forwarded to the node's own callbacks (when it has any).
class InterruptibleCallbacks final : public ::kelvane::pipeline::Callbacks {
public:
    InterruptibleCallbacks(std::unique_ptr<::kelvane::pipeline::Callbacks> inner, std::shared_ptr<RunInterrupt> interrupt)
        : inner_(std::move(inner)), interrupt_(std::move(interrupt)) {}
    void report_progress(double fraction, std::string_view message) override {
        if (inner_) inner_->report_progress(fraction, message);
    }
    bool is_cancelled() override {
        if (interrupt_->poll()) return true;
        return (inner_ && inner_->is_cancelled()) || interrupt_->interrupted();
    }
    void emit_chunk(::kelvane::pipeline::OwnedValue payload) override {
        if (inner_) inner_->emit_chunk(std::move(payload));
    }

private:
    std::unique_ptr<::kelvane::pipeline::Callbacks> inner_;
    std::shared_ptr<RunInterrupt> interrupt_;
};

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
    // Where a KeyboardInterrupt that a callable raises goes from now on (set before the run).
    void keep_interrupts_in(std::shared_ptr<RunInterrupt> interrupt) { interrupt_ = std::move(interrupt); }

private:
    template <class F>
    void call(F&& f);
    CancelFlag cancel_flag_;
    bind::Ref on_progress_, on_cancelled_, on_chunk_;
    std::shared_ptr<RunInterrupt> interrupt_;
};

}  // namespace kelvane::python::pipeline
