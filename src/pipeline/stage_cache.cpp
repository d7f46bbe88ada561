#include "pipeline/stage_cache.hpp"

namespace kelvane::pipeline {

StageResult dispatch_cached(StageCache& stage, Callbacks& callbacks, SharedCache& cache, std::string_view key,
                            const Outputs& outputs, bool cacheable, std::uint64_t version_token,
                            std::optional<std::uint64_t> epoch_at_start, bool may_restore, bool* ran) {
    if (ran) *ran = false;
    const std::optional<CacheKey> cache_key = stage.cache_key(key);
    const bool cached = cacheable && cache_key.has_value();
    if (cached) {
        auto held = cache.lock();
        if (held.poisoned()) return std::unexpected(PipelineError::cache_lock_poisoned());
        if (const OwnedValue* hit = may_restore ? held->touch(*cache_key, version_token) : nullptr) {
            StageResult restored = stage.restore_from_cache(hit->view());
            if (restored) return restored;
            // A value that does not restore is recomputed below; the new result replaces it.
        }
    }
    if (ran) *ran = true;
    StageResult result = stage.run(callbacks, outputs);
    if (!cached || !result) return result;
    PreparedEntry prepared = stage.prepare_cache_entry(result->view());
    if (!prepared) return result;
    const std::size_t size = prepared->second;
    std::size_t budget = 0;
    {
        auto held = cache.lock();
        if (held.poisoned()) return result;
        // Superseded while it ran: the runner reports it so, and nothing of it is kept.
        if (epoch_at_start && held->epoch(key) != *epoch_at_start) return result;
        const bool stored = held->insert(*cache_key, std::move(prepared->first), size, version_token);
        budget = held->budget_bytes();
        if (stored) return result;
    }
    // A result that cannot be kept within the budget is not delivered.
    result = StageResult();
    return std::unexpected(PipelineError::cache_budget_exceeded(cache_key->tag, size, budget));
}

}  // namespace kelvane::pipeline
