#pragma once
// The result cache: stage results kept between runs under a byte budget, with the per-key epochs, pins
// and fingerprints the runner uses.  Not synchronized: every use holds its pipeline's lock
// (`SharedCache`).
//
// Eviction takes the least recently used unpinned entry.  Entries are linked in `last_used` order (every
// stamp is a fresh increment of the clock, so a new stamp always goes to the newest end), which makes an
// eviction O(1) plus the pinned entries it steps over.  The entries sit in one array found through an
// open-addressing table, so an insert that evicts allocates nothing of its own in the steady state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/cache_key.hpp"
#include "pipeline/guarded.hpp"
#include "pipeline/value.hpp"

namespace kelvane::pipeline {

struct CacheEntry {
    OwnedValue value;
    std::size_t size = 0;  // as declared by prepare_cache_entry; the cache never measures values
    std::uint64_t last_used = 0;
    // The version token of the request that stored it; restored only for a request with the same one.
    std::uint64_t version_token = 0;
};

class Cache {
public:
    explicit Cache(std::size_t budget_bytes) : budget_bytes_(budget_bytes) {}
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    ~Cache() = default;

    // Replaces an entry of the same key (its bytes freed first), evicts until the size fits, stores.
    // False when eviction cannot make room: then a line goes to standard error and `value` is released;
    // the replaced entry stays removed.  An insert that fills the budget exactly succeeds.
    bool insert(CacheKey key, OwnedValue value, std::size_t size, std::uint64_t version_token = 0);
    // Removes the least recently used unpinned entry; false when there is none.
    bool evict_one();
    // The entry and the fingerprint of this key, where present.  Epochs and pins stay.
    void remove_entry(std::string_view key);
    // Every entry whose tag starts with `prefix` (byte-wise; "" matches all), with those keys'
    // fingerprints.  Fingerprints of keys without an entry stay.
    void clear_prefix(std::string_view prefix);
    // All entries, all fingerprints and the lineages; epochs, pins and the clock stay.
    void clear();
    void bump_epoch(std::string_view key);
    void pin(std::string_view key);
    void set_fingerprint(std::string_view key, std::uint64_t version_token);
    // Records `key` as the current member of `lineage` (keys that stand for successive versions of one
    // result, such as the final node of a job under each new generation id) and removes the entry of the
    // member recorded before it, when that is another key.  No epoch changes.
    void supersede(std::string_view lineage, std::string_view key);

    // The entry's value after a touch (the entry becomes the newest), or null when there is none; valid
    // until the next insert.
    const OwnedValue* touch(const CacheKey& key);
    // The same, for a request of `version_token` only: an entry stored under another token is left as it
    // is (untouched) and reads as missing.
    const OwnedValue* touch(const CacheKey& key, std::uint64_t version_token);
    bool contains(const CacheKey& key) const { return find(key) != k_none; }
    // 0 for a key never bumped.
    std::uint64_t epoch(std::string_view key) const;
    std::optional<std::uint64_t> fingerprint(std::string_view key) const;
    unsigned pin_count(std::string_view key) const;
    void clear_pins() { pins_.clear(); }
    // The entry's stamp, or nothing.
    std::optional<std::uint64_t> last_used(const CacheKey& key) const;

    std::size_t used_bytes() const noexcept { return used_bytes_; }
    std::size_t budget_bytes() const noexcept { return budget_bytes_; }
    // Sets the budget only; evicting down to it is the caller's choice (Pipeline::set_cache_budget_bytes).
    void set_budget_bytes(std::size_t budget) noexcept { budget_bytes_ = budget; }
    std::size_t entry_count() const noexcept { return count_; }
    std::uint64_t access_clock() const noexcept { return access_clock_; }

private:
    static constexpr std::uint32_t k_none = 0xffffffffu;
    // An entry, or a free place (chained through `newer`).
    struct Node {
        CacheKey key;
        CacheEntry entry;
        std::size_t hash = 0;
        std::uint32_t older = k_none, newer = k_none;  // neighbours in last_used order
        bool used = false;
    };
    static std::size_t hash_of(std::string_view tag) noexcept;
    bool pinned(const std::string& key) const;
    std::uint32_t find(std::string_view tag, std::size_t hash) const;
    std::uint32_t find(const CacheKey& key) const { return find(key.tag, hash_of(key.tag)); }
    std::uint32_t add_node(CacheKey key, std::size_t hash);
    void erase_node(std::uint32_t n);
    void link_newest(std::uint32_t n);
    void unlink(std::uint32_t n);
    void place(std::uint32_t n);
    std::size_t mask() const noexcept { return table_.size() - 1; }

    // Entries live in `nodes_`, found through `table_` (open addressing, linear probing, node indices).
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> table_;
    std::uint32_t free_ = k_none;
    std::size_t count_ = 0;
    std::uint32_t oldest_ = k_none, newest_ = k_none;
    std::unordered_map<std::string, std::uint64_t> epochs_;
    std::unordered_map<std::string, unsigned> pins_;
    std::unordered_map<std::string, std::uint64_t> fingerprints_;
    std::unordered_map<std::string, std::string> lineages_;  // lineage → its current key
    std::size_t budget_bytes_;
    std::size_t used_bytes_ = 0;
    std::uint64_t access_clock_ = 0;
};

// The cache behind its pipeline's lock.
using SharedCache = Guarded<Cache>;

}  // namespace kelvane::pipeline
