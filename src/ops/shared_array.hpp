#pragma once
// An immutable array of trivially copyable items behind one pointer with an atomic reference count:
// copies share the items, and a copy costs one increment.  The handle is one pointer wide, so command
// payloads that hold one stay small.  A null handle is distinct from an empty array.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kelvane::ops {

template <class T>
class SharedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SharedArray() = default;
    // A new array holding a copy of `items` (an empty span gives an empty array, not a null handle).
    static SharedArray copy_of(std::span<const T> items) {
        SharedArray a;
        a.h_ = allocate(items.size());
        if (!items.empty()) std::memcpy(a.h_->items(), items.data(), items.size_bytes());
        return a;
    }

    // A new array of `n` items written once by `fill(std::span<T>)` before anyone else can see them.
    template <class Fill>
    static SharedArray filled(std::size_t n, Fill&& fill) {
        SharedArray a;
        a.h_ = allocate(n);
        fill(std::span<T>(a.h_->items(), n));
        return a;
    }

    SharedArray(const SharedArray& o) noexcept : h_(o.h_) {
        if (h_) h_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedArray(SharedArray&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    // Another handle to the items, counted by a plain read-modify-write instead of a locked one.  Only for
    // items no other thread can reach yet, such as those a builder hands to the commands it is making.
    SharedArray unpublished_copy() const noexcept {
        SharedArray a;
        a.h_ = h_;
        if (h_) h_->refs.store(h_->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return a;
    }
    SharedArray& operator=(SharedArray o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    ~SharedArray() { release(); }

    explicit operator bool() const { return h_ != nullptr; }
    bool is_null() const { return h_ == nullptr; }
    std::size_t size() const { return h_ ? h_->size : 0; }
    bool empty() const { return size() == 0; }
    const T* data() const { return h_ ? h_->items() : nullptr; }
    std::span<const T> span() const { return {data(), size()}; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    const T& operator[](std::size_t i) const { return h_->items()[i]; }

    // Requests the line holding the count ahead of a release (a destroy loop's), nothing for null.
    void prefetch_count() const noexcept {
        if (h_) __builtin_prefetch(h_, 1);
    }

    // Holders of these items (0 for a null handle).
    std::size_t use_count() const { return h_ ? h_->refs.load(std::memory_order_acquire) : 0; }
    // Whether two handles hold the same items.
    bool shares_with(const SharedArray& o) const { return h_ == o.h_; }
    // Writable items, copied first when another handle still shares them (empty for a null handle).
    std::span<T> make_unique() {
        if (!h_) return {};
        if (h_->refs.load(std::memory_order_acquire) != 1) *this = copy_of(span());
        return {h_->items(), h_->size};
    }

    // Equal items (a null handle equals only a null handle).
    bool operator==(const SharedArray& o) const {
        if (h_ == o.h_) return true;
        if (!h_ || !o.h_ || h_->size != o.h_->size) return false;
        if constexpr (std::is_floating_point_v<T> || !std::has_unique_object_representations_v<T>) {
            for (std::size_t i = 0; i < h_->size; ++i)
                if (!((*this)[i] == o[i])) return false;
            return true;
        } else {
            return std::memcmp(h_->items(), o.h_->items(), h_->size * sizeof(T)) == 0;
        }
    }

private:
    struct Header {
        std::atomic<std::size_t> refs;
        std::size_t size;
        T* items() { return reinterpret_cast<T*>(this + 1); }
    };
    static_assert(alignof(T) <= alignof(Header));

    static Header* allocate(std::size_t n) {
        if (n > (static_cast<std::size_t>(-1) - sizeof(Header)) / sizeof(T)) throw std::bad_alloc();
        void* p = ::operator new(sizeof(Header) + n * sizeof(T));
        return new (p) Header{{1}, n};
    }
    void release() noexcept {
        if (h_ && h_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            h_->~Header();
            ::operator delete(h_);
        }
        h_ = nullptr;
    }

    Header* h_ = nullptr;
};

// An immutable shared text (UTF-8); a null handle is "no text", distinct from the empty text.
class SharedText {
public:
    SharedText() = default;
    static SharedText of(std::string_view s) {
        SharedText t;
        t.chars_ = SharedArray<char>::copy_of({s.data(), s.size()});
        return t;
    }
    explicit operator bool() const { return !chars_.is_null(); }
    bool is_null() const { return chars_.is_null(); }
    std::string_view view() const { return {chars_.data(), chars_.size()}; }
    bool shares_with(const SharedText& o) const { return chars_.shares_with(o.chars_); }
    std::size_t use_count() const { return chars_.use_count(); }
    bool operator==(const SharedText& o) const { return chars_ == o.chars_; }

private:
    SharedArray<char> chars_;
};

}  // namespace kelvane::ops
