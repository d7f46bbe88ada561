#include "ops/container/node_buffer.hpp"

#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace kelvane::ops::container {
namespace {

// Buffers from this size on get a mapping of their own.
constexpr std::size_t k_map_bytes = std::size_t{4} << 20;

std::size_t page_rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

void* map_bytes(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // advisory: fewer faults when the system allows it
    return p;
}

// Freed mappings kept for the next large buffer: a fresh mapping pays a zeroed page fault on the first
// touch of every page, a reused one none, so whole-list rewrites that free one list and build the next
// stop faulting.  A few mappings and a bounded total are kept; the lock is only tried, so a contended
// or forked caller maps and unmaps directly.
class MappingCache {
public:
    // The smallest kept mapping of at least `bytes` (page-rounded), or null.  `bytes` is set to its
    // size.
    void* take(std::size_t& bytes) {
        if (busy_.test_and_set(std::memory_order_acquire)) return nullptr;
        int best = -1;
        for (int i = 0; i < count_; ++i)
            if (slots_[i].bytes >= bytes && (best < 0 || slots_[i].bytes < slots_[best].bytes))
                best = i;
        void* p = nullptr;
        if (best >= 0) {
            p = slots_[best].p;
            bytes = slots_[best].bytes;
            total_ -= bytes;
            slots_[best] = slots_[--count_];
        }
        busy_.clear(std::memory_order_release);
        return p;
    }
    // Keeps the mapping for reuse, or unmaps it when there is no room.
    void give(void* p, std::size_t bytes) noexcept {
        if (bytes <= k_total_bytes && !busy_.test_and_set(std::memory_order_acquire)) {
            const bool kept = count_ < k_slots && total_ + bytes <= k_total_bytes;
            if (kept) {
                slots_[count_++] = {p, bytes};
                total_ += bytes;
            }
            busy_.clear(std::memory_order_release);
            if (kept) return;
        }
        munmap(p, bytes);
    }

private:
    static constexpr int k_slots = 4;
    static constexpr std::size_t k_total_bytes = std::size_t{128} << 20;
    struct Slot {
        void* p;
        std::size_t bytes;
    };
    std::atomic_flag busy_;
    int count_ = 0;
    std::size_t total_ = 0;
    Slot slots_[k_slots]{};
};

// A point-only command without snapshot or extra axes holds nothing to release: destroying it does
// nothing and copying it is copying its bytes.
bool holds_nothing(const OpNode& n) {
    const auto t = n.tag();
    return (t == OpTag::MoveTo || t == OpTag::LineTo || t == OpTag::QuadraticBezierTo) && !n.state && !n.extra_axes;
}

// Never destroyed: buffers may be freed during static destruction.
MappingCache& mapping_cache() {
    static MappingCache* cache = new MappingCache;
    return *cache;
}

}  // namespace

NodeBuffer::~NodeBuffer() {
    clear();
    if (!data_) return;
    if (mapped_) mapping_cache().give(data_, page_rounded(cap_ * sizeof(OpNode)));
    else ::operator delete(data_);
}

void NodeBuffer::truncate(std::size_t n) noexcept {
    while (size_ > n) {
        OpNode& last = data_[size_ - 1];
        if (!holds_nothing(last)) last.~OpNode();
        --size_;
    }
}

namespace {

// Requests the counts that destroying `n` changes, other than its snapshot's.
void prefetch_counts(const OpNode& n) noexcept {
    if (const auto* s = std::get_if<ScanTo>(&n.category)) s->power_values.prefetch_count();
    n.extra_axes.prefetch_count();
}

// Destroys the records [first, last), last to first.
void destroy_range(OpNode* data, std::size_t first, std::size_t last) noexcept {
    // The locked decrement of each shared handle holds back the loads after it, so the records further
    // down are requested ahead, and the counts their handles point to once the records are in.
    constexpr std::size_t k_ahead = 16, k_counts_ahead = 8;
    // Runs of commands sharing one snapshot (the preloaded running state) give it back with one
    // decrement per run.
    BoxBatch<State> states;
    for (std::size_t i = last; i > first; --i) {
        if (i - first > k_ahead) __builtin_prefetch(data + (i - 1 - k_ahead));
        if (i - first > k_counts_ahead) prefetch_counts(data[i - 1 - k_counts_ahead]);
        OpNode& n = data[i - 1];
        states.drop(n.state);
        if (!holds_nothing(n)) n.~OpNode();
    }
}

// Records per task when a long list is destroyed on the thread pool.
constexpr std::size_t k_destroy_chunk = std::size_t{1} << 15;

}  // namespace

void NodeBuffer::clear() noexcept {
    const std::size_t chunks = (size_ + k_destroy_chunk - 1) / k_destroy_chunk;
    // Long lists are destroyed in chunks on the thread pool, each chunk marking itself done; should the
    // pool fail, the chunks not done are destroyed here.
    std::unique_ptr<std::atomic<bool>[]> done;
    if (chunks > 2) done.reset(new (std::nothrow) std::atomic<bool>[chunks]);
    if (!done) {
        destroy_range(data_, 0, size_);
        size_ = 0;
        return;
    }
    for (std::size_t c = 0; c < chunks; ++c) done[c].store(false, std::memory_order_relaxed);
    auto chunk = [&](std::size_t c) {
        destroy_range(data_, c * k_destroy_chunk, std::min((c + 1) * k_destroy_chunk, size_));
        done[c].store(true, std::memory_order_release);
    };
    try {
        // Isolated: a destructor may run under its caller's locks, so the waiting thread takes no
        // unrelated task.
        tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, chunks, chunk); });
    } catch (...) {
        for (std::size_t c = 0; c < chunks; ++c)
            if (!done[c].load(std::memory_order_acquire)) chunk(c);
    }
    size_ = 0;
}

void NodeBuffer::reserve(std::size_t n) {
    if (n <= cap_) return;
    if (n > max_size()) throw std::bad_alloc();
    relocate(n);
}

void NodeBuffer::reserve_more(std::size_t extra) {
    if (extra > max_size() - size_) throw std::bad_alloc();
    const std::size_t needed = size_ + extra;
    if (needed <= cap_) return;
    const std::size_t doubled = cap_ > max_size() / 2 ? max_size() : (cap_ < 4 ? 8 : 2 * cap_);
    relocate(needed > doubled ? needed : doubled);
}

void NodeBuffer::relocate(std::size_t new_cap) {
    const std::size_t bytes = new_cap * sizeof(OpNode);
    if (bytes < k_map_bytes) {
        auto* fresh = static_cast<OpNode*>(::operator new(bytes));
        if (size_) std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), size_ * sizeof(OpNode));
        if (data_) ::operator delete(data_);
        data_ = fresh;
        cap_ = new_cap;
        return;
    }
    const std::size_t mapped = page_rounded(bytes);
    std::size_t got = mapped;
    if (void* p = mapping_cache().take(got)) {
        // Already faulted in: copying the commands over is cheaper than faulting in the grown pages.
        if (size_) std::memcpy(p, static_cast<const void*>(data_), size_ * sizeof(OpNode));
        if (mapped_) mapping_cache().give(data_, page_rounded(cap_ * sizeof(OpNode)));
        else if (data_) ::operator delete(data_);
        data_ = static_cast<OpNode*>(p);
        mapped_ = true;
        cap_ = got / sizeof(OpNode);
        return;
    }
    if (mapped_) {
        void* p = mremap(data_, page_rounded(cap_ * sizeof(OpNode)), mapped, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
        madvise(p, mapped, MADV_HUGEPAGE);
        data_ = static_cast<OpNode*>(p);
    } else {
        void* p = map_bytes(mapped);
        if (size_) std::memcpy(p, static_cast<const void*>(data_), size_ * sizeof(OpNode));
        if (data_) ::operator delete(data_);
        data_ = static_cast<OpNode*>(p);
        mapped_ = true;
    }
    cap_ = mapped / sizeof(OpNode);
}

namespace {

// Copies `items` into the raw records from `to` on; `done` counts the records made so far.
void copy_into(OpNode* to, std::span<const OpNode> items, std::size_t& done) {
    for (const OpNode& n : items) {
        if (holds_nothing(n)) std::memcpy(static_cast<void*>(to + done), static_cast<const void*>(&n), sizeof(OpNode));
        else new (to + done) OpNode(n);
        ++done;
    }
}

// Long lists are copied in chunks on the thread pool: the copies are independent of each other.
constexpr std::size_t k_copy_chunk = std::size_t{1} << 15;

}  // namespace

void NodeBuffer::copy_records(OpNode* to, std::span<const OpNode> items, std::size_t& done) { copy_into(to, items, done); }

void NodeBuffer::insert_front(OpNode&& node) {
    if (size_ == cap_) reserve_more(1);
    if (size_) std::memmove(static_cast<void*>(data_ + 1), static_cast<const void*>(data_), size_ * sizeof(OpNode));
    new (data_) OpNode(std::move(node));
    ++size_;
}

void NodeBuffer::append(std::span<const OpNode> items) {
    reserve_more(items.size());
    OpNode* const to = data_ + size_;
    const std::size_t chunks = (items.size() + k_copy_chunk - 1) / k_copy_chunk;
    if (chunks <= 2) {
        std::size_t done = 0;
        try {
            copy_into(to, items, done);
        } catch (...) {
            while (done > 0) to[--done].~OpNode();
            throw;
        }
        size_ += done;
        return;
    }
    std::vector<std::size_t> done(chunks, 0);
    try {
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
            const std::size_t first = c * k_copy_chunk;
            copy_into(to + first, items.subspan(first, std::min(k_copy_chunk, items.size() - first)), done[c]);
        });
    } catch (...) {
        for (std::size_t c = 0; c < chunks; ++c)
            for (std::size_t i = done[c]; i > 0; --i) to[c * k_copy_chunk + i - 1].~OpNode();
        throw;
    }
    size_ += items.size();
}

void NodeBuffer::append_points(std::span<const Point3> points, bool move_first) {
    reserve_more(points.size());
    OpNode* const to = data_ + size_;
    // Point-only commands hold nothing to release and cannot fail: the records are made in place, long
    // runs in chunks on the thread pool.
    auto make = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            new (to + i) OpNode(i == 0 && move_first ? OpNode::move_to(points[i]) : OpNode::line_to(points[i]));
    };
    const std::size_t chunks = (points.size() + k_copy_chunk - 1) / k_copy_chunk;
    if (chunks <= 2) make(0, points.size());
    else
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
                make(c * k_copy_chunk, std::min((c + 1) * k_copy_chunk, points.size()));
            });
        });
    size_ += points.size();
}

}  // namespace kelvane::ops::container
