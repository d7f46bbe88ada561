"""Replays a milling toolpath against its pocket, as a machinist would check it, with Shapely as an
independent oracle.

The stock is the pocket region (boundary minus islands) from its top at z = 0 down to the cutting depth;
everything outside the boundary and inside the islands is the part, which no move below the top may
touch.  Moves are taken in order:

- a cutting move (a feed line or arc) below the top keeps its tool centre at least the tool radius from
  the part (`least_clearance` is the smallest distance minus the radius; negative is a cut into the part)
  and clears its swept disk down to the lowest height it reaches;
- a travel (a rapid move) below the top may touch no material: neither the part nor the stock not yet cut
  at its height (`max_travel_incursion`, in mm, is how deep the tool disk reaches into it);
- a rapid descent whose landing footprint holds material at the landing height is a rapid into material
  (`rapid_descents_into_material` counts them, `rapid_descent_area` is the largest such area, mm²);
- at the end, `reachable_uncut` is the area of the stock the tool can reach (the stock opened by the tool
  radius) that no cut at the cutting depth swept.

Material removed at one height is removed at every height above it, so "cut at height h" is the union of
the cutting moves whose highest point is at or below h.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field

import numpy as np
import shapely
from shapely.geometry import LineString, Point, Polygon, box

QUAD_SEGS = 32          # a disk of radius 3 differs from its polygon by < 0.0015 mm
TOUCH_TOL = 0.005       # mm: incursions and clearances within this are numeric noise of the polygons
AREA_TOL = 0.01         # mm²: landing footprints and uncut pieces below this are noise
Z_TOL = 1e-6


@dataclass
class Replay:
    least_clearance: float = math.inf
    max_travel_incursion: float = 0.0
    travels_into_stock: int = 0
    rapid_descents_into_material: int = 0
    rapid_descent_area: float = 0.0
    reachable_uncut: float = 0.0
    uncut_pieces: list = field(default_factory=list)
    cut_length: float = 0.0
    travel_length: float = 0.0
    worst_travel: tuple | None = None
    # (index in moves_of, start, end, incursion, area of material in the tool's reach) per faulty travel
    travel_faults: list = field(default_factory=list)
    descent_faults: list = field(default_factory=list)  # (index in moves_of, start, end, area) per descent
    worst_descent: tuple | None = None

    def problems(self, tool_radius: float) -> list[str]:
        """What a machinist would refuse, one text per fault."""
        out = []
        if self.least_clearance < -0.01:
            out.append(f"a cutting move comes {-self.least_clearance:.4f} mm inside the tool radius of the part")
        if self.max_travel_incursion > TOUCH_TOL:
            out.append(f"{self.travels_into_stock} travel(s) below the top pass through material, up to "
                       f"{self.max_travel_incursion:.4f} mm deep (worst {self.worst_travel})")
        if self.rapid_descents_into_material:
            out.append(f"{self.rapid_descents_into_material} rapid descent(s) land in material, up to "
                       f"{self.rapid_descent_area:.4f} mm² of footprint (worst {self.worst_descent})")
        if self.reachable_uncut > 0.0:
            out.append(f"{self.reachable_uncut:.4f} mm² of reachable stock left uncut")
        return out


def stock_of(boundary, islands=()) -> Polygon:
    return shapely.make_valid(Polygon(boundary, [list(i) for i in islands]))


def moves_of(ops):
    """(kind, start, end) per move of an Ops, kind "rapid" or "cut"; arcs are split into chords."""
    out, pos = [], None
    for c in ops.to_dict()["commands"]:
        t = c["type"]
        if "end" not in c or c["end"] is None:
            continue
        end = tuple(float(v) for v in c["end"])
        if pos is None:
            pos = end
            if t == "MOVE_TO":
                continue
        if t == "MOVE_TO":
            out.append(("rapid", pos, end))
        elif t == "ARC_TO":
            out.extend(("cut", a, b) for a, b in _arc_chords(pos, end, c["center_offset"], c["clockwise"]))
        else:
            out.append(("cut", pos, end))
        pos = end
    return out


def _arc_chords(start, end, offset, clockwise, max_angle=math.pi / 90):
    cx, cy = start[0] + offset[0], start[1] + offset[1]
    a0 = math.atan2(start[1] - cy, start[0] - cx)
    a1 = math.atan2(end[1] - cy, end[0] - cx)
    sweep = a1 - a0
    if clockwise:
        sweep = sweep if sweep < 0 else sweep - 2 * math.pi
    else:
        sweep = sweep if sweep > 0 else sweep + 2 * math.pi
    r = math.hypot(start[0] - cx, start[1] - cy)
    n = max(1, math.ceil(abs(sweep) / max_angle))
    pts = [start]
    for k in range(1, n):
        t = k / n
        a = a0 + sweep * t
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a), start[2] + (end[2] - start[2]) * t))
    pts.append(end)
    return list(zip(pts, pts[1:]))


def _sweep(a, b, radius):
    if math.dist(a[:2], b[:2]) < 1e-12:
        return Point(a[:2]).buffer(radius, quad_segs=QUAD_SEGS)
    return LineString([a[:2], b[:2]]).buffer(radius, quad_segs=QUAD_SEGS)


class _Cleared:
    """The swept disks of the cutting moves so far, by the highest z each reached."""

    def __init__(self, start_fragments=()):
        base = [Polygon(f) for f in start_fragments if len(f) >= 3]
        self.log = [(-math.inf, shapely.union_all(base) if base else Polygon())]
        self.upto = {}  # height asked -> (the union of the log's shapes at or below it, log entries read)

    @property
    def version(self):
        return len(self.log)

    def add(self, z, shape):
        self.log.append((round(z, 6), shape))

    def at(self, z):
        """What is cut at height z: every shape cut at or below it (kept per height asked, grown by what
        was cut since)."""
        done, read = self.upto.get(z, (Polygon(), 0))
        new = [s for lz, s in self.log[read:] if lz <= z + Z_TOL and not s.is_empty]
        if new:
            done = shapely.union_all([done] + new)
        self.upto[z] = (done, len(self.log))
        return done


def replay(ops, boundary, islands, tool_radius, start_fragments=(), top_z=0.0, travel_at="lowest") -> Replay:
    """Replays `ops` against the pocket; see the module text for what each figure means.

    A travel is judged against the material at its lowest height, or at its highest with
    travel_at="highest": a cut that descends clears its band only down to its top here, so a travel
    that rises off the floor next to a ramp is judged against the ramp's wedge at the lowest height;
    at the highest it is judged in plan view against every cut at or below that height."""
    stock = stock_of(boundary, islands)
    minx, miny, maxx, maxy = stock.bounds
    pad = 4 * tool_radius + 10
    part = box(minx - pad, miny - pad, maxx + pad, maxy + pad).difference(stock)
    cleared = _Cleared(start_fragments)
    rep = Replay()
    r = tool_radius
    cut_segments, deepest = [], top_z
    material_at = {}  # the material at the last height asked, while no cut came between
    for index, (kind, a, b) in enumerate(moves_of(ops)):
        length = math.dist(a, b)
        low = min(a[2], b[2])
        if kind == "cut":
            rep.cut_length += length
            if low < top_z - Z_TOL:
                cut_segments.append((a[:2], b[:2]))
                deepest = min(deepest, low)
                # the swept band is cut down to the move's highest point, the tool's own disk at its end
                # down to the end's height (a helix's last turn leaves a ramp, not a floor)
                cleared.add(max(a[2], b[2]), _sweep(a, b, r))
                if b[2] < a[2] - Z_TOL:
                    cleared.add(b[2], Point(b[:2]).buffer(r, quad_segs=QUAD_SEGS))
            continue
        rep.travel_length += length
        if low >= top_z - Z_TOL:
            continue
        height = low if travel_at == "lowest" else max(a[2], b[2])
        key = (cleared.version, height)
        if key not in material_at:
            material_at.clear()
            material_at[key] = part.union(stock.difference(cleared.at(height)))
        material = material_at[key]
        if b[2] < a[2] - Z_TOL and math.dist(a[:2], b[:2]) < 1e-9:
            # a rapid descent: what lies in the footprint at the landing height
            area = Point(b[:2]).buffer(r, quad_segs=QUAD_SEGS).intersection(material).area
            if area > AREA_TOL:
                rep.rapid_descents_into_material += 1
                rep.descent_faults.append((index, a, b, area))
                if area > rep.rapid_descent_area:
                    rep.rapid_descent_area, rep.worst_descent = area, (a, b)
            continue
        path = LineString([a[:2], b[:2]]) if length > 1e-12 else Point(a[:2])
        d = path.distance(material)
        incursion = r - d
        if incursion > TOUCH_TOL:
            rep.travels_into_stock += 1
            reach = path.buffer(r, quad_segs=QUAD_SEGS).intersection(material).area
            rep.travel_faults.append((index, a, b, incursion, reach))
            if incursion > rep.max_travel_incursion:
                rep.max_travel_incursion, rep.worst_travel = incursion, (a, b)
    if cut_segments:
        lines = shapely.linestrings(np.asarray(cut_segments))
        dist = shapely.distance(lines, part)
        rep.least_clearance = float(np.min(dist)) - r
    reachable = stock.buffer(-r - TOUCH_TOL, quad_segs=QUAD_SEGS).buffer(r, quad_segs=QUAD_SEGS)
    left = reachable.difference(cleared.at(deepest))
    pieces = [g for g in getattr(left, "geoms", [left]) if g.area > AREA_TOL]
    rep.uncut_pieces = pieces
    rep.reachable_uncut = sum(g.area for g in pieces)
    return rep
