import math
import subprocess
import sys
import textwrap

import pytest

from conftest import raises_exact
from kelvane.geo.algo import fillet as F
from kelvane.geo.shape import line as L
from kelvane.geo.shape import polygon as P
from kelvane.geo.shape import polyline as PL

Q = math.pi / 2
NAN, INF = float("nan"), float("inf")


def box(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def is_clear(vertices, boundary, islands, clearance):
    """The fillet clearance test, written out from the kernels it is made of."""
    if islands and P.does_path_sweep_intersect_polygon(vertices, clearance, islands):
        return False
    if len(boundary) >= 3:
        for a, b in zip(vertices, vertices[1:]):
            for k in range(len(boundary)):
                if L.get_segment_segment_distance(a, b, boundary[k], boundary[(k + 1) % len(boundary)]) < clearance:
                    return False
    return True


def close(a, b, tol=1e-12):
    return len(a) == len(b) and all(math.dist(p, q) <= tol for p, q in zip(a, b))


# ---- create_fillet_polyline ------------------------------------------------------------------------

@pytest.mark.parametrize("sweep, count", [
    (Q, 5), (0.0, 5), (math.pi, 9), (2 * math.pi, 17), (8 * math.pi, 65), (1e6, 65), (INF, 65), (NAN, 5), (-Q, 5),
])
def test_fillet_vertex_counts(sweep, count):
    centre, vertices = F.create_fillet_polyline((2.0, 3.0), (1.0, 0.0), 1.0, sweep, 1.0, False)
    assert len(vertices) == count and vertices[0] == (2.0, 3.0)


def test_zero_sweep_stays_at_p():
    _, vertices = F.create_fillet_polyline((2.0, 3.0), (0.0, 1.0), 2.0, 0.0, -1.0, True)
    assert all(math.dist(v, (2.0, 3.0)) < 1e-12 for v in vertices)


@pytest.mark.parametrize("reverse, side, centre, end", [
    (False, 1.0, (0, 1), (1, 1)),
    (True, 1.0, (0, 1), (-1, 1)),
    (False, -1.0, (0, -1), (1, -1)),
    (True, -1.0, (0, -1), (-1, -1)),
])
def test_fillet_centre_and_end(reverse, side, centre, end):
    c, vertices = F.create_fillet_polyline((0.0, 0.0), (1.0, 0.0), 1.0, Q, side, reverse)
    assert math.dist(c, centre) < 1e-15 and math.dist(vertices[-1], end) < 1e-15
    assert all(abs(math.dist(v, c) - 1.0) < 1e-15 for v in vertices)


@pytest.mark.parametrize("side", [1.0, -1.0])
def test_zero_direction_counts_as_plus_x(side):
    c, _ = F.create_fillet_polyline((3.0, 4.0), (0.0, 0.0), 2.0, Q, side, False)
    assert c == (3.0, 4.0 + 2.0 * side)


# ---- append_end_fillets ------------------------------------------------------------------------------

def test_append_end_fillets():
    out = F.append_end_fillets([(0, 0), (5, 0)], 1.0, Q, 1.0, 1.0)
    assert len(out) == 10
    assert math.dist(out[0], (-1, 1)) < 1e-15 and out[4] == (0.0, 0.0) and out[5] == (5.0, 0.0)
    assert math.dist(out[-1], (6, 1)) < 1e-15
    assert F.append_end_fillets([(7, 8)], 1.0, Q, 1.0, 1.0) == [(7.0, 8.0)]
    assert F.append_end_fillets([], 1.0, Q, 1.0, 1.0) == []


# ---- searching operations ----------------------------------------------------------------------------

ARC = [(0, 0), (5, 0), (10, 0)]
OPEN_BOUNDARY = box(-20, -20, 30, 20)


def test_one_end_prefers_the_start():
    out = F.try_fillet_one_end(ARC, OPEN_BOUNDARY)
    assert len(out) == 7 and out[4:] == [(0.0, 0.0), (5.0, 0.0), (10.0, 0.0)]
    assert math.dist(out[0], (-3, 3)) < 1e-12


def test_one_end_falls_back_to_the_end_and_then_gives_up():
    # An island left of the start blocks its fillet; the end's is clear.
    island = [box(-8, -1, -5.5, 8)]
    out = F.try_fillet_one_end(ARC, OPEN_BOUNDARY, island)
    assert out[:3] == [(0.0, 0.0), (5.0, 0.0), (10.0, 0.0)] and len(out) == 7
    assert math.dist(out[-1], (13, 3)) < 1e-12
    both = [box(-8, -1, -5.5, 8), box(15.5, -1, 18, 8)]
    assert F.try_fillet_one_end(ARC, OPEN_BOUNDARY, both) == [(0.0, 0.0), (5.0, 0.0), (10.0, 0.0)]


@pytest.mark.parametrize("polyline, radius, expected", [
    (ARC, 3.0, ((0.0, 0.0), (10.0, 0.0))),
    (ARC, 10.0, ((0.0, 0.0), (10.0, 0.0))),
    (ARC, 10.5, None),
    ([(0, 0), (10, 0)], 3.0, None),
    (ARC, 0.0, None),
    (ARC, -1.0, None),
    (ARC, NAN, None),
])
def test_span_without_obstacles(polyline, radius, expected):
    assert F.trim_to_safe_fillet_span(polyline, [(0, 0), (1, 1)], None, radius) == expected


def test_span_ignores_the_polyline_between_its_fillets():
    crossing = [box(3, -2, 7, 2)]
    assert F.trim_to_safe_fillet_span(ARC, OPEN_BOUNDARY, crossing, 1.0) == ((0.0, 0.0), (10.0, 0.0))


def test_span_trims_where_the_wall_is_too_close():
    # An island 1.5 above the start: the start fillet curls up into it, so the enter point moves right
    # until the fillet's top keeps 1 from the island's corner (2, 1.5): x - 1 >= 2 + sqrt(0.75).
    arc = [(0, 0), (5, 0), (10, 0), (15, 0), (20, 0)]
    island = [box(-10, 1.5, 2, 6)]
    enter, exit_ = F.trim_to_safe_fillet_span(arc, OPEN_BOUNDARY, island, 1.0)
    assert exit_ == (20.0, 0.0) and enter[1] == 0.0
    assert enter[0] == pytest.approx(3.0 + math.sqrt(0.75), abs=1e-5)
    cut = PL.trim_polyline_at(arc, enter, exit_)
    start = F.create_fillet_polyline(cut[0], (cut[1][0] - cut[0][0], cut[1][1] - cut[0][1]), 1.0, Q, 1.0, True)[1]
    assert is_clear(start, OPEN_BOUNDARY, island, 1.0)


def test_exit_refinement_tests_the_fillet_it_emits():
    # The polyline turns left at (10, 0); its end fillet at (10, 10) reaches the top wall.  Along the last
    # segment the fillets that leave straight up pass within 2 of the island on the left, while those
    # leaving along Q - (0, 0) curl right, away from it.
    polyline = [(0, 0), (10, 0), (10, 10)]
    boundary = box(-10, -10, 30, 12)
    islands = [box(0, 4, 5, 8)]
    span = F.trim_to_safe_fillet_span(polyline, boundary, islands, 3.0)
    assert span is not None
    enter, exit_ = span
    cut = PL.trim_polyline_at(polyline, enter, exit_)
    out = F.append_end_fillets(cut, 3.0, Q, 1.0, 1.0)
    assert is_clear(out[:5], boundary, islands, 3.0)
    assert is_clear(out[-5:], boundary, islands, 3.0)


def test_descending_radius_finds_the_radius_that_fits():
    # A wall 3.2 above a straight arc: the clearance stays 3, so only a fillet rising 0.2 or less fits.
    boundary = box(-10, -3.5, 30, 3.2)
    out = F.get_descending_radius_fillet(ARC, boundary)
    assert len(out) == 11 and out[4:7] == [(0.0, 0.0), (5.0, 0.0), (10.0, 0.0)]
    assert math.dist(out[0], (-0.1875, 0.1875)) < 1e-12 and math.dist(out[-1], (10.1875, 0.1875)) < 1e-12


def test_descending_radius_gives_up_where_fillet_arc_ends_keeps_the_arc():
    boundary = box(-10, -3.5, 30, 3.1)
    assert F.get_descending_radius_fillet(ARC, boundary) == []
    assert F.fillet_arc_ends(ARC, boundary) == [(0.0, 0.0), (5.0, 0.0), (10.0, 0.0)]
    assert F.find_safe_sweep_end(ARC, boundary) is None


def test_descending_radius_starting_small_is_tried_once():
    # Clearance 3.1: the radius 0.15 rises too high, the 0.075 that would fit is below 0.1 and not tried.
    assert F.get_descending_radius_fillet(ARC, box(-10, -3.5, 30, 3.2), None, 0.15, 2.95) == []
    assert len(F.get_descending_radius_fillet(ARC, box(-10, -3.5, 30, 3.2), None, 0.15, 2.8)) == 11


def test_fillet_arc_ends_and_find_safe_sweep_end():
    out = F.fillet_arc_ends(ARC, OPEN_BOUNDARY)
    assert len(out) == 11 and math.dist(out[0], (-3, 3)) < 1e-12 and math.dist(out[-1], (13, 3)) < 1e-12
    assert F.find_safe_sweep_end(ARC, OPEN_BOUNDARY) == ((0.0, 0.0), (10.0, 0.0))
    # A right turn at the middle vertex curls both fillets to the right.
    right = F.fillet_arc_ends([(0, 0), (5, 0), (10, -1)], OPEN_BOUNDARY)
    assert right[0][1] < 0 and right[-1][1] < -1


def test_no_obstacle_forms_agree():
    for f in (F.trim_to_safe_fillet_span, F.fillet_arc_ends, F.find_safe_sweep_end, F.try_fillet_one_end,
              F.get_descending_radius_fillet):
        assert f(ARC, OPEN_BOUNDARY) == f(ARC, OPEN_BOUNDARY, None) == f(ARC, OPEN_BOUNDARY, [])


INFINITE_CHILD = textwrap.dedent(r'''
    from kelvane.geo.algo import fillet as F
    arc = [(0, 0), (5, 0), (10, 0)]
    for r in (float("inf"), float("-inf"), float("nan")):
        assert F.get_descending_radius_fillet(arc, [(-1, -1), (11, -1), (11, 1)], None, r) == []
    print("ok")
''')


def test_radius_that_is_not_finite_finds_nothing():
    r = subprocess.run([sys.executable, "-c", INFINITE_CHILD], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr[-2000:]


# ---- argument forms and hostile numbers -----------------------------------------------------------------

@pytest.mark.parametrize("call, name", [
    (lambda: F.create_fillet_polyline(0, (1, 0), 1.0, Q, 1.0, False), "p"),
    (lambda: F.create_fillet_polyline((0, 0), 1, 1.0, Q, 1.0, False), "dir"),
    (lambda: F.create_fillet_polyline((0, 0), (1, 0), 1.0, Q, 1.0, 1), "reverse"),
    (lambda: F.append_end_fillets([0, (1, 0)], 1.0, Q, 1.0, 1.0), "polyline"),
    (lambda: F.trim_to_safe_fillet_span(ARC, "abc"), "outer_boundary"),
    (lambda: F.fillet_arc_ends(ARC, OPEN_BOUNDARY, "abc"), "islands"),
    (lambda: F.try_fillet_one_end("abc", OPEN_BOUNDARY), "arc"),
    (lambda: F.get_descending_radius_fillet(ARC, OPEN_BOUNDARY, [[0, (1, 0), (0, 1)]]), "inner_obstacles"),
])
def test_refused_types_name_the_parameter(call, name):
    with pytest.raises(TypeError, match=rf"^argument '{name}'"):
        call()


@pytest.mark.parametrize("call", [
    lambda: F.create_fillet_polyline((0,), (1, 0), 1.0, Q, 1.0, False),
    lambda: F.append_end_fillets([(0,), (1, 0)], 1.0, Q, 1.0, 1.0),
    lambda: F.find_safe_sweep_end(ARC, OPEN_BOUNDARY, [[(0,), (1, 0), (0, 1)]]),
])
def test_short_points(call):
    with raises_exact(ValueError, "expected a sequence of 2 or 3 floats"):
        call()


@pytest.mark.parametrize("call", [
    lambda: F.create_fillet_polyline((NAN, 0), (NAN, NAN), NAN, NAN, NAN, False),
    lambda: F.create_fillet_polyline((0, 0), (1, 0), INF, INF, 1.0, True),
    lambda: F.append_end_fillets([(0, 0), (NAN, 1)], NAN, NAN, NAN, 1.0),
    lambda: F.trim_to_safe_fillet_span([(0, 0), (NAN, 0), (1, 1)], OPEN_BOUNDARY, [box(0, 0, NAN, 1)], 1.0, NAN),
    lambda: F.fillet_arc_ends([(NAN, NAN)] * 4, OPEN_BOUNDARY, None, 1.0, INF),
    lambda: F.try_fillet_one_end(ARC, [(NAN, 0)] * 3, None, NAN, NAN),
    lambda: F.get_descending_radius_fillet(ARC, OPEN_BOUNDARY, None, 3.0, NAN),
    lambda: F.get_descending_radius_fillet([(NAN, 0), (1, 1), (2, 0)], OPEN_BOUNDARY, None, 1e300, -INF),
])
def test_hostile_numbers_do_not_crash(call):
    assert isinstance(call(), (list, tuple, type(None)))
