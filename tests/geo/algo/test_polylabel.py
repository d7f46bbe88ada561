"""kelvane.geo.algo.polylabel: the pole of inaccessibility by a best-first cell search."""
import math
import subprocess
import sys
import textwrap

import pytest

from kelvane.geo.algo.polylabel import find_largest_circle, get_polylabel
from tests.conftest import raises_exact, sanitized


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def clearance(p, rings):
    def seg(p, a, b):
        dx, dy = b[0] - a[0], b[1] - a[1]
        t = max(0.0, min(1.0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy)))
        return math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy)
    return min(seg(p, r[i], r[(i + 1) % len(r)]) for r in rings for i in range(len(r)))


def test_unrefined_grid_centre_of_a_small_square():
    # g = 0.625, r0 = 0.442 < 0.5: the first cell out of the queue is returned as it is.
    centre = get_polylabel(square(0, 0, 10, 10))
    assert centre[0] in (4.6875, 5.3125) and centre[1] in (4.6875, 5.3125)
    assert find_largest_circle(square(0, 0, 10, 10)) == (centre, 4.6875)


def test_refined_centre_of_a_large_square():
    x, y = get_polylabel(square(0, 0, 100, 100), None, 0.5)
    assert math.hypot(x - 50, y - 50) <= 0.5


def test_ring_pole_lies_in_the_material_near_a_corner():
    outer, hole = square(0, 0, 100, 100), square(40, 40, 60, 60)
    p = get_polylabel(outer, [hole], 0.5)
    assert not (40 <= p[0] <= 60 and 40 <= p[1] <= 60)
    # The best clearance of the ring is 20 + 20 / (1 + sqrt 2) ... about 23.4 at the corners' diagonal.
    assert clearance(p, [outer, hole]) == pytest.approx(23.43, abs=0.5)
    (c, r) = find_largest_circle(outer, [hole], 0.5)
    assert c == p and r == pytest.approx(clearance(p, [outer, hole]), abs=1e-9)


@pytest.mark.parametrize("shell,precision,mid_y", [
    # Slots whose height is at most g/2 start from the one row through their middle.
    (square(0, 0, 100, 3), 0.5, 1.5),
    (square(0, 10, 320, 12), 0.5, 11.0),
    (square(0, 0, 100, 10), 0.5, 5.0),
])
def test_slots_give_a_point_near_their_mid_line(shell, precision, mid_y):
    x, y = get_polylabel(shell, None, precision)
    assert abs(y - mid_y) <= precision
    assert shell[0][0] < x < shell[1][0]


def test_tall_slot_starts_from_its_middle_column():
    x, y = get_polylabel(square(0, 0, 3, 100), [], 0.5)
    assert abs(x - 1.5) <= 0.5 and 0 < y < 100


@pytest.mark.parametrize("shell", [
    [(0, 0), (1, 1)],
    [(0, 0), (5, 0), (10, 0)],          # height 0
    [(0, 0), (0, 5), (0, 10)],          # width 0
    [(0, 0), (float("inf"), 0), (1, 1)],
    [(-1e308, 0), (1e308, 0), (0, 1)],  # the width overflows
    [],
])
def test_no_pole(shell):
    assert get_polylabel(shell) is None
    assert find_largest_circle(shell) is None


def test_no_grid_centre_in_the_material_gives_none():
    # A thin sliver beside the diagonal: no grid centre lies inside it or on its boundary.
    assert get_polylabel([(0, 0), (100, 100.5), (100, 101)], None, 0.5) is None


@pytest.mark.parametrize("precision", [0.0, -1.0, float("nan")])
def test_precision_must_be_positive(precision):
    with raises_exact(ValueError, "precision must be positive"):
        get_polylabel(square(0, 0, 10, 10), None, precision)
    with raises_exact(ValueError, "precision must be positive"):
        find_largest_circle(square(0, 0, 10, 10), precision=precision)


def test_tiny_positive_precision_ends():
    # Raised to the floor of 1e-9 times the larger side: the search still ends, at the centre.
    x, y = get_polylabel(square(0, 0, 10, 10), None, 1e-300)
    assert (x, y) == pytest.approx((5.0, 5.0), abs=1e-6)


def test_far_from_the_origin_the_search_ends():
    # Children closer than the coordinates' resolution would never separate: the floor follows the
    # magnitude of the coordinates as well.
    x0 = 1e15
    x, y = get_polylabel(square(x0, 0, x0 + 10, 10), None, 1e-9)
    assert abs(x - (x0 + 5)) < 0.5 and abs(y - 5) < 0.5


@pytest.mark.parametrize("call,exc,message", [
    (lambda: get_polylabel("abc"), TypeError, "argument 'shell': expected a sequence, not str"),
    (lambda: get_polylabel([0, 1, 1]), TypeError,
     "argument 'shell': 'int' object is not iterable"),
    (lambda: get_polylabel(square(0, 0, 1, 1), "ab"), TypeError, "argument 'holes': expected a sequence, not str"),
    (lambda: get_polylabel(square(0, 0, 1, 1), None, None), TypeError,
     "argument 'precision': must be real number, not NoneType"),
])
def test_bad_arguments(call, exc, message):
    with raises_exact(exc, message):
        call()


CHILD = textwrap.dedent(r'''
    import resource, sys
    from kelvane.geo.algo.polylabel import get_polylabel
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    # Room for the interpreter and the engine, too little for the cells of a long slot refined to a
    # precision far below its width: every cell along its mid-line ties for the best clearance.
    used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + 64 * 2**20, hard))
    try:
        get_polylabel([(0, 0), (1000, 0), (1000, 1), (0, 1)], None, 1e-6)
    except MemoryError:
        print("MemoryError")
''')


@sanitized
def test_a_cell_queue_that_outgrows_memory_raises_memory_error():
    r = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "MemoryError"
