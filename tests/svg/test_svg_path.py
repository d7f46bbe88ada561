import math

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.geo import Geometry
from kelvane.svg import parse_svg_path_data
from tests.svg.svg_reference import arc_beziers, arc_center, flatten_cubic, raise_quadratic

NO_COMMANDS = "invalid SVG path data: no valid SVG path commands found"


def cmds(g):
    """(kind, x, y) per command; arcs add the centre offset and normal z, Béziers both controls."""
    out = []
    for c in g.to_dict()["commands"]:
        kind, v = c[0], c[1:]
        if kind == "A":
            out.append(("A", v[0], v[1], v[3], v[4], v[8]))
        elif kind == "B":
            out.append(("B", v[0], v[1], v[3], v[4], v[6], v[7]))
        else:
            out.append((kind, v[0], v[1]))
    return out


def parse(d, *args, **kw):
    return [cmds(g) for g in parse_svg_path_data(d, *args, **kw)]


def L(x, y):
    return ("L", float(x), float(y))


def M(x, y):
    return ("M", float(x), float(y))


@pytest.mark.parametrize("d,expected", [
    ("M 0 0 L 10 0 L 10 10 Z", [[M(0, 0), L(10, 0), L(10, 10), L(0, 0)]]),
    ("M 0 0 L 1 1 M 5 5 L 6 6", [[M(0, 0), L(1, 1)], [M(5, 5), L(6, 6)]]),
    ("M 1 1 M 2 2", [[M(1, 1)], [M(2, 2)]]),
    ("m 10 10 20 0", [[M(10, 10), L(30, 10)]]),
    ("M 10 10 20 0", [[M(10, 10), L(20, 0)]]),
    ("M 0 0 L 10 0 L 10 10 Z l 5 0", [[M(0, 0), L(10, 0), L(10, 10), L(0, 0), L(5, 0)]]),
    ("M 1 1 L 4 1 z m 1 1", [[M(1, 1), L(4, 1), L(1, 1)], [M(2, 2)]]),  # relative to the subpath start
    ("M 0 0 L 3 3 Z Z", [[M(0, 0), L(3, 3), L(0, 0), L(0, 0)]]),
    ("M 0 0 H 5 V 5 h -1 v -1", [[M(0, 0), L(5, 0), L(5, 5), L(4, 5), L(4, 4)]]),
    ("M1-2L3.5.5", [[M(1, -2), L(3.5, 0.5)]]),
    ("M0,0 L1,1,2,2 3 3", [[M(0, 0), L(1, 1), L(2, 2), L(3, 3)]]),
    ("M 0 0 L 1e3 2E-1 L -.5e+1 +1.", [[M(0, 0), L(1000, 0.2), L(-5, 1)]]),
    (" \t\r\n M 0 0 \n", [[M(0, 0)]]),
    # malformed after a good segment: what came before is kept, silently
    ("M 0 0 L 10 10 X 5", [[M(0, 0), L(10, 10)]]),
    ("M 0 0 L 1 1 Z 5 5", [[M(0, 0), L(1, 1), L(0, 0)]]),
    ("M 0 0 L 1 1,", [[M(0, 0), L(1, 1)]]),
    ("M 0 0 L 1 1 , L 2 2", [[M(0, 0), L(1, 1)]]),
    ("M 0 0 L 1", [[M(0, 0)]]),
    ("M 0 0 L 1e L 2 2", [[M(0, 0)]]),
    ("M 0 0 L 1e400 0 L 2 2", [[M(0, 0)]]),
    ("M 0 0 L 2 2 L -1e400 0", [[M(0, 0), L(2, 2)]]),
    ("M 0 0 L inf 0", [[M(0, 0)]]),
    ("M 0 0 L nan 0", [[M(0, 0)]]),
    ("M 0 0 L 1e-400 2", [[M(0, 0), L(0, 2)]]),
    ("M 0 0 A 5 5 0 2 1 10 0", [[M(0, 0)]]),  # a flag is 0 or 1
    ("M 0 0 A 0 5 0 0 1 10 0", [[M(0, 0), L(10, 0)]]),
    ("M 3 3 A 5 5 0 0 1 3 3", [[M(3, 3)]]),
    ("", []),
    ("   \t\n", []),
])
def test_straight_segments_subpaths_and_lenient_stop(d, expected):
    assert parse(d) == expected


def test_underflow_reads_as_the_rounded_value():
    assert parse("M -1e-400 4e-320 L 2.5e-324 0") == [[M(0, 4e-320), L(5e-324, 0)]]


@pytest.mark.parametrize("d", ["L 10 10", "X", "1 2", ",M 0 0", "M", "M 0", "M,0 0", "z", "M 1e400 0",
                               "M inf 0", "\u00a0M 0 0"])
def test_malformed_before_any_segment_raises(d):
    with raises_exact(ValueError, NO_COMMANDS):
        parse_svg_path_data(d)


def lines(points):
    return [L(x, y) for x, y in points]


@pytest.mark.parametrize("d,p0,curve", [
    ("M 0 0 C 0 10 10 10 10 0", (0, 0), ((0, 10), (10, 10), (10, 0))),
    ("M 1 2 c 0 10 10 10 10 0", (1, 2), ((1, 12), (11, 12), (11, 2))),
    ("M 0 0 Q 5 10 10 0", (0, 0), raise_quadratic((0, 0), (5, 10), (10, 0))[1:]),
    ("M 1 1 q 5 10 10 0", (1, 1), raise_quadratic((1, 1), (6, 11), (11, 1))[1:]),
])
def test_curves_are_exact_lines_at_least_twenty(d, p0, curve):
    [g] = parse(d)
    assert g == [M(*p0)] + lines(flatten_cubic(p0, *curve))
    assert len(g) - 1 > 20  # 10 units across: the default 0.01 needs more than the least count
    assert g[-1][1:] == tuple(map(float, curve[-1]))
    [coarse] = parse(d, tolerance=1.0)
    assert coarse == [M(*p0)] + lines(flatten_cubic(p0, *curve, tolerance=1.0)) and len(coarse) == 21


def segment_distances(points, polyline):
    """The distance of each point to the nearest segment of the polyline."""
    a, b = polyline[:-1], polyline[1:]
    d = b - a
    rel = points[:, None, :] - a[None, :, :]
    t = np.clip((rel * d).sum(-1) / np.maximum((d * d).sum(-1), 1e-300), 0, 1)
    return np.linalg.norm(rel - t[..., None] * d, axis=-1).min(axis=1)


def cubic_samples(p, count=400):
    t = np.linspace(0, 1, count)[:, None]
    p0, p1, p2, p3 = (np.asarray(q, float) for q in p)
    return (1 - t) ** 3 * p0 + 3 * (1 - t) ** 2 * t * p1 + 3 * (1 - t) * t ** 2 * p2 + t ** 3 * p3


# An S-curve of a logo drawn on a 100-unit canvas, imported at A4, 840 mm and 1,680 mm across.
S_CURVE = ((0, 0), (60, 0), (40, 100), (100, 100))


@pytest.mark.parametrize("size_mm", [210, 840, 1680])
@pytest.mark.parametrize("tolerance", [None, 0.05])
def test_bezier_chord_error_is_within_tolerance_at_any_size(size_mm, tolerance):
    k = size_mm / 100
    d = "M {} {} C {} {} {} {} {} {}".format(*(c for p in S_CURVE for c in p))
    kw = {} if tolerance is None else {"tolerance": tolerance}
    [g] = parse_svg_path_data(d, None, 1 / k, 1 / k, **kw)
    polyline = np.array([c[1:3] for c in g.to_dict()["commands"]])
    error = segment_distances(cubic_samples([(x * k, y * k) for x, y in S_CURVE]), polyline).max()
    assert error <= (tolerance or 0.01)
    # Not far more lines than the bound asks for: twice the error would do with 1/sqrt(2) of them.
    [coarse] = parse_svg_path_data(d, None, 1 / k, 1 / k, tolerance=2 * (tolerance or 0.01))
    assert len(coarse) < 0.75 * len(g) + 2


@pytest.mark.parametrize("d", ["M 0 0 C 0 1 1 1 1 0", "M 0 0 Q 1 2 2 0", "M 0 0 C 2 0 0 2 2 2"])
def test_small_curves_keep_twenty_lines(d):
    assert [len(g) for g in parse_svg_path_data(d)] == [21]


# (rx, ry, large, sweep, end): a half ellipse at 800 mm; a 1.9 rad turn of a 100 mm ellipse, whose quarter
# turn and remainder would miss 0.01 mm while two equal pieces keep it.
ARCS = [(400, 300, 0, 1, (800, 0)), (100, 90, 0, 1, (132.33, -85.15))]


@pytest.mark.parametrize("arc", ARCS)
@pytest.mark.parametrize("transform,scale", [(None, 1), ([[2, 0, 0], [0, 2, 0]], 1), (None, 0.5)])
def test_bezier_arc_pieces_follow_the_ellipse_within_tolerance(arc, transform, scale):
    rx, ry, large, sweep, (ex, ey) = arc
    [g] = parse_svg_path_data(f"M 0 0 A {rx} {ry} 0 {large} {sweep} {ex} {ey}", transform, scale, scale)
    cx, cy = arc_center(bool(large), bool(sweep), 0, 0, rx, ry, 0, ex, ey)[:2]
    commands = g.to_dict()["commands"]
    assert [c[0] for c in commands[1:]] == ["B"] * (len(commands) - 1) and len(commands) > 2
    k = (2 if transform else 1) / scale
    start, worst = (0.0, 0.0), 0.0
    for c in commands[1:]:
        end, c1, c2 = c[1:3], c[4:6], c[7:9]
        x, y = cubic_samples([start, c1, c2, end]).T / k
        # Distance to the ellipse ((x - cx) / rx)^2 + ((y - cy) / ry)^2 = 1 to first order, in output units.
        f = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 - 1
        grad = np.hypot(2 * (x - cx) / rx ** 2, 2 * (y - cy) / ry ** 2)
        worst = max(worst, (np.abs(f) / grad).max() * k)
        start = end
    assert worst <= 0.01
    assert commands[-1][1:3] == pytest.approx((ex * k, ey * k), abs=1e-9)


def test_tolerance_must_be_finite_and_positive_and_the_budget_holds():
    for bad in (0, -1, math.nan, math.inf):
        with raises_exact(ValueError, "tolerance must be finite and positive"):
            parse_svg_path_data("M 0 0", tolerance=bad)
    with pytest.raises(TypeError, match="tolerance"):
        parse_svg_path_data("M 0 0", tolerance="0.1")
    # Lines beyond the least counts are bounded per call: a tiny tolerance is refused, not obeyed.
    with raises_exact(ValueError, "flattening the SVG curves within the tolerance needs more than 16777216 "
                                  "extra pieces"):
        parse_svg_path_data("M 0 0 C 0 1000 1000 1000 1000 0", tolerance=1e-12)


@pytest.mark.parametrize("d,start,curve", [
    # S reflects the previous C or S control about the current point
    ("M 0 0 C 1 2 3 4 5 0 S 9 4 10 0", (5, 0), ((7, -4), (9, 4), (10, 0))),
    ("M 0 0 C 1 2 3 4 5 0 s 4 4 5 0", (5, 0), ((7, -4), (9, 4), (10, 0))),
    ("M 0 0 C 1 2 3 4 5 0 S 9 4 10 0 S 12 1 13 0", (10, 0), ((11, -4), (12, 1), (13, 0))),
    # ... and uses the current point after anything else
    ("M 0 0 L 1 1 S 2 2 3 3", (1, 1), ((1, 1), (2, 2), (3, 3))),
    ("M 0 0 Q 1 1 2 0 S 3 3 4 0", (2, 0), ((2, 0), (3, 3), (4, 0))),
    # T reflects the previous Q or T control
    ("M 0 0 Q 1 1 2 0 T 4 0", (2, 0), raise_quadratic((2, 0), (3, -1), (4, 0))[1:]),
    ("M 0 0 Q 1 1 2 0 T 4 0 t 2 0", (4, 0), raise_quadratic((4, 0), (5, 1), (6, 0))[1:]),
    ("M 0 0 C 1 1 2 1 3 0 T 5 0", (3, 0), raise_quadratic((3, 0), (3, 0), (5, 0))[1:]),
    ("M 0 0 Q 1 1 2 0 Z T 2 0", (0, 0), raise_quadratic((0, 0), (0, 0), (2, 0))[1:]),
])
def test_smooth_controls(d, start, curve):
    [g] = parse(d)
    want = lines(flatten_cubic(start, *curve))
    assert g[-len(want):] == want


def test_mapping_matrix_then_true_division():
    assert parse("M 10 10", scale_x=2, scale_y=4) == [[M(5, 2.5)]]
    translated = [[M(7.5, 2.5)]]
    assert parse("M 10 10", [[1, 0, 5], [0, 1, 0], [0, 0, 1]], 2, 4) == translated
    assert parse("M 10 10", np.array([[1, 0, 5], [0, 1, 0]]), 2, 4) == translated
    assert parse("M 10 10", [1, 0, 5, 0, 1, 0, 99, 99, 99, 99], 2, 4) == translated  # the rest ignored
    assert parse("M 10 10", [2]) == [[M(20, 10)]]  # missing values come from the identity
    assert parse("M 10 10", np.float32(3)) == [[M(30, 10)]]
    assert parse("M 2 3", [[0, -1, 0], [1, 0, 0]], -1, 1) == [[M(3, 2)]]
    for g in parse_svg_path_data("M 1 2 L 3 4 C 1 1 2 2 3 3 A 5 5 0 0 1 9 9", [[1, 0, 1], [0, 1, 1]]):
        assert all(c[3] == 0 for c in g.to_dict()["commands"])  # z is always 0


@pytest.mark.parametrize("scale_x,scale_y", [(0, 1), (1, 0), (-0.0, 1), (math.nan, 1), (1, math.inf),
                                             (-math.inf, 1)])
def test_scales_must_be_finite_and_non_zero(scale_x, scale_y):
    with raises_exact(ValueError, "scale_x and scale_y must be finite and non-zero"):
        parse_svg_path_data("M 0 0", None, scale_x, scale_y)


def test_transform_and_argument_errors_pass_through():
    with raises_exact(TypeError, "argument 'path_data': 'bytes' object is not an instance of 'str'"):
        parse_svg_path_data(b"M 0 0")
    with pytest.raises(UnicodeEncodeError):
        parse_svg_path_data("M 0 0 \ud800")
    with raises_exact(TypeError, "must be real number, not str"):
        parse_svg_path_data("M 0 0", "abc")
    with pytest.raises(ValueError) as numpy_error:
        np.asarray([[1, 2], [3]])
    with raises_exact(ValueError, str(numpy_error.value)):
        parse_svg_path_data("M 0 0", [[1, 2], [3]])
    with pytest.raises(TypeError, match="scale_x"):
        parse_svg_path_data("M 0 0", None, "2")

    class Boom:
        def __array__(self, *a, **k):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        parse_svg_path_data("M 0 0", Boom())


ARC_HALF = "M 0 0 A 5 5 0 0 {sweep} 10 0"
MIRROR_X = [[1, 0, 0], [0, -1, 0]]


@pytest.mark.parametrize("sweep,transform,scale_y,normal_z", [
    (1, None, 1, 1.0),
    (0, None, 1, -1.0),
    (1, MIRROR_X, 1, -1.0),
    (0, MIRROR_X, 1, 1.0),
    (1, None, -1, -1.0),
    (1, MIRROR_X, -1, 1.0),  # all three: counter-clockwise again
    (0, MIRROR_X, -1, -1.0),
])
def test_native_arc_normal_follows_sweep_and_mirrors(sweep, transform, scale_y, normal_z):
    [g] = parse_svg_path_data(ARC_HALF.format(sweep=sweep), transform, 1, scale_y)
    [_, arc] = cmds(g)
    assert arc == ("A", 10.0, 0.0, 5.0, 0.0, normal_z)
    assert g.uniform_scalable is False


def test_native_arc_offset_is_mapped_centre_minus_mapped_start():
    [g] = parse_svg_path_data("M 2 2 A 5 5 0 0 1 12 2", [[2, 0, 1], [0, 2, 0]], 2, 2)
    # start maps to (2.5, 2), centre (7, 2) to (7.5, 2), end (12, 2) to (12.5, 2)
    assert cmds(g) == [M(2.5, 2), ("A", 12.5, 2.0, 5.0, 0.0, 1.0)]


def mapped(transform, sx, sy, p):
    (a, c, e), (b, d, f) = transform
    return ((a * p[0] + c * p[1] + e) / sx, (b * p[0] + d * p[1] + f) / sy)


ROTATE_30 = [[math.cos(math.pi / 6), -math.sin(math.pi / 6), 3], [math.sin(math.pi / 6), math.cos(math.pi / 6), 1]]


@pytest.mark.parametrize("transform, sx, sy, native", [
    # Similarities keep the circle: rotations, uniform scales, mirrors, scales that undo the matrix.
    (ROTATE_30, 1, 1, True),
    ([[3, 0, 0], [0, -3, 0]], 1, 1, True),
    ([[0, 2, 0], [2, 0, 0]], -4, -4, True),
    ([[2, 0, 0], [0, 1, 0]], 2, 1, True),
    # Anything else draws the circle as an ellipse: unequal scales (in the matrix or the divisors), skews.
    ([[2, 0, 0], [0, 1, 0]], 1, 1, False),
    ([[1, 0, 0], [0, 1, 0]], 1, 2, False),
    ([[1, math.tan(math.radians(20)), 0], [0, 1, 0]], 1, 1, False),
    ([[1, 0.5, 0], [0.5, 1, 0]], 1, 1, False),
])
def test_circular_arcs_stay_native_only_under_similarities(transform, sx, sy, native):
    d, args = "M 0 0 A 5 5 0 0 1 10 0", (False, True, 0, 0, 5, 5, 0, 10, 0)
    [g] = parse_svg_path_data(d, transform, sx, sy)
    out = cmds(g)
    if native:
        assert [c[0] for c in out] == ["M", "A"]
        assert out[1][1:3] == pytest.approx(mapped(transform, sx, sy, (10, 0)), abs=1e-12)
        return
    # The arc's cubic pieces, each point mapped: the affine image of the circle, an ellipse.
    want = []
    for _, p1, p2, p3 in arc_beziers(*arc_center(*args)):
        q1, q2, q3 = (mapped(transform, sx, sy, p) for p in (p1, p2, p3))
        want.append(("B", *q3, *q1, *q2))
    assert [c[0] for c in out[1:]] == ["B"] * len(want)
    for got, expected in zip(out[1:], want):
        assert got[1:] == pytest.approx(expected[1:], abs=1e-12)


@pytest.mark.parametrize("d,args", [
    ("M 0 0 A 10 5 0 0 1 20 0", (False, True, 0, 0, 10, 5, 0, 20, 0)),    # not circular: two pieces
    ("M 0 0 A 5 5 0 1 1 6 0", (True, True, 0, 0, 5, 5, 0, 6, 0)),         # more than half a turn
    ("M 0 0 A 5 5 0 1 0 6 0", (True, False, 0, 0, 5, 5, 0, 6, 0)),
    ("M 0 0 A 10 5 30 1 0 4 3", (True, False, 0, 0, 10, 5, 30, 4, 3)),
    ("M 0 0 A -10 5 0 0 1 20 0", (False, True, 0, 0, -10, 5, 0, 20, 0)),  # negative radii are absolute
])
def test_bezier_arcs_match_the_reference_exactly(d, args):
    [g] = parse(d)
    pieces = arc_beziers(*arc_center(*args))
    assert g[1:] == [("B", p3[0], p3[1], p1[0], p1[1], p2[0], p2[1]) for _, p1, p2, p3 in pieces]
    assert all(c[0] == "B" for c in g[1:]) and parse_svg_path_data(d)[0].uniform_scalable is True


def test_large_arc_splits_into_four_pieces_ending_at_the_end_point():
    [g] = parse("M 0 0 A 5 5 0 1 1 6 0")
    assert len(g) == 5
    assert g[-1][1:3] == pytest.approx((6, 0), abs=1e-12)


def test_arc_flags_run_together_and_relative_end():
    run_together = parse("M0 0a5 5 0 1110 10")
    assert run_together == parse("M 0 0 a 5 5 0 1 1 10 10") == parse("M 0 0 A 5,5,0,1,1,10,10")
    assert run_together[0][-1][1:3] == pytest.approx((10, 10), abs=1e-12)


def test_zero_sweep_bezier_arc_still_reaches_its_end():
    # Radii many orders above the chord round the sweep to nothing; a line keeps the path joined.
    assert parse("M 0 0 A 1e20 2e20 0 0 1 1 0 L 2 0") == [[M(0, 0), L(1, 0), L(2, 0)]]


def test_arc_keeps_current_point_at_end_for_following_relative_segments():
    assert parse("M 0 0 A 0 5 0 0 1 10 0 l 1 1")[0][-1] == L(11, 1)
    assert parse("M 3 3 A 5 5 0 0 1 3 3 l 1 1")[0] == [M(3, 3), L(4, 4)]


def test_results_are_independent_geometries():
    a, b = parse_svg_path_data("M 0 0 L 1 1 M 2 2")
    assert isinstance(a, Geometry) and a is not b and len(a) == 2 and len(b) == 1
    assert a.last_move_to == (0.0, 0.0, 0.0) and b.last_move_to == (2.0, 2.0, 0.0)
