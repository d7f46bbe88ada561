#pragma once
// Node failures and completion records.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pipeline/value.hpp"

namespace kelvane::pipeline {

// The failure kinds, in tag order.
enum class ErrorKind : std::uint8_t { Cancelled = 0, UpstreamFailed = 1, CacheBudgetExceeded = 2, CacheLockPoisoned = 3, Other = 4 };

// A node failure: a value, copied freely (one error goes into several records).
class PipelineError {
public:
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    struct UpstreamFailed {
        bool operator==(const UpstreamFailed&) const = default;
    };
    struct CacheBudgetExceeded {
        std::string key;
        std::size_t required;
        std::size_t budget;
        bool operator==(const CacheBudgetExceeded&) const = default;
    };
    struct CacheLockPoisoned {
        bool operator==(const CacheLockPoisoned&) const = default;
    };
    struct Other {
        std::string text;
        bool operator==(const Other&) const = default;
    };
    using Variant = std::variant<Cancelled, UpstreamFailed, CacheBudgetExceeded, CacheLockPoisoned, Other>;

    static PipelineError cancelled() { return {Cancelled{}}; }
    static PipelineError upstream_failed() { return {UpstreamFailed{}}; }
    static PipelineError cache_budget_exceeded(std::string key, std::size_t required, std::size_t budget) {
        return {CacheBudgetExceeded{std::move(key), required, budget}};
    }
    static PipelineError cache_lock_poisoned() { return {CacheLockPoisoned{}}; }
    static PipelineError other(std::string text) { return {Other{std::move(text)}}; }

    ErrorKind kind() const noexcept { return static_cast<ErrorKind>(value.index()); }
    // "cancelled", "upstream failed", "Cache budget exceeded: node '…' requires … bytes but the cache
    // budget is … bytes. …", "cache lock poisoned", or the text of Other.
    std::string display() const;
    bool operator==(const PipelineError&) const = default;

    Variant value;
};

// The completion record of one request: success (output), failure (error) or skip (neither).
struct CompletedNode {
    std::string key;
    std::optional<PipelineError> error;
    std::uint64_t generation_id = 0;
    std::optional<SharedValue> output;
};

}  // namespace kelvane::pipeline
