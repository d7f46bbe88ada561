#pragma once
// What the process can still allocate, for size checks before large input-driven allocations.
#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace kelvane {

// Bytes this process can still allocate: the headroom under its address-space limit and the system's
// available memory plus free swap, whichever is smaller.  SIZE_MAX when neither is known.
std::size_t available_memory();

// Requests up to this size are granted without reading the system's figures.
inline constexpr std::size_t k_always_affordable_bytes = std::size_t{64} << 20;

// Whether `bytes` can be afforded: small requests always, large ones against available_memory().
bool can_afford(std::size_t bytes);

// A std::bad_alloc that says what was refused (the Python layer raises MemoryError with its text).
struct OutOfMemory : std::bad_alloc {
    std::string text;
    explicit OutOfMemory(std::string t) : text(std::move(t)) {}
    const char* what() const noexcept override { return text.c_str(); }
};

// A budget of items of `bytes_per_item` bytes each, at most `cap` of them: min(available_memory() /
// bytes_per_item, cap).  The system's figures are read once, and only when a request takes the count
// past what k_always_affordable_bytes always grants; below that every request is admitted.
class ItemBudget {
public:
    ItemBudget(std::size_t bytes_per_item, std::size_t cap) : bytes_per_item_(bytes_per_item), cap_(cap) {}
    // Whether `more` items fit beside the `used` ones.
    bool admits(std::size_t used, std::size_t more) {
        const std::size_t free_items = std::min(k_always_affordable_bytes / bytes_per_item_, cap_);
        if (used <= free_items && more <= free_items - used) return true;
        if (!budget_) budget_ = std::min(available_memory() / bytes_per_item_, cap_);
        return used <= *budget_ && more <= *budget_ - used;
    }

private:
    std::size_t bytes_per_item_, cap_;
    std::optional<std::size_t> budget_;
};

// Offers huge pages for the whole 2 MiB blocks of [data, data + bytes) before they are first written, so
// filling a large fresh buffer takes a page fault per 2 MiB instead of one per 4 KiB.  Only advice.
void advise_huge_pages(void* data, std::size_t bytes);

// Hands the module allocator's freed memory back to the system (mimalloc's collect); a no-op where the
// allocator is not linked in or mimalloc is not loaded.
void release_allocator_memory();

}  // namespace kelvane
