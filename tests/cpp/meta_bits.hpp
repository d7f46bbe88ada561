#pragma once
// Bitwise equality of trace metadata: a float compares by its bits, so the NaN written for a resume
// candidate that was not found matches itself (operator== never matches it).
#include <bit>
#include <cstdint>
#include <variant>
#include <vector>

#include "trace/trace_types.hpp"

namespace kelvane::testing {

inline bool same_bits(const trace::MetaValue& a, const trace::MetaValue& b);

inline bool same_bits(const trace::MetaMap& a, const trace::MetaMap& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.entries()[i].first != b.entries()[i].first || !same_bits(a.entries()[i].second, b.entries()[i].second))
            return false;
    return true;
}

inline bool same_bits(const trace::MetaValue& a, const trace::MetaValue& b) {
    using trace::MetaValue;
    if (a.kind() != b.kind()) return false;
    if (a.kind() == MetaValue::F64)
        return std::bit_cast<std::uint64_t>(std::get<double>(a.value)) ==
               std::bit_cast<std::uint64_t>(std::get<double>(b.value));
    if (a.kind() == MetaValue::List) {
        const auto &x = std::get<std::vector<MetaValue>>(a.value), &y = std::get<std::vector<MetaValue>>(b.value);
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same_bits(x[i], y[i])) return false;
        return true;
    }
    if (a.kind() == MetaValue::Map) return same_bits(std::get<trace::MetaMap>(a.value), std::get<trace::MetaMap>(b.value));
    return a == b;
}

}  // namespace kelvane::testing
