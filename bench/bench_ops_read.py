"""Reading the extent, lengths and segments of an Ops against the closest peers.

Prints, from one run, on 10**6 LINE_TO commands in 10**5 sub-paths (ratio kelvane / peer):
  1. rect(), distance() and cut_distance() against Shapely 2 (shapely.bounds and shapely.length on the
     same paths as LineStrings) and vpype (LineCollection.bounds(), length(), pen_up_length()); goal: at most
     1/2 of the faster peer;
  2. segment_indices() against a NumPy baseline (numpy.split at the MOVE_TO positions, then tolist());
     goal: at most 1.
"""
import numpy as np
import shapely

from kelvane.ops import Ops
from harness import best, row

try:
    import vpype
except ImportError:  # the peer is optional: setup.sh --bench installs it
    vpype = None

PATHS = 100_000
PER_PATH = 10  # LINE_TO commands per sub-path


def build():
    rng = np.random.default_rng(1)
    pts = rng.random((PATHS, PER_PATH + 1, 2)) * 100.0
    ops = Ops()
    for path in pts.tolist():
        ops.move_to(*path[0])
        for x, y in path[1:]:
            ops.line_to(x, y)
    return ops, pts


def faster(*pairs):
    got = [(t, name) for t, name in pairs if t is not None]
    return min(got)


def main():
    ops, pts = build()
    lines = shapely.linestrings(pts)
    lc = None
    if vpype is not None:
        lc = vpype.LineCollection([p[:, 0] + 1j * p[:, 1] for p in pts])

    def shapely_rect():
        b = shapely.bounds(lines)
        return b[:, 0].min(), b[:, 1].min(), b[:, 2].max(), b[:, 3].max()

    def shapely_distance():
        travel = np.hypot(*(pts[1:, 0] - pts[:-1, -1]).T).sum()
        return shapely.length(lines).sum() + travel

    def shapely_cut():
        return shapely.length(lines).sum()

    cases = [
        ("rect() of 10^6 LINE_TO in 10^5 sub-paths", lambda: ops.rect(), shapely_rect,
         (lambda: lc.bounds()) if lc else None),
        ("distance() of the same", lambda: ops.distance(), shapely_distance,
         (lambda: lc.length() + lc.pen_up_length()) if lc else None),
        ("cut_distance() of the same", lambda: ops.cut_distance(), shapely_cut, (lambda: lc.length()) if lc else None),
    ]
    for name, ours, sh, vp in cases:
        t_ours = best(ours)
        t_sh = best(sh)
        t_vp = best(vp) if vp else None
        row(name + " [shapely]", t_ours, t_sh, "shapely.bounds/length")
        if t_vp is not None:
            row(name + " [vpype]", t_ours, t_vp, "vpype LineCollection")
        t_peer, peer = faster((t_sh, "shapely"), (t_vp, "vpype"))
        row(name + " [faster peer]", t_ours, t_peer, peer, "<= 0.5")

    n = len(ops)
    moves = np.arange(0, n, PER_PATH + 1)

    def numpy_split():
        return [chunk.tolist() for chunk in np.split(np.arange(n), moves[1:])]

    row("segment_indices() of the same", best(lambda: ops.segment_indices()), best(numpy_split),
        "numpy.split + tolist", "<= 1")


if __name__ == "__main__":
    main()
