#pragma once
// Type-erased values: stage outputs, cached values and chunk payloads of any concrete type, carried with
// their run-time type identity.  `OwnedValue` has one owner, `SharedValue` is reference-counted and
// read by several threads at once, `ValueView` borrows either.  A consumer tests the type before use:
//
//   OwnedValue v = OwnedValue::make(Toolpath{...});
//   if (const Toolpath* t = v.view().get<Toolpath>()) ...
#include <atomic>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace kelvane::pipeline {

class ErasedValue {
public:
    virtual ~ErasedValue() = default;
    virtual const std::type_info& type() const noexcept = 0;
    virtual void* address() noexcept = 0;
    const void* address() const noexcept { return const_cast<ErasedValue*>(this)->address(); }

private:
    friend class SharedValue;
    // Holders of a shared value: counted in the value itself, so sharing allocates nothing.
    mutable std::atomic<long> shared_holders_{0};
};

template <class T>
class ErasedOf final : public ErasedValue {
public:
    template <class... A>
    explicit ErasedOf(A&&... a) : value_(std::forward<A>(a)...) {}
    const std::type_info& type() const noexcept override { return typeid(T); }
    void* address() noexcept override { return &value_; }

private:
    T value_;
};

// A borrowed view of an owned or shared value (or of nothing); valid while its holder lives.
class ValueView {
public:
    ValueView() = default;
    explicit ValueView(const ErasedValue* v) : v_(v) {}
    explicit operator bool() const { return v_ != nullptr; }
    // typeid(void) for an empty view.
    const std::type_info& type() const noexcept { return v_ ? v_->type() : typeid(void); }
    template <class T>
    bool is() const noexcept {
        return v_ && v_->type() == typeid(T);
    }
    // The value as T, or null when it holds another type.
    template <class T>
    const T* get() const noexcept {
        return is<T>() ? static_cast<const T*>(v_->address()) : nullptr;
    }

private:
    const ErasedValue* v_ = nullptr;
};

// type(), is<T>() and get<T>() of a holder, read through its view().
template <class Holder>
class ReadsThroughView {
public:
    const std::type_info& type() const noexcept { return self().view().type(); }
    template <class T>
    bool is() const noexcept {
        return self().view().template is<T>();
    }
    template <class T>
    const T* get() const noexcept {
        return self().view().template get<T>();
    }

private:
    const Holder& self() const noexcept { return static_cast<const Holder&>(*this); }
};

class OwnedValue : public ReadsThroughView<OwnedValue> {
public:
    OwnedValue() = default;
    template <class T, class... A>
    static OwnedValue make(A&&... a) {
        return OwnedValue(std::make_unique<ErasedOf<T>>(std::forward<A>(a)...));
    }
    template <class T>
    static OwnedValue of(T&& v) {
        return make<std::decay_t<T>>(std::forward<T>(v));
    }
    explicit operator bool() const { return v_ != nullptr; }
    // Mutable access for the owner (to move the value out).
    template <class T>
    T* get_mut() noexcept {
        return is<T>() ? static_cast<T*>(v_->address()) : nullptr;
    }
    ValueView view() const noexcept { return ValueView(v_.get()); }
    std::unique_ptr<ErasedValue> release() && { return std::move(v_); }

private:
    explicit OwnedValue(std::unique_ptr<ErasedValue> v) : v_(std::move(v)) {}
    std::unique_ptr<ErasedValue> v_;
};

// Reference-counted and immutable: copies share one value, readable from any thread.
class SharedValue : public ReadsThroughView<SharedValue> {
public:
    SharedValue() = default;
    explicit SharedValue(OwnedValue&& v) : v_(std::move(v).release().release()) { hold(); }
    SharedValue(const SharedValue& o) noexcept : v_(o.v_) { hold(); }
    SharedValue(SharedValue&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    SharedValue& operator=(SharedValue o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }
    ~SharedValue() {
        if (v_ && v_->shared_holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete v_;
    }
    explicit operator bool() const { return v_ != nullptr; }
    ValueView view() const noexcept { return ValueView(v_); }
    // Number of holders, for tests that check sharing.
    long use_count() const noexcept { return v_ ? v_->shared_holders_.load(std::memory_order_relaxed) : 0; }

private:
    void hold() noexcept {
        if (v_) v_->shared_holders_.fetch_add(1, std::memory_order_relaxed);
    }
    const ErasedValue* v_ = nullptr;
};

}  // namespace kelvane::pipeline
