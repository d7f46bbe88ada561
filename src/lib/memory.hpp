#pragma once
// What the process can still allocate, for size checks before large input-driven allocations.
#include <cstddef>

namespace kelvane {

// Bytes this process can still allocate: the headroom under its address-space limit and the system's
// available memory plus free swap, whichever is smaller.  SIZE_MAX when neither is known.
std::size_t available_memory();

// Whether `bytes` can be afforded: small requests always, large ones against available_memory().
bool can_afford(std::size_t bytes);

// Offers huge pages for the whole 2 MiB blocks of [data, data + bytes) before they are first written, so
// filling a large fresh buffer takes a page fault per 2 MiB instead of one per 4 KiB.  Only advice.
void advise_huge_pages(void* data, std::size_t bytes);

// Hands the module allocator's freed memory back to the system (mimalloc's collect); a no-op where the
// allocator is not linked in or mimalloc is not loaded.
void release_allocator_memory();

}  // namespace kelvane
