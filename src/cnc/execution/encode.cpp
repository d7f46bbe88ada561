/*
 * Holds the work of two nodes that turn upstream outputs into one value each. The encoder node
 * needs its single source and fails without it, while the fold node treats its sources as optional
 * and falls back on the effects already in its spec. Only the fold result is cached, as a plain
 * copy with an estimated size.
 */
#include "cnc/execution/encode.hpp"

#include "cnc/execution/callbacks.hpp"
#include "cnc/execution/estimate.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/material/fold.hpp"

namespace kelvane::cnc::execution {

using pipeline::PipelineError;

// The source is checked before cancellation, so a missing or unsuitable dependency is reported as
// an error even when the run is already cancelled.
pipeline::StageResult EncoderCompute::run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) {
    auto it = outputs.find(source_key_);
    if (it == outputs.end()) return std::unexpected(PipelineError::other("missing dependency: " + source_key_));
    const ops::Ops* ops = ops_of(it->second.view());
    if (!ops) return std::unexpected(PipelineError::other("cannot get Ops from dep: " + source_key_));
    if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
    const OpsCallbacksAdapter adapter(callbacks);
    auto encoded = encoder_->encode(*ops, adapter);
    if (!encoded) return std::unexpected(PipelineError::other(std::move(encoded.error())));
    return pipeline::OwnedValue::of(std::move(*encoded));
}

// Two four-point void polygons without depth field or surface map count 288 + 16 × 8 = 416.
std::size_t material_state_size_estimate(const ops::material::MaterialState& s) {
    std::size_t bytes = 288;
    for (const geo::Polygon& p : s.void_polygons) bytes += 16 * p.size();
    if (s.depth_field) bytes += static_cast<std::size_t>(s.depth_field->compressed_size());
    if (s.surface_map) bytes += static_cast<std::size_t>(s.surface_map->compressed_size());
    return bytes;
}

pipeline::StageResult MaterialFoldCompute::run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) {
    if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
    if (!outputs.empty()) {
        // Effects are written into the node's own spec, so spec() shows them after a run. An entry
        // keeps its earlier effects when its source has no output or no effects; a list that is
        // present but empty does replace them.
        for (ops::material::FoldEntry& entry : spec_.entries) {
            auto it = outputs.find(entry.source_key);
            if (it == outputs.end()) continue;
            const auto* up = it->second.get<ops::assembly::AssemblyOutput>();
            if (up && up->material_effects) entry.effects = *up->material_effects;
        }
    }
    auto folded = ops::material::fold_effects(spec_);
    if (!folded) return std::unexpected(PipelineError::other(folded.error().message()));
    callbacks.report_progress(1.0, "fold: done");
    return pipeline::OwnedValue::of(std::move(*folded));
}

// The cached value is copied out, so the entry stays intact for another restore. A value of
// another type gives an error, not an empty state.
pipeline::StageResult MaterialFoldCompute::restore_from_cache(pipeline::ValueView cached) {
    const auto* s = cached.get<ops::material::MaterialState>();
    if (!s) return std::unexpected(PipelineError::other("cache type mismatch: expected MaterialState"));
    return pipeline::OwnedValue::of(*s);
}

pipeline::PreparedEntry MaterialFoldCompute::prepare_cache_entry(pipeline::ValueView output) {
    const auto* s = output.get<ops::material::MaterialState>();
    if (!s) return std::nullopt;
    return std::pair{pipeline::OwnedValue::of(*s), material_state_size_estimate(*s)};
}

}  // namespace kelvane::cnc::execution
