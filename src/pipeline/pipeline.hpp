#pragma once
// A pipeline: the long-lived owner of one result cache, shared with every run started on it.  Copies
// share the cache and its lock.  With a poisoned lock the maintenance calls do nothing and the sizes
// read 0.
#include <cstddef>
#include <memory>
#include <string_view>

#include "pipeline/cache.hpp"

namespace kelvane::pipeline {

class Pipeline {
public:
    // The budget of a pipeline made inside the runtime (and of the process-wide default one).
    static constexpr std::size_t k_default_budget_bytes = 268435456;

    explicit Pipeline(std::size_t budget_bytes) : cache_(std::make_shared<SharedCache>(budget_bytes)) {}
    explicit Pipeline(std::shared_ptr<SharedCache> cache) : cache_(std::move(cache)) {}
    // A new pipeline of k_default_budget_bytes.
    static Pipeline with_default_budget() { return Pipeline(k_default_budget_bytes); }
    // The process-wide pipeline, created on first use and kept until the process ends.
    static const Pipeline& process_default();

    const std::shared_ptr<SharedCache>& cache() const noexcept { return cache_; }

    void clear_cache() const;
    void clear_cache_prefix(std::string_view prefix) const;
    std::size_t cache_used_bytes() const;
    std::size_t cache_budget_bytes() const;
    // Sets the budget, then evicts oldest first while the usage is above it and something unpinned is
    // left; pinned entries can keep the usage above the budget.
    void set_cache_budget_bytes(std::size_t budget) const;

private:
    std::shared_ptr<SharedCache> cache_;
};

}  // namespace kelvane::pipeline
