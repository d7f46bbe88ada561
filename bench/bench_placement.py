"""Placement search, gravity compaction and layout fitness against Shapely 2 and NumPy versions of the
same procedures written here (same candidates, same key order, same trial schedule, same formula).  The
search and the compaction run at spacing 0: with a positive spacing they test the part grown by it,
which the peers here do not."""
import math

import numpy as np
import shapely

from harness import best, row, timed
from kelvane.geo.algo.nest2d import gravity, placement
from kelvane.geo.algo.spatial_grid2d import SpatialGrid

SHEET_W, SHEET_H = 3000.0, 1500.0
CELL_W, CELL_H = 120.0, 100.0


def rect(x, y, w, h):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]


def l_shape(x, y, w, h):
    return [(x, y), (x + w, y), (x + w, y + h / 3), (x + w / 3, y + h / 3), (x + w / 3, y + h), (x, y + h)]


def curved(x, y, w, h, n=200):
    a = np.arange(n) * 2 * math.pi / n
    r = 1.0 - 0.12 * (1 + np.sin(5 * a)) / 2
    px = x + w / 2 + (w / 2) * r * np.cos(a)
    py = y + h / 2 + (h / 2) * r * np.sin(a)
    return [(float(u), float(v)) for u, v in zip(px, py)]


def hull(points):
    return [tuple(c) for c in np.asarray(shapely.convex_hull(shapely.Polygon(points)).exterior.coords)[:-1]]


def layout(count):
    """`count` parts in rows from the bottom left, one per 120 x 100 cell, in three kinds."""
    cols = int(SHEET_W // CELL_W)
    parts = []
    for i in range(count):
        x, y = (i % cols) * CELL_W + 5, (i // cols) * CELL_H + 5
        kind = i % 3
        poly = rect(x, y, 100, 85) if kind == 0 else l_shape(x, y, 105, 88) if kind == 1 else curved(x, y, 100, 88)
        parts.append(poly)
    return parts


def bbox(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return [min(xs), min(ys), max(xs), max(ys)]


# ---- position search ----------------------------------------------------------------------------

def shapely_search(cands, region, part, tree, placed_geoms):
    """The lowest-key candidate inside the region whose moved part overlaps no placed part by more than
    10 grid units (1e-13 mm²); candidates in the search's order, lowest key first (stable)."""
    c = np.asarray(cands)
    keys = c[:, 1] * 100 + c[:, 0]
    inside = shapely.contains_xy(region, c[:, 0], c[:, 1])
    order = np.argsort(keys, kind="stable")
    base = np.asarray(part)
    for k in order:
        if not inside[k]:
            continue
        moved = shapely.Polygon(base + c[k])
        hits = tree.query(moved, predicate="intersects")
        if not any(shapely.area(shapely.intersection(moved, placed_geoms[h])) > 1e-13 for h in hits):
            return tuple(c[k])
    return None


def bench_search():
    part = rect(0, 0, 90, 70)
    region_pts = rect(0, 0, SHEET_W - 90, SHEET_H - 70)
    for count in (100, 300):
        placed = layout(count)
        groups = [[p] for p in placed]
        hulls = [[hull(p)] for p in placed]
        grid = SpatialGrid(50.0)
        for i, p in enumerate(placed):
            grid.insert(i, bbox(p))

        def ours():
            # Spacing 0: the search then tests the part itself, as the peer does (a positive spacing
            # grows the part for the overlap test).
            return placement.find_valid_position([region_pts], [part], [part], groups, hulls, grid, (0.0, 0.0), 0.0)

        # The scored search's candidates, built and thinned as the search does (outside the peer's timing).
        ib, pb = (0, 0, SHEET_W - 90, SHEET_H - 70), (0, 0, 90, 70)
        cands = list(region_pts)
        cands += placement.generate_bottom_left_candidates(ib, pb, 10.0)
        cands += placement.generate_grid_candidates(ib, pb, 10.0)
        cands += [v for p in placed for v in p]
        cands += placement.generate_perimeter_candidates(groups, pb, 0.0)
        cands = placement.filter_candidates_multi_resolution(cands, ib, 1.0)
        # contains_xy leaves out the boundary, where the search's region test accepts: grow by 1e-7.
        region = shapely.Polygon(region_pts).buffer(1e-7, join_style="mitre")
        placed_geoms = np.array([shapely.Polygon(p) for p in placed])
        tree = shapely.STRtree(placed_geoms)
        shapely.prepare(region)

        t_ours, got = best(ours, 3), ours()
        t_peer = best(lambda: shapely_search(cands, region, part, tree, placed_geoms), 3)
        want = shapely_search(cands, region, part, tree, placed_geoms)
        assert got == want, (got, want)
        row(f"find_valid_position, {count} placed parts", t_ours, t_peer, "shapely STRtree search", ">= 5x faster")


# ---- gravity ------------------------------------------------------------------------------------

def shapely_gravity(groups, sheet_pts, spacing):
    """apply_gravity with the same trial schedule: Shapely intersection areas and coverage."""
    sheet = shapely.Polygon(sheet_pts)
    shapely.prepare(sheet)
    sx0, sy0 = min(p[0] for p in sheet_pts), min(p[1] for p in sheet_pts)
    work = [np.asarray(g[0], dtype=float) for g in groups]
    n = len(work)
    offsets = np.zeros((n, 2))

    def slide(i, axis):
        pts = work[i]
        lo = pts[:, axis].min()
        limit = lo - (spacing + (sx0 if axis == 0 else sy0))
        if limit < 0.01 or limit <= 0.1:
            return 0.0
        others = [work[j] for j in range(n) if j != i]
        geoms = np.array([shapely.Polygon(o) for o in others])
        boxes = np.array([[o[:, 0].min(), o[:, 1].min(), o[:, 0].max(), o[:, 1].max()] for o in others])
        best_d, step = 0.0, limit
        while True:
            cand = best_d + step
            if cand > limit:
                step *= 0.5
                if step <= 0.1:
                    break
                continue
            moved = pts.copy()
            moved[:, axis] -= cand
            mb = (moved[:, 0].min(), moved[:, 1].min(), moved[:, 0].max(), moved[:, 1].max())
            near = ~((mb[0] > boxes[:, 2]) | (boxes[:, 0] > mb[2]) | (mb[1] > boxes[:, 3]) | (boxes[:, 1] > mb[3]))
            mp = shapely.Polygon(moved)
            hit = near.any() and (shapely.area(shapely.intersection(mp, geoms[near])) > 1e-14).any()
            if not hit and shapely.covers(sheet, mp):
                best_d = cand
            else:
                step *= 0.5
                if step <= 0.1:
                    break
        return best_d

    for _ in range(10):
        moved_any = False
        for axis in (1, 0):
            keys = [w[:, axis].min() for w in work]
            for i in sorted(range(n), key=lambda k: keys[k]):
                s = slide(i, axis)
                if s > 0.01:
                    work[i][:, axis] -= s
                    offsets[i, axis] -= s
                    moved_any = True
        if not moved_any:
            break
    return [tuple(o) for o in offsets]


def bench_gravity():
    # 100 parts spread over the sheet, 200 mm apart, to be compacted.
    parts = []
    for i in range(100):
        x, y = (i % 14) * 210 + 20, (i // 14) * 200 + 30
        kind = i % 3
        parts.append(rect(x, y, 100, 85) if kind == 0 else l_shape(x, y, 105, 88) if kind == 1 else curved(x, y, 100, 88))
    groups = [[p] for p in parts]
    sheet = rect(0, 0, SHEET_W, SHEET_H)
    # Spacing 0, where the compaction tests the parts themselves as the peer does (a positive spacing
    # grows the sliding part for its overlap tests).
    t_ours, got = timed(lambda: gravity.apply_gravity(groups, sheet, 0.0), 1)
    t_peer, want = timed(lambda: shapely_gravity(groups, sheet, 0.0), 1)
    assert got == [(float(x), float(y)) for x, y in want], "the two compactions differ"
    row("apply_gravity, 100 parts", t_ours, t_peer, "shapely, same trial schedule", ">= 5x faster")


# ---- fitness ------------------------------------------------------------------------------------

def numpy_fitness(polygon_groups, rotations, sheet_indices, num_parts):
    """calculate_fitness over concatenated point arrays (one polygon per group here)."""
    arrays = [g[0] for g in polygon_groups]
    sizes = np.array([len(a) for a in arrays])
    pts = np.concatenate(arrays)
    starts = np.concatenate([[0], np.cumsum(sizes)[:-1]])
    nxt = np.arange(len(pts)) + 1
    ends = starts + sizes
    nxt[ends - 1] = starts
    cross = pts[:, 0] * pts[nxt, 1] - pts[nxt, 0] * pts[:, 1]
    area = np.abs(np.add.reduceat(cross, starts)) / 2
    total = area.sum()
    if total < 1e-9:
        return math.inf
    gx0, gy0 = np.minimum.reduceat(pts[:, 0], starts), np.minimum.reduceat(pts[:, 1], starts)
    gx1, gy1 = np.maximum.reduceat(pts[:, 0], starts), np.maximum.reduceat(pts[:, 1], starts)
    sheets = np.asarray(sheet_indices)
    p = e = b = 0.0
    for k in np.unique(sheets):
        m = sheets == k
        n = m.sum()
        x0, y0, x1, y1 = gx0[m].min(), gy0[m].min(), gx1[m].max(), gy1[m].max()
        p += (x0 + y0) + (gx0[m].sum() - n * x0) + (gy0[m].sum() - n * y0)
        e += (x1 - x0) + 10 * (y1 - y0)
        b += (x1 - x0) * (y1 - y0)
    four = sizes == 4
    m = np.fmod(np.abs(np.asarray(rotations)), 90.0)
    d = np.where(m > 45, 90 - m, m)
    r = (d[four] / 90 * 0.05).sum()
    s = max(math.sqrt(total), 1.0)
    f = (b / total + p / s * 0.001) + e / s * 0.01 + r
    if num_parts > len(polygon_groups):
        f += (num_parts - len(polygon_groups)) * 1000.0
    return f


def bench_fitness():
    rng = np.random.default_rng(5)
    groups, rotations, sheets = [], [], []
    for i in range(10_000):
        x, y = rng.uniform(0, 3000), rng.uniform(0, 1500)
        kind = i % 3
        pts = rect(x, y, 40, 30) if kind == 0 else l_shape(x, y, 40, 30) if kind == 1 else curved(x, y, 40, 30, 32)
        groups.append([np.array(pts)])
        rotations.append(float(rng.uniform(0, 360)))
        sheets.append(i % 4)
    ours = best(lambda: placement.calculate_fitness(groups, rotations, sheets, 10_000), 5)
    peer = best(lambda: numpy_fitness(groups, rotations, sheets, 10_000), 5)
    a = placement.calculate_fitness(groups, rotations, sheets, 10_000)
    b = numpy_fitness(groups, rotations, sheets, 10_000)
    assert math.isclose(a, b, rel_tol=1e-9), (a, b)
    row("calculate_fitness, 10,000 groups", ours, peer, "numpy, same formula", "faster")


if __name__ == "__main__":
    bench_search()
    bench_gravity()
    bench_fitness()
