import math
import struct

import numpy as np
import pytest

from kelvane.geo.shape import polyline as P
from tests.conftest import raises_exact

LINE = [(0, 0), (1, 0), (2, 0), (3, 0)]


def assert_points(got, expected, tol=1e-15):
    assert len(got) == len(expected), got
    for g, e in zip(got, expected):
        assert type(g) is tuple and len(g) == 2
        assert g[0] == pytest.approx(e[0], abs=tol) and g[1] == pytest.approx(e[1], abs=tol), (got, expected)


def test_module_frame():
    assert P.__doc__ is None
    assert P.__all__ == [
        "get_polyline_bounds", "get_polyline_closest_point", "resample_polyline",
        "split_polyline_at_v_junctions", "trim_polyline_angular_ends", "trim_polyline_at",
    ]


@pytest.mark.parametrize("polyline,expected", [
    ([], (0.0, 0.0, 0.0, 0.0)),
    ([(3, -2)], (3.0, -2.0, 3.0, -2.0)),
    ([(3, -2, 9), [1, 5], (4, 0)], (1.0, -2.0, 4.0, 5.0)),      # flexible points, z ignored
    (np.array([[1.0, 2.0, 7.0], [-1.0, 4.0, 7.0]]), (-1.0, 2.0, 1.0, 4.0)),
    (np.array([[1, 2], [-1, 4]]), (-1.0, 2.0, 1.0, 4.0)),       # integer array, row by row
    (np.array([[1.0, 2.0], [-1.0, 4.0]])[::-1], (-1.0, 2.0, 1.0, 4.0)),  # strided view
])
def test_bounds(polyline, expected):
    assert P.get_polyline_bounds(polyline) == expected


@pytest.mark.parametrize("polyline,point,expected", [
    (LINE, (1.5, 2), (1, 0.5)),
    ([(0, 0), (1, 0), (1, 1)], (2, -1), (0, 1.0)),              # equidistant: the earlier segment
    ([(0, 0), (2, 0)], (-5, 0), (0, 0.0)),
    ([(0, 0)], (0, 0), None),
    ([], (0, 0), None),
])
def test_closest_point(polyline, point, expected):
    got = P.get_polyline_closest_point(polyline, point)
    assert got == expected
    if got is not None:
        assert type(got[0]) is int


@pytest.mark.parametrize("polyline,max_len,expected", [
    ([(0, 0), (2.5, 0)], 1, [(0.0, 0.0), (2.5 / 3, 0.0), (5 / 3, 0.0), (2.5, 0.0)]),  # 3 equal parts
    ([(0, 0), (1, 0), (1, 1)], 1, [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]),              # exactly max_len: kept
    ([(0, 0), (0, 0), (0, 2)], 1, [(0.0, 0.0), (0.0, 0.0), (0.0, 1.0), (0.0, 2.0)]),  # input points stay
    ([(5, 5)], 1, [(5.0, 5.0)]),
    ([], 1, []),
    ([(0, 0), (4, 0)], math.inf, [(0.0, 0.0), (4.0, 0.0)]),
])
def test_resample(polyline, max_len, expected):
    assert_points(P.resample_polyline(polyline, max_len), expected)


def test_resample_array_and_list_agree():
    rng = np.random.default_rng(1)
    pts = np.cumsum(rng.normal(size=(200, 3)), axis=0)
    as_list = P.resample_polyline([tuple(p) for p in pts.tolist()], 0.3)
    assert P.resample_polyline(pts, 0.3) == as_list
    out = np.array(as_list)
    assert np.all(np.hypot(*np.diff(out, axis=0).T) <= 0.3 + 1e-12)


def plain_resample(points, max_len):
    # The rule in Python floats: the same IEEE operations in the same order, so the same bits.
    pts = [(float(p[0]), float(p[1])) for p in points]
    if len(pts) < 2 or not max_len > 0:
        return pts
    out = [pts[0]]
    for (ax, ay), (bx, by) in zip(pts, pts[1:]):
        dx, dy = bx - ax, by - ay
        length = math.sqrt(dx * dx + dy * dy)
        n = math.ceil(length / max_len) if length > max_len else 1
        out.extend((ax + dx * (k / n), ay + dy * (k / n)) for k in range(1, n))
        out.append((bx, by))
    return out


def rounding_walk(n):
    # A random walk with steps from 1e-4 to 40, then the segments where rounding decides: exactly 0.5, one
    # ulp above and below, zero length, signed zeros, axis-aligned runs (shared floats) and a NaN.
    rng = np.random.default_rng(5)
    r = 10.0 ** rng.uniform(-4.0, 1.6, n)
    t = rng.uniform(0.0, 2.0 * math.pi, n)
    walk = np.cumsum(np.column_stack([r * np.cos(t), r * np.sin(t)]), axis=0)
    x, y = walk[-1]
    tail = [(x + 0.5, y), (x + 0.5 + math.nextafter(0.5, 1), y), (x + 0.5 + math.nextafter(0.5, 1), y + math.nextafter(0.5, 0)),
            (0.0, -0.0), (-0.0, 0.0), (-0.0, 0.0), (0.0, 3.7), (-2.2, 3.7), (-2.2, -3.7), (math.nan, 1.0), (4.0, 4.0)]
    return [(0.0, -0.0)] + [tuple(p) for p in walk.tolist()] + tail


def as_bits(points):
    return [struct.pack("<dd", x, y) for x, y in points]


@pytest.mark.parametrize("n", [40, 6000])                      # below and above the collector pause
@pytest.mark.parametrize("max_len", [0.5, 1 / 3, 0.0371, 1e9, math.inf])
def test_resample_matches_the_plain_rule_bit_for_bit(n, max_len):
    walk = rounding_walk(n)
    expected = as_bits(plain_resample(walk, max_len))
    arr = np.array(walk)
    # Tuples, lists, an array read in place, and arrays read through their strides (columns apart, rows of
    # three, rows backwards in memory).
    forms = (walk, [list(p) for p in walk], arr, np.asfortranarray(arr), np.column_stack([arr, -arr[:, 0]]),
             np.array(walk[::-1])[::-1])
    for form in forms:
        got = P.resample_polyline(form, max_len)
        assert all(type(p) is tuple and len(p) == 2 for p in got)
        assert as_bits(got) == expected


@pytest.mark.parametrize("max_len", [0, -1.5, float("nan"), -math.inf])
def test_resample_without_positive_spacing_copies(max_len):
    line = [(0, 0), (10, 0), (10, 7.5)]
    assert_points(P.resample_polyline(line, max_len), [(0.0, 0.0), (10.0, 0.0), (10.0, 7.5)])
    assert P.resample_polyline([(3, 4)], max_len) == [(3.0, 4.0)]


def test_resample_refuses_unbounded_spacing():
    with raises_exact(ValueError, "resample_polyline would insert more than 16777216 points; max_len 1e-12 is too "
                                  "small for this polyline"):
        P.resample_polyline([(0, 0), (1, 0)], 1e-12)


@pytest.mark.parametrize("a,b,expected", [
    ((9, 0), (-9, 0), [(0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (3.0, 0.0)]),   # beyond both ends: whole
    ((-9, 0), (9, 0), [(0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (3.0, 0.0)]),
    ((1.75, 1), (1.25, -1), [(1.25, 0.0), (1.75, 0.0)]),                   # same segment: in t order
    ((2.5, 0), (0.5, 0), [(0.5, 0.0), (1.0, 0.0), (2.0, 0.0), (2.5, 0.0)]),
    ((1, 0), (1, 5), [(1.0, 0.0)]),                                        # same position: one point
    ((1 + 1e-7, 0), (2, 0), [(1.0000001, 0.0), (2.0, 0.0)]),
    ((1 + 1e-7, 0), (1 - 1e-7, 0), [(0.9999999, 0.0)]),                    # closer than 1e-6: merged
])
def test_trim_polyline_at(a, b, expected):
    assert_points(P.trim_polyline_at(LINE, a, b), expected)


@pytest.mark.parametrize("polyline,expected", [([], []), ([(4, 5)], [(4.0, 5.0)])])
def test_trim_polyline_at_short(polyline, expected):
    assert P.trim_polyline_at(polyline, (0, 0), (1, 1)) == expected


TRIANGLE = [(0, 0), (4, 0), (0, 3)]
SQUARE = [(0, 0), (2, 0), (2, 2), (0, 2)]
# A ring whose vertex 1 is a sharp hook: the run 0..4 loses its first vertex.
HOOK = [(0, 0), (10, 0), (9, 0.2), (8, 0.5), (7, 1), (6, 2), (3, 3)]


@pytest.mark.parametrize("ring,start,length,threshold,expected", [
    (TRIANGLE, 7, 3, 0.0, (1, 3)),
    (SQUARE, 9, 4, 0.0, (1, 4)),
    (SQUARE, 9, 4, 1.0, (1, 4)),
    (SQUARE, 1, 2, 0.0, (1, 2)),                                # short run: unchanged, no modulo
    ([(0, 0), (1, 1)], 5, 7, 0.0, (5, 7)),                      # fewer than 3 points: unchanged
    (HOOK, 0, 5, 0.1, (1, 4)),
    (SQUARE, 0, 4, -1.0, (1, 2)),                               # negative threshold: both ends in one pass
])
def test_trim_polyline_angular_ends(ring, start, length, threshold, expected):
    assert P.trim_polyline_angular_ends(ring, start, length, threshold) == expected


@pytest.mark.parametrize("args,exc,msg", [
    ((SQUARE, 0, 5, 0.0), ValueError, "length must not exceed the number of points (4), got 5"),
    ((SQUARE, -1, 3, 0.0), OverflowError, "can't convert negative int to unsigned"),
    ((SQUARE, 0, -3, 0.0), OverflowError, "can't convert negative int to unsigned"),
    (([0, 1, 1], 0, 3, 0.0), TypeError,
     "argument 'polygon': 'int' object is not iterable"),
])
def test_trim_polyline_angular_ends_errors(args, exc, msg):
    with pytest.raises(exc) as e:
        P.trim_polyline_angular_ends(*args)
    assert type(e.value) is exc and str(e.value) == msg


def zigzag():
    # Two nearly straight stretches meeting in a sharp V at (5, 0).
    left = [(float(x), 10.0 - 2.0 * x + 0.01 * (x % 2)) for x in range(0, 5)]
    right = [(float(x), 2.0 * (x - 5.0) + 0.01 * (x % 2)) for x in range(6, 11)]
    return left + [(5.0, 0.0)] + [(p[0], p[1]) for p in right]


def test_split_at_v_junction():
    pts = zigzag()
    pieces = P.split_polyline_at_v_junctions(pts, 0.5)
    assert len(pieces) == 2
    assert pieces[0][-1] == pieces[1][0] == (5.0, 0.0)          # the V vertex belongs to both
    assert all(len(p) >= 3 for p in pieces)


@pytest.mark.parametrize("polyline,threshold", [
    ([], 0.1),
    ([(0, 0), (1, 1), (2, 0), (3, 1)], 0.1),                    # fewer than 5 points
    ([(float(x), 0.0) for x in range(8)], 0.1),                 # no V
])
def test_split_without_junction_is_whole(polyline, threshold):
    assert P.split_polyline_at_v_junctions(polyline, threshold) == [[(float(x), float(y)) for x, y in polyline]]


@pytest.mark.parametrize("call,exc,msg", [
    (lambda: P.get_polyline_bounds("abc"), TypeError, "argument 'polyline': expected a sequence, not str"),
    (lambda: P.get_polyline_bounds([(1,)]), ValueError, "expected a sequence of 2 or 3 floats"),
    (lambda: P.get_polyline_bounds(np.zeros((3, 1))), ValueError, "expected a sequence of 2 or 3 floats"),
    (lambda: P.get_polyline_closest_point([0, 1], (0, 0)), TypeError,
     "argument 'polyline': 'int' object is not iterable"),
    (lambda: P.get_polyline_closest_point([(0,), (1, 0, 0)], (0, 0)), ValueError,
     "expected a sequence of 2 or 3 floats"),
    (lambda: P.trim_polyline_at(LINE, 0, (1, 1)), TypeError,
     "argument 'a': 'int' object is not iterable"),
    (lambda: P.resample_polyline(LINE, "1"), TypeError, "argument 'max_len': must be real number, not str"),
])
def test_wrong_argument_forms(call, exc, msg):
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc and str(e.value) == msg


def test_byte_swapped_arrays_read_their_values():
    import numpy as np
    from kelvane.geo.shape import polyline as PL
    pts = np.array([[0.0, 1.0], [4.0, -2.0], [2.0, 5.0]])
    assert PL.get_polyline_bounds(pts.astype(">f8")) == PL.get_polyline_bounds(pts)


@pytest.mark.parametrize("n", [3, 5000])
def test_result_coordinates_keep_their_bits(n):
    # Repeated coordinates may share one float, but never across 0.0 / -0.0 or NaN payloads.
    import gc
    import struct
    ys = [0.0, -0.0, -0.0, 0.0, math.nan, -math.nan, 1.5, 1.5]
    pts = [(float(i), ys[i % len(ys)]) for i in range(n)]
    out = P.resample_polyline(pts, 1e9)
    bits = lambda v: struct.pack("<d", v)  # noqa: E731
    assert [bits(x) for x, _ in out] == [bits(x) for x, _ in pts]
    assert [bits(y) for _, y in out] == [bits(y) for _, y in pts]
    assert gc.isenabled()
