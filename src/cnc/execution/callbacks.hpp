#pragma once
// The operations layer's callbacks over a node's pipeline callbacks, and a linear remap of a
// sub-operation's progress into a slice of the node's range.
#include <memory>
#include <string_view>

#include "ops/callbacks.hpp"
#include "pipeline/callbacks.hpp"

namespace kelvane::cnc::execution {

// Lives on the stack of a node's run; forwards everything to the node's pipeline callbacks, a chunk as
// an owned ChunkPayload value.
class OpsCallbacksAdapter final : public ops::callbacks::Callbacks {
public:
    explicit OpsCallbacksAdapter(pipeline::Callbacks& inner) : inner_(&inner) {}
    void report_progress(double fraction, std::string_view message) const override {
        inner_->report_progress(fraction, message);
    }
    bool is_cancelled() const override { return inner_->is_cancelled(); }
    void emit_chunk(ops::callbacks::ChunkPayload payload) const override {
        inner_->emit_chunk(pipeline::OwnedValue::of(std::move(payload)));
    }

private:
    pipeline::Callbacks* inner_;
};

// Progress p arrives at the inner callbacks as p × scale + offset, not clamped.
class ScaledCallbacks final : public ops::callbacks::Callbacks {
public:
    ScaledCallbacks(const ops::callbacks::Callbacks& inner, double offset, double scale)
        : inner_(&inner), offset_(offset), scale_(scale) {}
    void report_progress(double fraction, std::string_view message) const override {
        inner_->report_progress(fraction * scale_ + offset_, message);
    }
    bool is_cancelled() const override { return inner_->is_cancelled(); }
    void emit_chunk(ops::callbacks::ChunkPayload payload) const override { inner_->emit_chunk(std::move(payload)); }

private:
    const ops::callbacks::Callbacks* inner_;
    double offset_;
    double scale_;
};

// The slice a node's transformer batch reports into.
inline ScaledCallbacks transformer_band(const ops::callbacks::Callbacks& inner) { return {inner, 0.8, 0.2}; }

}  // namespace kelvane::cnc::execution
