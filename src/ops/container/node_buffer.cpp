#include "ops/container/node_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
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

}  // namespace

NodeBuffer::~NodeBuffer() {
    clear();
    if (!data_) return;
    if (mapped_) munmap(data_, page_rounded(cap_ * sizeof(OpNode)));
    else ::operator delete(data_);
}

void NodeBuffer::clear() noexcept {
    for (std::size_t i = size_; i > 0; --i) data_[i - 1].~OpNode();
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

void NodeBuffer::append(std::span<const OpNode> items) {
    reserve_more(items.size());
    const std::size_t start = size_;
    try {
        for (const OpNode& n : items) {
            new (data_ + size_) OpNode(n);
            ++size_;
        }
    } catch (...) {
        while (size_ > start) data_[--size_].~OpNode();
        throw;
    }
}

}  // namespace kelvane::ops::container
