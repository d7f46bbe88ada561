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
    worst_descent: tuple | None = None
    descents: list = field(default_factory=list)  # (landing point, footprint area in material) per fault
    # (index in the moves, start, end, incursion, area of material in the tool's reach) per faulty travel
    travel_faults: list = field(default_factory=list)
    descent_faults: list = field(default_factory=list)  # (index in the moves, start, end, area) per descent
    engagement: list = field(default_factory=list)

    def engagement_quantile(self, q):
        if not self.engagement:
            return math.nan
        e = sorted(self.engagement)
        return e[int(q * (len(e) - 1))]

    def line(self, warnings=()):
        """The figures on one line, each beside its goal."""
        return (f"travel incursion {self.max_travel_incursion:.3f} mm ({self.travels_into_stock} travels; goal 0)  "
                f"rapid descents into material {self.rapid_descents_into_material} (goal 0)  "
                f"closest-r {self.least_clearance:+.3f} mm (goal >= -0.01)  "
                f"reachable uncut {self.reachable_uncut:.2f} mm2 (goal 0)  "
                f"engagement p95 {self.engagement_quantile(0.95):.2f} max {self.engagement_quantile(1.0):.2f}  "
                f"warnings {len(warnings)}")

    def problems(self, tool_radius: float, uncut_tolerance: float = 0.0) -> list[str]:
        """What a machinist would refuse, one text per fault; reachable stock up to `uncut_tolerance` mm²
        (the clearing's own area tolerance) is accepted."""
        out = []
        if self.least_clearance < -0.01:
            out.append(f"a cutting move comes {-self.least_clearance:.4f} mm inside the tool radius of the part")
        if self.max_travel_incursion > TOUCH_TOL:
            out.append(f"{self.travels_into_stock} travel(s) below the top pass through material, up to "
                       f"{self.max_travel_incursion:.4f} mm deep (worst {self.worst_travel})")
        if self.rapid_descents_into_material:
            out.append(f"{self.rapid_descents_into_material} rapid descent(s) land in material, up to "
                       f"{self.rapid_descent_area:.4f} mm² of footprint (worst {self.worst_descent})")
        if self.reachable_uncut > uncut_tolerance:
            out.append(f"{self.reachable_uncut:.4f} mm² of reachable stock left uncut")
        return out


def stock_of(boundary, islands=()) -> Polygon:
    """The outline less every island: an island that crosses the outline removes only its part inside
    (a hole given as a crossing ring would make its outside part stock)."""
    outline = shapely.make_valid(Polygon(boundary))
    solid = [shapely.make_valid(Polygon(i)) for i in islands if len(i) >= 3]
    return outline.difference(shapely.union_all(solid)) if solid else outline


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


def _sweep(points, radius):
    if len(points) == 1 or all(math.dist(points[0], q) < 1e-12 for q in points[1:]):
        return Point(points[0]).buffer(radius, quad_segs=QUAD_SEGS)
    return LineString(points).buffer(radius, quad_segs=QUAD_SEGS)


def _sweeps(paths, radius):
    """_sweep of each path, the buffers made in two calls."""
    dot = [len(p) == 1 or all(math.dist(p[0], q) < 1e-12 for q in p[1:]) for p in paths]
    out = np.empty(len(paths), dtype=object)
    lines = [i for i, d in enumerate(dot) if not d]
    if lines:
        coords = np.asarray([q for i in lines for q in paths[i]], dtype=float)
        index = np.repeat(np.arange(len(lines)), [len(paths[i]) for i in lines])
        out[lines] = shapely.buffer(shapely.linestrings(coords, indices=index), radius, quad_segs=QUAD_SEGS)
    points = [i for i, d in enumerate(dot) if d]
    if points:
        centres = np.asarray([paths[i][0] for i in points], dtype=float)
        out[points] = shapely.buffer(shapely.points(centres), radius, quad_segs=QUAD_SEGS)
    return list(out)


class _Cleared:
    """The swept disks of the cutting moves so far, each piece keyed by the highest z it reached.

    Cutting moves at one height are gathered into polylines; the pieces are buffered together when
    first read."""

    def __init__(self, radius, start_fragments=()):
        self.r = radius
        self.pieces = [(-math.inf, Polygon(f)) for f in start_fragments if len(f) >= 3]
        self.paths = []  # (highest z, points) of the pieces not yet buffered
        self.run, self.run_z = [], None
        self.upto = {}  # height asked -> (the union of the pieces at or below it, pieces read)

    def _turns_back(self, a, b):
        dx, dy = b[0] - a[0], b[1] - a[1]
        if dx == 0 and dy == 0:
            return False
        for p, q in zip(reversed(self.run[:-1]), reversed(self.run)):
            ex, ey = q[0] - p[0], q[1] - p[1]
            if ex or ey:
                return ex * dx + ey * dy < 0
        return False

    def _close_run(self):
        if self.run:
            self.paths.append((self.run_z, self.run))
        self.run, self.run_z = [], None

    def add_move(self, a, b):
        """A cutting move: horizontal moves at one height extend the open polyline, unless the move turns
        back on the polyline's last direction (a slot cut there and back): GEOS buffers a line that runs
        back over itself with a few 1e-13 mm of sideways jitter into a fraction of its band."""
        if a[2] == b[2] and self.run_z == a[2] and self.run and self.run[-1] == a[:2] and not self._turns_back(a, b):
            self.run.append(b[:2])
            return
        self._close_run()
        if abs(a[2] - b[2]) <= Z_TOL:
            self.run, self.run_z = [a[:2], b[:2]], a[2]
            return
        # the swept band is cut down to the move's highest point, the tool's own disk at its end
        # down to the end's height (a helix's last turn leaves a ramp, not a floor)
        self.paths.append((max(a[2], b[2]), [a[:2], b[:2]]))
        if b[2] < a[2]:
            self.paths.append((b[2], [b[:2]]))

    def at(self, z):
        """What is cut at height z: every piece cut at or below it (one union kept per height asked,
        grown by the pieces added since)."""
        self._close_run()
        if self.paths:
            self.pieces.extend(zip((h for h, _ in self.paths), _sweeps([p for _, p in self.paths], self.r)))
            self.paths = []
        done, read = self.upto.get(z, (Polygon(), 0))
        new = [g for lz, g in self.pieces[read:] if lz <= z + Z_TOL and not g.is_empty]
        if new:
            done = shapely.union_all([done] + new)
        self.upto[z] = (done, len(self.pieces))
        return done

    def near(self, shape, z):
        """What is cut at height z, clipped to the shape's box."""
        minx, miny, maxx, maxy = shape.bounds
        return shapely.clip_by_rect(self.at(z), minx - 1, miny - 1, maxx + 1, maxy + 1)


def replay(ops, boundary, islands, tool_radius, start_fragments=(), top_z=0.0, engagement_target=None,
           travel_at="lowest") -> Replay:
    """Replays `ops` (an Ops, or a list of ("rapid" | "cut", start, end) moves with 3D points) against the
    pocket; see the module text for what each figure means.  With `engagement_target` (mm² per mm), the
    engagement of each cutting step at the final depth of at least 0.1 mm is measured by the engine's
    `ClearedArea` (the crescent cut area) and kept in `engagement` as a ratio to the target.

    A travel is judged against the material at its lowest height, or at its highest with
    travel_at="highest": a cut that descends clears its band only down to its top here, so a travel that
    rises off the floor beside a ramp meets the ramp's wedge at the lowest height; at the highest it is
    judged in plan view against every cut at or below that height."""
    stock = stock_of(boundary, islands)
    minx, miny, maxx, maxy = stock.bounds
    pad = 4 * tool_radius + 10
    part = box(minx - pad, miny - pad, maxx + pad, maxy + pad).difference(stock)
    r = tool_radius
    cleared = _Cleared(r, start_fragments)
    rep = Replay()
    moves = ops if isinstance(ops, list) else moves_of(ops)
    target_depth = min([min(a[2], b[2]) for kind, a, b in moves if kind == "cut"] + [top_z])
    tracker = None
    if engagement_target:
        from kelvane.ops.part import StockRegion
        from kelvane.ops.part.cleared_area import ClearedArea
        region, tracker = StockRegion(boundary, islands), ClearedArea([list(f) for f in start_fragments])
    cut_segments, deepest = [], top_z
    for index, (kind, a, b) in enumerate(moves):
        length = math.dist(a, b)
        low = min(a[2], b[2])
        if kind == "cut":
            rep.cut_length += length
            if low < top_z - Z_TOL:
                cut_segments.append((a[:2], b[:2]))
                deepest = min(deepest, low)
                cleared.add_move(a, b)
                if tracker is not None and abs(a[2] - target_depth) <= Z_TOL and abs(b[2] - target_depth) <= Z_TOL:
                    d = math.dist(a[:2], b[:2])
                    if d >= 0.1:
                        rep.engagement.append(tracker.cut_area(a[:2], b[:2], r) / d / engagement_target)
                    if d > 0.0:
                        tracker.begin_batch()
                        tracker.expand_batched(a[:2], b[:2], r)
                        tracker.commit_batch_local()
                        tracker.compact_if_needed(region, 0.01)
            continue
        rep.travel_length += length
        if low >= top_z - Z_TOL:
            continue
        descent = b[2] < a[2] - Z_TOL and math.dist(a[:2], b[:2]) < 1e-9
        path = Point(b[:2]) if descent or length <= 1e-12 else LineString([a[:2], b[:2]])
        reach = path.buffer(r, quad_segs=QUAD_SEGS)
        # material in reach: all of it but the stock already cut at this height
        height = low if travel_at == "lowest" else max(a[2], b[2])
        material = reach.difference(cleared.near(reach, height).intersection(stock))
        if descent:
            # a rapid descent: what lies in the footprint at the landing height
            area = material.area
            if area > AREA_TOL:
                rep.rapid_descents_into_material += 1
                rep.descents.append((b, area))
                rep.descent_faults.append((index, a, b, area))
                if area > rep.rapid_descent_area:
                    rep.rapid_descent_area, rep.worst_descent = area, (a, b)
            continue
        if material.is_empty:
            continue
        incursion = r - path.distance(material)
        # a sliver under AREA_TOL in the tool's reach is the polygons' own noise (their chords differ)
        if incursion > TOUCH_TOL and material.area > AREA_TOL:
            rep.travel_faults.append((index, a, b, incursion, material.area))
            rep.travels_into_stock += 1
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


@dataclass
class Engagement:
    """What each horizontal cutting move below the top removed: `moves` holds (length, feed, area) per
    move in order, the area being the material its swept band took that no earlier move (nor the start
    fragments) had cut."""
    moves: list = field(default_factory=list)

    def length_above(self, rate: float, feed: int | None = None) -> float:
        """The cut length removing more than `rate` mm² per mm, at the given feed only when one is given."""
        return sum(n for n, f, a in self.moves if n > 1e-9 and a / n > rate and (feed is None or f == feed))


def engagement(ops, tool_radius, start_fragments=(), top_z=0.0) -> Engagement:
    """The material each cutting move removes, with the feed it ran at (None before any feed is set)."""
    base = [Polygon(f) for f in start_fragments if len(f) >= 3]
    cut = shapely.union_all(base) if base else Polygon()
    out, pos, feed = Engagement(), None, None
    for c in ops.to_dict()["commands"]:
        if c["type"] == "SET_FEED_RATE":
            feed = c["speed"]
            continue
        if c.get("end") is None:
            continue
        end = tuple(float(v) for v in c["end"])
        start, pos = pos, end
        if start is None or c["type"] == "MOVE_TO":
            continue
        pieces = (_arc_chords(start, end, c["center_offset"], c["clockwise"]) if c["type"] == "ARC_TO"
                  else [(start, end)])
        for a, b in pieces:
            if max(a[2], b[2]) >= top_z - Z_TOL:
                continue
            band = _sweep([a[:2], b[:2]], tool_radius)
            if abs(a[2] - b[2]) <= Z_TOL:
                out.moves.append((math.dist(a[:2], b[:2]), feed, band.difference(cut).area))
            cut = cut.union(band)
    return out
