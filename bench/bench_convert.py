"""Argument conversion cost: polygons from arrays and lists, against NumPy doing the same copy.

Prints one line per case with the kelvane time, the peer time and their ratio (kelvane / peer).
"""
import os
import subprocess
import sys

import numpy as np

from kelvane.geo.shape import polygon as P
from harness import per_call, row


def main():
    rng = np.random.default_rng(1)
    arr = rng.random((1_000_000, 2))
    wide = rng.random((1_000_000, 3))
    strided = wide[:, :2]
    pts = [tuple(p) for p in rng.random((100_000, 2)).tolist()]

    row("1,000,000x2 float64 array (contiguous)", per_call(lambda: P.get_polygon_area(arr), 20),
        per_call(lambda: arr.copy(), 20), "ndarray.copy")
    row("1,000,000x2 float64 array (strided view)", per_call(lambda: P.get_polygon_area(strided), 20),
        per_call(lambda: np.ascontiguousarray(strided), 20), "np.ascontiguousarray")
    row("list of 100,000 (x, y) tuples", per_call(lambda: P.get_polygon_area(pts), 10),
        per_call(lambda: np.array(pts), 10), "np.array(list)")

    exe = os.path.join(os.path.dirname(P.__file__ if hasattr(P, "__file__") else sys.modules["kelvane"].__file__),
                       "kelvane_bench_prof")
    if not os.path.exists(exe):
        import kelvane
        exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_prof")
    if os.path.exists(exe):
        ns = float(subprocess.check_output([exe]).decode())
        print(f"{'profiler section pair (start + end)':<46} kelvane {ns:9.1f} ns   goal < 50 ns")
    else:
        print("profiler section pair: kelvane_bench_prof not built (make bench)")


if __name__ == "__main__":
    main()
