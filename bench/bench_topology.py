"""Contour topology, crossing tests and grow against Shapely 2 and pyclipper, measured in one run.

normalize_winding_orders: the peer gets the same bare rings and finds the nesting itself (an STRtree
"contains_properly" query gives each ring's depth), then reverses the rings whose orientation does not
match their depth's parity (outlines counter-clockwise, holes clockwise)."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

import numpy as np
import pyclipper
import shapely
from shapely.geometry import LineString, MultiPolygon, Polygon

from harness import best, row
from kelvane.geo import Geometry


def ring(x0, y0, w, h, cw=False):
    pts = [(x0, y0), (x0 + w, y0), (x0 + w, y0 + h), (x0, y0 + h)]
    return pts[::-1] if cw else pts


def glyph(x0, y0):
    """An outline with a hole (an 'o'), both drawn clockwise, with an octagonal outline."""
    outer = [(x0 + 4 + 3.5 * math.cos(a), y0 + 4 + 3.5 * math.sin(a)) for a in np.linspace(0, -2 * math.pi, 9)[:-1]]
    hole = ring(x0 + 2.5, y0 + 2.5, 3, 3, cw=True)
    return outer, hole


def geometry_of(rings):
    g = Geometry()
    for r in rings:
        g.move_to(*r[0], 0)
        for p in r[1:]:
            g.line_to(*p, 0)
        g.line_to(*r[0], 0)
    return g


def glyph_drawing(count):
    side = int(math.ceil(math.sqrt(count)))
    pairs = [glyph((i % side) * 10.0, (i // side) * 10.0) for i in range(count)]
    return pairs


def main():
    # 20,000 contours: 10,000 glyphs of an outline and a hole.
    pairs = glyph_drawing(10000)
    rings = [r for pair in pairs for r in pair]
    g = geometry_of(rings)
    ours = best(lambda: Geometry().extend(g).normalize_winding_orders(), 3)
    ring_arrays = [np.asarray(r, dtype=float) for r in rings]

    def peer_normalize():
        polys = shapely.polygons([shapely.linearrings(r) for r in ring_arrays])
        inner = shapely.STRtree(polys).query(polys, predicate="contains_properly")[1]
        depth = np.bincount(inner, minlength=len(polys))
        ccw = shapely.is_ccw(shapely.get_exterior_ring(polys))
        return [r[::-1] if c != (d % 2 == 0) else r for r, c, d in zip(ring_arrays, ccw, depth)]

    peer = best(peer_normalize, 3)
    row("normalize_winding_orders 20k contours", ours, peer, "STRtree depth + reverse", "faster")

    ours = best(lambda: g.split_into_components(), 3)
    rings_shp = [Polygon(r) for r in rings]

    def peer_components():
        tree = shapely.STRtree(rings_shp)
        return tree.query(rings_shp, predicate="contains")

    peer = best(peer_components, 3)
    row("split_into_components 20k contours", ours, peer, "STRtree contains", "faster")

    # A 200,000-chord path: a spiral-free zig-zag that never crosses itself.
    n = 200000
    xs = np.arange(n, dtype=float) * 0.01
    ys = np.where(np.arange(n) % 2 == 0, 0.0, 1.0)
    path = Geometry().move_to(xs[0], ys[0], 0)
    for x, y in zip(xs[1:], ys[1:]):
        path.line_to(float(x), float(y), 0)
    line = LineString(np.column_stack([xs, ys]))
    ours = best(lambda: path.has_self_intersections(), 3)
    peer = best(lambda: shapely.is_simple(line), 3)
    row("has_self_intersections 200k chords", ours, peer, "shapely.is_simple", ">= 2x faster")

    # grow(1.0) of 2,000 contours: 1,000 plates with a hole each.
    plates = [(ring((i % 40) * 30.0, (i // 40) * 30.0, 20, 20), ring((i % 40) * 30.0 + 5, (i // 40) * 30.0 + 5, 10, 10, cw=True))
              for i in range(1000)]
    pg = geometry_of([r for pair in plates for r in pair])
    ours = best(lambda: Geometry().extend(pg).grow(1.0), 3)
    mp = MultiPolygon([Polygon(o, [h]) for o, h in plates])
    peer = best(lambda: shapely.buffer(mp, 1.0, join_style="mitre", mitre_limit=100.0), 3)
    row("grow(1.0) 2k contours", ours, peer, "shapely.buffer mitre", "faster")

    scale = 1 << 16

    def clipper_grow():
        out = []
        for o, h in plates:
            po = pyclipper.PyclipperOffset(miter_limit=100.0)
            po.AddPath(pyclipper.scale_to_clipper(o, scale), pyclipper.JT_MITER, pyclipper.ET_CLOSEDPOLYGON)
            solid = po.Execute(1.0 * scale)
            ph = pyclipper.PyclipperOffset(miter_limit=100.0)
            ph.AddPath(pyclipper.scale_to_clipper(h, scale), pyclipper.JT_MITER, pyclipper.ET_CLOSEDPOLYGON)
            hole = ph.Execute(-1.0 * scale)
            pc = pyclipper.Pyclipper()
            pc.AddPaths(solid, pyclipper.PT_SUBJECT, True)
            if hole:
                pc.AddPaths(hole, pyclipper.PT_CLIP, True)
            out.append(pc.Execute(pyclipper.CT_DIFFERENCE, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO))
        return out

    peer = best(clipper_grow, 3)
    row("grow(1.0) 2k contours", ours, peer, "pyclipper offset+diff", "<= 1.3x")

    # intersects_with between two 100,000-command spirals wound between each other: the boxes overlap
    # everywhere and the paths never meet.
    m = 100000
    theta = np.linspace(0.0, 200 * math.pi, m)
    r_a = 10.0 + theta / math.pi
    r_b = r_a + 0.5
    pa = np.column_stack([r_a * np.cos(theta), r_a * np.sin(theta)])
    pb = np.column_stack([r_b * np.cos(theta), r_b * np.sin(theta)])

    def path_of(pts):
        g = Geometry().move_to(float(pts[0, 0]), float(pts[0, 1]), 0)
        for x, y in pts[1:]:
            g.line_to(float(x), float(y), 0)
        return g

    a, b = path_of(pa), path_of(pb)
    la, lb = LineString(pa), LineString(pb)
    assert not a.intersects_with(b) and not shapely.intersects(la, lb)
    ours = best(lambda: a.intersects_with(b), 3)
    peer = best(lambda: shapely.intersects(la, lb), 3)
    row("intersects_with 100k x 100k commands", ours, peer, "shapely.intersects", "faster")


if __name__ == "__main__":
    main()
