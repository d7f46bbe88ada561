#pragma once
// Rings compared and hashed by the bits of their coordinates, for caches keyed by geometry: two rings
// are the same only point for point, bit for bit (so -0.0 differs from 0.0 and a NaN equals only itself).
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

inline bool same_ring_bits(std::span<const Point2> a, std::span<const Point2> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Point2)) == 0);
}

// FNV-1a style mixing of a ring's size and coordinate bits into h.
inline std::uint64_t ring_hash(std::span<const Point2> p, std::uint64_t h = 0xcbf29ce484222325ULL) {
    const auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL; };
    mix(p.size());
    for (const Point2& q : p) {
        mix(std::bit_cast<std::uint64_t>(q.x));
        mix(std::bit_cast<std::uint64_t>(q.y));
    }
    return h;
}

}  // namespace kelvane::geo::shape::polygon
