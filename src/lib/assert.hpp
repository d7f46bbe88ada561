#pragma once
// KELVANE_ASSERT(cond): checked in debug and sanitizer builds, compiled out of release builds (NDEBUG).
// For internal invariants only; input is validated with errors, never with assertions.
#if !defined(NDEBUG) || defined(KELVANE_ENABLE_ASSERTS)
#include <cstdio>
#include <cstdlib>
#define KELVANE_ASSERT(cond)                                                                          \
    ((cond) ? static_cast<void>(0)                                                                    \
            : (std::fprintf(stderr, "%s:%d: kelvane assertion failed: %s\n", __FILE__, __LINE__, #cond), \
               std::abort()))
#else
#define KELVANE_ASSERT(cond) static_cast<void>(sizeof(static_cast<bool>(cond)))
#endif
