#pragma once
// Cached dispatch of one node's stage: restore from the result cache when it can, run otherwise, and
// store what ran.
#include <cstdint>
#include <optional>
#include <string_view>

#include "pipeline/cache.hpp"
#include "pipeline/stage.hpp"

namespace kelvane::pipeline {

// What dispatch needs of a stage of either variant.
class StageCache {
public:
    virtual ~StageCache() = default;
    virtual std::optional<CacheKey> cache_key(std::string_view node_key) const = 0;
    virtual StageResult restore_from_cache(ValueView cached) = 0;
    virtual StageResult run(Callbacks& callbacks, const Outputs& outputs) = 0;
    virtual PreparedEntry prepare_cache_entry(ValueView output) = 0;
};

// A Compute or Aggregate stage seen through StageCache: every operation forwarded.
class StageCacheOf final : public StageCache {
public:
    explicit StageCacheOf(StageOps& stage) : stage_(stage) {}
    std::optional<CacheKey> cache_key(std::string_view node_key) const override { return stage_.cache_key(node_key); }
    StageResult restore_from_cache(ValueView cached) override { return stage_.restore_from_cache(cached); }
    StageResult run(Callbacks& callbacks, const Outputs& outputs) override { return stage_.run(callbacks, outputs); }
    PreparedEntry prepare_cache_entry(ValueView output) override { return stage_.prepare_cache_entry(output); }

private:
    StageOps& stage_;
};

// Runs one node's stage through the cache.  Only with a cache key and `cacheable`: a hit is touched and
// restored under the cache lock (a failed restore runs the stage as a miss would); a fresh output is
// prepared without the lock and inserted under it.  A poisoned lock before the lookup fails the node
// with CacheLockPoisoned, before the insert it leaves the output uncached; an insert that cannot make
// room fails it with CacheBudgetExceeded.  No cache lock is held during run or prepare_cache_entry.
//
// An entry counts as a hit only for the `version_token` it was stored under; another token recomputes
// and replaces it, so a changed node under a reused key never gets its old result.  With
// `epoch_at_start` (the node key's epoch when the node started), an output whose key was invalidated
// while it computed is not stored: the check and the insert share one hold of the lock, and eviction
// removes and bumps under one hold too, so a superseded result never stays behind.
//
// Without `may_restore` (a source of the node was recomputed in this run, so its entry may stand for other
// inputs) the entry is not read, and the stage's fresh result replaces it.  `ran`, when given, tells
// whether the stage ran (false: restored from the cache, or refused before it ran).
StageResult dispatch_cached(StageCache& stage, Callbacks& callbacks, SharedCache& cache, std::string_view key,
                            const Outputs& outputs, bool cacheable, std::uint64_t version_token = 0,
                            std::optional<std::uint64_t> epoch_at_start = std::nullopt, bool may_restore = true,
                            bool* ran = nullptr);

}  // namespace kelvane::pipeline
