import copy
import math
import pickle
import struct

import numpy as np
import subprocess
import sys

import pytest

from conftest import raises_exact
from kelvane.geo import Arc, Bezier, Geometry, Line, Matrix, Move


def square(size=10.0):
    return Geometry().move_to(0, 0).line_to(size, 0).line_to(size, size).line_to(0, size).close_path()


def approx_tuple(t, rel=1e-9, abs=1e-9):
    return pytest.approx(t, rel=rel, abs=abs)


# ---- building and state -------------------------------------------------------------------


def test_new_geometry_state_and_repr():
    g = Geometry()
    assert len(g) == 0 and not g and g.is_empty()
    assert g.last_move_to == (0.0, 0.0, 0.0)
    assert g.uniform_scalable is True
    assert repr(g) == "<Geometry commands=0 closed=false>" == str(g)
    g.close_path()
    assert [type(c) for c in g.data] == [Line]
    assert g.data[0].end == (0.0, 0.0, 0.0)


def test_closed_square_repr_and_is_closed():
    g = Geometry().move_to(0, 0).line_to(10, 0).line_to(10, 10).close_path()
    assert g.is_closed() and repr(g) == "<Geometry commands=4 closed=true>"
    assert not Geometry().move_to(1, 1).is_closed()


@pytest.mark.parametrize("gap,expected", [(0.4, True), (0.5, False)])
def test_is_closed_tolerance_is_strict(gap, expected):
    g = Geometry().move_to(0, 0).line_to(10, 0).line_to(gap, 0)
    assert g.is_closed(0.5) is expected


def test_state_table():
    g = Geometry()
    g.move_to(3, 4)
    assert g.last_move_to == (3.0, 4.0, 0.0)
    g.arc_to(10, 0, 5, 0)
    assert g.uniform_scalable is False
    assert g.data[-1].normal == (0.0, 0.0, -1.0) and g.data[-1].clockwise
    g.arc_to(10, 0, 5, 0, clockwise=False)
    assert g.data[-1].normal == (0.0, 0.0, 1.0) and not g.data[-1].clockwise
    # line_to, bezier_to, close_path, arc_to_as_bezier leave both fields alone
    g.line_to(1, 1).bezier_to(1, 2, 0, 0, 0, 0).close_path().arc_to_as_bezier(0, 0, 1, 0)
    assert g.last_move_to == (3.0, 4.0, 0.0) and g.uniform_scalable is False
    g.clear()
    assert len(g) == 0 and g.uniform_scalable is True and g.last_move_to == (3.0, 4.0, 0.0)
    g.close_path()
    assert g.data[0].end == (3.0, 4.0, 0.0)


@pytest.mark.parametrize(
    "name,value,exc,message",
    [
        ("last_move_to", 1, TypeError, "argument 'last_move_to': 'int' object is not iterable"),
        ("last_move_to", (1,), ValueError, "expected a sequence of 2 or 3 floats"),
        ("uniform_scalable", 1, TypeError, "argument 'uniform_scalable': 'int' object is not an instance of 'bool'"),
    ],
)
def test_state_attributes_refuse_bad_values_and_deletion(name, value, exc, message):
    g = Geometry().move_to(1, 2, 3)
    with raises_exact(exc, message):
        setattr(g, name, value)
    assert g.last_move_to == (1.0, 2.0, 3.0) and g.uniform_scalable is True
    with raises_exact(TypeError, f"cannot delete {name}"):
        delattr(g, name)


def test_extend_flags_and_self_extend():
    a = square()
    b = Geometry().move_to(0, 0).arc_to(2, 0, 1, 0)
    a.extend(b)
    assert len(a) == 7 and a.uniform_scalable is False and a.last_move_to == (0.0, 0.0, 0.0)
    c = square()
    c.extend(c)
    assert len(c) == 10


def test_bezier_to_keyword_only_z():
    g = Geometry().bezier_to(3, 0, 1, 1, 2, 1, c1z=0.5, c2z=0.7, z=1.0)
    b = g.data[0]
    assert isinstance(b, Bezier)
    assert (b.end, b.control1, b.control2) == ((3.0, 0.0, 1.0), (1.0, 1.0, 0.5), (2.0, 1.0, 0.7))
    with pytest.raises(TypeError):
        Geometry().bezier_to(3, 0, 1, 1, 2, 1, 0.5)


@pytest.mark.parametrize(
    "points,close,kinds",
    [
        ([], True, []),
        ([(1, 2, 0)], True, [Move]),
        ([(0, 0), (1, 0)], True, [Move, Line]),
        ([(0, 0), (1, 0), (1, 1)], True, [Move, Line, Line, Line]),
        ([(0, 0), (1, 0), (1, 1)], False, [Move, Line, Line]),
    ],
)
def test_from_points(points, close, kinds):
    g = Geometry.from_points(points, close=close)
    assert [type(c) for c in g.data] == kinds
    assert g.uniform_scalable is True
    if points:
        p = points[0]
        assert g.last_move_to == (float(p[0]), float(p[1]), float(p[2]) if len(p) > 2 else 0.0)


def test_from_points_errors_and_iterables():
    with pytest.raises(ValueError, match="^expected a sequence of 2 or 3 floats$"):
        Geometry.from_points([(0, 0), [1]])
    assert Geometry.from_points([(0, 0), [1, 1], np.array([2.0, 0.0, 1.0])], close=False).get_last_point() == (
        2.0, 0.0, 1.0)
    with pytest.raises(TypeError):
        Geometry.from_points(5)
    g = Geometry.from_points(iter([(0, 0), (1, 0), (1, 1)]), close=False)
    assert g.get_last_point() == (1.0, 1.0, 0.0)


def test_command_classes_are_read_only():
    for cls in (Move, Line, Arc, Bezier):
        with pytest.raises(TypeError):
            cls()
    a = Geometry().move_to(0, 0).arc_to(2, 0, 1, 0).data[1]
    assert a.center_offset == (1.0, 0.0, 0.0)
    with pytest.raises(AttributeError):
        a.end = (1, 2, 3)
    assert Arc.__doc__ == "A circular-arc cutting command."
    assert Arc.normal.__doc__ == "Plane normal of the arc. A positive Z component means CCW in XY."


def test_accessors_by_index():
    g = square()
    assert g.get_command_at(-1) is None and g.get_command_at(len(g)) is None
    assert isinstance(g.get_typed_command_at(0), Move)
    assert g.get_last_point() == (0.0, 0.0, 0.0)
    assert Geometry().move_to(5, 6, 7).get_last_point() == (5.0, 6.0, 7.0)
    assert Geometry().get_last_point() == (0.0, 0.0, 0.0)
    with pytest.raises(OverflowError):
        g.segment_bounds(-1)
    assert g.segment_bounds(len(g)) is None
    assert g.get_point_at(99, 0.5) is None and g.get_point_at(0, 0.5) is None
    with pytest.raises(TypeError):
        iter(g)
    with pytest.raises(TypeError):
        g[0]


def test_properties_assignment():
    g = Geometry()
    g.last_move_to = (1, 2, 3)
    assert g.last_move_to == (1.0, 2.0, 3.0)
    with pytest.raises(ValueError):
        g.last_move_to = (1,)
    with pytest.raises(TypeError):
        g.last_move_to = 1
    g.last_move_to = [4, 5]  # a point is any 2- or 3-sequence
    assert g.last_move_to == (4.0, 5.0, 0.0)
    g.last_move_to = (1, 2, 3)
    g.uniform_scalable = False
    assert g.uniform_scalable is False
    with pytest.raises(TypeError):
        g.uniform_scalable = 1


# ---- hash and equality ----------------------------------------------------------------------


def reference_bytes(commands):
    """The byte layout of the value hash, built independently of the engine."""
    out = b""
    for kind, end, p1, p2 in commands:
        out += struct.pack("<Q", kind)
        if kind in (2, 3):
            out += struct.pack("<6d", *(v + 0.0 for v in (*p1, *p2)))
        out += struct.pack("<3d", *(v + 0.0 for v in end))
    return out


def cpython_siphash13(data: bytes) -> int:
    """CPython hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 its key is all zeros."""
    code = f"import sys; print(hash({data!r}))"
    out = subprocess.run([sys.executable, "-c", code], env={"PYTHONHASHSEED": "0"}, capture_output=True, text=True)
    return int(out.stdout)


@pytest.mark.skipif(sys.hash_info.algorithm != "siphash13", reason="interpreter does not use SipHash-1-3")
def test_hash_is_siphash13_of_the_command_bytes():
    g = Geometry().move_to(1, 2, 3).line_to(4, 5, 6).arc_to(7, 8, 1, 0, clockwise=False, z=0.5)
    g.bezier_to(9, 9, 1, 1, 2, 2, c1z=0.25, c2z=-0.75)
    cmds = [
        (0, (1, 2, 3), None, None),
        (1, (4, 5, 6), None, None),
        (2, (7, 8, 0.5), (1, 0, 0), (0, 0, 1)),
        (3, (9, 9, 0), (1, 1, 0.25), (2, 2, -0.75)),
    ]
    assert hash(g) == cpython_siphash13(reference_bytes(cmds))


def test_hash_exact_values():
    # Fixed values: a change of layout or algorithm must show here.
    assert hash(Geometry()) == -3315872660926475476
    assert hash(square()) == 365107860029580274


def test_hash_ignores_state_and_signed_zero():
    a, b = square(), square()
    b.last_move_to = (5, 5, 5)
    b.uniform_scalable = False
    assert a != b and hash(a) == hash(b)
    c = Geometry().move_to(-0.0, 0.0).line_to(1, -0.0)
    d = Geometry().move_to(0.0, 0.0).line_to(1, 0.0)
    c.last_move_to = (0, 0, 0)
    assert c == d and hash(c) == hash(d)


def test_equality_rules():
    assert square() == square()
    assert square() != Geometry()
    assert (square() == 5) is False and (square() != 5) is True
    with pytest.raises(TypeError):
        square() < square()
    nan = Geometry().move_to(float("nan"), 0)
    assert nan != copy.copy(nan)


# ---- measurement -----------------------------------------------------------------------------


def test_distance_skips_moves():
    g = Geometry().move_to(0, 0).line_to(3, 4).move_to(100, 100).line_to(100, 110)
    assert g.distance() == 15.0


def test_rect_and_area():
    assert Geometry().rect() == (0.0, 0.0, 0.0, 0.0)
    assert Geometry().area() == 0.0
    g = Geometry().move_to(0, 0).arc_to(2, 0, 1, 0)
    assert g.rect() == approx_tuple((0.0, 0.0, 2.0, 1.0))
    assert square().area() == 100.0
    holed = square()
    holed.move_to(2, 2).line_to(2, 4).line_to(4, 4).line_to(4, 2).close_path()
    assert holed.area() == pytest.approx(96.0)
    circle = Geometry().move_to(1, 0).arc_to(1, 0, -1, 0, clockwise=False)
    assert circle.area() == pytest.approx(math.pi, rel=2e-3)


@pytest.mark.parametrize("clockwise", [False, True])
def test_full_circle_arc_is_bounded_by_its_circle(clockwise):
    circle = Geometry().move_to(1, 0).arc_to(1, 0, -1, 0, clockwise=clockwise)
    assert circle.rect() == (-1.0, -1.0, 1.0, 1.0)
    assert circle.segment_bounds(1) == (-1.0, -1.0, 1.0, 1.0)
    assert circle.segments_in_frame(-0.9, -0.9, -0.5, 0.9) == [1]   # a frame over the far side
    assert circle.find_closest_point(-3, 0) == (1, pytest.approx(0.5), pytest.approx((-1.0, 0.0)))


def test_segments_and_frame():
    g = Geometry().move_to(1, 1).line_to(2, 2).move_to(3, 3).line_to(4, 4)
    assert g.segments() == [[(1, 1, 0), (2, 2, 0)], [(3, 3, 0), (4, 4, 0)]]
    assert Geometry().line_to(2, 2).segments() == [[(0, 0, 0), (2, 2, 0)]]
    assert Geometry().move_to(1, 1).move_to(3, 3).segments() == [[(1, 1, 0)], [(3, 3, 0)]]
    assert g.segments_in_frame(0, 0, 2.5, 2.5) == g.segments_in_frame(2.5, 2.5, 0, 0) == [1]
    assert Geometry().line_to(5, 0).segment_bounds(0) == (0.0, 0.0, 5.0, 0.0)


def test_point_tangent_normal_closest():
    g = square()
    assert g.get_point_at(1, 0.5) == (5.0, 0.0, 0.0)
    assert g.get_tangent_at(2, 0.0) == (0.0, 1.0)
    assert g.get_outward_normal_at(1, 0.5) == pytest.approx((0.0, -1.0))
    assert Geometry().move_to(0, 0).line_to(10, 0).get_outward_normal_at(1, 0.5) is None
    assert g.find_closest_point(5, 1) == (1, 0.5, (5.0, 0.0))
    assert Geometry().move_to(1, 1).find_closest_point(0, 0) is None
    # equally close to the line 0 -> (10, 0) and the line back: the lower index wins
    two = Geometry().move_to(0, 0).line_to(10, 0).line_to(0, 0)
    assert two.find_closest_point(5, 1)[0] == 1


def test_positions_at_distances():
    g = Geometry().move_to(0, 0).line_to(10, 0).line_to(10, 10)
    assert g.get_positions_at_distances([0, 5, 25]) == [(1, 0.0, (0.0, 0.0)), (1, 0.5, (5.0, 0.0)), (2, 1.0, (10.0, 10.0))]
    assert g.get_positions_at_distances([-3]) == [(1, 0.0, (0.0, 0.0))]
    np = pytest.importorskip("numpy")
    assert g.get_positions_at_distances(np.array([5.0, 15.0])) == [(1, 0.5, (5.0, 0.0)), (2, 0.5, (10.0, 5.0))]
    assert Geometry().move_to(1, 1).move_to(2, 3).get_positions_at_distances([1]) == [(1, 1.0, (2.0, 3.0))]
    with pytest.raises(TypeError, match="^argument 'distances': "):
        g.get_positions_at_distances("12")


def test_to_polygons_and_inner_outer():
    holed = square()
    holed.move_to(2, 2).line_to(2, 4).line_to(4, 4).line_to(4, 2).close_path()
    polys = holed.to_polygons()
    assert polys[0] == [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]
    outers, islands = holed.split_inner_and_outer_polygons()
    assert len(outers) == 1 and len(islands) == 1
    assert islands[0] == [(2.0, 2.0), (2.0, 4.0), (4.0, 4.0), (4.0, 2.0)]


@pytest.mark.parametrize("bad", [0.0, -1.0, float("nan")])
def test_step_tolerances_refuse_non_positive(bad):
    g = Geometry().move_to(1, 0).arc_to(1, 0, -1, 0)
    with pytest.raises(ValueError, match="^tolerance must be a positive number$"):
        g.linearize(bad)
    with pytest.raises(ValueError, match="^tolerance must be a positive number$"):
        g.to_polygons(bad)
    assert len(g) == 2


# ---- transforms ------------------------------------------------------------------------------


def test_transform_rows_and_errors():
    g = square().transform([[2, 0, 0, 5], [0, 2, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
    assert g.rect() == (5.0, 0.0, 25.0, 20.0)
    with pytest.raises(ValueError, match="^expected a 4x4 matrix$"):
        g.transform([[1, 0, 0], [0, 1, 0], [0, 0, 1]])
    with pytest.raises(TypeError, match="^expected a Matrix or a 4x4 list of lists$"):
        g.transform("abc")


def arc_geometry(clockwise=True):
    return Geometry().move_to(0, 0).arc_to(2, 0, 1, 0, clockwise=clockwise)


def test_transform_keeps_arcs_under_similarity():
    g = arc_geometry().transform(Matrix.scale(2, 2))
    arc = g.data[1]
    assert isinstance(arc, Arc) and arc.center_offset == (2.0, 0.0, 0.0) and arc.end == (4.0, 0.0, 0.0)
    mirrored = arc_geometry().transform([[-1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
    assert isinstance(mirrored.data[1], Arc) and not mirrored.data[1].clockwise
    assert mirrored.uniform_scalable is False


@pytest.mark.parametrize(
    "rows",
    [
        [[2, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]],  # stretch
        [[1, 1, 0, 0], [-1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]],  # shear with equal column lengths
    ],
)
def test_non_similar_transform_linearises_arcs(rows):
    g = arc_geometry().transform(rows)
    assert all(isinstance(c, (Move, Line)) for c in g.data) and len(g) > 10
    # every point of the result is the transform of a point on the original half circle
    (a, c, _, tx), (b, d, _, ty) = rows[0], rows[1]
    det = a * d - b * c
    for cmd in g.data[1:]:
        x, y, _ = cmd.end
        ux, uy = (d * (x - tx) - c * (y - ty)) / det, (-b * (x - tx) + a * (y - ty)) / det
        assert math.hypot(ux - 1, uy) == pytest.approx(1.0, abs=1e-9)


def test_tilted_arc_is_linearised_by_a_similarity():
    g = Geometry().move_to(1, 0, 0)
    g.uniform_scalable = True
    g = Geometry.from_dict({"commands": [["M", 1, 0, 0], ["A", 0, 1, 0, -1, 0, 0, 1, 0, 1]]})
    g.transform(Matrix.translation(1, 0))
    assert all(isinstance(c, (Move, Line)) for c in g.data)


def test_flip_x_reverses_arcs():
    g = arc_geometry(clockwise=False)
    g.move_to(7, 7)
    g.flip_x()
    arc = g.data[1]
    assert arc.clockwise and arc.end == (-2.0, 0.0, 0.0) and arc.center_offset == (-1.0, 0.0, 0.0)
    assert g.last_move_to == (7.0, 7.0, 0.0)
    b = Geometry().bezier_to(1, 2, 3, 4, 5, 6).flip_y().data[0]
    assert (b.end, b.control1, b.control2) == ((1.0, -2.0, 0.0), (3.0, -4.0, 0.0), (5.0, -6.0, 0.0))


def test_map_to_frame():
    g = Geometry().move_to(0, 0).line_to(10, 0).line_to(10, 5).line_to(0, 5).close_path()
    g.map_to_frame((0, 0), (20, 0), (0, 10))
    assert g.rect() == (0.0, 0.0, 20.0, 10.0)
    flat = Geometry().move_to(0, 0).line_to(0, 5)
    assert len(flat.map_to_frame((0, 0), (1, 0), (0, 1))) == 0
    with pytest.raises(TypeError):
        g.map_to_frame((0, 0), 20, (0, 10))
    with pytest.raises(ValueError):
        g.map_to_frame((0, 0), (20,), (0, 10))
    h = Geometry().move_to(0, 0).line_to(10, 0).line_to(10, 5)
    assert h.map_to_frame([0, 0], [20, 0, 0], np.array([0.0, 10.0])).rect() == (0.0, 0.0, 20.0, 10.0)
    anchored = Geometry().move_to(2, 2).line_to(4, 4)
    anchored.map_to_frame((0, 0), (1, 0), (0, 1), anchor_x=0.0, anchor_y=0.0, stable_src_width=4.0,
                          stable_src_height=4.0)
    assert anchored.rect() == (0.5, 0.5, 1.0, 1.0)


def test_linearize_and_arc_conversion():
    g = Geometry().move_to(1, 0).arc_to(1, 0, -1, 0, clockwise=False)
    g.uniform_scalable = False
    g.linearize(0.1)
    assert len(g) == 64 and g.uniform_scalable is False
    empty = Geometry()
    empty.uniform_scalable = False
    assert empty.upgrade_to_scalable().uniform_scalable is False
    assert empty.convert_arcs_to_beziers() is None and empty.uniform_scalable is True
    circle = Geometry().move_to(1, 0).arc_to(1, 0, -1, 0, clockwise=False)
    circle.convert_arcs_to_beziers()
    assert [type(c) for c in circle.data] == [Move] + [Bezier] * 4 and circle.uniform_scalable
    assert circle.data[2].end == pytest.approx((-1.0, 0.0, 0.0), abs=1e-12)


def test_arc_conversion_walks_from_the_origin():
    # An arc before any move starts at the origin, whatever last_move_to says.
    g = Geometry()
    g.last_move_to = (5, 5, 0)
    g.arc_to(2, 0, 1, 0, clockwise=True)
    g.convert_arcs_to_beziers()
    assert g.data[0].end == pytest.approx((1.0, 1.0, 0.0), abs=1e-12)


def test_arc_to_as_bezier():
    assert len(Geometry().move_to(1, 0).arc_to_as_bezier(2, 0, 0, 0)) == 1
    full = Geometry().move_to(1, 0).arc_to_as_bezier(1, 0, -1, 0, clockwise=False)
    assert len(full) == 5 and full.uniform_scalable
    b = full.data[1]
    k = 4 / 3 * math.tan(math.pi / 8)
    assert b.control1 == pytest.approx((1.0, k, 0.0)) and b.control2 == pytest.approx((k, 1.0, 0.0))


# ---- dictionary form, pickling and copying ----------------------------------------------------


def mixed():
    g = Geometry().move_to(1, 2, 3).line_to(4, 5, 6)
    g.arc_to(7, 8, 1, 0, clockwise=False, z=0.5)
    g.bezier_to(9, 9, 1, 1, 2, 2, c1z=0.25)
    return g


def test_to_dict_exact():
    assert mixed().to_dict() == {
        "last_move_to": [1.0, 2.0, 3.0],
        "uniform_scalable": False,
        "commands": [
            ["M", 1.0, 2.0, 3.0],
            ["L", 4.0, 5.0, 6.0],
            ["A", 7.0, 8.0, 0.5, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0],
            ["B", 9.0, 9.0, 0.0, 1.0, 1.0, 0.25, 2.0, 2.0, 0.0],
        ],
    }
    assert list(mixed().to_dict()) == ["last_move_to", "uniform_scalable", "commands"]
    assert all(type(v) is float for v in mixed().to_dict()["commands"][0][1:])


@pytest.mark.parametrize(
    "data,dump",
    [
        ({}, []),
        ({"commands": [["A", 10, 0, 0, 5, 0]]}, [["A", 10.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.0, -1.0]]),
        ({"commands": [["A", 10, 0, 0, 5, 0, 0]]}, [["A", 10.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.0, 1.0]]),
        ({"commands": [["A", 10, 0, 0, 5, 0, True]]}, [["A", 10.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.0, -1.0]]),
        ({"commands": [["A", 10, 0, 0, 5, 0, "x"]]}, [["A", 10.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.0, -1.0]]),
        ({"commands": [["A", 10, 0, 0, 5]]}, []),
        ({"commands": [["B", 1, 1, 0, 0, 1, 1, 0]]}, [["B", 1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0]]),
        ({"commands": [["B", 1, 1, 0, 0, 1, 1]]}, []),
        ({"commands": [["Z", 0, 0, 0], ["M", 1, 2, 3]]}, [["M", 1.0, 2.0, 3.0]]),
        ({"commands": [["MM", 0, 0, 0], ["L", 0, "a", 0], ["L", 0, 0], 7, None, "L"]}, []),
        ({"commands": [{"type": "LineToCommand", "end": (1, 2)}]}, [["L", 1.0, 2.0, 0.0]]),
        ({"commands": [{"type": "LineToCommand", "end": [1, 2]}]}, []),
        ({"commands": [{"type": "ArcToCommand", "end": (2, 0), "center": (1, 0)}]}, []),
        (
            {"commands": [{"type": "ArcToCommand", "end": (2, 0), "center": (1, 0), "clockwise": True}]},
            [["A", 2.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, -1.0]],
        ),
        (
            {"commands": [{"type": "ArcToCommand", "end": (2, 0), "center": 3, "center_offset": (1, 0),
                           "clockwise": False}]},
            [["A", 2.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]],
        ),
        (
            {"commands": [{"type": "CurveToCommand", "end": (3, 0, 0), "control1": (1, 1, 0), "control2": (2, 1, 0)}]},
            [["B", 3.0, 0.0, 0.0, 1.0, 1.0, 0.0, 2.0, 1.0, 0.0]],
        ),
        ({"commands": [{"type": "BezierToCommand", "end": (3, 0), "control1": (1, 1), "control2": (2, 1, 0)}]}, []),
        (
            {"commands": [{"type": "MoveToCommand", "end": (1, 1)}, {"type": "ClosePathCommand", "end": (0, 0)}]},
            [["M", 1.0, 1.0, 0.0], ["L", 1.0, 1.0, 0.0]],
        ),
        ({"commands": [{"type": "ClosePathCommand"}, {"type": "Nope", "end": (0, 0)}]}, []),
        ({"commands": "M 0 0"}, []),
    ],
)
def test_from_dict_forms(data, dump):
    assert Geometry.from_dict(data).to_dict()["commands"] == dump


def test_from_dict_fields():
    g = Geometry.from_dict({})
    assert len(g) == 0 and g.last_move_to == (0.0, 0.0, 0.0) and g.uniform_scalable is True
    assert Geometry.from_dict({"last_move_to": [1, 2]}).last_move_to == (0.0, 0.0, 0.0)
    assert Geometry.from_dict({"last_move_to": "123"}).last_move_to == (0.0, 0.0, 0.0)
    assert Geometry.from_dict({"last_move_to": (1, 2, 3, 4)}).last_move_to == (1.0, 2.0, 3.0)
    assert Geometry.from_dict({"uniform_scalable": 0}).uniform_scalable is True
    # Without the keys, replaying decides: the last move sets last_move_to, an arc clears the flag.
    g = Geometry.from_dict({"commands": [["M", 1, 2, 3], ["A", 10, 0, 0, 5, 0]]})
    assert g.last_move_to == (1.0, 2.0, 3.0) and g.uniform_scalable is False
    # With them, the stored fields win.
    g = Geometry.from_dict({"last_move_to": [9, 9, 9], "uniform_scalable": True, "commands": [["M", 1, 2, 3], ["A", 10, 0, 0, 5, 0]]})
    assert g.last_move_to == (9.0, 9.0, 9.0) and g.uniform_scalable is True
    with pytest.raises(TypeError, match="^argument 'data': "):
        Geometry.from_dict([])


class Sub(Geometry):
    pass


def odd_state():
    # last_move_to not at the last move, flag set despite an arc: only the stored fields can restore it
    g = mixed()
    g.last_move_to = (-1, -2, -3)
    g.uniform_scalable = True
    return g


@pytest.mark.parametrize("how", ["pickle", "copy", "deepcopy", "method"])
def test_copies_are_equal(how):
    g = odd_state()
    c = {
        "pickle": lambda: pickle.loads(pickle.dumps(g)),
        "copy": lambda: copy.copy(g),
        "deepcopy": lambda: copy.deepcopy(g),
        "method": g.copy,
    }[how]()
    assert c == g and c is not g and hash(c) == hash(g)
    c.line_to(0, 0)
    assert len(g) == 4


def test_subclass_round_trips_as_itself():
    s = Sub().move_to(1, 1)
    assert type(pickle.loads(pickle.dumps(s))) is Sub
    assert type(Sub.from_points([(0, 0)])) is Sub
    assert s.__reduce_ex__(2)[0] == Sub.from_dict
    with pytest.raises(TypeError):
        s.__reduce_ex__(2.5)


class Tagged(Geometry):
    # A subclass carrying its own state in the dictionary form.
    def to_dict(self):
        d = super().to_dict()
        d["tag"] = getattr(self, "tag", None)
        return d

    @classmethod
    def from_dict(cls, data):
        g = super().from_dict(data)
        g.tag = ("rebuilt", data["tag"])
        return g


@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy, lambda g: pickle.loads(pickle.dumps(g))])
def test_subclass_copies_through_its_own_dictionary_form(how):
    t = Tagged().move_to(1, 2).line_to(3, 4)
    t.tag = "t"
    c = how(t)
    assert type(c) is Tagged and c == t and c.tag == ("rebuilt", "t")
