#pragma once
// InterruptPoller: Ctrl-C during engine work that runs without the interpreter lock.
//
// While the work runs no signal handler does, so a SIGINT would wait for the call's end, and a
// KeyboardInterrupt raised inside one of the work's Python callbacks would be dropped with the
// callback's other errors.  The poller does both jobs in one place:
//
//   - `poll()`, the work's cancellation check, looks at the pending signals now and then (the throttle:
//     the first poll, then at most once per `every_polls` polls and once per `interval`), taking the
//     lock only for the look and only on the thread that made the poller when that is the
//     interpreter's main thread (the one thread that runs handlers);
//   - `keep_interrupt()`, called by a callback wrapper with the lock and an error set, keeps a
//     KeyboardInterrupt and clears anything else.
//
// Once an error was kept every later poll answers true.  What becomes of the error is the rule's
// `kept`: `raised_after` keeps the first one (a handler's error, or a callback's KeyboardInterrupt) for
// `raise_kept()` to raise once the work has cleaned up and returned; `consumed` clears it, and the
// work's own cancellation result is what the caller raises.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "python/bind/ref.hpp"

namespace kelvane::python::bind {

struct InterruptRule {
    enum class Kept : bool { consumed, raised_after };
    std::uint32_t every_polls = 1;         // polls between two looks at the signals (0: never look)
    std::chrono::microseconds interval{};  // and at least this long between them
    Kept kept = Kept::raised_after;
};

class InterruptPoller {
public:
    // With the interpreter lock.
    explicit InterruptPoller(InterruptRule rule);
    // Takes the lock to drop a kept error that was never raised.
    ~InterruptPoller();
    InterruptPoller(const InterruptPoller&) = delete;
    InterruptPoller& operator=(const InterruptPoller&) = delete;

    // Without the interpreter lock, on any thread: true once the work is interrupted.
    bool poll();
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }
    // With the interpreter lock and an error set: keeps a first KeyboardInterrupt; clears the error.
    void keep_interrupt();
    // With the interpreter lock: raises the kept error (throws bind::Error); returns when there is none.
    void raise_kept();

private:
    // With the lock and an error set: fetches it, kept or cleared by the rule.
    void keep_error();
    const InterruptRule rule_;
    std::atomic<bool> interrupted_{false};
    const bool signals_here_;
    const std::thread::id thread_;
    std::uint32_t polls_ = 0;
    std::chrono::steady_clock::time_point next_look_{};
    Ref type_, value_, traceback_;
};

}  // namespace kelvane::python::bind
