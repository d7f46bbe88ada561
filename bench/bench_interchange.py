"""The interchange forms of an Ops against the closest peers.

Prints, from one run (ratio kelvane / peer):
  1. to_numpy_arrays and from_numpy_arrays of an Ops of 100,000 polylines of ten segments (1.1 M commands)
     against Shapely 2 to_ragged_array and from_ragged_array of the same 100,000 LineStrings; goal: below 1
     in each direction;
  2. to_dict + from_dict of 100,000 mixed commands against pickle.dumps + pickle.loads of the to_dict
     result; goal: at most 1.5.
"""
import pickle

import numpy as np
import shapely

from kelvane.ops import Ops
from harness import best, row

PATHS = 100_000
PER_PATH = 10  # LINE_TO commands per polyline
MIXED = 100_000


def polylines():
    rng = np.random.default_rng(1)
    pts = rng.random((PATHS, PER_PATH + 1, 2)) * 100.0
    ops = Ops()
    for path in pts.tolist():
        ops.move_to(*path[0])
        for x, y in path[1:]:
            ops.line_to(x, y)
    return ops, pts


def mixed():
    ops = Ops()
    builders = [
        lambda i: ops.move_to(i, 0, 1),
        lambda i: ops.line_to(i, 1, 0, extra={"A": 0.5}),
        lambda i: ops.arc_to(i, 2, 1, 0, True),
        lambda i: ops.set_power(0.5),
        lambda i: ops.bezier_to((i, 0, 0), (i, 1, 0), (i, 2, 0)),
        lambda i: ops.set_feed_rate(1000 + i % 7),
        lambda i: ops.scan_to(i, 3, 0, b"\x00\x80\xff\x10"),
        lambda i: ops.line_to(i, 4, 0),
    ]
    for i in range(MIXED):
        builders[i % len(builders)](i)
    return ops


def main():
    ops, pts = polylines()
    lines = shapely.linestrings(pts)
    t_to, arrays = best(lambda: ops.to_numpy_arrays()), ops.to_numpy_arrays()
    t_ragged_to = best(lambda: shapely.to_ragged_array(lines))
    row("to_numpy_arrays (1.1 M commands)", t_to, t_ragged_to, "shapely.to_ragged_array", "< 1")
    kind, coords, offsets = shapely.to_ragged_array(lines)
    t_from = best(lambda: Ops.from_numpy_arrays(arrays))
    t_ragged_from = best(lambda: shapely.from_ragged_array(kind, coords, offsets))
    row("from_numpy_arrays (1.1 M commands)", t_from, t_ragged_from, "shapely.from_ragged_array", "< 1")

    m = mixed()
    d = m.to_dict()
    t_dict = best(lambda: Ops.from_dict(m.to_dict()))
    t_pickle = best(lambda: pickle.loads(pickle.dumps(d)))
    row("to_dict + from_dict (100,000 mixed)", t_dict, t_pickle, "pickle.dumps + loads", "<= 1.5")


if __name__ == "__main__":
    main()
