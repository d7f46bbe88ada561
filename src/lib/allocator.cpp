// The engine's own C++ allocations come from mimalloc; the interpreter keeps its allocator.
// Linked into the extension module only, and never exported, so other libraries are unaffected.
//
// Code inside libstdc++.so keeps the system allocator.  Where such code hands memory to ours (or the
// reverse), operator delete checks ownership first so a foreign block goes back to free().
// mimalloc is opened privately at run time rather than linked: the Debian library exports malloc/free
// and operator new/delete overrides, and as a link dependency those would interpose on libstdc++ and on
// every extension loaded after this one.  Opened with RTLD_LOCAL, only this module reaches it.
#include <dlfcn.h>
#include <mimalloc.h>  // option names only

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

struct MiApi {
    void* (*malloc)(std::size_t) = nullptr;
    void* (*malloc_aligned)(std::size_t, std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
    bool (*in_heap)(const void*) = nullptr;
    void (*option_set)(mi_option_t, long) = nullptr;
};

MiApi g_mi;
std::atomic<bool> g_configured{false};
std::once_flag g_once;

void load_mimalloc() {
    void* h = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;  // fall back to the system allocator
    MiApi api;
    api.malloc = reinterpret_cast<void* (*)(std::size_t)>(dlsym(h, "mi_malloc"));
    api.malloc_aligned = reinterpret_cast<void* (*)(std::size_t, std::size_t)>(dlsym(h, "mi_malloc_aligned"));
    api.free = reinterpret_cast<void (*)(void*)>(dlsym(h, "mi_free"));
    api.in_heap = reinterpret_cast<bool (*)(const void*)>(dlsym(h, "mi_is_in_heap_region"));
    api.option_set = reinterpret_cast<void (*)(mi_option_t, long)>(dlsym(h, "mi_option_set"));
    if (!api.malloc || !api.malloc_aligned || !api.free || !api.in_heap || !api.option_set) return;
    // Return freed memory to the system at once (mimalloc 2.0's name for the purge delay).
    api.option_set(mi_option_decommit_delay, 0);
    g_mi = api;
}

inline void configure_once() {
    if (g_configured.load(std::memory_order_acquire)) return;
    std::call_once(g_once, [] {
        load_mimalloc();
        g_configured.store(true, std::memory_order_release);
    });
}

inline void* raw_alloc(std::size_t n) {
    configure_once();
    if (n == 0) n = 1;
    return g_mi.malloc ? g_mi.malloc(n) : std::malloc(n);
}

inline void* allocate(std::size_t n) {
    void* p = raw_alloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}

inline void* allocate_aligned(std::size_t n, std::align_val_t al) {
    configure_once();
    const auto a = static_cast<std::size_t>(al);
    if (n == 0) n = 1;
    void* p = g_mi.malloc_aligned ? g_mi.malloc_aligned(n, a) : std::aligned_alloc(a, (n + a - 1) / a * a);
    if (!p) throw std::bad_alloc();
    return p;
}

// Blocks from libstdc++'s own allocator can reach this delete; they go back to free().
inline void release(void* p) noexcept {
    if (!p) return;
    if (g_mi.free && g_mi.in_heap(p))
        g_mi.free(p);
    else
        std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return raw_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return raw_alloc(n); }
void* operator new(std::size_t n, std::align_val_t al) { return allocate_aligned(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return allocate_aligned(n, al); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
