"""Polygon booleans and offsets that run out of memory raise MemoryError, never an empty region.

Each case runs in a child interpreter under an address-space limit a little above what it has
already mapped, so the limit falls somewhere inside the work."""
import subprocess
import sys
import textwrap

import pytest

from tests.conftest import sanitized

pytestmark = sanitized

CHILD = textwrap.dedent(r'''
    import resource, sys
    import numpy as np
    from kelvane.geo.shape import polygon as G

    case, n, headroom_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    i = np.arange(n)
    if case == "zigzag":
        # An open zig-zag whose every vertex turns by almost a half turn.
        shape = np.column_stack([i * 0.01, (i % 2) * 1.0])
    else:
        # A comb: a straight side and a saw-tooth side, monotone in y so the engine sweeps it fast.
        tooth = np.column_stack([(i % 2) * 0.1, i * 0.001])[::-1]
        shape = np.vstack([[[10.0, 0.0], [10.0, (n - 1) * 0.001]], tooth])

    def run():
        if case == "zigzag":
            return G.offset_polyline(shape, 1.0, G.JoinStyle.ROUND, G.EndStyle.ROUND)
        if case == "comb_offset":
            return G.offset_polygon(shape, 0.01, G.JoinStyle.ROUND)
        return G.get_polygons_group_difference([shape], [])

    if headroom_mb:
        with open("/proc/self/statm") as f:
            mapped = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (mapped + headroom_mb * 2**20, resource.RLIM_INFINITY))
    try:
        out = run()
    except MemoryError:
        print("MemoryError")
    else:
        print("result", len(out), sum(len(p) for p in out), round(sum(G.get_polygon_signed_area(p) for p in out), 3))
''')


def child(case, n, headroom_mb):
    r = subprocess.run([sys.executable, "-c", CHILD, case, str(n), str(headroom_mb)],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout.strip()


@pytest.mark.parametrize("case,n,headrooms", [
    # The engine's sweep reports its own allocation failures as a failed (empty) operation.  The small
    # difference's limits fall on both sides of what its whole sweep needs.
    ("comb_difference", 200_000, (10, 20, 30, 40, 50, 60)),
    ("comb_offset", 30_000, (50, 70, 100)),
    pytest.param("comb_difference", 1_000_000, (50, 100, 150, 200, 250, 300), marks=pytest.mark.slow),
    pytest.param("comb_offset", 100_000, (50, 100, 200, 300, 400, 600), marks=pytest.mark.slow),
])
def test_out_of_memory_is_memory_error_never_empty(case, n, headrooms):
    full = child(case, n, 0)
    assert full.startswith("result 1 ")
    for headroom in headrooms:
        got = child(case, n, headroom)
        assert got in ("MemoryError", full), (headroom, got)


def test_offset_too_large_to_build_raises_memory_error():
    # 1,000,000 half-turns ask for about 52 million outline points: refused before any is built.
    assert child("zigzag", 1_000_000, 500) == "MemoryError"
