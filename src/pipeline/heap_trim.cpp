#include "pipeline/heap_trim.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "lib/memory.hpp"

namespace kelvane::pipeline {
namespace {

std::atomic<std::uint64_t> g_trims{0};
std::mutex g_rule_mutex;
HeapTrimRule g_rule(k_heap_trim_growth);

}  // namespace

std::size_t resident_bytes() {
    // One descriptor kept open: a read is then a single system call.  It names the process that opened
    // it, so a forked child opens its own.
    static std::mutex mutex;
    static int fd = -1;
    static pid_t owner = 0;
    static const long page = sysconf(_SC_PAGESIZE);
    char text[128];
    ssize_t n = 0;
    {
        std::lock_guard<std::mutex> held(mutex);
        const pid_t self = getpid();
        if (fd < 0 || owner != self) {
            if (fd >= 0) close(fd);
            fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
            owner = self;
        }
        if (fd < 0) return 0;
        n = pread(fd, text, sizeof text - 1, 0);
    }
    if (n <= 0 || page <= 0) return 0;
    text[n] = '\0';
    char* end = nullptr;
    std::strtoull(text, &end, 10);  // total program size; the resident pages follow
    const unsigned long long resident = std::strtoull(end, nullptr, 10);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(page);
}

void release_run_memory(std::size_t resident_at_start) {
    // First the allocator's own, so what it gives back is not counted as left resident.
    release_allocator_memory();
    const std::size_t resident_at_end = resident_bytes();
    bool trim = false;
    {
        std::lock_guard<std::mutex> held(g_rule_mutex);
        trim = g_rule.after_run(resident_at_start, resident_at_end);
    }
    if (!trim) return;
    malloc_trim(0);
    g_trims.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t heap_trims() { return g_trims.load(std::memory_order_relaxed); }

}  // namespace kelvane::pipeline
