"""The workpiece against its peers, measured in the same run.

1. Attaching an image: ``Part.image = a`` for an 8192 x 8192 uint8 array (the pixels copied once into
   the buffer the engine source and the Python source object share) against
   ``numpy.ascontiguousarray(a).tobytes()`` and Pillow's ``Image.fromarray(a).tobytes()``, each one copy
   of the same 64 MiB.  Goal: within 1.5x of the NumPy copy, and faster than Pillow.
2. Lazy slabs: every slab of a 20,000 x 20,000 single-band pyvips image read through
   ``VipsChunkSource.read_slab`` in 8 MiB slabs (419 rows), against the same ``crop(0, y, w, rows)
   .write_to_memory()`` calls made directly from Python.  The image is computed by libvips on demand
   (a uchar cast of x + y), so both sides pay the same pixel work.  What differs: ``read_slab`` returns
   ``bytes``, so it copies each reply (pyvips hands back a buffer over libvips memory) into fresh memory;
   the second peer makes that same copy with ``bytes(...)``.  Goal: at most 1.1x the direct calls.
3. One face per pocket: ``Part.from_geometry_multi_face`` on 1,000 square pockets holding 5,000 square
   islands, against Shapely 2 doing the assignment alone: polygons from the same coordinates, the
   area sort, then the island centroids (in an ``STRtree``) assigned with ``STRtree.query(pockets,
   predicate="contains")`` to the first pocket in area order.  The engine also flattens the geometry, splits it into contours,
   classifies them by nesting (an overlap test per candidate pair) and builds the faces; Shapely does
   none of that.  Goal: faster.
4. Scaling: ``from_geometry_multi_face`` at 100, 1,000 and 10,000 pockets (5 islands each) and the
   exponent of its growth.  Goal: at most 1.15.

Every figure is the minimum of 5 repeats, the peers called in turn with kelvane repeat by repeat.  The
machine's load average is printed first.
"""
import math
import os
import random
import time

import numpy as np
import pyvips
import shapely
from PIL import Image

from kelvane.geo import Geometry
from kelvane.ops.part import Part
from kelvane.ops.part.image_source import VipsChunkSource

REPEATS = 5


def interleaved(fns, repeats=REPEATS):
    """Minimum wall time of each function over `repeats` rounds, the functions called in turn."""
    best = [math.inf] * len(fns)
    for _ in range(repeats):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - t0)
    return best


def report(name, t, peers, goal):
    """Prints the figure, each peer with the ratio kelvane / peer, and the goal."""
    print(f"{name}: {t * 1e3:.1f} ms")
    for peer, tp in peers:
        print(f"  {peer}: {tp * 1e3:.1f} ms  (kelvane / peer = {t / tp:.2f})")
    print(f"  goal: {goal}")


def bench_image():
    a = (np.arange(8192 * 8192, dtype=np.uint64) * 2654435761 % 251).astype(np.uint8).reshape(8192, 8192)
    part = Part()

    def attach():
        part.image = a

    tk, tn, tp = interleaved([attach, lambda: np.ascontiguousarray(a).tobytes(),
                                   lambda: Image.fromarray(a).tobytes()])
    assert part.image_source.read_slab(100, 101) == a[100].tobytes()
    report("Part.image = 8192 x 8192 uint8", tk, [("numpy tobytes", tn), ("Pillow tobytes", tp)],
           f"<= 1.5x numpy: {'met' if tk <= 1.5 * tn else 'MISSED'}; faster than Pillow: "
           f"{'met' if tk < tp else 'MISSED'}")


def bench_slabs():
    side = 20_000
    img = (pyvips.Image.xyz(side, side)[0] + pyvips.Image.xyz(side, side)[1]).cast("uchar")
    rows = (8 << 20) // side
    src = VipsChunkSource(img)

    def through_source():
        return sum(len(src.read_slab(y, y + rows)) for y in range(0, side, rows))

    def direct():
        return sum(len(img.crop(0, y, side, min(rows, side - y)).write_to_memory()) for y in range(0, side, rows))

    def direct_bytes():
        return sum(len(bytes(img.crop(0, y, side, min(rows, side - y)).write_to_memory()))
                   for y in range(0, side, rows))

    tk, td, tb = interleaved([through_source, direct, direct_bytes])
    assert through_source() == side * side
    report(f"VipsChunkSource.read_slab, {side} x {side}, {rows}-row slabs", tk,
           [("direct crop().write_to_memory()", td), ("direct, as bytes", tb)],
           f"<= 1.1x direct: {'met' if tk <= 1.1 * td else 'MISSED'} (as bytes: "
           f"{'met' if tk <= 1.1 * tb else 'MISSED'})")


def pocket_layout(n, islands=5, seed=1):
    """n square pockets on a grid, sides 10-12 mm, each holding `islands` 1 mm squares."""
    rng = random.Random(seed)
    cols = math.ceil(math.sqrt(n))
    pockets, holes = [], []
    for i in range(n):
        x0, y0 = (i % cols) * 14.0, (i // cols) * 14.0
        s = 10 + rng.uniform(0, 2)
        pockets.append([(x0, y0), (x0 + s, y0), (x0 + s, y0 + s), (x0, y0 + s)])
        for j in range(islands):
            hx = x0 + 1 + 1.8 * j
            holes.append([(hx, y0 + 1), (hx, y0 + 2), (hx + 1, y0 + 2), (hx + 1, y0 + 1)])
    g = Geometry()
    for r in pockets + holes:
        g.move_to(*r[0])
        for p in r[1:]:
            g.line_to(*p)
        g.close_path()
    return g, pockets, holes


def shapely_faces(pockets, holes):
    """The owner of each island: the first pocket in decreasing-area order that contains its centroid."""
    polys = shapely.polygons(pockets)
    order = np.argsort(-shapely.area(polys), kind="stable")
    tree = shapely.STRtree(shapely.centroid(shapely.polygons(holes)))
    pocket_idx, island_idx = tree.query(polys[order], predicate="contains")
    owner = np.full(len(holes), len(pockets))
    np.minimum.at(owner, island_idx, pocket_idx)
    return owner


def bench_faces():
    g, pockets, holes = pocket_layout(1000)
    tk, ts = interleaved([lambda: Part.from_geometry_multi_face(g), lambda: shapely_faces(pockets, holes)])
    part = Part.from_geometry_multi_face(g)
    owner = shapely_faces(pockets, holes)
    assert (owner == np.repeat(np.argsort(np.argsort(-shapely.area(shapely.polygons(pockets)), kind="stable")), 5)).all()
    assert len(part.face_ids) == 1000
    assert sum(len(part.face(f).stock_region.islands) for f in part.face_ids) == 5000
    report("from_geometry_multi_face, 1,000 pockets / 5,000 islands", tk, [("Shapely 2 sort + STRtree", ts)],
           f"faster: {'met' if tk < ts else 'MISSED'}")


def bench_scaling():
    sizes = (100, 1000, 10000)
    times = []
    for n in sizes:
        g, _, _ = pocket_layout(n)
        (t,) = interleaved([lambda: Part.from_geometry_multi_face(g)])
        times.append(t)
    print("from_geometry_multi_face scaling (5 islands per pocket):")
    for n, t in zip(sizes, times):
        print(f"  {n:>6} pockets: {t * 1e3:.1f} ms")
    e = math.log(times[-1] / times[0]) / math.log(sizes[-1] / sizes[0])
    e1 = math.log(times[1] / times[0]) / math.log(10)
    e2 = math.log(times[2] / times[1]) / math.log(10)
    print(f"  exponent {e:.2f} (100 -> 1,000: {e1:.2f}, 1,000 -> 10,000: {e2:.2f}); goal <= 1.15: "
          f"{'met' if e <= 1.15 else 'MISSED'}")


def main():
    print("load average: " + ", ".join(f"{v:.2f}" for v in os.getloadavg()))
    bench_image()
    bench_slabs()
    bench_faces()
    bench_scaling()


if __name__ == "__main__":
    main()
