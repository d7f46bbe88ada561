"""Raster toolpaths from masks and the scan-line merge, against NumPy and scikit-image in the same run.

1. Ops.from_mask_scan of a 4000-row x 6000-column uint8 mask of random blobs at 10 px/mm and a 0.1 mm
   interval.  At 0° against a vectorised NumPy run finder (np.diff over the mask padded with a zero
   column on each side, np.nonzero of the rises and falls): goal at least 5x faster.  At 30° against
   skimage.measure.profile_line (order 0) along every scan line across the mask: goal at least 20x
   faster.  profile_line takes about 10 ms per line, so the default run measures the 30° row on a
   400 x 600 mask of the same blobs (650 lines); the 4,000 x 6,000 mask (6,500 lines, over ten minutes
   of profile_line) runs only with KELVANE_BENCH_FULL=1.
2. The image conversion alone, seen through from_mask_scan of an all-zero mask (the conversion, then one
   pass that finds no set pixel): uint8, Fortran-ordered uint8, bool and int64 arrays against
   numpy.ascontiguousarray(mask, np.uint8).tobytes() (goal: within 1.5x), and the uint8 array against
   the same mask as an object array, which takes the tolist route (goal: at least 20x faster).
3. apply_merge_scanlines over 1,000,000 rows (1,000 lines of 1,000 dashes, from a striped mask; the default
   run 250 of the lines, KELVANE_BENCH_FULL=1 all of them) under the
   move-time model, against the same merge written in NumPy below (candidates, clusters, the split
   across the rows, the runs under the same timing test, the whole-stretch check, the serpentine order
   and the joined bytes), given the rows as float64 end points and power bytes; the two outputs are
   asserted equal.  The NumPy merge covers only what this input holds (one stretch of MoveTo + ScanTo
   rows, no state commands or markers, the fallback speeds) and runs on one thread, the engine on the
   pool.  Goal: at most 0.3.  Also prints the machine time the merge saves under that model
   (Ops.estimate_time with the same speeds and acceleration).

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import math

import numpy as np
from scipy.ndimage import zoom
from skimage.measure import profile_line

from harness import FULL, interleaved_results, row, timed
from kelvane.ops import Ops
from kelvane.ops.types import CommandType

ROWS, COLS, DENSITY, INTERVAL = 4000, 6000, 10.0, 0.1
PX = (DENSITY, DENSITY)
ACCELERATION, CUT, RAPID = 1000.0, 6000.0, 12000.0


def blob_mask(seed=7, rows=ROWS, cols=COLS):
    """Random blobs: a coarse random field, bilinearly enlarged 50x and thresholded at its median."""
    rng = np.random.default_rng(seed)
    field = zoom(rng.random((rows // 50, cols // 50)), 50, order=1)
    return np.ascontiguousarray((field > 0.5).astype(np.uint8))


def numpy_runs(mask):
    """Start and end column of every run of set pixels, row by row."""
    padded = np.zeros((mask.shape[0], mask.shape[1] + 2), np.int8)
    padded[:, 1:-1] = mask != 0
    d = np.diff(padded, axis=1)
    return np.nonzero(d == 1), np.nonzero(d == -1)


def scan_line_ends(mask, degrees):
    """End points (row, col) of the scan lines across the mask at `degrees`, spaced like kelvane's
    (INTERVAL mm at DENSITY px/mm, in pixel units), each spanning the mask's whole extent."""
    t = math.radians(degrees)
    ux, uy = math.cos(t), -math.sin(t)   # along the line; image rows grow downward
    nx, ny = -uy, ux                     # across
    h, w = mask.shape
    corners = [(0, 0), (w, 0), (0, h), (w, h)]
    across = [x * nx + y * ny for x, y in corners]
    lo, hi = min(x * ux + y * uy for x, y in corners), max(x * ux + y * uy for x, y in corners)
    step = INTERVAL * DENSITY
    for k in range(int(math.floor(min(across) / step)), int(math.ceil(max(across) / step)) + 1):
        c = k * step
        yield (c * ny + lo * uy, c * nx + lo * ux), (c * ny + hi * uy, c * nx + hi * ux)


def profile_lines(mask, degrees):
    """skimage.measure.profile_line (order 0) along every scan line: its time and the line count."""
    lines = list(scan_line_ends(mask, degrees))
    t, _ = timed(lambda: [profile_line(mask, a, b, order=0, mode="constant", cval=0) for a, b in lines], repeat=1)
    return t, len(lines)


def striped_rows(lines=1000, dashes=1000):
    """A mask whose every row holds `dashes` runs of two pixels a pixel apart: one scan row per run."""
    pattern = np.tile(np.array([1, 1, 0], np.uint8), dashes)
    return np.ascontiguousarray(np.repeat(pattern[None, :], lines, axis=0))


def main():
    mask = blob_mask()
    print(f"mask {ROWS} x {COLS}, {mask.mean():.0%} set, {DENSITY} px/mm, interval {INTERVAL} mm")

    t0, ops0 = timed(lambda: Ops.from_mask_scan(mask, PX, 0.0, 0.0, INTERVAL))
    t_np, _ = timed(lambda: numpy_runs(mask))
    row("from_mask_scan 0°", t0, t_np, "numpy diff run finder", "<= 0.2")
    angled = mask if FULL else blob_mask(rows=400, cols=600)
    t30, ops30 = timed(lambda: Ops.from_mask_scan(angled, PX, 0.0, 0.0, INTERVAL, angle=30.0), repeat=2)
    t_sk, n_lines = profile_lines(angled, 30.0)
    row(f"from_mask_scan 30°, {angled.shape[0]} x {angled.shape[1]}", t30, t_sk, "skimage profile_line", "<= 0.05")
    print(f"  (profile_line along all {n_lines} lines"
          + ("" if FULL else "; the 4000 x 6000 mask runs with KELVANE_BENCH_FULL=1") + ")")
    print(f"  ({len(ops0)} commands at 0°, {len(ops30)} at 30°)")

    zero = np.zeros((ROWS, COLS), np.uint8)
    for name, arr in (("uint8", zero), ("uint8 Fortran order", np.asfortranarray(zero)),
                      ("bool", zero.astype(bool)), ("int64", zero.astype(np.int64))):
        ours = timed(lambda: Ops.from_mask_scan(arr, PX, 0.0, 0.0, INTERVAL))[0]
        peer = timed(lambda: np.ascontiguousarray(arr, np.uint8).tobytes())[0]
        row(f"image conversion, {name}", ours, peer, "ascontiguousarray.tobytes", "<= 1.5")
    objects = zero.astype(object)
    ours = timed(lambda: Ops.from_mask_scan(zero, PX, 0.0, 0.0, INTERVAL))[0]
    slow = timed(lambda: Ops.from_mask_scan(objects, PX, 0.0, 0.0, INTERVAL), repeat=1)[0]
    row("image conversion, uint8 vs the tolist route", ours, slow, "object array (tolist)", "<= 0.05")

    # The NumPy merge takes about 9 s on 10^6 rows: the default run merges 250 of the 1,000 lines.
    rows = Ops.from_mask_scan(striped_rows() if FULL else striped_rows(lines=250), PX, 0.0, 0.0, INTERVAL)
    held = rows_of(rows)
    (t_merge, t_numpy), (merged, theirs) = interleaved_results(
        [lambda: _merged(rows), lambda: numpy_merge(*held, ACCELERATION, CUT, RAPID)], repeats=5)
    assert_same_merge(merged, theirs)
    row(f"apply_merge_scanlines, {len(rows) // 2:,} rows", t_merge, t_numpy, "the same merge in NumPy", "<= 0.3")
    before = rows.estimate_time(CUT, RAPID, ACCELERATION)
    after = merged.estimate_time(CUT, RAPID, ACCELERATION)
    print(f"  machine time {before:.1f} s -> {after:.1f} s ({1 - after / before:.0%} saved); "
          f"{len(rows):,} commands -> {len(merged):,}")


# ---- the scan-line merge in NumPy ---------------------------------------------------------------------
#
# The same merge as apply_merge_scanlines for what the benchmark feeds it: one stretch of MoveTo + ScanTo
# rows without state commands or markers, timed at the fallback speeds (rows_of checks the input is so).
# Candidates, clusters of neighbouring angle bins, the split across the row direction, the runs under the
# move-time model, the whole-stretch check, the serpentine order and the joined bytes are all computed;
# the serpentine walk loops in Python over the passes (a thousand here), everything per row is vectorised.

MOVE_TO, SCAN_LINE = CommandType.MOVE_TO.value, CommandType.SCAN_LINE.value


def rows_of(ops):
    """The input as a NumPy user holds it: the MoveTo and ScanTo end points (float64, pairs of rows), the
    concatenated power bytes and each scan's [start, end) in them."""
    arrays = ops.to_numpy_arrays()
    types = np.asarray(arrays["types"])
    assert types.size % 2 == 0 and np.all(types[0::2] == MOVE_TO) and np.all(types[1::2] == SCAN_LINE)
    assert bytes(arrays["state_marker_json_bytes"]) == b"{}"
    ends = np.array([ops.endpoint(i) for i in range(len(ops))], np.float64)
    return ends, np.asarray(arrays["scanline_data"]), np.asarray(arrays["scanline_indices"], np.int64)


def _round_away(x):
    """std::round: halves away from zero."""
    t = np.trunc(x)
    return t + np.sign(x) * (np.abs(x - t) >= 0.5)


def _move_time(d, v, a):
    """Trapezoidal move time from rest to rest (the engine's move_time), elementwise."""
    d = np.asarray(d, np.float64)
    t_a = v / a
    d_a = a * t_a * t_a
    with np.errstate(invalid="ignore"):
        t = np.where(d >= d_a, (d - d_a) / v + 2 * t_a, 2 * np.sqrt(np.maximum(d, 0) / a))
    return np.where(d > 0, t, 0.0)


def numpy_merge(ends, data, spans, acceleration, cut_speed, rapid_speed, tolerance=0.05):
    """Merged passes as (types, end points, power bytes, scan spans), or None when the stretch is kept."""
    v_cut, v_rapid, acc = cut_speed / 60.0, rapid_speed / 60.0, acceleration
    s, e = ends[0::2], ends[1::2]
    n = spans[:, 1] - spans[:, 0]
    # Candidates: rows of planar length and some powered byte.
    nz = np.flatnonzero(data)
    fi = np.searchsorted(nz, spans[:, 0])
    li = np.searchsorted(nz, spans[:, 1]) - 1
    keep = (np.hypot(e[:, 0] - s[:, 0], e[:, 1] - s[:, 1]) >= 1e-9) & (fi <= li)
    idx = np.flatnonzero(keep)
    s, e, n, start = s[idx], e[idx], n[idx], spans[idx, 0]
    first, last = nz[fi[idx]] - start, nz[li[idx]] - start
    theta = np.fmod(np.arctan2(e[:, 1] - s[:, 1], e[:, 0] - s[:, 0]), np.pi)
    theta = np.where(theta < 0, theta + np.pi, theta)
    cs, sn = np.cos(theta), np.sin(theta)
    along_s, along_e = s[:, 0] * cs + s[:, 1] * sn, e[:, 0] * cs + e[:, 1] * sn
    fwd = along_s <= along_e
    lo, hi = np.where(fwd[:, None], s, e), np.where(fwd[:, None], e, s)
    along_lo, along_hi = np.minimum(along_s, along_e), np.maximum(along_s, along_e)
    perp = s[:, 1] * cs - s[:, 0] * sn
    angle = np.floor(theta / 0.0017453292519943296).astype(np.int64) % 1800
    zkey = _round_away(lo[:, 2] / 0.0001).astype(np.int64)
    lead = np.where(fwd, first, n - 1 - last)
    last_lh = np.where(fwd, last, n - 1 - first)
    trail = n - 1 - last_lh
    step = (along_hi - along_lo) / n
    power_lo, power_hi = along_lo + lead * step, along_lo + (last_lh + 1) * step

    # Clusters: equal z key over neighbouring angle bins, joined across 180°; numbered by first member.
    z0 = zkey.min()
    assert zkey.max() - z0 < 2**40
    ukeys, inverse = np.unique((zkey - z0) * 1800 + angle, return_inverse=True)
    keys = np.stack([ukeys // 1800 + z0, ukeys % 1800], 1)
    new = np.ones(len(keys), bool)
    new[1:] = (keys[1:, 0] != keys[:-1, 0]) | (keys[1:, 1] - keys[:-1, 1] != 1)
    label = np.cumsum(new) - 1
    for z in np.unique(keys[:, 0]):          # wrap: bins 0 and 1799 of one z are neighbours
        at = np.flatnonzero(keys[:, 0] == z)
        if keys[at[0], 1] == 0 and keys[at[-1], 1] == 1799:
            label[label == label[at[-1]]] = label[at[0]]
    cl = label[inverse]
    both = np.zeros(label.max() + 1, bool)
    both[np.intersect1d(label[keys[:, 1] == 0], label[keys[:, 1] == 1799])] = True
    flip = both[cl] & (angle >= 900)         # restated about the opposite axis
    lo, hi = np.where(flip[:, None], hi, lo), np.where(flip[:, None], lo, hi)
    power_lo, power_hi = np.where(flip, -power_hi, power_lo), np.where(flip, -power_lo, power_hi)
    lead, trail = np.where(flip, trail, lead), np.where(flip, lead, trail)
    perp, fwd = np.where(flip, -perp, perp), fwd ^ flip
    _, first_of = np.unique(cl, return_index=True)
    cl = np.argsort(np.argsort(first_of))[cl]

    # Split each cluster across the row direction.
    order = np.lexsort((perp, cl))
    p, c = perp[order], cl[order]
    d = np.diff(p)
    same = c[1:] == c[:-1]
    gaps = np.where(same & (d > 0.0001), d, np.inf)
    min_gap = np.full(cl.max() + 1, np.inf)
    np.minimum.at(min_gap, c[1:], gaps)
    thr = np.where(np.isfinite(min_gap) & (min_gap / 2 <= tolerance), min_gap / 2, tolerance)
    breaks = np.ones(len(p), bool)
    breaks[1:] = ~same | (d > thr[c[1:]])
    row_of = np.empty(len(p), np.int64)
    row_of[order] = np.cumsum(breaks) - 1
    # Rows along themselves (stable: the perpendicular order kept on ties); rows of one candidate and
    # rows whose neighbours overlap are left out.
    perp_rank = np.empty(len(p), np.int64)
    perp_rank[order] = np.arange(len(p))
    order = np.lexsort((perp_rank, power_lo, row_of))
    r = row_of[order]
    head = np.ones(len(r), bool)
    head[1:] = r[1:] != r[:-1]
    size = np.bincount(r)
    bad = np.zeros(len(size), bool)
    over = ~head[1:] & (power_hi[order[:-1]] - tolerance > power_lo[order[1:]])
    bad[r[1:][over]] = True
    good = (size[r] >= 2) & ~bad[r]
    members, r, head = order[good], r[good], head[good]
    in_row = np.zeros(len(p), bool)
    in_row[members] = True
    leftovers = np.flatnonzero(~in_row)

    # Runs: a row's next candidate joins when the pitches agree and one sweep beats two.
    prev, nxt = members[:-1], members[1:]
    span = power_hi - power_lo
    dens = np.where(span > 0, (n - lead - trail) / np.where(span > 0, span, 1.0), 0.0)
    da, db = dens[prev], dens[nxt]
    compatible = (da > 0) & (db > 0) & (np.abs(da - db) <= 0.005 * np.maximum(da, db)) & ~head[1:]
    gap = np.maximum(0.0, power_lo[nxt] - power_hi[prev])
    next_len = power_hi[nxt] - power_lo[nxt]
    t_next = _move_time(next_len, v_cut, acc)
    pos = np.arange(len(members))
    is_start = head.copy()
    for _ in range(64):     # exact: runs only shorten as breaks are found, and a shorter run joins less
        run_start = np.maximum.accumulate(np.where(is_start, pos, 0))[:-1]
        run_len = power_hi[prev] - power_lo[members[run_start]]
        join = compatible & (_move_time(run_len, v_cut, acc) + t_next > _move_time(gap + run_len + next_len, v_cut, acc))
        again = head.copy()
        again[1:] |= ~join
        if np.array_equal(again, is_start):
            break
        is_start = again
    else:
        raise RuntimeError("the run search did not settle")
    if not join.any():
        return None
    run_first = np.flatnonzero(is_start)
    run_last = np.append(run_first[1:], len(members)) - 1
    # Rows by their smallest candidate index, runs in order within a row.
    row_key = np.minimum.reduceat(members, np.flatnonzero(head))
    row_rank = np.argsort(np.argsort(row_key, kind="stable"))
    run_row = np.cumsum(head)[run_first] - 1
    ro = np.lexsort((run_first, row_rank[run_row]))
    a_lo = lo[members[run_first[ro]]]
    b_hi = hi[members[run_last[ro]]]
    # Serpentine: each pass entered at the end nearer the previous exit.
    back = np.zeros(len(ro), bool)
    px, py = b_hi[0, 0], b_hi[0, 1]
    alx, aly, bhx, bhy = a_lo[:, 0].tolist(), a_lo[:, 1].tolist(), b_hi[:, 0].tolist(), b_hi[:, 1].tolist()
    for k in range(1, len(ro)):
        if math.hypot(px - bhx[k], py - bhy[k]) < math.hypot(px - alx[k], py - aly[k]):
            back[k] = True
            px, py = alx[k], aly[k]
        else:
            px, py = bhx[k], bhy[k]
    # Leftovers follow, each in its own cutting direction.
    n_runs = len(ro)
    p_first = np.concatenate([members[run_first[ro]], leftovers])
    p_last = np.concatenate([members[run_last[ro]], leftovers])
    p_back = np.concatenate([back, ~fwd[leftovers]])
    entry = np.where(p_back[:, None], hi[p_last], lo[p_first])
    exit_ = np.where(p_back[:, None], lo[p_first], hi[p_last])

    # Whole-stretch check: the plan against the rows' own moves, each summed in order.
    travel = _move_time(np.sqrt(((entry[1:] - exit_[:-1]) ** 2).sum(1)), v_rapid, acc)
    cut = _move_time(np.sqrt(((hi[p_last] - lo[p_first]) ** 2).sum(1)), v_cut, acc)
    terms = np.empty(2 * len(cut) - 1)
    terms[0::2], terms[1::2] = cut, travel
    walk = np.sqrt((np.diff(ends, axis=0) ** 2).sum(1))
    own = _move_time(walk, np.where(np.arange(1, len(ends)) % 2 == 0, v_rapid, v_cut), acc)
    if not np.cumsum(terms)[-1] < np.cumsum(own)[-1]:
        return None

    # The bytes of every pass: segments of zeros and powered stretches, gathered by one index array.
    run_size = run_last[ro] - run_first[ro] + 1
    in_runs = np.repeat(run_first[ro] - (np.cumsum(run_size) - run_size), run_size) + np.arange(run_size.sum())
    mem = np.concatenate([members[in_runs], leftovers])
    pass_of = np.concatenate([np.repeat(np.arange(n_runs), run_size), np.arange(n_runs, n_runs + len(leftovers))])
    first_in_pass = np.ones(len(mem), bool)
    first_in_pass[1:] = pass_of[1:] != pass_of[:-1]
    prior = np.roll(mem, 1)
    gz = np.where(first_in_pass, lead[mem],
                  _round_away(np.maximum(0.0, power_lo[mem] - power_hi[prior]) * dens[mem]).astype(np.int64))
    last_in_pass = np.append(first_in_pass[1:], True)
    sz = n[mem] - lead[mem] - trail[mem]
    # Per member: [zeros before][stretch][zeros after (the pass's trail)], laid out in lo-to-hi order.
    seg_len = np.stack([gz, sz, np.where(last_in_pass, trail[mem], 0)], 1)
    src_stretch = np.where(fwd[mem], start[mem] + lead[mem], start[mem] + n[mem] - 1 - lead[mem])
    stp = np.where(fwd[mem], 1, -1)
    zero = len(data)
    src = np.stack([np.full(len(mem), zero), src_stretch, np.full(len(mem), zero)], 1)
    steps = np.stack([np.zeros(len(mem), np.int64), stp, np.zeros(len(mem), np.int64)], 1)
    # Backward passes: their segments in reverse order, each read backwards.
    pass_starts = np.flatnonzero(first_in_pass)
    pass_ends = np.append(pass_starts[1:], len(mem))
    seg_pass = np.repeat(pass_of, 3)
    g = np.arange(3 * len(mem))
    flat_order = np.where(p_back[seg_pass], 3 * (pass_starts + pass_ends)[seg_pass] - 1 - g, g)
    seg_len, src, steps = seg_len.ravel()[flat_order], src.ravel()[flat_order], steps.ravel()[flat_order]
    rev = p_back[seg_pass]
    src = np.where(rev & (steps != 0), src + steps * (seg_len - 1), src)
    steps = np.where(rev, -steps, steps)
    seg_id = np.repeat(np.arange(len(seg_len)), seg_len)
    offs = np.cumsum(seg_len) - seg_len
    local = np.arange(offs[-1] + seg_len[-1]) - offs[seg_id]
    out_bytes = np.append(data, np.uint8(0))[src[seg_id] + steps[seg_id] * local]
    bounds = np.concatenate([[0], np.cumsum(np.add.reduceat(seg_len, 3 * pass_starts))])
    types = np.tile(np.array([MOVE_TO, SCAN_LINE], np.int32), len(p_first))
    points = np.empty((2 * len(p_first), 3))
    points[0::2], points[1::2] = entry, exit_
    return types, points, out_bytes, np.stack([bounds[:-1], bounds[1:]], 1)


def assert_same_merge(ops, arrays):
    """The merged Ops equals the NumPy merge's commands, end points exactly and bytes."""
    assert arrays is not None, "the NumPy merge kept the rows"
    types, points, data, spans = arrays
    got = ops.to_numpy_arrays()
    assert np.array_equal(np.asarray(got["types"]), types), "the command types differ"
    assert bytes(got["state_marker_json_bytes"]) == b"{}", "the merge wrote state commands"
    assert np.array_equal(np.array([ops.endpoint(i) for i in range(len(ops))], np.float64), points), \
        "the end points differ"
    assert np.array_equal(np.asarray(got["scanline_data"]), data), "the power bytes differ"
    assert np.array_equal(np.asarray(got["scanline_indices"]), spans), "the scan spans differ"


def _merged(rows):
    ops = rows.copy()
    ops.apply_merge_scanlines(ACCELERATION, CUT, RAPID)
    return ops


if __name__ == "__main__":
    main()
