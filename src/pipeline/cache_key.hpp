#pragma once
// The result cache's key: one string, its tag.  Equal and hashed as the tag.
#include <functional>
#include <string>

namespace kelvane::pipeline {

struct CacheKey {
    std::string tag;
    bool operator==(const CacheKey&) const = default;
};

}  // namespace kelvane::pipeline

template <>
struct std::hash<kelvane::pipeline::CacheKey> {
    std::size_t operator()(const kelvane::pipeline::CacheKey& k) const noexcept { return std::hash<std::string>{}(k.tag); }
};
