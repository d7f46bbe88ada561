"""Geometry node editing: deleting, inserting and moving nodes and switching segments straight or curved."""
import math

import pytest

from kelvane.geo import Arc, Bezier, Geometry, Line, Move


def kinds_and_ends(g):
    """(kind letter, end x, end y) per command; Béziers also carry their two controls' x, y."""
    out = []
    for c in g.iter_commands():
        e = tuple(round(v, 9) for v in c.end[:2])
        if isinstance(c, Bezier):
            out.append(("B", e, tuple(round(v, 9) for v in c.control1[:2]),
                        tuple(round(v, 9) for v in c.control2[:2])))
        else:
            out.append(({Move: "M", Line: "L", Arc: "A"}[type(c)], e))
    return out


def path(*items):
    """A geometry from ("M"|"L", x, y) and ("B", c1x, c1y, c2x, c2y, x, y) rows."""
    g = Geometry()
    for kind, *v in items:
        if kind == "M":
            g.move_to(*v)
        elif kind == "L":
            g.line_to(*v)
        else:
            g.bezier_to(v[4], v[5], v[0], v[1], v[2], v[3])
    return g


OPEN = path(("M", 0, 0), ("L", 4, 0), ("L", 4, 3))
SQUARE = path(("M", 0, 0), ("L", 1, 0), ("L", 1, 1), ("L", 0, 1), ("L", 0, 0))
TRIANGLE = path(("M", 0, 0), ("L", 2, 0), ("L", 1, 2), ("L", 0, 0))
TWO_SEGMENT = path(("M", 0, 0), ("L", 2, 0), ("L", 0, 0))


@pytest.mark.parametrize("g, index, expected, out_index", [
    # Middle, first and last nodes of an open path.
    (OPEN, 1, [("M", (0, 0)), ("L", (4, 3))], 1),
    (OPEN, 0, [("M", (4, 0)), ("L", (4, 3))], 0),
    (OPEN, 2, [("M", (0, 0)), ("L", (4, 0))], 1),
    # The seam of a closed square: the contour restarts at the second node and closes there.
    (SQUARE, 0, [("M", (1, 0)), ("L", (1, 1)), ("L", (0, 1)), ("L", (1, 0))], 3),
    (SQUARE, 4, [("M", (1, 0)), ("L", (1, 1)), ("L", (0, 1)), ("L", (1, 0))], 3),
    (SQUARE, 2, [("M", (0, 0)), ("L", (1, 0)), ("L", (0, 1)), ("L", (0, 0))], 2),
    # A triangle keeps a closed two-segment contour; a two-segment closed contour goes entirely.
    (TRIANGLE, 1, [("M", (0, 0)), ("L", (1, 2)), ("L", (0, 0))], 1),
    (TWO_SEGMENT, 1, [], 0),
    # A lone segment goes with either of its nodes; what follows it stays.
    (path(("M", 0, 0), ("L", 1, 0), ("M", 5, 5), ("L", 6, 5)), 1, [("M", (5, 5)), ("L", (6, 5))], 0),
])
def test_delete_node(g, index, expected, out_index):
    before = kinds_and_ends(g)
    out, i = g.delete_node(index)
    assert kinds_and_ends(out) == expected
    assert i == out_index
    assert kinds_and_ends(g) == before


def test_delete_next_to_beziers_keeps_the_outer_handles():
    g = path(("M", 0, 0), ("B", 1, 1, 2, 1, 3, 0), ("L", 6, 0))
    out, i = g.delete_node(1)
    assert (kinds_and_ends(out), i) == ([("M", (0, 0)), ("B", (6, 0), (1, 1), (6, 0))], 1)
    g = path(("M", 0, 0), ("L", 3, 0), ("B", 4, 1, 5, 1, 6, 0))
    assert kinds_and_ends(g.delete_node(1)[0]) == [("M", (0, 0)), ("B", (6, 0), (0, 0), (5, 1))]


def test_delete_node_rebuilds_the_flags_from_the_new_commands():
    g = Geometry().move_to(0, 0).line_to(1, 0).arc_to(2, 1, 0, 1, False).line_to(2, 2)
    g.move_to(7, 7).line_to(8, 8)
    assert not g.uniform_scalable
    out, i = g.delete_node(2)          # the arc's end: the quarter arc becomes one Bézier, then merges
    assert out.uniform_scalable and i == 2
    assert out.last_move_to == (7.0, 7.0, 0.0)
    assert [type(c) for c in out.iter_commands()] == [Move, Line, Bezier, Move, Line]
    assert kinds_and_ends(out)[2][1] == (2, 2)


@pytest.mark.parametrize("g, index, t, node", [
    (path(("M", 0, 0), ("L", 4, 0)), 1, 0.25, (1, 0)),
    (path(("M", 0, 0), ("L", 4, 0)), 1, -3.0, (0, 0)),    # clamped
    (path(("M", 0, 0), ("L", 4, 0)), 1, 7.0, (4, 0)),
    (path(("M", 0, 0), ("B", 0, 4, 4, 4, 4, 0)), 1, 0.5, (2, 3)),
])
def test_insert_node(g, index, t, node):
    out, i = g.insert_node(index, t)
    assert i == index
    assert kinds_and_ends(out)[i][1] == node
    assert len(out) == len(g) + 1
    assert kinds_and_ends(out)[-1][1] == kinds_and_ends(g)[-1][1]


def test_insert_node_splits_a_bezier_into_halves_that_trace_it():
    g = path(("M", 0, 0), ("B", 0, 4, 4, 4, 4, 0))
    out, _ = g.insert_node(1, 0.5)
    assert kinds_and_ends(out)[1:] == [("B", (2, 3), (0, 2), (1, 3)), ("B", (4, 0), (3, 3), (4, 2))]


def test_insert_node_heights_follow_the_chord():
    g = Geometry().move_to(0, 0, 0).line_to(4, 0, 8)
    out, _ = g.insert_node(1, 0.25)
    assert [tuple(c.end) for c in out.iter_commands()] == [(0, 0, 0), (1, 0, 2), (4, 0, 8)]
    b = Geometry().move_to(0, 0, 0).bezier_to(4, 0, 0, 4, 4, 4, c1z=1, c2z=1, z=8)
    first, second = list(b.insert_node(1, 0.25)[0].iter_commands())[1:]
    assert first.end[2] == first.control1[2] == first.control2[2] == 2.0
    assert second.control1[2] == second.control2[2] == 8.0


def test_insert_node_on_an_arc_splits_its_last_piece():
    g = Geometry().move_to(1, 0).arc_to(-1, 0, -1, 0, False)   # a half turn: two quarter pieces
    out, i = g.insert_node(1, 0.5)
    assert i == 2 and len(out) == 4 and out.uniform_scalable
    assert all(isinstance(c, Bezier) for c in list(out.iter_commands())[1:])
    x, y = list(out.iter_commands())[2].end[:2]
    assert math.hypot(x, y) == pytest.approx(1, abs=1e-3)


def test_moving_the_seam_moves_both_ends():
    out, i = SQUARE.move_node(0, -1, -2)
    assert i == 0
    assert kinds_and_ends(out)[0] == ("M", (-1, -2)) and kinds_and_ends(out)[4] == ("L", (-1, -2))
    out, i = SQUARE.move_node(4, 5, 6)
    assert i == 4
    assert kinds_and_ends(out)[0] == ("M", (5, 6)) and kinds_and_ends(out)[4] == ("L", (5, 6))


def test_moving_a_node_between_beziers_drags_both_handles():
    g = path(("M", 0, 0), ("B", 1, 1, 2, 1, 3, 0), ("B", 4, 1, 5, 1, 6, 0))
    out, i = g.move_node(1, 3, 2)
    assert i == 1
    assert kinds_and_ends(out)[1:] == [("B", (3, 2), (1, 1), (2, 3)), ("B", (6, 0), (4, 3), (5, 1))]


def test_moving_a_bezier_seam_drags_the_closing_handle_and_height():
    g = Geometry().move_to(0, 0, 1).line_to(4, 0, 1).bezier_to(0, 0, 4, 4, 0, 4, c1z=2, c2z=2, z=3)
    # The seam test is 1e-9 in 3D, so this contour is open: only the move moves.
    out, _ = g.move_node(0, 1, 1)
    assert tuple(list(out.iter_commands())[2].end) == (0, 0, 3)
    g = Geometry().move_to(0, 0, 1).line_to(4, 0, 1).bezier_to(0, 0, 4, 4, 0, 4, c1z=2, c2z=2, z=1)
    out, _ = g.move_node(0, 1, 1)
    last = list(out.iter_commands())[2]
    assert tuple(last.end) == (1, 1, 1) and tuple(last.control2) == (1, 5, 2)


def test_moving_a_node_keeps_its_height_and_turns_touching_arcs_into_beziers():
    g = Geometry().move_to(0, 0, 5).arc_to(2, 0, 1, 0, False, 5).line_to(3, 3, 5)
    out, i = g.move_node(1, 2, 1)
    cs = list(out.iter_commands())
    assert isinstance(cs[i], Bezier) and tuple(cs[i].end) == (2, 1, 5)
    assert out.uniform_scalable and i == len(cs) - 2


@pytest.mark.parametrize("curve, expected", [
    (True, ("B", (3, 3), (1, 1), (2, 2))),
    (False, ("L", (3, 3))),
])
def test_set_segment_curve_on_a_line(curve, expected):
    g = Geometry().move_to(0, 0).line_to(3, 3)
    out, i = g.set_segment_curve(1, curve)
    assert (kinds_and_ends(out)[1], i) == (expected, 1)


def test_set_segment_curve_false_on_an_arc_sets_the_flag():
    g = Geometry().move_to(0, 0).arc_to(2, 0, 1, 0, True).line_to(3, 0)
    out, i = g.set_segment_curve(1, False)
    assert (kinds_and_ends(out), i) == ([("M", (0, 0)), ("L", (2, 0)), ("L", (3, 0))], 1)
    assert out.uniform_scalable and not g.uniform_scalable
    curved, j = g.set_segment_curve(1, True)
    assert j == 2 and [type(c) for c in curved.iter_commands()] == [Move, Bezier, Bezier, Line]


def test_an_arc_without_pieces_becomes_a_line_so_the_index_still_names_its_node():
    # Start on the centre: no radius, so the arc has no Bézier pieces.
    g = Geometry().move_to(0, 0).arc_to(2, 0, 0, 0, False).line_to(2, 2)
    out, i = g.move_node(1, 5, 5)
    assert (kinds_and_ends(out), i) == ([("M", (0, 0)), ("L", (5, 5)), ("L", (2, 2))], 1)
    out, i = g.set_segment_curve(1, True)
    assert (kinds_and_ends(out)[1], i) == (("B", (2, 0), (round(2 / 3, 9), 0), (round(4 / 3, 9), 0)), 1)


@pytest.mark.parametrize("call", [
    lambda g, i: g.move_node(i, 9, 9),
    lambda g, i: g.delete_node(i),
    lambda g, i: g.insert_node(i, 0.5),
    lambda g, i: g.set_segment_curve(i, True),
])
@pytest.mark.parametrize("index", [5, 6, 2 ** 64 - 1])
def test_an_index_past_the_end_gives_an_unchanged_copy(call, index):
    g = Geometry().move_to(0, 0).arc_to(2, 0, 1, 0, False).line_to(3, 0).move_to(1, 1).line_to(2, 2)
    out, i = call(g, index)
    assert i == index
    assert out == g and out is not g
    assert out.last_move_to == g.last_move_to and out.uniform_scalable == g.uniform_scalable


@pytest.mark.parametrize("call", [lambda g: g.insert_node(2, 0.5), lambda g: g.set_segment_curve(2, True)])
def test_a_move_cannot_be_split_or_curved(call):
    g = Geometry().move_to(0, 0).line_to(1, 0).move_to(5, 5).line_to(6, 6)
    out, i = call(g)
    assert (out, i, out.last_move_to) == (g, 2, g.last_move_to)


def test_an_empty_geometry_edits_to_an_empty_copy():
    assert [(len(g), i) for g, i in (Geometry().move_node(0, 1, 1), Geometry().delete_node(0))] == [(0, 0), (0, 0)]


@pytest.mark.parametrize("call, exc, message", [
    (lambda g: g.move_node(-1, 0, 0), OverflowError, None),
    (lambda g: g.delete_node(-1), OverflowError, None),
    (lambda g: g.insert_node(1, float("nan")), ValueError, "t must not be NaN"),
    (lambda g: g.insert_node(1, "0.5"), TypeError, None),
    (lambda g: g.move_node(1, "x", 0), TypeError, None),
    (lambda g: g.move_node(1, 0, None), TypeError, None),
    (lambda g: g.set_segment_curve(1, 1), TypeError, None),
])
def test_bad_arguments(call, exc, message):
    g = Geometry().move_to(0, 0).line_to(1, 0)
    with pytest.raises(exc) as info:
        call(g)
    assert type(info.value) is exc
    if message:
        assert str(info.value) == message


@pytest.mark.parametrize("call, name", [
    (lambda g: g.insert_node(1, "0.5"), "t"),
    (lambda g: g.move_node(1, "x", 0), "x"),
    (lambda g: g.move_node(1, 0, []), "y"),
    (lambda g: g.set_segment_curve(1, 1), "curve"),
])
def test_type_errors_name_the_argument(call, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        call(Geometry().move_to(0, 0).line_to(1, 0))
