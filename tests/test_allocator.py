"""The engine's allocator: blocks of every size go back to the allocator that made them, and running out of
address space reaches Python as MemoryError.  Each case runs in a child interpreter, since a mismatched
free aborts the process."""
import os
import subprocess
import sys
import textwrap

import pytest

from tests.conftest import sanitized

pytestmark = sanitized

PRELUDE = textwrap.dedent(r'''
    import resource, sys
    import numpy as np
    from kelvane.compressed_array import CompressedArray

    def zeros(n):
        # A stride-0 view: no memory of its own, and not contiguous, so the engine copies it into a block
        # of its own before compressing into a second block of the compression bound.
        return np.broadcast_to(np.float32(0), (n,))
''')

HUGE = PRELUDE + textwrap.dedent(r'''
    n = 300_000_000                     # 1.2 GB per engine block
    for _ in range(2):
        c = CompressedArray.from_float32(zeros(n))
        assert c.uncompressed_size == 4 * n, c.uncompressed_size
        del c
    print("ok")
''')

LIMITED = PRELUDE + textwrap.dedent(r'''
    CompressedArray.from_float32(zeros(1_000_000))      # warm the allocator up before the limit
    with open("/proc/self/statm") as f:
        vsz = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (vsz + (256 << 20), resource.RLIM_INFINITY))
    for n in (100_000_000, 1_000_000_000):
        try:
            CompressedArray.from_float32(zeros(n))
        except MemoryError:
            pass
        else:
            raise SystemExit(f"no MemoryError for {n} values")
    c = CompressedArray.from_float32(zeros(1_000_000))  # still usable afterwards
    assert c.to_numpy().shape == (1_000_000,)
    print("ok")
''')


def available_memory():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


def run_child(code):
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, (r.returncode, r.stdout[-2000:], r.stderr[-2000:])
    assert r.stdout.strip() == "ok"


def test_blocks_above_one_gib_are_freed_by_their_allocator():
    if available_memory() < (3 << 30):
        pytest.skip("needs about 3 GiB of free memory")
    run_child(HUGE)


def test_exhausted_address_space_raises_memory_error():
    run_child(LIMITED)
