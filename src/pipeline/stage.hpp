#pragma once
// The two stage interfaces the runtime drives, and the stage of a node request.  The runtime knows
// nothing of what a stage does; the CNC layer implements them.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/cache_key.hpp"
#include "pipeline/callbacks.hpp"
#include "pipeline/completed.hpp"
#include "pipeline/value.hpp"

namespace kelvane::pipeline {

// The outputs table of a run: node key → output of every node that has succeeded so far.
using Outputs = std::unordered_map<std::string, SharedValue>;
using StageResult = std::expected<OwnedValue, PipelineError>;
// A value to keep in the cache and its declared size in bytes; nothing: do not cache.
using PreparedEntry = std::optional<std::pair<OwnedValue, std::size_t>>;

// The six operations both stage interfaces share, in slot order.
class StageOps {
public:
    virtual ~StageOps() = default;
    // Reads its inputs from `outputs` by the keys of source_keys; a missing key is the stage's own error.
    virtual StageResult run(Callbacks& callbacks, const Outputs& outputs) = 0;
    // Keys of the nodes whose outputs run reads, in the stage's order; a key may repeat.
    virtual std::vector<std::string> source_keys() const = 0;
    // Nothing: never looked up in or stored to the cache.
    virtual std::optional<CacheKey> cache_key(std::string_view node_key) const = 0;
    // From a value prepare_cache_entry made earlier for the same cache key.
    virtual StageResult restore_from_cache(ValueView cached) = 0;
    // From an output run just returned.
    virtual PreparedEntry prepare_cache_entry(ValueView output) = 0;
    virtual std::string name() const = 0;
};

// A leaf stage (typically geometry to toolpath).
class Compute : public StageOps {};
// An interior stage combining the outputs of upstream nodes.
class Aggregate : public StageOps {};

// Tag 0 Compute, tag 1 Aggregate.
using StageSpec = std::variant<std::unique_ptr<Compute>, std::unique_ptr<Aggregate>>;

// The stage behind either variant (which must hold one).
inline StageOps& stage_ops(const StageSpec& s) {
    return std::visit([](const auto& p) -> StageOps& { return *p; }, s);
}

}  // namespace kelvane::pipeline
