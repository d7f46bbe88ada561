"""Whole-sequence edits of an Ops against the closest peers.

Prints, from one run (ratio kelvane / peer):
  1. rotate of an Ops of 10**6 LINE_TO commands against shapely.affinity.rotate of a LineString of the
     same points (goal: below 1) and svgelements Path * Matrix of the same lines (goal: at most 1/50);
  2. linearize_all of 10**5 arcs and of 10**5 cubic Beziers against svgelements Arc.npoint and
     CubicBezier.npoint asked for the same number of points per curve (goal: at most 1/20), and of
     10**6 lines, where there is nothing to linearise, against shapely.segmentize of the same
     LineString at a length no segment reaches (a reference row, no goal);
  3. split_into_subpaths of 10**5 sub-paths against numpy.split of the end-point array at the same
     indices (goal: at most 1).
The default run uses 2 * 10**5 lines and 3 * 10**4 curves (building the svgelements peers' objects in
Python takes most of the script's time); KELVANE_BENCH_FULL=1 the sizes above.
"""
import math

import numpy as np
import shapely
import shapely.affinity
import svgelements as se

from kelvane.ops import Ops
from harness import FULL, best, row

N_LINES = 1_000_000 if FULL else 200_000
N_CURVES = 100_000 if FULL else 30_000
N_SUBPATHS = 100_000


def bench_rotate():
    rng = np.random.default_rng(3)
    pts = rng.uniform(0, 300, (N_LINES, 2))
    ops = Ops()
    ops.move_to(0.0, 0.0)
    line_to = ops.line_to
    for x, y in pts.tolist():
        line_to(x, y)
    line = shapely.LineString(pts)

    def ours():
        ops.rotate(30.0, 150.0, 150.0)

    def peer_shapely():
        return shapely.affinity.rotate(line, 30.0, origin=(150.0, 150.0))

    ours_t = best(ours)
    row(f"rotate, {N_LINES:,} LINE_TO", ours_t, best(peer_shapely), "shapely.affinity.rotate", "< 1")

    prev = se.Point(0, 0)
    segs = [se.Move(end=prev)]
    for x, y in pts.tolist():
        p = se.Point(x, y)
        segs.append(se.Line(prev, p))
        prev = p
    path = se.Path(*segs)
    m = se.Matrix("rotate(30, 150, 150)")

    def peer_svg():
        out = path * m
        out.reify()
        return out

    row(f"rotate, {N_LINES:,} lines", ours_t, best(peer_svg, repeat=1), "svgelements Path * Matrix", "<= 1/50")


def counts_per_command(ops):
    """LINE_TO commands produced per curve, given the curves follow one MOVE_TO each."""
    counts, run = [], 0
    for i in range(len(ops)):
        if ops.command_type(i).name == "MOVE_TO":
            if i:
                counts.append(run)
            run = 0
        else:
            run += 1
    counts.append(run)
    return counts


def bench_linearize():
    rng = np.random.default_rng(4)
    centres = rng.uniform(0, 300, (N_CURVES, 2)).tolist()
    radii = rng.uniform(1, 5, N_CURVES).tolist()

    arcs = Ops()
    svg_arcs = []
    for (cx, cy), r in zip(centres, radii):
        # A quarter turn counter-clockwise from the centre's east to its north.
        arcs.move_to(cx + r, cy)
        arcs.arc_to(cx, cy + r, -r, 0.0, clockwise=False)
        svg_arcs.append(se.Arc(start=(cx + r, cy), end=(cx, cy + r), center=(cx, cy), sweep=math.pi / 2))

    def ours_arcs():
        o = arcs.copy()
        o.linearize_all()
        return o

    counts = counts_per_command(ours_arcs())
    positions = {n: np.linspace(0.0, 1.0, n + 1) for n in set(counts)}

    def peer_arcs():
        return [a.npoint(positions[n]) for a, n in zip(svg_arcs, counts)]

    row(f"linearize_all, {N_CURVES:,} arcs", best(ours_arcs), best(peer_arcs, repeat=1), "svgelements Arc.npoint", "<= 1/20")

    curves = Ops()
    svg_curves = []
    for (x, y), r in zip(centres, radii):
        p0, c1, c2, p1 = (x, y), (x + r, y + 2 * r), (x + 2 * r, y - r), (x + 3 * r, y)
        curves.move_to(*p0)
        curves.bezier_to((*c1, 0.0), (*c2, 0.0), (*p1, 0.0))
        svg_curves.append(se.CubicBezier(p0, c1, c2, p1))

    def ours_curves():
        o = curves.copy()
        o.linearize_all()
        return o

    counts = counts_per_command(ours_curves())
    positions = {n: np.linspace(0.0, 1.0, n + 1) for n in set(counts)}

    def peer_curves():
        return [c.npoint(positions[n]) for c, n in zip(svg_curves, counts)]

    row(f"linearize_all, {N_CURVES:,} cubic Beziers", best(ours_curves), best(peer_curves, repeat=1),
        "svgelements CubicBezier.npoint", "<= 1/20")

    # Nothing to linearise: the copy keeps sharing the list, and the call only reads it.
    pts = rng.uniform(0, 300, (N_LINES, 2))
    lines = Ops()
    lines.move_to(0.0, 0.0)
    line_to = lines.line_to
    for x, y in pts.tolist():
        line_to(x, y)
    line = shapely.LineString(np.vstack([[0.0, 0.0], pts]))

    def ours_lines():
        o = lines.copy()
        o.linearize_all()
        return o

    assert len(ours_lines()) == N_LINES + 1
    row(f"linearize_all, {N_LINES:,} lines (none to cut)", best(ours_lines),
        best(lambda: shapely.segmentize(line, 1000.0)), "shapely.segmentize")


def bench_split():
    ops = Ops()
    ends = []
    for k in range(N_SUBPATHS):
        x = float(k)
        ops.move_to(x, 0.0)
        ops.line_to(x, 1.0)
        ops.line_to(x + 0.5, 1.0)
        ends += [(x, 0.0), (x, 1.0), (x + 0.5, 1.0)]
    ends = np.array(ends)
    starts = list(range(3, 3 * N_SUBPATHS, 3))

    row("split_into_subpaths, 10^5 sub-paths", best(ops.split_into_subpaths),
        best(lambda: np.split(ends, starts)), "numpy.split", "<= 1")


if __name__ == "__main__":
    bench_rotate()
    bench_linearize()
    bench_split()
