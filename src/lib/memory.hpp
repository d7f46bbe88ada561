#pragma once
// What the process can still allocate, for size checks before large input-driven allocations.
#include <cstddef>

namespace kelvane {

// Bytes this process can still allocate: the headroom under its address-space limit and the system's
// available memory plus free swap, whichever is smaller.  SIZE_MAX when neither is known.
std::size_t available_memory();

// Whether `bytes` can be afforded: small requests always, large ones against available_memory().
bool can_afford(std::size_t bytes);

// Hands the module allocator's freed memory back to the system (mimalloc's collect); a no-op where the
// allocator is not linked in or mimalloc is not loaded.
void release_allocator_memory();

}  // namespace kelvane
