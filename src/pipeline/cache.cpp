#include "pipeline/cache.hpp"

#include <cstdio>
#include <vector>

namespace kelvane::pipeline {

void Cache::link_newest(Slot& slot) {
    slot.older = newest_;
    slot.newer = nullptr;
    if (newest_) newest_->newer = &slot;
    else oldest_ = &slot;
    newest_ = &slot;
}

void Cache::unlink(Slot& slot) {
    if (slot.older) slot.older->newer = slot.newer;
    else oldest_ = slot.newer;
    if (slot.newer) slot.newer->older = slot.older;
    else newest_ = slot.older;
    slot.older = slot.newer = nullptr;
}

void Cache::erase(Entries::iterator it) {
    unlink(it->second);
    used_bytes_ -= it->second.entry.size;
    entries_.erase(it);
}

bool Cache::pinned(const std::string& key) const {
    if (pins_.empty()) return false;
    auto it = pins_.find(key);
    return it != pins_.end() && it->second != 0;
}

bool Cache::insert(CacheKey key, OwnedValue value, std::size_t size) {
    // One lookup: the slot is taken (or created) first and kept out of the eviction order until the
    // value is stored, so the evictions below can never pick it.
    auto [it, fresh] = entries_.try_emplace(std::move(key));
    Slot& slot = it->second;
    if (!fresh) {
        unlink(slot);
        used_bytes_ -= slot.entry.size;
        slot.entry = CacheEntry{};
    }
    slot.key = &it->first;
    while (used_bytes_ + size > budget_bytes_ || used_bytes_ + size < size) {
        if (!evict_one()) {
            std::fprintf(stderr,
                         "[kelvane] CACHE insert FAILED (eviction could not free enough) key=%s size=%zu used=%zu "
                         "budget=%zu entries=%zu\n",
                         it->first.tag.c_str(), size, used_bytes_, budget_bytes_, entries_.size() - 1);
            entries_.erase(it);
            return false;
        }
    }
    slot.entry = CacheEntry{std::move(value), size, ++access_clock_};
    link_newest(slot);
    used_bytes_ += size;
    return true;
}

bool Cache::evict_one() {
    for (Slot* s = oldest_; s; s = s->newer) {
        if (pinned(s->key->tag)) continue;
        erase(entries_.find(*s->key));
        return true;
    }
    return false;
}

const OwnedValue* Cache::touch(const CacheKey& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    Slot& slot = it->second;
    slot.entry.last_used = ++access_clock_;
    unlink(slot);
    link_newest(slot);
    return &slot.entry.value;
}

void Cache::remove_entry(std::string_view key) {
    const std::string text(key);
    if (auto it = entries_.find(CacheKey{text}); it != entries_.end()) erase(it);
    fingerprints_.erase(text);
}

void Cache::clear_prefix(std::string_view prefix) {
    std::vector<Entries::iterator> matched;
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (std::string_view(it->first.tag).starts_with(prefix)) matched.push_back(it);
    for (auto it : matched) {
        fingerprints_.erase(it->first.tag);
        erase(it);
    }
}

void Cache::clear() {
    entries_.clear();
    oldest_ = newest_ = nullptr;
    used_bytes_ = 0;
    fingerprints_.clear();
}

void Cache::bump_epoch(std::string_view key) { ++epochs_[std::string(key)]; }
void Cache::pin(std::string_view key) { ++pins_[std::string(key)]; }
void Cache::set_fingerprint(std::string_view key, std::uint64_t version_token) {
    fingerprints_.insert_or_assign(std::string(key), version_token);
}

std::uint64_t Cache::epoch(std::string_view key) const {
    auto it = epochs_.find(std::string(key));
    return it == epochs_.end() ? 0 : it->second;
}

std::optional<std::uint64_t> Cache::fingerprint(std::string_view key) const {
    auto it = fingerprints_.find(std::string(key));
    if (it == fingerprints_.end()) return std::nullopt;
    return it->second;
}

unsigned Cache::pin_count(std::string_view key) const {
    auto it = pins_.find(std::string(key));
    return it == pins_.end() ? 0 : it->second;
}

std::optional<std::uint64_t> Cache::last_used(const CacheKey& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.entry.last_used;
}

}  // namespace kelvane::pipeline
