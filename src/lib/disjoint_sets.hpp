#pragma once
// Disjoint sets over 0..n-1 by path halving, no ranks: unite(a, b) makes the root of b the parent of the
// root of a, which decides the roots and so the order of the groups.
#include <cstddef>
#include <numeric>
#include <vector>

namespace kelvane {

class DisjointSets {
public:
    explicit DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }

    std::size_t find(std::size_t x) {
        while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
        return x;
    }

    void unite(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

    // The members of each set, ascending; the sets in the order of their smallest members.
    std::vector<std::vector<std::size_t>> groups() {
        const std::size_t n = parent_.size();
        std::vector<std::vector<std::size_t>> out;
        std::vector<std::size_t> slot(n, n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t r = find(i);
            if (slot[r] == n) {
                slot[r] = out.size();
                out.emplace_back();
            }
            out[slot[r]].push_back(i);
        }
        return out;
    }

private:
    std::vector<std::size_t> parent_;
};

}  // namespace kelvane
