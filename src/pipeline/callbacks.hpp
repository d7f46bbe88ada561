#pragma once
// The per-node callbacks a stage receives: progress, cancellation and partial outputs.  Separate from
// the operations layer's callbacks, whose chunks are typed; the CNC layer adapts one to the other.
#include <string_view>

#include "pipeline/value.hpp"

namespace kelvane::pipeline {

class Callbacks {
public:
    virtual ~Callbacks() = default;
    // fraction nominally 0..1 of this node.
    virtual void report_progress(double fraction, std::string_view message) = 0;
    // Stages poll it and give up with Cancelled.
    virtual bool is_cancelled() = 0;
    virtual void emit_chunk(OwnedValue payload) = 0;
};

// Reports nothing, never cancels, drops every payload at once.
class NoCallbacks final : public Callbacks {
public:
    void report_progress(double, std::string_view) override {}
    bool is_cancelled() override { return false; }
    void emit_chunk(OwnedValue) override {}
};

}  // namespace kelvane::pipeline
