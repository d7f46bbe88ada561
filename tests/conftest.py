import os
import signal
import sys
import threading

import pytest


def raises_exact(exc_type, message):
    """Context manager asserting an exception of exactly `exc_type` with exactly `message`."""
    class _Ctx:
        def __enter__(self):
            self._cm = pytest.raises(exc_type)
            self.info = self._cm.__enter__()
            return self.info

        def __exit__(self, *exc):
            handled = self._cm.__exit__(*exc)
            assert type(self.info.value) is exc_type, type(self.info.value)
            assert str(self.info.value) == message
            return handled

    return _Ctx()


@pytest.fixture
def sigint_raises():
    """SIGINT raises KeyboardInterrupt during the test, as in an interactive interpreter.  A runner started
    in the background or under nohup inherits SIGINT ignored, Python then keeps it ignored, and neither a
    signal nor `_thread.interrupt_main` would reach the code under test."""
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, old)


# The sanitizer build reserves terabytes of shadow address space and serves memory through its own
# allocator: address-space limits and allocator-ownership checks say nothing there.
sanitized = pytest.mark.skipif(bool(os.environ.get("KELVANE_SANITIZED")),
                               reason="address-space limits do not apply under the sanitizers")


def ran_meanwhile(call, probe=lambda: None, tries=1):
    """Whether the main thread got the interpreter back while `call` ran on another thread, and what
    `probe` gave there.  With a switch interval longer than any call, that happens only when the call
    releases the lock; the call cannot end its borrow meanwhile, as that needs the lock again.  A short
    release may end before the main thread is scheduled: `tries` calls look for one release."""
    for _ in range(tries - 1):
        seen = _ran_meanwhile_once(call, probe)
        if seen[0]:
            return seen
    return _ran_meanwhile_once(call, probe)


def _ran_meanwhile_once(call, probe):
    started, done, seen = threading.Event(), [], []

    def work():
        started.set()
        try:
            call()
        except Exception:  # noqa: BLE001 - only the lock matters here
            pass
        done.append(True)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        seen.append((True, probe()) if not done else (False, None))
        worker.join()
    finally:
        sys.setswitchinterval(old)
    return seen[0]


def main_thread_turns(call):
    """Runs `call` on a worker thread and counts the turns the main thread makes meanwhile: (turns,
    result).  A short switch interval hands the lock to the worker at once, so the turns counted are
    those the main thread makes while the worker is in the call."""
    started, done, result = threading.Event(), threading.Event(), []

    def run():
        started.set()
        result.append(call())
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        started.wait()
        turns = 0
        while not done.is_set():
            turns += 1
            sum(range(50))
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    return turns, result[0]
