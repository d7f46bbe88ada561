/*
 * Keeps stage results under a byte budget. Entries sit in reusable array places, a table of
 * indices finds them by tag, and a doubly linked list through the same places holds them in order
 * of use. insert drops the key's old entry, evicts from the oldest end, then adds and links the
 * new one; touch moves a hit to the newest end. Single removals go through erase_node, which keeps
 * table, list, free chain and byte count in step. Epochs, pins and fingerprints have maps of their
 * own, so they can exist without an entry.
 */
#include "pipeline/cache.hpp"

#include <cstdio>

namespace kelvane::pipeline {

// FNV-1a: node keys are short texts chosen by the host, and hashing is a large part of an insert.
std::size_t Cache::hash_of(std::string_view tag) noexcept {
    std::uint64_t h = 14695981039346656037ull;
    // As unsigned char, a byte 0xC3 enters as 195; a signed char would be sign-extended and change
    // the upper bits as well.
    for (unsigned char c : tag) h = (h ^ c) * 1099511628211ull;
    return static_cast<std::size_t>(h);
}

bool Cache::pinned(const std::string& key) const {
    if (pins_.empty()) return false;
    auto it = pins_.find(key);
    return it != pins_.end() && it->second != 0;
}

// The probe ends at an empty slot, which the load limit in add_node guarantees. An empty table
// returns early because mask() would wrap to all ones.
std::uint32_t Cache::find(std::string_view tag, std::size_t hash) const {
    if (table_.empty()) return k_none;
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
        const std::uint32_t n = table_[i];
        if (n == k_none) return k_none;
        if (nodes_[n].hash == hash && nodes_[n].key.tag == tag) return n;
    }
}

// Enters node n in the table (which has room).
void Cache::place(std::uint32_t n) {
    std::size_t i = nodes_[n].hash & mask();
    while (table_[i] != k_none) i = (i + 1) & mask();
    table_[i] = n;
}

std::uint32_t Cache::add_node(CacheKey key, std::size_t hash) {
    // At most half full, so probes stay short.
    if (2 * (count_ + 1) > table_.size()) {
        // With 16 slots the ninth entry gives 2 * 9 = 18 > 16, so the table grows to 32. Used
        // nodes are placed again because their slots depend on the mask; the new node is placed
        // once, below.
        table_.assign(table_.empty() ? 16 : 2 * table_.size(), k_none);
        for (std::uint32_t n = 0; n < nodes_.size(); ++n)
            if (nodes_[n].used) place(n);
    }
    std::uint32_t n = free_;
    if (n != k_none) {
        // Must be read before `newer` is reset below, since a free place keeps its chain link
        // there.
        free_ = nodes_[n].newer;
    } else {
        n = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
    }
    Node& node = nodes_[n];
    node.key = std::move(key);
    node.hash = hash;
    node.older = node.newer = k_none;
    node.used = true;
    place(n);
    ++count_;
    return n;
}

// Removes node n (which is out of the order or in it) from the table and the order, releasing its value.
void Cache::erase_node(std::uint32_t n) {
    std::size_t i = nodes_[n].hash & mask();
    while (table_[i] != n) i = (i + 1) & mask();
    // Backward-shift deletion: later members of the probe run move up into the hole.
    for (std::size_t j = (i + 1) & mask(); table_[j] != k_none; j = (j + 1) & mask()) {
        const std::size_t home = nodes_[table_[j]].hash & mask();
        // An entry may stay only if its home lies cyclically after the hole i, up to j; otherwise
        // find would stop at the hole before reaching it. With 16 slots, i = 14 and j = 1, home 15
        // stays, while home 14 moves into the hole.
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        table_[i] = table_[j];
        i = j;
    }
    table_[i] = k_none;
    Node& node = nodes_[n];
    // A sole entry has no neighbours either, so only `oldest_ == n` tells it from a node outside
    // the order.
    if (node.older != k_none || node.newer != k_none || oldest_ == n) unlink(n);
    used_bytes_ -= node.entry.size;
    node.entry = CacheEntry{};
    node.key.tag.clear();
    node.used = false;
    // Overwrites the order link, so the node must be unlinked by now.
    node.newer = free_;
    free_ = n;
    --count_;
}

void Cache::link_newest(std::uint32_t n) {
    Node& node = nodes_[n];
    node.older = newest_;
    node.newer = k_none;
    if (newest_ != k_none) nodes_[newest_].newer = n;
    else oldest_ = n;
    newest_ = n;
}

void Cache::unlink(std::uint32_t n) {
    Node& node = nodes_[n];
    if (node.older != k_none) nodes_[node.older].newer = node.newer;
    else oldest_ = node.newer;
    if (node.newer != k_none) nodes_[node.newer].older = node.older;
    else newest_ = node.older;
    node.older = node.newer = k_none;
}

bool Cache::insert(CacheKey key, OwnedValue value, std::size_t size, std::uint64_t version_token) {
    const std::size_t hash = hash_of(key.tag);
    if (const std::uint32_t old = find(key.tag, hash); old != k_none) erase_node(old);
    // The second test catches a sum that wraps around. With budget 100, used 90 and size 20,
    // eviction goes on until used is 80 or less.
    while (used_bytes_ + size > budget_bytes_ || used_bytes_ + size < size) {
        if (!evict_one()) {
            std::fprintf(stderr,
                         "[kelvane] CACHE insert FAILED (eviction could not free enough) key=%s size=%zu used=%zu "
                         "budget=%zu entries=%zu\n",
                         key.tag.c_str(), size, used_bytes_, budget_bytes_, count_);
            return false;
        }
    }
    const std::uint32_t n = add_node(std::move(key), hash);
    nodes_[n].entry = CacheEntry{std::move(value), size, ++access_clock_, version_token};
    link_newest(n);
    used_bytes_ += size;
    return true;
}

bool Cache::evict_one() {
    for (std::uint32_t n = oldest_; n != k_none; n = nodes_[n].newer) {
        if (pinned(nodes_[n].key.tag)) continue;
        erase_node(n);
        // Returns at once: erase_node has turned `newer` into a free-chain link, so the walk
        // cannot go on from n.
        return true;
    }
    return false;
}

const OwnedValue* Cache::touch(const CacheKey& key) {
    const std::uint32_t n = find(key);
    if (n == k_none) return nullptr;
    // Stamp and position change together, which keeps the list sorted by last_used.
    nodes_[n].entry.last_used = ++access_clock_;
    unlink(n);
    link_newest(n);
    return &nodes_[n].entry.value;
}

const OwnedValue* Cache::touch(const CacheKey& key, std::uint64_t version_token) {
    const std::uint32_t n = find(key);
    if (n == k_none || nodes_[n].entry.version_token != version_token) return nullptr;
    return touch(key);
}

void Cache::remove_entry(std::string_view key) {
    if (const std::uint32_t n = find(key, hash_of(key)); n != k_none) erase_node(n);
    // Runs even when no entry was found, as a fingerprint can stand alone.
    fingerprints_.erase(std::string(key));
}

void Cache::clear_prefix(std::string_view prefix) {
    std::vector<std::uint32_t> matched;
    for (std::uint32_t n = 0; n < nodes_.size(); ++n)
        if (nodes_[n].used && std::string_view(nodes_[n].key.tag).starts_with(prefix)) matched.push_back(n);
    for (std::uint32_t n : matched) {
        // Comes first because erase_node clears the tag used here as the key.
        fingerprints_.erase(nodes_[n].key.tag);
        erase_node(n);
    }
}

void Cache::clear() {
    nodes_.clear();
    table_.clear();
    free_ = oldest_ = newest_ = k_none;
    count_ = 0;
    used_bytes_ = 0;
    fingerprints_.clear();
    lineages_.clear();
}

// A new key starts at 0, so its first bump gives 1. run_node compares epochs around a stage and
// reports the result as superseded if they differ.
void Cache::bump_epoch(std::string_view key) { ++epochs_[std::string(key)]; }
void Cache::pin(std::string_view key) { ++pins_[std::string(key)]; }
void Cache::set_fingerprint(std::string_view key, std::uint64_t version_token) {
    fingerprints_.insert_or_assign(std::string(key), version_token);
}

void Cache::supersede(std::string_view lineage, std::string_view key) {
    auto [it, added] = lineages_.try_emplace(std::string(lineage), key);
    // Recording the same key again keeps its entry. Going from A to B removes A's entry and
    // fingerprint, then records B.
    if (added || it->second == key) return;
    remove_entry(it->second);
    it->second = key;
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
    const std::uint32_t n = find(key);
    if (n == k_none) return std::nullopt;
    return nodes_[n].entry.last_used;
}

}  // namespace kelvane::pipeline
