/*
 * Estimates what the process can still allocate from its address-space limit and the kernel's
 * memory figures, and settles size checks against that. Nothing is cached or reserved, so an
 * answer holds only for the moment of the call. The paging hint and the weak no-op stand apart
 * from this.
 */
#include "lib/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace kelvane {

std::size_t available_memory() {
    std::size_t avail = std::numeric_limits<std::size_t>::max();
    const long page = sysconf(_SC_PAGESIZE);
    rlimit rl{};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        unsigned long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            // An unreadable count becomes 0, so the whole limit then counts as headroom.
            if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const std::size_t used = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page > 0 ? page : 4096);
        const std::size_t limit = static_cast<std::size_t>(rl.rlim_cur);
        // Usage at or above the limit gives 0, since the unsigned subtraction would wrap.
        avail = limit > used ? limit - used : 0;
    }
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0, total = 0;
        int found = 0;
        // Stops once both figures are summed; either one alone still bounds the result.
        while (found < 2 && std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1 || std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) {
                total += kb;
                ++found;
            }
        }
        std::fclose(f);
        if (found > 0) avail = std::min<std::size_t>(avail, static_cast<std::size_t>(total) * 1024);
    }
    return avail;
}

bool can_afford(std::size_t bytes) {
    // Reading the system's figures costs a few file reads: only large requests pay for it.
    return bytes <= k_always_affordable_bytes || bytes <= available_memory();
}

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t k_huge = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down: 0x300000 with 0x400000 bytes gives 0x400000 to
    // 0x600000, one block.
    const std::uintptr_t lo = (begin + k_huge - 1) & ~(k_huge - 1), hi = (begin + bytes) & ~(k_huge - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#endif
}

// Weak: src/lib/allocator.cpp, linked into the module only, supplies the real one.
[[gnu::weak]] void release_allocator_memory() {}

}  // namespace kelvane
