#pragma once
// The rewrite interface of a finished Ops and the batch that applies a list of rewrites in phase order.
//
// A transformer is an immutable parameter record (a spec, specs.hpp) that edits the commands of the
// Ops it is handed in place; the same transformer may be applied to many Ops one after another and from
// any thread.  A batch is sorted stably by phase, and each transformer is preceded by one cancellation
// question and one progress report naming it.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::transform {

// Ordered by value: a batch runs geometry refinement, then path interruption, then post-processing.
enum class Phase : std::uint8_t {
    GeometryRefinement = 0,
    PathInterruption = 1,
    PostProcessing = 2,
};

// What one call of `apply` receives.  `cancelled` is false when the context is built; a transformer
// that consults the callbacks itself sets it when it stopped on their cancellation (mesh correction is
// the one that does), so the caller's loop stops right after it.
struct TransformContext {
    Ops& ops;
    const callbacks::Callbacks& callbacks;
    bool cancelled = false;
};

class Transformer {
public:
    virtual ~Transformer() = default;
    // Fixed per type.
    virtual Phase phase() const = 0;
    // Rewrites context.ops in place; no failure result.
    virtual void apply(TransformContext& context) const = 0;
    // A static text, distinct per type: the progress message and the start of the cache key.
    virtual std::string_view name() const = 0;
    // Whether the result depends on where the toolpath lies in absolute coordinates.
    virtual bool position_sensitive() const { return false; }
    // SipHash-1-3 (zero key) of the name and the parameters: equal specs give equal keys in every run.
    virtual std::uint64_t cache_key() const = 0;
};

using TransformerPtr = std::unique_ptr<Transformer>;

// Sorts `transformers` stably by phase in place (lists of two or more), then applies them in order to
// `ops`: before transformer i of n one `is_cancelled()` and one report (i / n, its name).  True when it
// stopped on cancellation (asked between transformers, or reported by a transformer's context); what
// ran before stays applied.  An empty list calls nothing; no report of 1.0 follows the last one.
bool apply_transformers(Ops& ops, std::vector<TransformerPtr>& transformers, const callbacks::Callbacks& callbacks);

}  // namespace kelvane::ops::transform
