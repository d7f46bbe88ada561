"""The shared point and polygon argument converters, seen through functions that use them."""
import numpy as np
import pytest

from conftest import raises_exact
from kelvane.geo import Geometry, Matrix
from kelvane.geo.shape import point as P
from kelvane.geo.shape import polygon as G
from kelvane.geo.shape import polyline as PL


class Floaty:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize("value,expected", [
    ((1, 2, 3), (1.0, 2.0)),
    ([1, 2, 3, 4], (1.0, 2.0)),          # at most three items read, first two used
    (iter([5, 6]), (5.0, 6.0)),
    (np.array([1.0, 2.0, 3.0]), (1.0, 2.0)),
    ((True, 2), (1.0, 2.0)),
    ((np.float32(1.5), np.int64(2)), (1.5, 2.0)),
    ((Floaty(), 1), (2.5, 1.0)),
])
def test_point2d_forms(value, expected):
    assert P.rotate_point(value, 0.0) == expected


@pytest.mark.parametrize("value,exc,msg", [
    ([1], ValueError, "expected a sequence of 2 or 3 floats"),
    ((), ValueError, "expected a sequence of 2 or 3 floats"),
    (5, TypeError, "argument 'point': 'int' object is not iterable"),
    ((1, "a"), TypeError, "argument 'point': must be real number, not str"),
])
def test_point2d_refusals(value, exc, msg):
    with pytest.raises(exc) as e:
        P.rotate_point(value, 0.0)
    assert type(e.value) is exc and str(e.value) == msg


@pytest.mark.parametrize("value,expected", [
    ([1, 2], (1.0, 2.0, 0.0)),
    (np.array([1.0, 2.0, 3.0]), (1.0, 2.0, 3.0)),
    ([1, 2, 3, 4], (1.0, 2.0, 3.0)),
    ((1, 2), (1.0, 2.0, 0.0)),
])
def test_point3d_forms(value, expected):
    assert P.get_midpoint_3d(value, value) == expected


def test_point_list_refuses_strings_and_non_sequences():
    with pytest.raises(TypeError, match="^argument 'points': "):
        P.get_points_moving_average("abc", 1)
    with pytest.raises(TypeError, match="^argument 'points': "):
        P.get_points_moving_average(5, 1)


# A str is refused where a sequence is expected, in the engine's own words, by every sequence converter.
@pytest.mark.parametrize("call,name", [
    (lambda s: P.get_points_moving_average(s, 1), "points"),                     # point list
    (lambda s: G.get_polygon_bounds(s), "polygon"),                               # point list view
    (lambda s: PL.get_polyline_closest_point(s, (0.0, 0.0)), "polyline"),         # pair list
    (lambda s: G.get_signed_boundary_distance((0.0, 0.0), s), "polygons"),        # nested, outer
    (lambda s: G.get_signed_boundary_distance((0.0, 0.0), [s]), "polygons"),      # nested, inner
    (lambda s: G.find_entry_edges(UNIT_CCW, [s]), "boundaries"),
    (lambda s: G.polygon_group_bounds_numpy(s), "polygons"),                      # array list
    (lambda s: Matrix.from_list(s), "data"),
    (lambda s: Matrix.from_list([s, s, s]), "data"),
    (lambda s: _line().get_positions_at_distances(s), "distances"),
])
def test_sequence_converters_refuse_str(call, name):
    with raises_exact(TypeError, "argument '%s': expected a sequence, not str" % name):
        call("abc")


def _line():
    g = Geometry()
    g.move_to(0, 0)
    g.line_to(10, 0)
    return g


def test_point_list_item_errors():
    with pytest.raises(ValueError, match="^expected a sequence of 2 or 3 floats$"):
        P.get_points_moving_average([(0, 0), [1]], 1)
    with pytest.raises(TypeError, match="^argument 'points': "):
        P.get_points_moving_average([(0, 0), None], 1)


UNIT_CCW = [(0, 0), (1, 0), (1, 1), (0, 1)]


@pytest.mark.parametrize("poly", [
    UNIT_CCW,
    tuple(UNIT_CCW),
    np.array(UNIT_CCW, dtype=float),
    np.array(UNIT_CCW, dtype=np.int32),
    np.asfortranarray(np.array(UNIT_CCW, dtype=float)),
    np.hstack([np.array(UNIT_CCW, float), np.full((4, 1), 9.0)]),   # extra column ignored
    np.array(UNIT_CCW, dtype=float)[:, [0, 1]][::1],
    np.array(UNIT_CCW, dtype=">f8"),
    np.repeat(np.array(UNIT_CCW, float), 2, axis=0)[::2],          # strided rows
])
def test_polygon_array_and_list_forms_agree(poly):
    assert G.get_polygon_signed_area(poly) == 1.0


def test_polygon_array_edge_shapes():
    assert G.get_polygon_signed_area(np.zeros((0, 2))) == 0.0
    with pytest.raises(ValueError):
        G.get_polygon_signed_area(np.zeros((3, 1)))     # cannot be read as vertices


def test_numpy_array_is_not_modified_or_kept():
    a = np.array(UNIT_CCW, dtype=float)
    a.flags.writeable = False
    assert G.get_polygon_area(a) == 1.0
    assert a.tolist() == [list(p) for p in UNIT_CCW]


class Reversed(list):
    """A list whose own iteration order differs from its storage order."""
    def __iter__(self):
        return iter(self[::-1])


class Mutating:
    """A coordinate whose conversion calls `change` once (on the container being converted)."""
    def __init__(self, change, value=0.0):
        self.change, self.value = change, value

    def __float__(self):
        change, self.change = self.change, None
        if change:
            change()
        return self.value


TRIANGLE = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]


def read_polygons(polygons):
    return G.flip_polygons(polygons, False, False)


@pytest.mark.parametrize("polygons,expected", [
    ([TRIANGLE, TRIANGLE[::-1]], [TRIANGLE, TRIANGLE[::-1]]),
    ((tuple(TRIANGLE), TRIANGLE[::-1]), [TRIANGLE, TRIANGLE[::-1]]),
    ([[list(p) for p in TRIANGLE]], [TRIANGLE]),
    ([np.array(TRIANGLE), iter(TRIANGLE)], [TRIANGLE, TRIANGLE]),
    ((p for p in [TRIANGLE]), [TRIANGLE]),
    ([Reversed(TRIANGLE)], [TRIANGLE[::-1]]),            # a list subclass is read through its __iter__
    (Reversed([TRIANGLE, TRIANGLE[:2]]), [TRIANGLE[:2], TRIANGLE]),
    ([[]], [[]]),
    ((), []),
])
def test_polygon_containers_read_in_iteration_order(polygons, expected):
    assert [[tuple(p) for p in ring] for ring in read_polygons(polygons)] == expected


def grown_ring():
    ring = [(0.0, 0.0), (1.0, 0.0)]
    ring[0] = (Mutating(lambda: ring.append((2.0, 2.0))), 0.0)
    return ring, 3


def shrunk_ring():
    ring = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]
    ring[0] = (Mutating(lambda: ring.pop()), 0.0)
    return ring, 2


@pytest.mark.parametrize("make", [grown_ring, shrunk_ring])
def test_polygon_list_changed_during_conversion_reads_as_its_iterator(make):
    # Read to the list's end as it stands when each item is taken, as `for p in ring` would.
    ring, size = make()
    assert len(read_polygons([ring])[0]) == size


@pytest.mark.parametrize("change,size", [
    (lambda polys: polys.append([(5.0, 5.0)] * 3), 3),
    (lambda polys: polys.pop(), 1),
])
def test_polygons_list_changed_during_conversion_reads_as_its_iterator(change, size):
    polys = [[(0.0, 0.0)] * 3, [(1.0, 1.0)] * 3]
    polys[0][0] = (Mutating(lambda: change(polys)), 0.0)
    assert len(read_polygons(polys)) == size
