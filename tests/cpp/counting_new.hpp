#pragma once
// The test binary's operator new counts the blocks it hands out, and their bytes, while a Counting scope
// is open (on any thread).  A test bounds work with it: allocations or bytes per input size.
#include <atomic>
#include <cstddef>

namespace kelvane::test {

struct AllocationCount {
    long blocks = 0;
    std::size_t bytes = 0;
};

// Counts from construction to count(); scopes do not nest.
class Counting {
public:
    Counting();
    ~Counting();
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
    // What was allocated since construction.
    AllocationCount count() const;
};

}  // namespace kelvane::test
