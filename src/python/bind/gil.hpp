#pragma once
// Interpreter-lock helpers.
#include "python/bind/pch.hpp"

namespace kelvane::python::bind {

// Releases the GIL for a long computation; never touch Python objects inside.
class ReleaseGil {
public:
    ReleaseGil() : state_(PyEval_SaveThread()) {}
    ~ReleaseGil() { PyEval_RestoreThread(state_); }
    ReleaseGil(const ReleaseGil&) = delete;
    ReleaseGil& operator=(const ReleaseGil&) = delete;

private:
    PyThreadState* state_;
};

// Takes the GIL on any thread (for calling Python callbacks from worker threads).
class AcquireGil {
public:
    AcquireGil() : state_(PyGILState_Ensure()) {}
    ~AcquireGil() { PyGILState_Release(state_); }
    AcquireGil(const AcquireGil&) = delete;
    AcquireGil& operator=(const AcquireGil&) = delete;

private:
    PyGILState_STATE state_;
};

// Runs `f` with the GIL released and returns its result.
template <class F>
auto without_gil(F&& f) {
    ReleaseGil release;
    return f();
}

}  // namespace kelvane::python::bind
