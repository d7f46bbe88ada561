// The module's operator new/delete, linked into this binary alone and local to it as in the module:
// every form pairs with its delete, at every size and alignment, and blocks of the system family come
// back to it.  A plain program rather than a GoogleTest one: the test framework itself deletes objects
// through libstdc++'s deleting destructors, which the module never does.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Failed checks across the cases; main turns a non-zero total into exit status 1.
int g_failures = 0;
// Name of the running case, set by main before each run so that messages can tell which case
// failed.
const char* g_test = "";

// Records a failure and carries on. The do/while makes the macro a single statement, so it can
// stand under an if without braces.
#define EXPECT_TRUE(c)                                                                        \
    do {                                                                                      \
        if (!(c)) {                                                                           \
            std::fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, g_test, #c); \
            ++g_failures;                                                                     \
        }                                                                                     \
    } while (0)
// Leaves the enclosing void function on failure. The condition is evaluated twice, so it must have
// no side effects. Inside a helper such as no_throw the return ends that helper alone, and the
// calling loop goes on with the next size.
#define ASSERT_TRUE(c)      \
    do {                    \
        EXPECT_TRUE(c);     \
        if (!(c)) return;   \
    } while (0)
#define ASSERT_NE(a, b) ASSERT_TRUE((a) != (b))
#define EXPECT_EQ(a, b) EXPECT_TRUE((a) == (b))
// Catches the named type and what derives from it; a different exception leaves the macro and ends
// the program.
#define EXPECT_THROW(stmt, exc) \
    do {                        \
        bool thrown = false;    \
        try {                   \
            stmt;               \
        } catch (const exc&) {  \
            thrown = true;      \
        }                       \
        EXPECT_TRUE(thrown);    \
    } while (0)
// Ends the case without adding a failure, though failures recorded before it still count.
#define SKIP(msg)                                          \
    do {                                                   \
        std::fprintf(stderr, "%s: skipped: %s\n", g_test, msg); \
        return;                                            \
    } while (0)

// Touch both ends, so a block that is smaller than asked or not writable fails here.
void fill(void* p, std::size_t n) {
    auto* b = static_cast<unsigned char*>(p);
    b[0] = 1;
    if (n > 1) b[n - 1] = 2;
    // A 4096-byte stretch from the middle is written as well, and it stops short of the last byte:
    // for n = 8193 it covers 4096 to 8191. Since the rest stays untouched, blocks above 1 GiB need
    // few resident pages.
    if (n > 8192) std::memset(b + n / 2, 3, 4096);
}

bool aligned(const void* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

using Form = void (*)(std::size_t);

// This delete is given no size, so the allocator has to recognise the block from its address
// alone.
void plain(std::size_t n) {
    void* p = operator new(n);
    fill(p, n);
    operator delete(p);
}
// Here the size is passed back, and it must equal the one asked for.
void sized(std::size_t n) {
    void* p = operator new(n);
    fill(p, n);
    operator delete(p, n);
}
void array(std::size_t n) {
    void* p = operator new[](n);
    fill(p, n);
    operator delete[](p);
}
void array_sized(std::size_t n) {
    void* p = operator new[](n);
    fill(p, n);
    operator delete[](p, n);
}
// A block from the non-throwing new goes to the ordinary delete, which has to accept it;
// array_no_throw below uses the matching non-throwing delete instead.
void no_throw(std::size_t n) {
    void* p = operator new(n, std::nothrow);
    ASSERT_NE(p, nullptr);
    fill(p, n);
    operator delete(p);
}
void array_no_throw(std::size_t n) {
    void* p = operator new[](n, std::nothrow);
    ASSERT_NE(p, nullptr);
    fill(p, n);
    operator delete[](p, std::nothrow);
}

void EveryFormPairsAtEverySize() {
    // From empty up to 70 MiB, so that small, large and very large requests are covered: six forms
    // times seven sizes make 42 pairs.
    const std::size_t sizes[] = {0, 1, 24, 4096, 100000, std::size_t{3} << 20, std::size_t{70} << 20};
    const Form forms[] = {plain, sized, array, array_sized, no_throw, array_no_throw};
    for (Form f : forms)
        for (std::size_t n : sizes) f(n);
}

void AlignedFormsPairAtEveryAlignment() {
    // Up to 64 KiB from mimalloc, beyond that from the system family: both must pair.
    const std::size_t aligns[] = {32, 64, 4096, std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{2} << 20};
    const std::size_t sizes[] = {1, 100, std::size_t{5} << 20};
    for (std::size_t a : aligns)
        for (std::size_t n : sizes) {
            // Each alignment and size goes through five pairs: single and array, freed without and
            // with the size, and the non-throwing form. The alignment given to delete must be the
            // one given to new.
            const auto al = std::align_val_t{a};
            void* p = operator new(n, al);
            ASSERT_TRUE(aligned(p, a));
            fill(p, n);
            operator delete(p, al);
            p = operator new(n, al);
            fill(p, n);
            operator delete(p, n, al);
            p = operator new[](n, al);
            ASSERT_TRUE(aligned(p, a));
            fill(p, n);
            operator delete[](p, al);
            p = operator new[](n, al);
            fill(p, n);
            operator delete[](p, n, al);
            p = operator new(n, al, std::nothrow);
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(aligned(p, a));
            operator delete(p, al, std::nothrow);
        }
}

void BlocksAboveOneGibGoBackToTheirAllocator() {
    // 1100 MiB and 1536 MiB both lie above 1024 MiB. The non-throwing forms are used so that a
    // machine that cannot supply the space skips the case and does not fail it.
    for (std::size_t n : {std::size_t{1100} << 20, std::size_t{1536} << 20}) {
        void* p = operator new(n, std::nothrow);
        if (!p) SKIP("no address space");
        fill(p, n);
        operator delete(p, n);
        p = operator new[](n, std::align_val_t{4096}, std::nothrow);
        if (!p) SKIP("no address space");
        ASSERT_TRUE(aligned(p, 4096));
        fill(p, n);
        operator delete[](p, std::align_val_t{4096});
    }
    // The space is reused afterwards, and small blocks still work.
    std::vector<std::string> v(1000, std::string(100, 'x'));
    EXPECT_EQ(v[999][99], 'x');
}

void SystemFamilyBlocksComeBackToIt() {
    // What libstdc++ and the clipping library allocate reaches our delete when the engine frees it.
    auto sys_new = reinterpret_cast<void* (*)(std::size_t)>(dlsym(RTLD_DEFAULT, "_Znwm"));
    auto sys_new_array = reinterpret_cast<void* (*)(std::size_t)>(dlsym(RTLD_DEFAULT, "_Znam"));
    ASSERT_NE(sys_new, nullptr);
    ASSERT_NE(sys_new_array, nullptr);
    // If both addresses were the same, the loop below would merely pair our new with our own
    // delete and prove nothing. The cast picks one overload.
    ASSERT_NE(reinterpret_cast<void*>(sys_new), reinterpret_cast<void*>(static_cast<void* (*)(std::size_t)>(::operator new)));
    for (std::size_t n : {std::size_t{16}, std::size_t{1} << 20, std::size_t{1200} << 20}) {
        void* p = sys_new(n);
        fill(p, n);
        operator delete(p, n);
        p = sys_new_array(n);
        fill(p, n);
        operator delete[](p);
    }
}

void MimallocServesTheBlocks() {
    delete new int(1);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, which tells
    // whether the allocator has opened it.
    void* ours = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!ours) {
        // Not loaded yet: try a real load. If that works, the library was available and the
        // allocator did not use it, which counts as a failure; otherwise the case is skipped.
        void* any = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
        EXPECT_TRUE(any == nullptr);  // installed, yet not opened by the allocator
        if (any) dlclose(any);
        SKIP("mimalloc is not installed");
    }
    // Even a NOLOAD handle holds a reference, so it is given back.
    dlclose(ours);
}

void ExhaustionThrowsBadAlloc() {
    // 2^62 bytes are more than a process can map, so the request must fail; the throwing forms
    // report it by exception and the non-throwing one by null.
    EXPECT_THROW(static_cast<void>(operator new(std::size_t{1} << 62)), std::bad_alloc);
    EXPECT_THROW(static_cast<void>(operator new[](std::size_t{1} << 62, std::align_val_t{64})), std::bad_alloc);
    EXPECT_EQ(operator new(std::size_t{1} << 62, std::nothrow), nullptr);
}

}  // namespace

int main() {
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {{"EveryFormPairsAtEverySize", EveryFormPairsAtEverySize},
                          {"AlignedFormsPairAtEveryAlignment", AlignedFormsPairAtEveryAlignment},
                          {"BlocksAboveOneGibGoBackToTheirAllocator", BlocksAboveOneGibGoBackToTheirAllocator},
                          {"SystemFamilyBlocksComeBackToIt", SystemFamilyBlocksComeBackToIt},
                          {"MimallocServesTheBlocks", MimallocServesTheBlocks},
                          {"ExhaustionThrowsBadAlloc", ExhaustionThrowsBadAlloc}};
    for (const Case& c : cases) {
        // Set before the run, because the check macros print it.
        g_test = c.name;
        c.run();
    }
    std::printf("allocator: %zu cases, %d failures\n", sizeof cases / sizeof cases[0], g_failures);
    return g_failures ? 1 : 0;
}
