#pragma once
// The contiguous storage of a command list.  It grows geometrically like a vector, but relocates its
// commands bitwise: an OpNode holds owning pointers and reference-counted handles, none pointing into
// the record itself, so moving the bytes moves the command.  Large buffers live in a mapping of their
// own that grows by remapping its pages (no copy) with transparent huge pages requested, so a long
// build touches each page once instead of copying and faulting in every grown buffer again.
#include <cstddef>
#include <new>
#include <span>
#include <type_traits>

#include "ops/types.hpp"

namespace kelvane::ops::container {

class NodeBuffer {
public:
    NodeBuffer() = default;
    NodeBuffer(const NodeBuffer&) = delete;
    NodeBuffer& operator=(const NodeBuffer&) = delete;
    ~NodeBuffer();

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    OpNode* data() { return data_; }
    const OpNode* data() const { return data_; }
    OpNode* begin() { return data_; }
    OpNode* end() { return data_ + size_; }
    const OpNode* begin() const { return data_; }
    const OpNode* end() const { return data_ + size_; }
    OpNode& operator[](std::size_t i) { return data_[i]; }
    const OpNode& operator[](std::size_t i) const { return data_[i]; }
    // The largest count whose bytes fit a size_t.
    static constexpr std::size_t max_size() { return static_cast<std::size_t>(-1) / sizeof(OpNode) / 2; }

    // Room for `n` commands in all (a larger count than max_size() throws std::bad_alloc).
    void reserve(std::size_t n);
    // Room for `extra` more, grown at most once and at least to double the capacity.
    void reserve_more(std::size_t extra);
    void push_back(OpNode&& node) {
        if (size_ == cap_) reserve_more(1);
        new (data_ + size_) OpNode(std::move(node));
        ++size_;
    }
    void push_back(const OpNode& node) {
        if (size_ == cap_) reserve_more(1);
        new (data_ + size_) OpNode(node);
        ++size_;
    }
    // Puts `node` before the first command; the others shift by one record (moved bitwise, not copied).
    void insert_front(OpNode&& node);
    // Appends copies of `items` (which may not lie in this buffer); on failure nothing is appended.
    void append(std::span<const OpNode> items);
    // Copies `items` into raw records from to + done on, as append copies them (the bytes of a command
    // that holds nothing); `done` counts the records made, so that a throw leaves to[0, done) made.
    static void copy_records(OpNode* to, std::span<const OpNode> items, std::size_t& done);
    // Appends `n` records made in place by make(to), which constructs the n raw records from `to` on or
    // throws with none of them left constructed (then nothing is appended).
    template <class Make>
    void append_made(std::size_t n, Make&& make) {
        reserve_more(n);
        make(data_ + size_);
        size_ += n;
    }
    // Appends a MoveTo (when move_first) to the first point and a LineTo to each further one (a LineTo to
    // every point otherwise), without snapshot or extra axes; on failure nothing is appended.
    void append_points(std::span<const Point3> points, bool move_first);
    // Destroys every command; the capacity stays.
    void clear() noexcept;
    // Destroys the commands from position `n` on; nothing when n >= size().
    void truncate(std::size_t n) noexcept;

private:
    void relocate(std::size_t new_cap);

    OpNode* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
    bool mapped_ = false;  // data_ is a mapping of cap_ records (page-rounded), else operator new storage
};

}  // namespace kelvane::ops::container
