"""Pockets several suites machine and analyse: combs, rooms joined by corridors and a glyph with counters."""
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
