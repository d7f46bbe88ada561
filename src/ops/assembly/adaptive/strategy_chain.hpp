#pragma once
// An ordered, fixed-size list of strategies, each with the one-byte tag recorded when it answers.  The
// resume search and the travel planner are both such chains.
#include <array>
#include <cstddef>

namespace kelvane::ops::assembly::adaptive {

template <class S, class T, std::size_t N>
struct StrategyChain {
    struct Entry {
        const S* strategy = nullptr;
        T tag{};
    };
    std::array<Entry, N> entries{};

    static constexpr std::size_t size() { return N; }
};

}  // namespace kelvane::ops::assembly::adaptive
