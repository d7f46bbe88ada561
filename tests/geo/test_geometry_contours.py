"""Geometry contour topology: splitting, nesting, winding, closing and filtering contours."""
import math
import subprocess
import sys

import pytest

from kelvane.geo import Geometry
from kelvane.geo.algo import analysis as A
from geometry_helpers import join, poly


def sq(x0, y0, s, cw=False):
    pts = [(x0, y0), (x0 + s, y0), (x0 + s, y0 + s), (x0, y0 + s)]
    return poly(pts[::-1] if cw else pts)


def circle(cx, cy, r):
    """A circle drawn as two half arcs: its chord polygon has zero area."""
    return (Geometry().move_to(cx + r, cy).arc_to(cx - r, cy, -r, 0, False)
            .arc_to(cx + r, cy, r, 0, False))


def ends(g):
    return [tuple(c.end) for c in g.iter_commands()]


def windings(g):
    return [A.get_path_winding_order(c, 0) for c in g.split_into_contours()]


NESTED = join(sq(0, 0, 30), sq(5, 5, 20), sq(10, 10, 10))
L_PART = poly([(0, 0), (10, 0), (10, 4), (4, 4), (4, 10), (0, 10)])


def test_split_into_contours_with_a_leading_run():
    g = Geometry().line_to(1, 0).line_to(1, 1).move_to(5, 5).line_to(6, 5)
    contours = g.split_into_contours()
    assert [len(c) for c in contours] == [2, 2]
    assert contours[0].last_move_to == (1.0, 0.0, 0.0)
    assert contours[1].last_move_to == (5.0, 5.0, 0.0)
    # close_all_contours closes the leading run with a line to its first end, and keeps last_move_to.
    closed = g.close_all_contours()
    assert ends(closed)[:3] == [(1, 0, 0), (1, 1, 0), (1, 0, 0)]
    assert ends(closed)[3:] == [(5, 5, 0), (6, 5, 0), (5, 5, 0)]
    assert closed.last_move_to == (5.0, 5.0, 0.0)


def test_close_all_contours_closes_lone_moves_and_leaves_closed_ones():
    g = Geometry().move_to(1, 2).move_to(3, 4).extend(sq(0, 0, 1))
    assert ends(g.close_all_contours()) == [(1, 2, 0), (1, 2, 0), (3, 4, 0), (3, 4, 0)] + ends(sq(0, 0, 1))
    assert Geometry().close_all_contours().is_empty()


def test_split_drawn_contours_drops_moves_only():
    g = Geometry().move_to(0, 0).move_to(1, 1)
    assert len(g.split_into_contours()) == 2
    assert g.split_drawn_contours() == []
    assert [ends(c) for c in join(g, sq(0, 0, 1)).split_drawn_contours()] == [ends(sq(0, 0, 1))]


def test_nested_squares_depths_winding_filter_and_split():
    inner, outer = NESTED.split_inner_and_outer_contours()
    assert [ends(c) for c in inner] == [ends(sq(5, 5, 20))]
    assert [ends(c) for c in outer] == [ends(sq(0, 0, 30)), ends(sq(10, 10, 10))]
    g = Geometry().extend(NESTED).normalize_winding_orders()
    assert windings(g) == ["ccw", "cw", "ccw"]
    assert g.last_move_to == (0.0, 0.0, 0.0)
    ext = Geometry().extend(NESTED).filter_to_external_contours()
    assert [ends(c) for c in ext.split_into_contours()] == [ends(sq(0, 0, 30)), ends(sq(10, 10, 10))]


def test_normalize_winding_orders_reverses_a_clockwise_square_and_its_ccw_hole():
    g = join(sq(0, 0, 10, cw=True), sq(4, 4, 2)).move_to(7, 7, 0)
    g.normalize_winding_orders()
    assert windings(g)[:2] == ["ccw", "cw"]
    assert g.last_move_to == (0.0, 0.0, 0.0)


def test_split_inner_and_outer_contours_of_a_square_with_a_hole():
    inner, outer = join(sq(0, 0, 10), sq(4, 4, 2, cw=True)).split_inner_and_outer_contours()
    assert ([ends(c) for c in inner], [ends(c) for c in outer]) == ([ends(sq(4, 4, 2, cw=True))], [ends(sq(0, 0, 10))])


def test_equal_squares_do_not_contain_each_other():
    inner, outer = join(sq(0, 0, 10), sq(0, 0, 10)).split_inner_and_outer_contours()
    assert (len(inner), len(outer)) == (0, 2)


@pytest.mark.parametrize("g,inner_count,outer_count", [
    # A two-arc circle is measured by its outline: it holds the square (depths 0 and 1) ...
    (join(circle(0, 0, 10), sq(-2, -2, 4)), 1, 1),
    # ... and the square in it is the hole, whichever comes first.
    (join(sq(-2, -2, 4), circle(0, 0, 10)), 1, 1),
    # A round plate with a square hole.
    (join(circle(0, 0, 10), sq(-7, -7, 14)), 1, 1),
    # Beside an L-shaped part whose box touches the circle's box, both stay outlines.
    (join(L_PART, circle(7, 7, 3)), 0, 2),
])
def test_two_arc_circles_nest_by_their_outline(g, inner_count, outer_count):
    inner, outer = g.split_inner_and_outer_contours()
    assert (len(inner), len(outer)) == (inner_count, outer_count)


def test_round_plate_with_a_square_hole_keeps_the_plate_outside():
    inner, outer = join(circle(0, 0, 10), sq(-7, -7, 14)).split_inner_and_outer_contours()
    assert ends(inner[0]) == ends(sq(-7, -7, 14))
    assert outer[0].get_command_at(1).__class__.__name__ == "Arc"


def test_circle_beside_an_l_part_survives_remove_inner_edges_filter_and_grow():
    g = join(L_PART, circle(7, 7, 3))
    assert len(Geometry().extend(g).remove_inner_edges().split_into_contours()) == 2
    assert len(Geometry().extend(g).filter_to_external_contours().split_into_contours()) == 2
    assert len(Geometry().extend(g).grow(0.5).split_into_contours()) == 2


def test_remove_inner_edges_drops_holes_and_keeps_open_contours_and_last_move_to():
    opened = poly([(50, 50), (60, 60)], close=False)
    g = join(sq(0, 0, 10), sq(4, 4, 2), opened).move_to(1, 2, 3)
    g.remove_inner_edges()
    assert [ends(c) for c in g.split_into_contours()] == [ends(sq(0, 0, 10)), ends(opened), [(1, 2, 3)]]
    assert g.last_move_to == (1.0, 2.0, 3.0)
    assert Geometry().move_to(1, 1, 1).clear().remove_inner_edges().last_move_to == (0.0, 0.0, 0.0)


def test_reverse_contour():
    a, b, c = (0, 0, 0), (1, 0, 0), (1, 1, 0)
    g = poly([a[:2], b[:2], c[:2]])
    g.reverse_contour()
    assert [type(x).__name__ for x in g.iter_commands()] == ["Move", "Line", "Line", "Line"]
    assert ends(g) == [a, c, b, a]
    assert g.last_move_to == a
    # A path that starts with a line comes back unchanged.
    lead = Geometry().line_to(1, 0).line_to(2, 2)
    assert ends(Geometry().extend(lead).reverse_contour()) == ends(lead)


def test_reverse_contour_of_several_contours_reverses_their_order():
    g = join(poly([(0, 0), (1, 0)], close=False), poly([(5, 5), (6, 5), (6, 6)], close=False))
    g.reverse_contour()
    assert [type(x).__name__ for x in g.iter_commands()] == ["Move", "Line", "Line", "Move", "Line"]
    assert ends(g) == [(6, 6, 0), (6, 5, 0), (5, 5, 0), (1, 0, 0), (0, 0, 0)]


def test_reverse_contour_of_arcs_and_beziers_keeps_the_shape():
    g = (Geometry().move_to(1, 0).arc_to(-1, 0, -1, 0, False)
         .bezier_to(1, 0, -1, -1, 1, -1))
    r = Geometry().extend(g).reverse_contour()
    arc = r.get_command_at(2)
    assert tuple(arc.end) == (1.0, 0.0, 0.0)
    # The centre stays at the origin, the turning sense flips.
    start = r.get_command_at(1).end
    assert (start[0] + arc.center_offset[0], start[1] + arc.center_offset[1]) == pytest.approx((0, 0))
    assert arc.normal[2] == -1.0
    bez = r.get_command_at(1)
    assert (tuple(bez.control1), tuple(bez.control2)) == ((1.0, -1.0, 0.0), (-1.0, -1.0, 0.0))
    assert r.area() == pytest.approx(g.area(), rel=1e-9)


def test_split_into_components():
    island = sq(12, 12, 2)
    g = join(sq(0, 0, 30), sq(5, 5, 20), island, sq(100, 0, 5), poly([(50, 50), (60, 60)], close=False))
    comps = g.split_into_components()
    assert [len(c.split_into_contours()) for c in comps] == [3, 1]
    assert ends(comps[1]) == ends(sq(100, 0, 5))
    assert join(poly([(0, 0), (1, 1)], False), poly([(2, 2), (3, 3)], False)).split_into_components() == []
    one = poly([(0, 0), (1, 1)], False)
    assert [ends(c) for c in one.split_into_components()] == [ends(one)]
    assert Geometry().split_into_components() == []


def test_split_into_components_links_in_pair_order():
    # Depth-first from the outline: the last linked contour is walked first.
    g = join(sq(0, 0, 30), sq(2, 2, 4), sq(10, 10, 4))
    (comp,) = g.split_into_components()
    assert [ends(c)[0] for c in comp.split_into_contours()] == [(0, 0, 0), (10, 10, 0), (2, 2, 0)]


def test_get_valid_contours_data():
    g = join(poly([(0, 0), (5, 0), (5, 5)], close=False), sq(10, 10, 1))
    (rec,) = g.get_valid_contours_data()
    assert rec["original_index"] == 1
    assert rec["is_closed"] is True
    assert rec["vertices"] == [(10.0, 10.0), (11.0, 10.0), (11.0, 11.0), (10.0, 11.0), (10.0, 10.0)]
    assert ends(rec["geo"]) == ends(sq(10, 10, 1))


def test_many_glyph_like_contours_normalise_and_split():
    g = Geometry()
    for i in range(300):
        x = (i % 20) * 20.0
        y = (i // 20) * 20.0
        g.extend(sq(x, y, 10, cw=True)).extend(sq(x + 3, y + 3, 4))
    g.normalize_winding_orders()
    assert windings(g) == ["ccw", "cw"] * 300
    assert [len(c.split_into_contours()) for c in g.split_into_components()] == [2] * 300


def test_same_result_in_two_processes():
    code = ("from kelvane.geo import Geometry\n"
            "g = Geometry()\n"
            "for i in range(40):\n"
            "    x = (i * 7919) % 97\n"
            "    g.move_to(x, i, 0).line_to(x + 30, i, 0).line_to(x + 30, i + 30, 0).line_to(x, i + 30, 0)"
            ".line_to(x, i, 0)\n"
            "print([tuple(c.end) for c in Geometry().extend(g).grow(1.0).iter_commands()])\n"
            "print([len(c) for c in g.split_into_components()], g.split_inner_and_outer_contours()[0].__len__())\n")
    outs = {subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                           env={"PYTHONHASHSEED": str(seed), **__import__("os").environ}).stdout
            for seed in (1, 2)}
    assert len(outs) == 1 and next(iter(outs)).strip()


@pytest.mark.parametrize("name", ["encloses", "intersects_with"])
def test_methods_name_other(name):
    with pytest.raises(TypeError, match="argument 'other'"):
        getattr(sq(0, 0, 1), name)(42)
