#pragma once
// The aggregate node: joins the outputs of upstream nodes into one command sequence between markers,
// placing and scaling each input, linking consecutive inputs of a group at a safe height, then the
// batch transformers and the time estimate.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cnc/execution/estimate.hpp"
#include "cnc/execution/records.hpp"
#include "geo/matrix.hpp"
#include "pipeline/stage.hpp"

namespace kelvane::cnc::execution {

// Row-major rows as the column-ordered matrix Ops::transform takes.
geo::Matrix4 matrix_of_rows(const MatrixRows& m);
// Every entry within 1e-12 of the identity's.
bool is_identity(const MatrixRows& m);

// The first field of an input holding a non-finite number ("placement_matrix", "target_dimensions"), of a
// link mode ("safe_z") and of the machine parameters ("default_feed_rate", …); nothing when all are finite.
std::optional<std::string_view> non_finite_field(const AggregateInput& in);
std::optional<std::string_view> non_finite_field(const LinkMode& link);
std::optional<std::string_view> non_finite_field(const MachineParams& machine);
// The first non-finite number of the settings, named as "placement_matrix of input 'h'", "safe_z of the link
// mode of group 0", "default_feed_rate of the machine" or "landing_tool_radius of group 0"; nothing when
// all are finite.  The node refuses such a spec: placed or linked through them, its moves would carry
// non-finite coordinates.
std::optional<std::string> non_finite_value(const AggregateSpec& spec);

class OpsAggregate final : public pipeline::Aggregate {
public:
    // With a fingerprint (plan-built nodes), a cached entry restores only when it holds the same one.
    explicit OpsAggregate(AggregateSpec spec, std::optional<ContentFingerprint> content_fingerprint = std::nullopt)
        : spec_(std::move(spec)), fingerprint_(content_fingerprint) {}

    pipeline::StageResult run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) override;
    std::vector<std::string> source_keys() const override;
    std::optional<pipeline::CacheKey> cache_key(std::string_view node_key) const override {
        return pipeline::CacheKey{std::string(node_key)};
    }
    pipeline::StageResult restore_from_cache(pipeline::ValueView cached) override;
    pipeline::PreparedEntry prepare_cache_entry(pipeline::ValueView output) override;
    std::string name() const override { return "aggregate"; }

    const AggregateSpec& spec() const { return spec_; }

private:
    AggregateSpec spec_;
    std::optional<ContentFingerprint> fingerprint_;
};

// A copy of an AggregateOutput whose Ops shares the command buffer.
AggregateOutput share_output(const AggregateOutput& out);

}  // namespace kelvane::cnc::execution
