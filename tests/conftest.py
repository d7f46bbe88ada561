import os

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


# The sanitizer build reserves terabytes of shadow address space and serves memory through its own
# allocator: address-space limits and allocator-ownership checks say nothing there.
sanitized = pytest.mark.skipif(bool(os.environ.get("KELVANE_SANITIZED")),
                               reason="address-space limits do not apply under the sanitizers")
