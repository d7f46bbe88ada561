"""Pockets several suites machine and analyse: combs, rooms joined by corridors, a glyph with counters and a
disk with needles."""
import math

from kelvane.geo.shape.text import FontConfig, text_to_geometry
from kelvane.ops.part import Part


def comb(teeth, gap=4.0, tooth=3.0, depth=30.0):
    """A comb: a 10 mm spine with `teeth` teeth `tooth` wide, the slots between them `gap` wide."""
    pitch = gap + tooth
    width = teeth * pitch + gap
    pts = [(0.0, 0.0), (width, 0.0), (width, 10.0 + depth)]
    for t in range(teeth):
        x = width - gap - t * pitch
        pts += [(x, 10.0 + depth), (x, 10.0), (x - tooth, 10.0), (x - tooth, 10.0 + depth)]
    pts.append((0.0, 10.0 + depth))
    return pts


def rooms(n, side=30.0, gap=10.0, width=4.5):
    """n square rooms along x joined by corridors at mid height."""
    y0, y1 = (side - width) / 2, (side + width) / 2
    pts = []
    for i in range(n):
        x = i * (side + gap)
        pts += [(x, 0.0), (x + side, 0.0)]
        if i < n - 1:
            pts += [(x + side, y0), (x + side + gap, y0)]
    for i in reversed(range(n)):
        x = i * (side + gap)
        pts += [(x + side, side), (x, side)]
        if i > 0:
            pts += [(x, y1), (x - gap, y1)]
    return pts


def glyph_b():
    """DejaVu Sans "B" 150 mm tall, its counters as islands."""
    part = Part.from_geometry_multi_face(text_to_geometry("B", FontConfig("DejaVu Sans", 150.0)), (200.0, 200.0))
    sr = part.face("").stock_region
    ys = [p[1] for p in sr.boundary]
    k = 150.0 / (max(ys) - min(ys))
    scale = lambda ring: [(x * k, (y - min(ys)) * k) for x, y in ring]  # noqa: E731
    return scale(sr.boundary), [scale(i) for i in sr.islands]


def needle_disk(width, angles=(25.0, 115.0, 205.0, 295.0), radius=10.0, length=20.0, segments=64):
    """A disk (a 64-gon) with needles `width` wide running `length` out of it at the angles (degrees)."""
    h = width / 2
    points = [(2 * math.pi * j / segments, (radius * math.cos(2 * math.pi * j / segments),
                                            radius * math.sin(2 * math.pi * j / segments))) for j in range(segments)]
    for deg in angles:
        a = math.radians(deg)
        ux, uy = math.cos(a), math.sin(a)
        base = math.sqrt(radius * radius - h * h)
        for along, across in ((base, -h), (radius + length, -h), (radius + length, h), (base, h)):
            x, y = along * ux - across * uy, along * uy + across * ux
            points.append((math.atan2(y, x) % (2 * math.pi), (x, y)))
    return [p for _, p in sorted(points)]
