#pragma once
// How a long operation on an Ops (a transformer batch, travel optimisation, an assembly) talks to
// whoever runs it: progress reports, the cancellation question and partial output.  The interface
// knows nothing of its listener (the pipeline runtime, a Python callable or nobody).
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::ops::callbacks {

// One piece of partial output; the meaning of the two numbers is the producer's.
struct ChunkPayload {
    std::string text;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const ChunkPayload&) const = default;
};

// Called through a shared reference on the thread that runs the operation.  Callers report at a
// coarse grain (once per transformer, once per unit of a batch) and poll `is_cancelled` between units
// of work; on a true answer they stop without further reports.
class Callbacks {
public:
    virtual ~Callbacks() = default;
    // `fraction` is 0.0 to 1.0 by convention (not enforced); `message` names the step.
    virtual void report_progress(double fraction, std::string_view message) const = 0;
    virtual bool is_cancelled() const = 0;
    // Ownership of the payload moves to the receiver.
    virtual void emit_chunk(ChunkPayload payload) const = 0;
};

// Listens to nothing: reports vanish, nothing is ever cancelled, chunks are released.
class NoCallbacks final : public Callbacks {
public:
    void report_progress(double, std::string_view) const override {}
    bool is_cancelled() const override { return false; }
    void emit_chunk(ChunkPayload) const override {}
};

}  // namespace kelvane::ops::callbacks
