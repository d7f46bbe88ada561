#pragma once
// The compute node that runs an assembler over the faces of its own copy of a workpiece: the machine
// state first, cleared areas seeded from upstream nodes, one assembly per face on one tracelet, the
// transformers in phase order, then the packaged AssemblyOutput.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cnc/execution/estimate.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/part/part.hpp"
#include "ops/transform/transformer.hpp"
#include "pipeline/stage.hpp"

namespace kelvane::cnc::execution {

struct AssemblerComputeFields {
    ops::part::Part part;
    ops::State state;
    std::string face_id;  // empty: the assembler's choice of faces, unless only_own_face
    // Plan-built nodes: run on face_id alone, the default face "" included, as the step was planned.
    bool only_own_face = false;
    std::vector<ops::transform::TransformerPtr> transformers;
    std::vector<std::string> state_source_keys;
    // A stock region that replaces the face's own during each face's assembly; the assemblers see it in
    // their context.
    std::optional<ops::part::StockRegion> region_plan;
    std::shared_ptr<const ops::assembly::Assembler> assembler;
    ops::material::BurnParams burn = ops::material::k_node_burn;
    bool profile = false;
    // Set only for nodes built from a plan: a cached entry restores only when it holds the same one.
    std::optional<ContentFingerprint> content_fingerprint;
};

class AssemblerCompute final : public pipeline::Compute {
public:
    explicit AssemblerCompute(AssemblerComputeFields fields) : f_(std::move(fields)) {}

    pipeline::StageResult run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) override;
    std::vector<std::string> source_keys() const override { return f_.state_source_keys; }
    std::optional<pipeline::CacheKey> cache_key(std::string_view node_key) const override {
        return pipeline::CacheKey{std::string(node_key)};
    }
    pipeline::StageResult restore_from_cache(pipeline::ValueView cached) override;
    pipeline::PreparedEntry prepare_cache_entry(pipeline::ValueView output) override;
    std::string name() const override { return std::string(f_.assembler->name()); }

    const ops::part::Part& part() const { return f_.part; }
    ops::part::Part& part_mut() { return f_.part; }
    // The workpiece out of the node (the node keeps an empty one).
    ops::part::Part take_part();

private:
    AssemblerComputeFields f_;
};

// The size of a cached AssemblyOutput: 280, its commands, its fragments and its material effects.
std::size_t assembly_size_estimate(const ops::assembly::AssemblyOutput& out);

}  // namespace kelvane::cnc::execution
