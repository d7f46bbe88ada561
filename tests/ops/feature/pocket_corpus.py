"""Pockets whose passages the analysis must keep: stars whose every spike is a passage, combs, islands a
tenth of a millimetre apart, rooms joined by corridors, a glyph and an SVG pocket; and their analysis,
regions and plans in a form that compares across runs (passages by geometry, not by vertex numbering)."""
import hashlib
import math

from pockets import comb, glyph_b, rooms  # noqa: F401  (part of the corpus)

TOOL_RADIUS = 2.0


def star(n, outer=40.0, inner=5.0):
    """n vertices alternating between the two radii: every spike a narrow passage for a 2 mm tool."""
    return [((outer if k % 2 == 0 else inner) * math.cos(2 * math.pi * k / n),
             (outer if k % 2 == 0 else inner) * math.sin(2 * math.pi * k / n)) for k in range(n)]


def island_grid(nx, ny, gap, size=4.0, margin=6.0):
    """nx x ny square islands `size` wide, `gap` apart, in a rectangle `margin` from them."""
    pitch = size + gap
    islands = [[(margin + i * pitch, margin + j * pitch), (margin + i * pitch, margin + j * pitch + size),
                (margin + i * pitch + size, margin + j * pitch + size), (margin + i * pitch + size, margin + j * pitch)]
               for j in range(ny) for i in range(nx)]
    w, h = 2 * margin + nx * pitch - gap, 2 * margin + ny * pitch - gap
    return [(0.0, 0.0), (w, 0.0), (w, h), (0.0, h)], islands


SVG_POCKET = """<svg xmlns="http://www.w3.org/2000/svg" width="90mm" height="60mm" viewBox="0 0 90 60">
  <path d="M 5 5 H 85 V 40 Q 85 55 70 55 H 5 Z M 25 20 A 6 6 0 1 0 25 32 A 6 6 0 1 0 25 20 Z"/>
</svg>"""


def svg_pocket():
    from kelvane.ops.part import Part
    from kelvane.svg import svg_string_to_geometry
    # At the import's least count of 20 lines a curve (a tolerance no curve here reaches), as recorded.
    geometry = svg_string_to_geometry(SVG_POCKET, tolerance=1e9)
    sr = Part.from_geometry_multi_face(geometry, (90.0, 60.0)).face("").stock_region
    return sr.boundary, sr.islands


def pockets(full=False):
    """name -> (boundary, islands, tool radius); the small corpus, or with `full` the benchmark sizes."""
    out = {}
    for n in ([2000, 4000, 8000] if full else [500, 1000]):
        out[f"star {n}"] = (star(n), [], TOOL_RADIUS)
    out["comb 12"] = (comb(12), [], TOOL_RADIUS)
    out["comb of narrow slots"] = (comb(8, gap=3.0), [], TOOL_RADIUS)
    for gap in (0.1, 0.15, 0.2):
        out[f"islands {gap} apart"] = (*island_grid(6, 4, gap), TOOL_RADIUS)
    side = 90 if full else 10
    out[f"{side * side} islands 0.1 apart"] = (*island_grid(side, side, 0.1, size=1.0), TOOL_RADIUS)
    out["two rooms"] = (rooms(2), [], TOOL_RADIUS)
    out["three rooms"] = (rooms(3), [], TOOL_RADIUS)
    out["L-shape, island across the bend"] = ([(0.0, 0.0), (60.0, 0.0), (60.0, 25.0), (30.0, 25.0), (30.0, 50.0),
                                               (0.0, 50.0)], [[(5.0, 10.0), (25.0, 10.0), (25.0, 30.0), (5.0, 30.0)]],
                                              TOOL_RADIUS)
    out["glyph B"] = (*glyph_b(), TOOL_RADIUS)
    out["svg pocket"] = (*svg_pocket(), TOOL_RADIUS)
    return out


def _r(v, q=1e-6):
    return round(v / q) * q


def _edge(a, b):
    return tuple(sorted(((_r(a[0]), _r(a[1])), (_r(b[0]), _r(b[1])))))


def analysis_record(boundary, islands, r):
    """The analysis as comparable values: per passage (class, min_width, entry edges by their endpoints)."""
    from kelvane.ops.feature.narrow import analyze_pocket
    out = []
    for polygon, cls, width, entries in analyze_pocket(boundary, islands, r):
        n = len(polygon)
        out.append([cls, width, sorted(_edge(polygon[j], polygon[(j + 1) % n]) for j in entries)])
    return out


def regions_record(boundary, islands, r):
    """Per region: area, entry point, r_max and the sorted vertices."""
    from kelvane.ops.feature.region import find_regions
    return [[area, list(entry), r_max, sorted((_r(x), _r(y)) for x, y in polygon)]
            for polygon, area, entry, r_max in find_regions(boundary, islands, r)]


def plan_digest(boundary, islands, r):
    """A digest of the plan of the pocket: each step's kind and parameters."""
    from kelvane.cnc.plan.clearing import plan_clearing
    from kelvane.ops.part import Part
    xs = [p[0] for p in boundary]
    ys = [p[1] for p in boundary]
    part = Part.from_polygons(boundary, islands, (max(xs) - min(xs), max(ys) - min(ys)))
    plan = plan_clearing(part, tool_radius=r, step_over=1.0, target_z=-5.0, finishing=True)
    text = repr([(s.kind, sorted(s.spec_params().items())) for s in plan.steps])
    return hashlib.sha256(text.encode()).hexdigest()[:16]
