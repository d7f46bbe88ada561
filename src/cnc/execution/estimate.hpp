#pragma once
// What the CNC nodes share: the command sequence of an upstream output, the cache-size estimate of a
// command sequence, and cache entries that carry the content fingerprint of the node that made them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cnc/execution/records.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/container/ops.hpp"
#include "pipeline/stage.hpp"

namespace kelvane::cnc::execution {

// 72 bytes per command plus the power bytes of every scan-line command.
std::size_t ops_size_estimate(const ops::Ops& ops);

// The ops of an AssemblyOutput or an AggregateOutput; null for any other value.
const ops::Ops* ops_of(pipeline::ValueView value);

// The content fingerprint of a node built from a plan: a hash of everything its output depends on.  One
// that is not `comparable` (its content holds something the hasher cannot read) matches no entry, so its
// node always recomputes.
struct ContentFingerprint {
    std::uint64_t value = 0;
    bool comparable = true;

    ContentFingerprint() = default;
    ContentFingerprint(std::uint64_t v, bool is_comparable = true) : value(v), comparable(is_comparable) {}  // NOLINT
    bool operator==(const ContentFingerprint&) const = default;
};

// A cached value stored by a node that has a content fingerprint.
template <class T>
struct Fingerprinted {
    T value;
    std::uint64_t fingerprint = 0;
};

// The T inside a cached value, plain or fingerprinted; with `fingerprint`, only a fingerprinted entry
// holding the same one counts, and none for a fingerprint that is not comparable.  Fails with `mismatch` for another type, with a stale-entry text when
// the fingerprints differ.
template <class T>
std::expected<const T*, pipeline::PipelineError> cached_value(pipeline::ValueView cached,
                                                              const std::optional<ContentFingerprint>& fingerprint,
                                                              const char* mismatch) {
    const T* plain = cached.get<T>();
    const Fingerprinted<T>* marked = cached.get<Fingerprinted<T>>();
    if (!plain && !marked) return std::unexpected(pipeline::PipelineError::other(mismatch));
    if (fingerprint && (!fingerprint->comparable || !marked || marked->fingerprint != fingerprint->value))
        return std::unexpected(pipeline::PipelineError::other("stale cache entry"));
    return plain ? plain : &marked->value;
}

// `value` as a cache entry of `size` bytes, fingerprinted when the node has a fingerprint.
template <class T>
pipeline::PreparedEntry cache_entry(T value, std::size_t size, const std::optional<ContentFingerprint>& fingerprint) {
    if (fingerprint)
        return std::pair{pipeline::OwnedValue::of(Fingerprinted<T>{std::move(value), fingerprint->value}), size};
    return std::pair{pipeline::OwnedValue::of(std::move(value)), size};
}

}  // namespace kelvane::cnc::execution
