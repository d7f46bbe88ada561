// Counting replacements of operator new for this test binary; they count only inside a Counting scope.
#include "counting_new.hpp"

#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_blocks{0};
std::atomic<std::size_t> g_bytes{0};

}  // namespace

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_blocks.fetch_add(1, std::memory_order_relaxed);
        g_bytes.fetch_add(n, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The non-throwing form too, so that whatever it returns reaches the delete below (a sanitizer runtime
// supplies every form this file leaves out, from its own heap).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// GCC pairs its built-in idea of operator new with free() here and warns, although both halves are ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kelvane::test {

Counting::Counting() {
    g_blocks = 0;
    g_bytes = 0;
    g_counting = true;
}

Counting::~Counting() { g_counting = false; }

AllocationCount Counting::count() const { return {g_blocks.load(), g_bytes.load()}; }

}  // namespace kelvane::test
