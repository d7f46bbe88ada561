#pragma once
// Entries kept most recently used first and found through a 64-bit hash of their key, for the caches that
// compare keys by their exact bits (the hash only narrows the compare) and forget the least recently used
// past a bound.
#include <cstdint>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace kelvane::lib {

// `Entry` has a member `hash`: the hash it is found by.  List nodes keep their place, so an entry may
// refer into itself.
template <class Entry>
class HashedLru {
public:
    // The entry of this hash that same(entry) accepts, made the most recent; null when none.
    template <class Same>
    Entry* find(std::uint64_t hash, Same&& same) {
        const auto [lo, hi] = by_hash_.equal_range(hash);
        for (auto it = lo; it != hi; ++it) {
            if (!same(*it->second)) continue;
            recent_.splice(recent_.begin(), recent_, it->second);
            return &*it->second;
        }
        return nullptr;
    }
    // A new most recent entry, made from the arguments.
    template <class... Args>
    Entry& add(Args&&... args) {
        recent_.emplace_front(std::forward<Args>(args)...);
        by_hash_.emplace(recent_.front().hash, recent_.begin());
        return recent_.front();
    }
    // Forgets the least recently used entries while over() holds, each handed to forgotten(entry) first.
    template <class Over, class Forgotten>
    void forget_while(Over&& over, Forgotten&& forgotten) {
        while (!recent_.empty() && over()) {
            const auto last = std::prev(recent_.end());
            const auto [lo, hi] = by_hash_.equal_range(last->hash);
            for (auto it = lo; it != hi; ++it)
                if (it->second == last) {
                    by_hash_.erase(it);
                    break;
                }
            forgotten(*last);
            recent_.pop_back();
        }
    }
    void clear() {
        by_hash_.clear();
        recent_.clear();
    }

private:
    std::list<Entry> recent_;  // most recently used first
    std::unordered_multimap<std::uint64_t, typename std::list<Entry>::iterator> by_hash_;
};

}  // namespace kelvane::lib
