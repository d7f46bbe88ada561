#pragma once
// The result cache: stage results kept between runs under a byte budget, with the per-key epochs, pins
// and fingerprints the runner uses.  Not synchronized: every use holds its pipeline's lock
// (`SharedCache`).
//
// Eviction takes the least recently used unpinned entry.  Entries are linked in `last_used` order (every
// stamp is a fresh increment of the clock, so a new stamp always goes to the newest end), which makes an
// eviction O(1) plus the pinned entries it steps over.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pipeline/cache_key.hpp"
#include "pipeline/guarded.hpp"
#include "pipeline/value.hpp"

namespace kelvane::pipeline {

struct CacheEntry {
    OwnedValue value;
    std::size_t size = 0;  // as declared by prepare_cache_entry; the cache never measures values
    std::uint64_t last_used = 0;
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
    bool insert(CacheKey key, OwnedValue value, std::size_t size);
    // Removes the least recently used unpinned entry; false when there is none.
    bool evict_one();
    // The entry and the fingerprint of this key, where present.  Epochs and pins stay.
    void remove_entry(std::string_view key);
    // Every entry whose tag starts with `prefix` (byte-wise; "" matches all), with those keys'
    // fingerprints.  Fingerprints of keys without an entry stay.
    void clear_prefix(std::string_view prefix);
    // All entries and all fingerprints; epochs, pins and the clock stay.
    void clear();
    void bump_epoch(std::string_view key);
    void pin(std::string_view key);
    void set_fingerprint(std::string_view key, std::uint64_t version_token);

    // The entry's value after a touch (the entry becomes the newest), or null when there is none.
    const OwnedValue* touch(const CacheKey& key);
    bool contains(const CacheKey& key) const { return entries_.count(key) != 0; }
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
    std::size_t entry_count() const noexcept { return entries_.size(); }
    std::uint64_t access_clock() const noexcept { return access_clock_; }

private:
    struct Slot {
        CacheEntry entry;
        const CacheKey* key = nullptr;  // the map's own key of this slot
        // Neighbours in last_used order.
        Slot* older = nullptr;
        Slot* newer = nullptr;
    };
    // FNV-1a: node keys are short texts chosen by the host, and the hash is most of an insert's cost.
    struct KeyHash {
        std::size_t operator()(const CacheKey& k) const noexcept {
            std::uint64_t h = 14695981039346656037ull;
            for (unsigned char c : k.tag) h = (h ^ c) * 1099511628211ull;
            return static_cast<std::size_t>(h);
        }
    };
    using Entries = std::unordered_map<CacheKey, Slot, KeyHash>;

    bool pinned(const std::string& key) const;
    void link_newest(Slot& slot);
    void unlink(Slot& slot);
    void erase(Entries::iterator it);

    Entries entries_;
    std::unordered_map<std::string, std::uint64_t> epochs_;
    std::unordered_map<std::string, unsigned> pins_;
    std::unordered_map<std::string, std::uint64_t> fingerprints_;
    std::size_t budget_bytes_;
    std::size_t used_bytes_ = 0;
    std::uint64_t access_clock_ = 0;
    // Ends of the last_used order (slots live in entries_' nodes, which never move).
    Slot* oldest_ = nullptr;
    Slot* newest_ = nullptr;
};

// The cache behind its pipeline's lock.
using SharedCache = Guarded<Cache>;

}  // namespace kelvane::pipeline
