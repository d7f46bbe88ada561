#pragma once
// One node of an intent tree.
#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/callbacks.hpp"
#include "pipeline/stage.hpp"

namespace kelvane::pipeline {

struct NodeRequest {
    StageSpec stage;
    // Names the node for its dependents' source keys; requests of one run may share a key.
    std::string key;
    std::unique_ptr<Callbacks> callbacks;
    // Opaque label copied into every completion record of this request.
    std::uint64_t generation_id = 0;
    // Content version: a cached entry restores only for the token it was stored under, and a
    // non-cacheable node's fingerprint is compared with it.
    std::uint64_t version_token = 0;
    // True: through the result cache; false: the fingerprint rule instead.
    bool cacheable = true;
};

}  // namespace kelvane::pipeline
