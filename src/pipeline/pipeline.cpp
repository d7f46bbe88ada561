/*
 * Each maintenance call does all its work under one hold of the cache lock, so a running node's
 * lookup or insert comes wholly before or after it.
 */
#include "pipeline/pipeline.hpp"

namespace kelvane::pipeline {

const Pipeline& Pipeline::process_default() {
    // Static destructors that run at exit can still use the cache through this instance.
    static const Pipeline* const instance = new Pipeline(with_default_budget());  // never destroyed
    return *instance;
}

void Pipeline::clear_cache() const {
    auto held = cache_->lock();
    if (!held.poisoned()) held->clear();
}

void Pipeline::clear_cache_prefix(std::string_view prefix) const {
    auto held = cache_->lock();
    if (!held.poisoned()) held->clear_prefix(prefix);
}

std::size_t Pipeline::cache_used_bytes() const {
    auto held = cache_->lock();
    return held.poisoned() ? 0 : held->used_bytes();
}

std::size_t Pipeline::cache_budget_bytes() const {
    auto held = cache_->lock();
    return held.poisoned() ? 0 : held->budget_bytes();
}

void Pipeline::set_cache_budget_bytes(std::size_t budget) const {
    auto held = cache_->lock();
    if (held.poisoned()) return;
    held->set_budget_bytes(budget);
    // Compares against the budget just set; without the evict_one result, pinned entries above it
    // would keep this looping forever with the lock held.
    while (held->used_bytes() > held->budget_bytes() && held->evict_one()) {
    }
}

}  // namespace kelvane::pipeline
