// The engine's own C++ allocations come from mimalloc; the interpreter keeps its allocator.
// Linked into the extension module only, and never exported, so other libraries are unaffected.
//
// mimalloc is opened privately at run time rather than linked: the Debian library exports malloc/free
// and operator new/delete overrides, and as a link dependency those would interpose on libstdc++ and on
// every extension loaded after this one.  Opened with RTLD_LOCAL, only this module reaches it.
//
// Two allocator families meet in this module.  Code inside libstdc++.so and the clipping library calls
// the process's global operator new/delete (the "system family"), and its blocks reach our delete (the
// result paths of a clip, strings built inside libstdc++).  So ownership must be exact for every block:
// mimalloc's own test (mi_is_in_heap_region) misses segments mapped above the range its map covers,
// which is where mimalloc 2.0 puts every block of about 1 GiB or more.  Instead, mimalloc draws only on
// address ranges this file reserves and hands to it (mi_option_limit_os_alloc), and a block is
// mimalloc's exactly when it lies inside one of them.  Every other block goes to the system family's
// delete of the same form, which is also where our allocations go when mimalloc cannot serve them
// (library missing, ranges exhausted, an alignment it serves from outside its arenas).
#include <dlfcn.h>
#include <mimalloc.h>  // option names only
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

using AlignT = std::align_val_t;

// ---- the system family, resolved as libstdc++ and the clipping library resolve it ----------------

struct SysApi {
    void* (*new_)(std::size_t);
    void* (*new_array)(std::size_t);
    void* (*new_aligned)(std::size_t, AlignT);
    void* (*new_array_aligned)(std::size_t, AlignT);
    void (*del)(void*) noexcept;
    void (*del_array)(void*) noexcept;
    void (*del_sized)(void*, std::size_t) noexcept;
    void (*del_array_sized)(void*, std::size_t) noexcept;
    void (*del_aligned)(void*, AlignT) noexcept;
    void (*del_array_aligned)(void*, AlignT) noexcept;
    void (*del_sized_aligned)(void*, std::size_t, AlignT) noexcept;
    void (*del_array_sized_aligned)(void*, std::size_t, AlignT) noexcept;
};

// Used only if the symbols cannot be found: the C library, as libstdc++'s own operators do.
void* c_new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* c_new_aligned(std::size_t n, AlignT al) {
    const auto a = static_cast<std::size_t>(al);
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a ?: a)) return p;
    throw std::bad_alloc();
}
void c_del(void* p) noexcept { std::free(p); }
void c_del_sized(void* p, std::size_t) noexcept { std::free(p); }
void c_del_aligned(void* p, AlignT) noexcept { std::free(p); }
void c_del_sized_aligned(void* p, std::size_t, AlignT) noexcept { std::free(p); }

SysApi g_sys{c_new, c_new, c_new_aligned, c_new_aligned, c_del, c_del, c_del_sized, c_del_sized,
             c_del_aligned, c_del_aligned, c_del_sized_aligned, c_del_sized_aligned};

template <class F>
bool find(F*& slot, const char* name, F* ours) {
    // Our definitions are local to the module, so the lookup finds the ones other libraries bind to.
    // Should they be global after all (a binary linked without the module's export map), the lookup
    // would return them: then keep the C library.
    void* s = dlsym(RTLD_DEFAULT, name);
    if (!s || s == reinterpret_cast<void*>(ours)) return false;
    slot = reinterpret_cast<F*>(s);
    return true;
}

using New = void*(std::size_t);
using NewAligned = void*(std::size_t, AlignT);
using Del = void(void*) noexcept;
using DelSized = void(void*, std::size_t) noexcept;
using DelAligned = void(void*, AlignT) noexcept;
using DelSizedAligned = void(void*, std::size_t, AlignT) noexcept;

void load_system_family() {
    SysApi s = g_sys;
    const bool ok =
        find(s.new_, "_Znwm", static_cast<New*>(::operator new)) &&
        find(s.new_array, "_Znam", static_cast<New*>(::operator new[])) &&
        find(s.new_aligned, "_ZnwmSt11align_val_t", static_cast<NewAligned*>(::operator new)) &&
        find(s.new_array_aligned, "_ZnamSt11align_val_t", static_cast<NewAligned*>(::operator new[])) &&
        find(s.del, "_ZdlPv", static_cast<Del*>(::operator delete)) &&
        find(s.del_array, "_ZdaPv", static_cast<Del*>(::operator delete[])) &&
        find(s.del_sized, "_ZdlPvm", static_cast<DelSized*>(::operator delete)) &&
        find(s.del_array_sized, "_ZdaPvm", static_cast<DelSized*>(::operator delete[])) &&
        find(s.del_aligned, "_ZdlPvSt11align_val_t", static_cast<DelAligned*>(::operator delete)) &&
        find(s.del_array_aligned, "_ZdaPvSt11align_val_t", static_cast<DelAligned*>(::operator delete[])) &&
        find(s.del_sized_aligned, "_ZdlPvmSt11align_val_t", static_cast<DelSizedAligned*>(::operator delete)) &&
        find(s.del_array_sized_aligned, "_ZdaPvmSt11align_val_t", static_cast<DelSizedAligned*>(::operator delete[]));
    if (ok) g_sys = s;
}

// ---- mimalloc and the address ranges it may use ---------------------------------------------------

struct MiApi {
    void* (*malloc)(std::size_t) = nullptr;
    void* (*malloc_aligned)(std::size_t, std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
    bool (*manage)(void*, std::size_t, bool, bool, bool, int) = nullptr;
    void (*option_set)(mi_option_t, long) = nullptr;
    void (*collect)(bool) = nullptr;  // optional: returning freed memory after a pipeline run
};

MiApi g_mi;

// Ranges are aligned to, and sized in, multiples of mimalloc's segment alignment.  Each new range is at
// least as large as all earlier ones together, so a few cover any heap; mimalloc 2.0 keeps 64 arenas.
constexpr std::size_t k_range_align = std::size_t{128} << 20;
constexpr std::size_t k_first_range = std::size_t{256} << 20;
constexpr int k_max_ranges = 48;
// Larger requests, and alignments mimalloc would serve from outside its arenas, go to the system family.
constexpr std::size_t k_max_mi_size = std::size_t{1} << 46;
// So do requests above the machine's memory: the ranges are reserved without commit charge, so a block
// there never fails to allocate and the process is killed when it is touched, whereas the kernel's
// commit check refuses such a mapping of the system family and the request reaches the caller as
// std::bad_alloc.  Set with the rest of the configuration.
std::size_t g_max_mi_size = k_max_mi_size;
constexpr std::size_t k_max_mi_align = std::size_t{64} << 10;

struct Range {
    std::uintptr_t lo;
    std::uintptr_t size;
};
Range g_ranges[k_max_ranges];
std::atomic<int> g_range_count{0};  // entries below it are complete (published with release)
std::size_t g_reserved = 0;         // guarded by g_grow
std::mutex g_grow;

inline bool in_mimalloc(const void* p) noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const int n = g_range_count.load(std::memory_order_acquire);
    for (int i = n - 1; i >= 0; --i)
        if (a - g_ranges[i].lo < g_ranges[i].size) return true;
    return false;
}

std::size_t round_up(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// Reserves a new range (address space only; mimalloc commits what it uses and returns freed memory)
// and hands it to mimalloc.  False when the address space or the arena table is exhausted.
bool add_range(std::size_t need, int seen) {
    std::lock_guard lock(g_grow);
    const int n = g_range_count.load(std::memory_order_relaxed);
    if (n != seen) return true;  // another thread added one meanwhile: try that first
    if (n == k_max_ranges) return false;
    std::size_t size = round_up(need + need / 8 + k_range_align, k_range_align);
    if (size < k_first_range) size = k_first_range;
    if (size < g_reserved) size = g_reserved;
    void* raw = mmap(nullptr, size + k_range_align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return false;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t lo = round_up(base, k_range_align);
    if (lo > base) munmap(raw, lo - base);
    munmap(reinterpret_cast<void*>(lo + size), base + k_range_align - lo);
    // Record the range before mimalloc can place a block in it.
    g_ranges[n] = {lo, size};
    g_range_count.store(n + 1, std::memory_order_release);
    if (!g_mi.manage(reinterpret_cast<void*>(lo), size, false, false, true, -1)) {
        // Never given to mimalloc, so nothing lies in it; keep the entry (readers may be scanning) but
        // leave the memory mapped and unused rather than reuse the address for foreign blocks.
        return false;
    }
    g_reserved += size;
    return true;
}

void load_mimalloc() {
    // A mimalloc already in the process belongs to someone else (and then also serves their malloc):
    // limiting it to our ranges would starve them, so stay with the system family.
    if (void* other = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(other);
        return;
    }
    void* h = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;  // fall back to the system family
    MiApi api;
    api.malloc = reinterpret_cast<void* (*)(std::size_t)>(dlsym(h, "mi_malloc"));
    api.malloc_aligned = reinterpret_cast<void* (*)(std::size_t, std::size_t)>(dlsym(h, "mi_malloc_aligned"));
    api.free = reinterpret_cast<void (*)(void*)>(dlsym(h, "mi_free"));
    api.manage = reinterpret_cast<bool (*)(void*, std::size_t, bool, bool, bool, int)>(dlsym(h, "mi_manage_os_memory"));
    api.option_set = reinterpret_cast<void (*)(mi_option_t, long)>(dlsym(h, "mi_option_set"));
    api.collect = reinterpret_cast<void (*)(bool)>(dlsym(h, "mi_collect"));
    if (!api.malloc || !api.malloc_aligned || !api.free || !api.manage || !api.option_set) return;
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0 &&
        static_cast<std::size_t>(pages) < k_max_mi_size / static_cast<std::size_t>(page_size))
        g_max_mi_size = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
    // Only the ranges handed over below, never memory mapped on mimalloc's own.
    api.option_set(mi_option_limit_os_alloc, 1);
    // Freed memory goes back to the system after mimalloc's default delay, not at once: returning it
    // at once costs a TLB flush on every core the worker threads ran on, per freed block.
    g_mi = api;
}

std::atomic<bool> g_configured{false};
std::once_flag g_once;

inline void configure_once() {
    if (g_configured.load(std::memory_order_acquire)) return;
    std::call_once(g_once, [] {
        load_system_family();
        load_mimalloc();
        g_configured.store(true, std::memory_order_release);
    });
}

// A mimalloc block, or null (then the caller asks the system family).
void* mi_alloc(std::size_t n, std::size_t align) noexcept {
    if (!g_mi.malloc || n > g_max_mi_size || align > k_max_mi_align) return nullptr;
    if (n == 0) n = 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int seen = g_range_count.load(std::memory_order_acquire);
        void* p = align ? g_mi.malloc_aligned(n, align) : g_mi.malloc(n);
        if (p) {
            if (in_mimalloc(p)) return p;
            g_mi.free(p);  // cannot happen with the OS limit set; never hand out a block we cannot place
            return nullptr;
        }
        if (!add_range(n + align, seen)) return nullptr;
    }
    return nullptr;
}

template <class Sys>
inline void* allocate(std::size_t n, Sys sys) {
    configure_once();
    if (void* p = mi_alloc(n, 0)) return p;
    return sys(n);
}

template <class Sys>
inline void* allocate_aligned(std::size_t n, AlignT al, Sys sys) {
    configure_once();
    if (void* p = mi_alloc(n, static_cast<std::size_t>(al))) return p;
    return sys(n, al);
}

template <class F>
inline void* no_throw(F f) noexcept {
    try {
        return f();
    } catch (...) {
        return nullptr;
    }
}

// A block is either inside our ranges (mimalloc's) or the system family's: its delete of the same form.
template <class Sys>
inline void release(void* p, Sys sys) noexcept {
    if (!p) return;
    if (in_mimalloc(p))
        g_mi.free(p);
    else
        sys(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n, [](std::size_t k) { return g_sys.new_(k); }); }
void* operator new[](std::size_t n) { return allocate(n, [](std::size_t k) { return g_sys.new_array(k); }); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return no_throw([n] { return operator new(n); });
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return no_throw([n] { return operator new[](n); });
}
void* operator new(std::size_t n, AlignT al) {
    return allocate_aligned(n, al, [](std::size_t k, AlignT a) { return g_sys.new_aligned(k, a); });
}
void* operator new[](std::size_t n, AlignT al) {
    return allocate_aligned(n, al, [](std::size_t k, AlignT a) { return g_sys.new_array_aligned(k, a); });
}
void* operator new(std::size_t n, AlignT al, const std::nothrow_t&) noexcept {
    return no_throw([n, al] { return operator new(n, al); });
}
void* operator new[](std::size_t n, AlignT al, const std::nothrow_t&) noexcept {
    return no_throw([n, al] { return operator new[](n, al); });
}

void operator delete(void* p) noexcept {
    release(p, [](void* q) { g_sys.del(q); });
}
void operator delete[](void* p) noexcept {
    release(p, [](void* q) { g_sys.del_array(q); });
}
void operator delete(void* p, std::size_t n) noexcept {
    release(p, [n](void* q) { g_sys.del_sized(q, n); });
}
void operator delete[](void* p, std::size_t n) noexcept {
    release(p, [n](void* q) { g_sys.del_array_sized(q, n); });
}
void operator delete(void* p, AlignT al) noexcept {
    release(p, [al](void* q) { g_sys.del_aligned(q, al); });
}
void operator delete[](void* p, AlignT al) noexcept {
    release(p, [al](void* q) { g_sys.del_array_aligned(q, al); });
}
void operator delete(void* p, std::size_t n, AlignT al) noexcept {
    release(p, [n, al](void* q) { g_sys.del_sized_aligned(q, n, al); });
}
void operator delete[](void* p, std::size_t n, AlignT al) noexcept {
    release(p, [n, al](void* q) { g_sys.del_array_sized_aligned(q, n, al); });
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete[](p); }
void operator delete(void* p, AlignT al, const std::nothrow_t&) noexcept { operator delete(p, al); }
void operator delete[](void* p, AlignT al, const std::nothrow_t&) noexcept { operator delete[](p, al); }

// Declared in lib/memory.hpp (this file is also built alone, without the source tree's include path);
// overrides the no-op of lib/memory.cpp wherever this allocator is linked in.
namespace kelvane {
void release_allocator_memory();
}
void kelvane::release_allocator_memory() {
    if (g_mi.collect) g_mi.collect(true);
}
