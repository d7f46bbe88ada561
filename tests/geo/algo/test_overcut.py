import math

import pytest

from kelvane.geo import Geometry
from kelvane.geo.algo import overcut as O
from tests.conftest import raises_exact


def rows(g):
    return g.to_dict()["commands"]


def square(z_end=0.0):
    g = Geometry()
    g.move_to(0, 0); g.line_to(10, 0); g.line_to(10, 10); g.line_to(0, 10); g.line_to(0, 0, z_end)
    return g


def test_module_frame():
    assert O.__doc__.startswith("Overcut operations for closed contours.\n\n")
    assert O.__all__ == ["apply_overcut"]
    assert O.apply_overcut.__doc__.startswith("Extend a closed contour past its start point.\n\n")
    assert O.apply_overcut.__text_signature__ == "(geometry, overcut)"


def test_square_overcut_repeats_its_start():
    g = square()
    out = O.apply_overcut(g, 15.0)
    assert rows(out) == rows(g) + [["L", 10.0, 0.0, 0.0], ["L", 10.0, 5.0, 0.0]]
    assert out.uniform_scalable is True and out.last_move_to == g.last_move_to
    assert rows(g) == rows(square())  # the input is untouched
    # longer than the contour: one lap, not more
    assert rows(O.apply_overcut(g, 100.0)) == rows(g) + rows(g)[1:]


def _path(*cmds):
    g = Geometry()
    for name, *args in cmds:
        getattr(g, name)(*args)
    return g


@pytest.mark.parametrize("g,overcut", [
    (square(), 0.0),
    (square(), -1.0),
    (square(), float("nan")),
    (square(z_end=1.0), 5.0),                                                  # closed in XY only
    (_path(("move_to", 0, 0), ("line_to", 10, 0), ("line_to", 10, 10)), 5.0),  # open
    (_path(("line_to", 10, 0), ("line_to", 0, 0)), 5.0),                       # no opening move
    (_path(("move_to", 0, 0)), 5.0),
    (Geometry(), 5.0),
])
def test_unchanged_copies(g, overcut):
    out = O.apply_overcut(g, overcut)
    assert out is not g and rows(out) == rows(g) and out.uniform_scalable == g.uniform_scalable


def test_circle_gets_a_partial_planar_arc():
    g = Geometry()
    g.move_to(10, 0)
    g.arc_to(10, 0, -10, 0, False)
    out = O.apply_overcut(g, 5 * math.pi)  # a quarter of the circumference
    extra = rows(out)[2:]
    assert len(extra) == 1 and extra[0][0] == "A"
    assert extra[0][1:3] == pytest.approx([0, 10], abs=1e-9)
    assert extra[0][6] == 0.0 and extra[0][7:] == [0.0, 0.0, 1.0]
    assert out.uniform_scalable is False


def test_appended_arcs_are_made_planar():
    g = Geometry()
    g.move_to(10, 0)
    g.arc_to(-10, 0, -10, 0, True)
    g.arc_to(10, 0, 10, 0, True)
    d = g.to_dict()
    d["commands"][1][6] = 0.25   # an arc offset with height and a tilted, unnormalised clockwise normal
    d["commands"][1][7:] = [0.1, 0.0, -3.0]
    g = Geometry.from_dict(d)
    extra = rows(O.apply_overcut(g, 1.0))[3:]
    assert len(extra) == 1 and extra[0][0] == "A" and extra[0][6] == 0.0 and extra[0][7:] == [0.0, 0.0, -1.0]


@pytest.mark.parametrize("geometry,overcut,message", [
    ([(0, 0)], 1.0, "argument 'geometry': 'list' object is not an instance of 'Geometry'"),
    (None, 1.0, "argument 'geometry': 'NoneType' object is not an instance of 'Geometry'"),
    (square(), "1", "argument 'overcut': must be real number, not str"),
])
def test_bad_arguments(geometry, overcut, message):
    with raises_exact(TypeError, message):
        O.apply_overcut(geometry, overcut)
