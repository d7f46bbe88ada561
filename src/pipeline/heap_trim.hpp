#pragma once
// What a run gives back when it ends.  The engine's own memory comes from its allocator, which returns
// what the run freed after every run.  The C library's heap (the clipping library's and libstdc++'s
// blocks, and the host's) is trimmed only when that can give back enough to repay the trim: malloc_trim
// walks every free block of every arena whatever it finds (about 20 ms in a host holding a fragmented
// gigabyte), and mallinfo2, the library's only measure of its free blocks, walks them the same way.
// The cheap figure there is, the process's resident memory, decides instead: freed heap memory can only
// be given back if it is resident, so the heap is trimmed once the runs since the last trim have
// together left that much more resident than they found.  Memory the host takes or frees between runs
// is the host's to return.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kelvane::pipeline {

// The growth of resident memory over runs that calls for a trim: the most free memory the C library's
// own free() keeps at the top of its heap (its dynamic trim threshold's ceiling on 64-bit systems).
inline constexpr std::size_t k_heap_trim_growth = std::size_t{64} << 20;

// When the runs so far call for a trim.
class HeapTrimRule {
public:
    explicit HeapTrimRule(std::size_t threshold) : threshold_(threshold) {}
    // One run's resident bytes at its start and at its end (0: unknown, which trims, as nothing can be
    // judged).  True when the heap is to be trimmed now; the growth counted so far is then dropped.
    bool after_run(std::size_t start, std::size_t end) {
        if (start == 0 || end == 0) {
            growth_ = 0;
            return true;
        }
        if (end > start) growth_ += std::min(end - start, threshold_ - growth_);
        if (growth_ < threshold_) return false;
        growth_ = 0;
        return true;
    }
private:
    std::size_t threshold_;
    std::size_t growth_ = 0;
};

// The process's resident bytes; 0 when they cannot be read.
std::size_t resident_bytes();

// Called when a run ends, with resident_bytes() read at its start: returns the engine allocator's freed
// memory, then trims the C library heap if the process-wide HeapTrimRule (k_heap_trim_growth) says so.
void release_run_memory(std::size_t resident_at_start);

// The C library heap trims made after runs in this process so far.
std::uint64_t heap_trims();

}  // namespace kelvane::pipeline
