#pragma once
// A mutex-guarded value whose lock remembers a holder that ended with an internal error: when an
// exception unwinds through a lock, the value is "poisoned".  Every later holder still gets the lock
// and decides what a poisoned value means to it:
//
//   auto cache = shared.lock();
//   if (cache.poisoned()) return fail(...);
//   cache->insert(...);
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include <oneapi/tbb/mutex.h>

namespace kelvane::pipeline {

template <class T>
class Guarded {
public:
    template <class... A>
    explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Lock {
    public:
        explicit Lock(Guarded& g) : g_(g), held_(g.mutex_), unwinding_(std::uncaught_exceptions()) {}
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock() {
            if (std::uncaught_exceptions() > unwinding_) g_.poisoned_.store(true, std::memory_order_release);
        }
        bool poisoned() const noexcept { return g_.poisoned_.load(std::memory_order_acquire); }
        T& operator*() const noexcept { return g_.value_; }
        T* operator->() const noexcept { return &g_.value_; }

    private:
        Guarded& g_;
        std::lock_guard<oneapi::tbb::mutex> held_;
        int unwinding_;
    };

    Lock lock() { return Lock(*this); }
    bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

private:
    // Spins briefly before it sleeps: the runner's locks are held for a few hundred nanoseconds.
    oneapi::tbb::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace kelvane::pipeline
