#pragma once
// The compute node that takes a world-space toolpath into machine space: curve linearisation, the
// per-layer rotary mapping, the world→machine matrix with the Z flip, the work offsets, the
// replacement of a rotary axis by a linear one, then the transformer batches by layer.
#include <string>
#include <vector>

#include "cnc/execution/records.hpp"
#include "pipeline/stage.hpp"

namespace kelvane::cnc::execution {

class MachineTransformCompute final : public pipeline::Compute {
public:
    explicit MachineTransformCompute(MachineTransformFields fields) : f_(std::move(fields)) {}

    pipeline::StageResult run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) override;
    std::vector<std::string> source_keys() const override { return {f_.source_key}; }
    std::optional<pipeline::CacheKey> cache_key(std::string_view node_key) const override {
        return pipeline::CacheKey{std::string(node_key)};
    }
    pipeline::StageResult restore_from_cache(pipeline::ValueView cached) override;
    pipeline::PreparedEntry prepare_cache_entry(pipeline::ValueView output) override;
    std::string name() const override { return "machine_transform"; }

    // The ten steps on `ops` (the transformer progress on `callbacks`); the failure text of a
    // non-finite result, or "cancelled".
    std::expected<void, pipeline::PipelineError> transform(ops::Ops& ops, pipeline::Callbacks& callbacks);

private:
    MachineTransformFields f_;
};

}  // namespace kelvane::cnc::execution
