"""Image contours and hulls against their peers, measured in the same run on a 4000 x 3000 mask of blobs
with holes: find_external_contours against OpenCV's findContours (RETR_LIST, CHAIN_APPROX_NONE) and
scikit-image's measure.find_contours, get_enclosing_hull against findContours + convexHull, and
get_concave_hull at gravity 0.1 and 1.0 against findContours + shapely.concave_hull (ratio 0.1) of the
contour points.  Each timing includes the conversion of the result to Python objects.

Each line prints the kelvane time, the peer time and their ratio (kelvane / peer; below 1 is faster).
"""
import cv2
import numpy as np
import shapely
from skimage import measure

from kelvane.geo.algo import hull, trace
from harness import row, timed

WIDTH, HEIGHT = 4000, 3000


def blob_mask(seed=7, count=60):
    """Discs and ellipses, a third of them with a hole, kept apart from each other and the border."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((HEIGHT, WIDTH), np.uint8)
    yy, xx = np.ogrid[:HEIGHT, :WIDTH]
    placed = []
    while len(placed) < count:
        r = rng.uniform(40, 160)
        cx, cy = rng.uniform(r + 20, WIDTH - r - 20), rng.uniform(r + 20, HEIGHT - r - 20)
        if any(np.hypot(cx - x, cy - y) < r + q + 30 for x, y, q in placed):
            continue
        placed.append((cx, cy, r))
        a, b = r, r * rng.uniform(0.6, 1.0)
        x0, x1, y0, y1 = int(cx - r - 2), int(cx + r + 3), int(cy - r - 2), int(cy + r + 3)
        sub_x, sub_y = xx[:, x0:x1], yy[y0:y1, :]
        inside = ((sub_x - cx) / a) ** 2 + ((sub_y - cy) / b) ** 2 <= 1
        if len(placed) % 3 == 0:
            inside &= ((sub_x - cx) / (0.4 * a)) ** 2 + ((sub_y - cy) / (0.4 * b)) ** 2 > 1
        mask[y0:y1, x0:x1] |= inside.astype(np.uint8)
    return mask


def bench_trace(mask):
    ours, loops = timed(lambda: trace.find_external_contours(mask))
    cv, (cv_loops, _) = timed(lambda: cv2.findContours(mask, cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE))
    sk, sk_loops = timed(lambda: measure.find_contours(mask, 0.5), repeat=1)
    print(f"# {len(loops)} kelvane loops, {sum(map(len, loops))} points; OpenCV {len(cv_loops)}, "
          f"scikit-image {len(sk_loops)}")
    row("find_external_contours", ours, cv, "cv2.findContours", goal="<= 1.5")
    row("find_external_contours", ours, sk, "skimage find_contours", goal="< 1")


def cv_points(mask):
    contours, _ = cv2.findContours(mask, cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE)
    return np.concatenate(contours).reshape(-1, 2)


def bench_enclosing(mask):
    ours, _ = timed(lambda: hull.get_enclosing_hull(mask))
    peer, _ = timed(lambda: cv2.convexHull(cv_points(mask)))
    row("get_enclosing_hull", ours, peer, "findContours + convexHull", goal="< 1")


def bench_concave(mask):
    def with_shapely():
        return shapely.concave_hull(shapely.MultiPoint(cv_points(mask).astype(np.float64)), ratio=0.1)

    peer, _ = timed(with_shapely, repeat=1)
    for gravity, goal in ((0.1, "< 1"), (1.0, "<= 2")):
        ours, g = timed(lambda: hull.get_concave_hull(mask, gravity), repeat=1)
        row(f"get_concave_hull gravity={gravity}", ours, peer, "findContours + concave_hull", goal=goal)


def main():
    mask = blob_mask()
    bench_trace(mask)
    bench_enclosing(mask)
    bench_concave(mask)


if __name__ == "__main__":
    main()
