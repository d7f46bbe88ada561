"""Simplification, linearisation and line/arc refitting against Shapely 2 and svgelements, in one run.

1. simplify_polyline_3d of a 1,000,000-point noisy polyline given as an N x 3 float64 array, against
   shapely.simplify(LineString, tol, preserve_topology=False) of the same array; both sides include their
   conversions (array in, points out).  Goal: ratio <= 1/1.5.
2. linearize_geometry of a path of 100,000 arcs at 0.01 mm, against svgelements Arc.npoint for the same
   number of points followed by shapely.simplify.  Goal: ratio <= 1/5.
3. fit_points_with_primitives of a 200,000-point noisy traced contour of arcs and lines, against
   shapely.simplify of the same points (a cheaper job).  Goals: time ratio <= 2, and fewer than half as
   many commands as Shapely keeps vertices.
ratio = kelvane time / peer time.
"""
import math

import numpy as np
import shapely
import svgelements as S

from harness import best, row
from kelvane.geo import Geometry
from kelvane.geo.algo import fitting as F
from kelvane.geo.algo import simplify as SIMP


def noisy_polyline(n, rng):
    t = np.linspace(0, 200 * math.pi, n)
    a = np.empty((n, 3))
    a[:, 0] = t + rng.normal(0, 0.01, n)
    a[:, 1] = 10 * np.sin(t / 7) + rng.normal(0, 0.01, n)
    a[:, 2] = np.cos(t / 3)
    return a


def bench_simplify(rng):
    a = noisy_polyline(1_000_000, rng)
    tol = 0.05
    t_ours = best(lambda: SIMP.simplify_polyline_3d(a, tol), 3)
    kept = SIMP.simplify_polyline_3d(a, tol)

    def peer():
        line = shapely.linestrings(a)
        return shapely.get_coordinates(shapely.simplify(line, tol, preserve_topology=False), include_z=True)

    t_peer = best(peer, 3)
    # Shapely measures distances to the chord segment, not its line, so its count differs slightly.
    row(f"simplify_polyline_3d 1M -> {len(kept)} ({len(peer())})", t_ours, t_peer, "shapely.simplify",
        "ratio <= 0.67")


def arc_path(n, rng):
    """n chained arcs of radius 0.1-0.5 mm and sweep 0.5-2 rad; (dictionary rows, svgelements arcs, arc
    lengths)."""
    r = rng.uniform(0.1, 0.5, n)
    sweep = rng.uniform(0.5, 2.0, n)
    cw = rng.random(n) < 0.5
    x = y = 0.0
    rows, arcs = [["M", 0.0, 0.0, 0.0]], []
    heading = 0.0
    for i in range(n):
        # the centre lies to the left of the heading for a counter-clockwise arc, to the right otherwise
        side = -1.0 if cw[i] else 1.0
        cx = x - side * r[i] * math.sin(heading)
        cy = y + side * r[i] * math.cos(heading)
        a0 = math.atan2(y - cy, x - cx)
        a1 = a0 - sweep[i] if cw[i] else a0 + sweep[i]
        ex, ey = cx + r[i] * math.cos(a1), cy + r[i] * math.sin(a1)
        rows.append(["A", ex, ey, 0.0, cx - x, cy - y, 0.0, 0.0, 0.0, -1.0 if cw[i] else 1.0])
        arcs.append(S.Arc(start=(x, y), end=(ex, ey), center=(cx, cy), sweep=-sweep[i] if cw[i] else sweep[i]))
        heading += -sweep[i] if cw[i] else sweep[i]
        x, y = ex, ey
    return rows, arcs, r * sweep


def bench_linearize(rng):
    rows, arcs, lengths = arc_path(100_000, rng)
    g = Geometry.from_dict({"commands": rows, "last_move_to": [0.0, 0.0, 0.0], "uniform_scalable": False})
    tol = 0.01
    t_ours = best(lambda: F.linearize_geometry(g, tol), 3)
    # the points kelvane's flattening gives each arc: its start and max(2, ceil(length / step)) pieces
    counts = [max(2, math.ceil(x / (tol / 4))) + 1 for x in lengths]
    positions = {k: np.linspace(0, 1, k) for k in set(counts)}

    def peer():
        pts = np.concatenate([a.npoint(positions[k]) for a, k in zip(arcs, counts)])
        return shapely.simplify(shapely.linestrings(pts), tol, preserve_topology=False)

    t_peer = best(peer, 1)
    row(f"linearize_geometry 100k arcs ({sum(counts)} pt)", t_ours, t_peer, "svgelements+shapely", "ratio <= 0.2")


def traced_contour(n, rng, noise=0.002):
    """A closed contour of 60 straight edges and 60 arcs (a rounded star), sampled evenly, with noise."""
    k = 60
    pieces = []
    for i in range(k):
        a = 2 * math.pi * i / k
        b = 2 * math.pi * (i + 1) / k
        r_out, r_in = 60.0, 45.0
        p = np.array([r_out * math.cos(a), r_out * math.sin(a)])
        q = np.array([r_in * math.cos((a + b) / 2), r_in * math.sin((a + b) / 2)])
        pieces.append(("line", p, q))
        # an arc bulging outward from q to the next outer vertex
        nxt = np.array([r_out * math.cos(b), r_out * math.sin(b)])
        pieces.append(("arc", q, nxt))
    lengths = [np.linalg.norm(q - p) * (1.3 if kind == "arc" else 1.0) for kind, p, q in pieces]
    total = sum(lengths)
    pts = []
    for (kind, p, q), length in zip(pieces, lengths):
        m = max(2, int(round(n * length / total)))
        t = np.linspace(0, 1, m, endpoint=False)
        if kind == "line":
            seg = p + (q - p) * t[:, None]
        else:
            mid = (p + q) / 2
            d = q - p
            nrm = np.array([d[1], -d[0]]) / np.linalg.norm(d)
            h = np.linalg.norm(d) / 2
            bulge = 0.6 * h
            rad = (h * h + bulge * bulge) / (2 * bulge)
            c = mid - nrm * (rad - bulge)
            a0 = math.atan2(p[1] - c[1], p[0] - c[0])
            a1 = math.atan2(q[1] - c[1], q[0] - c[0])
            sweep = (a1 - a0 + math.pi) % (2 * math.pi) - math.pi
            ang = a0 + sweep * t
            seg = np.stack([c[0] + rad * np.cos(ang), c[1] + rad * np.sin(ang)], axis=1)
        pts.append(seg)
    pts.append(pts[0][:1])
    xy = np.concatenate(pts)
    xy += rng.normal(0, noise, xy.shape)
    xy[-1] = xy[0]
    return np.column_stack([xy, np.zeros(len(xy))])


def bench_fit(rng):
    a = traced_contour(200_000, rng)
    tol = 0.02
    t_ours = best(lambda: F.fit_points_with_primitives(a, tol), 3)
    g = F.fit_points_with_primitives(a, tol)
    n_cmds = len(g.to_dict()["commands"])
    n_arcs = sum(1 for c in g.to_dict()["commands"] if c[0] == "A")

    def peer():
        return shapely.simplify(shapely.linestrings(a), tol, preserve_topology=False)

    t_peer = best(peer, 3)
    n_vertices = shapely.get_num_coordinates(peer())
    row(f"fit_points_with_primitives {len(a)} pt", t_ours, t_peer, "shapely.simplify", "ratio <= 2")
    print(f"{'':<46} commands {n_cmds} ({n_arcs} arcs)   shapely vertices {n_vertices}   "
          f"ratio {n_cmds / n_vertices:.3g}   (goal: ratio < 0.5)")


def main():
    rng = np.random.default_rng(11)
    bench_simplify(rng)
    bench_linearize(rng)
    bench_fit(rng)


if __name__ == "__main__":
    main()
