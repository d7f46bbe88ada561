#pragma once
// Two small compute nodes: one runs an encoder over an upstream node's command sequence (never
// cached), the other fills a material fold input with the effects of upstream assembler nodes and
// folds it into a MaterialState.
#include <memory>
#include <string>
#include <vector>

#include "ops/convert/encoder.hpp"
#include "ops/material/spec.hpp"
#include "ops/material/state.hpp"
#include "pipeline/stage.hpp"

namespace kelvane::cnc::execution {

class EncoderCompute final : public pipeline::Compute {
public:
    EncoderCompute(std::string source_key, std::unique_ptr<ops::convert::Encoder> encoder)
        : source_key_(std::move(source_key)), encoder_(std::move(encoder)) {}

    pipeline::StageResult run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) override;
    std::vector<std::string> source_keys() const override { return {source_key_}; }
    std::optional<pipeline::CacheKey> cache_key(std::string_view) const override { return std::nullopt; }
    pipeline::StageResult restore_from_cache(pipeline::ValueView) override {
        return std::unexpected(pipeline::PipelineError::other("not cached"));
    }
    pipeline::PreparedEntry prepare_cache_entry(pipeline::ValueView) override { return std::nullopt; }
    std::string name() const override { return std::string(encoder_->name()); }

private:
    std::string source_key_;
    std::unique_ptr<ops::convert::Encoder> encoder_;
};

class MaterialFoldCompute final : public pipeline::Compute {
public:
    MaterialFoldCompute(ops::material::MaterialFoldSpec spec, std::vector<std::string> source_keys)
        : spec_(std::move(spec)), source_keys_(std::move(source_keys)) {}

    pipeline::StageResult run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) override;
    std::vector<std::string> source_keys() const override { return source_keys_; }
    std::optional<pipeline::CacheKey> cache_key(std::string_view node_key) const override {
        return pipeline::CacheKey{std::string(node_key)};
    }
    pipeline::StageResult restore_from_cache(pipeline::ValueView cached) override;
    pipeline::PreparedEntry prepare_cache_entry(pipeline::ValueView output) override;
    std::string name() const override { return "material_fold"; }

    const ops::material::MaterialFoldSpec& spec() const { return spec_; }

private:
    ops::material::MaterialFoldSpec spec_;
    std::vector<std::string> source_keys_;
};

// 288, 16 per void-polygon point, the stored bytes of the depth field and of the surface map.
std::size_t material_state_size_estimate(const ops::material::MaterialState& s);

}  // namespace kelvane::cnc::execution
