"""Geometry on a 100,000-command path against Shapely 2 and svgelements, measured in the same run.  The
default run takes a 20,000-command path (svgelements' pure-Python length and bounds take most of a
minute over 100,000); KELVANE_BENCH_FULL=1 takes 100,000.

Prints one row per operation: kelvane time, peer time and peer/kelvane (above 1 means kelvane is faster).
rect() is compared with shapely.bounds on a fresh LineString per call (the copies are made before timing;
GEOS computes a line's envelope while building it, so that row times only reading it back) and with the
same scan in NumPy (min and max over the point array), the like-for-like work.
"""
import math
import pickle
import time

import numpy as np

from kelvane.geo import Geometry, Matrix
from harness import FULL, best, row, timed  # noqa: F401

N = 100_000 if FULL else 20_000


def main():
    try:
        import shapely
        from shapely import affinity
    except ImportError:
        shapely = None
    try:
        import svgelements as se
    except ImportError:
        se = None

    ang = np.linspace(0, 40 * math.pi, N)
    pts = [(float(100 + r * math.cos(a)), float(100 + r * math.sin(a))) for a, r in zip(ang, np.linspace(1, 90, N))]
    line_geo = Geometry.from_points(pts, close=False)

    # mixed path: lines, arcs and Béziers
    mixed = Geometry().move_to(0, 0)
    for i in range(N // 3):
        x = 3.0 * i
        mixed.line_to(x + 1, 0).arc_to(x + 2, 0, 0.5, 0, clockwise=bool(i & 1)).bezier_to(x + 3, 0, x + 2.3, 1, x + 2.7, -1)
    svg_d = "M0,0 " + " ".join(
        f"L{3 * i + 1},0 A0.5,0.5 0 0 {0 if i & 1 else 1} {3 * i + 2},0 C{3 * i + 2.3},1 {3 * i + 2.7},-1 {3 * i + 3},0"
        for i in range(N // 3)
    )

    ls = shapely.LineString(pts) if shapely else None
    print(f"{N} commands per path")

    row("from_points", best(lambda: Geometry.from_points(pts, close=False)),
        peer_name="shapely.LineString", peer=best(lambda: shapely.LineString(pts)) if shapely else None)
    row("distance()", best(lambda: line_geo.distance()), peer_name="LineString.length", peer=best(lambda: ls.length) if shapely else None)
    peer_rect = None
    if shapely:
        fresh = [shapely.from_wkb(shapely.to_wkb(ls)) for _ in range(3)]
        peer_rect = best(lambda: shapely.bounds(fresh.pop()), 3)
    t_rect = best(lambda: line_geo.rect())
    row("rect() lines", t_rect, peer_name="shapely.bounds (fresh)", peer=peer_rect)
    arr = np.asarray(pts)
    row("rect() lines", t_rect, peer_name="NumPy min/max scan", peer=best(lambda: (arr.min(axis=0), arr.max(axis=0))))
    if se:
        sp = se.Path(svg_d)
        row("rect() arcs+beziers", best(lambda: mixed.rect()), peer_name="svgelements Path.bbox", peer=best(lambda: sp.bbox(), 1))
        row("distance() arcs+beziers", best(lambda: mixed.distance()), peer_name="svgelements Path.length",
            peer=best(lambda: sp.length(error=1e-3, min_depth=2), 1))
    else:
        row("rect() arcs+beziers", best(lambda: mixed.rect()))

    uni = Matrix.rotation(30) @ Matrix.scale(2, 2)
    non = Matrix.scale(2, 1) @ Matrix.rotation(30)
    m = uni.to_list() if hasattr(uni, "to_list") else None
    a, b, c, d = math.cos(math.pi / 6) * 2, math.sin(math.pi / 6) * 2, -math.sin(math.pi / 6) * 2, math.cos(math.pi / 6) * 2
    g1 = line_geo.copy()
    row("transform uniform (lines)", best(lambda: g1.transform(uni)), peer_name="shapely affine_transform",
        peer=best(lambda: affinity.affine_transform(ls, [a, c, b, d, 0, 0])) if shapely else None)
    g2 = line_geo.copy()
    row("transform non-uniform (lines)", best(lambda: g2.transform(non)), peer_name="shapely affine_transform",
        peer=best(lambda: affinity.affine_transform(ls, [2 * a / 2, 2 * c / 2, b / 2, d / 2, 0, 0])) if shapely else None)
    row("transform non-uniform (arcs)", best(lambda: mixed.copy().transform(non), 3))
    row("to_polygons(0.01)", best(lambda: line_geo.to_polygons(0.01), 3))
    total = line_geo.distance()
    dists = np.linspace(0, total, 10_000)
    dl = dists.tolist()
    row("positions at 10,000 distances", best(lambda: line_geo.get_positions_at_distances(dists)),
        peer_name="shapely line_interpolate_point", peer=best(lambda: shapely.line_interpolate_point(ls, dists)) if shapely else None)
    row("positions (list of floats)", best(lambda: line_geo.get_positions_at_distances(dl)))
    row("pickle round trip", best(lambda: pickle.loads(pickle.dumps(mixed)), 3),
        peer_name="shapely pickle round trip", peer=best(lambda: pickle.loads(pickle.dumps(ls)), 3) if shapely else None)


if __name__ == "__main__":
    main()
