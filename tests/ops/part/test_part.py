"""The workpiece classes of kelvane.ops.part: Part, its faces and FaceState snapshots."""
import math
import random

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.geo import Arc, Geometry, Line, Move
from kelvane.geo.shape.polygon import get_polygon_area, get_polygon_centroid, is_point_inside_polygon
from kelvane.ops.part import FaceState, Part, StockRegion
from kelvane.ops.part.cleared_area import ClearedArea
from kelvane.ops.part.image_source import WholeImageSource


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def ring_geometry(*rings, g=None):
    g = Geometry() if g is None else g
    for r in rings:
        g.move_to(*r[0])
        for p in r[1:]:
            g.line_to(*p)
        g.close_path()
    return g


def ends(g):
    return [(type(c).__name__, c.end[0], c.end[1]) for c in g.data]


def same_ring(a, b):
    """Same vertices up to the starting point (the cleaner may rotate a ring)."""
    a, b = [tuple(map(float, p)) for p in a], [tuple(map(float, p)) for p in b]
    return len(a) == len(b) and any(a[k:] + a[:k] == b for k in range(len(a)))


# ---- construction, properties and the representation ---------------------------------------------

def test_default_part_has_only_the_empty_face_and_nothing_attached():
    p = Part()
    assert p.face_ids == [""]
    assert not p.has_geometry()
    assert (p.geometry, p.pixels_per_mm, p.image, p.image_source) == (None, None, None, None)
    assert p.size_mm == (0.0, 0.0)
    assert repr(p) == "Part(size_mm=(0.0, 0.0), geometry=None)"
    assert (p.stock_region.boundary, p.stock_region.islands, len(p.cleared)) == ([], [], 0)
    assert repr(p.face("")) == "FaceState(geometry=None, stock_region=..., cleared=...)"


def test_sizes_densities_and_geometry_are_returned_as_given():
    g = ring_geometry(square(0, 0, 10, 10))
    p = Part(g, (100, 50.06), (10, 12))
    assert p.size_mm == (100.0, 50.0 + 0.06) and all(type(v) is float for v in p.size_mm)
    assert p.pixels_per_mm == (10.0, 12.0) and all(type(v) is float for v in p.pixels_per_mm)
    assert repr(p) == "Part(size_mm=(100.0, 50.1), geometry=Some)"
    assert p.has_geometry() and ends(p.geometry) == ends(g)
    assert same_ring(p.stock_region.boundary, square(0, 0, 10, 10))
    assert repr(p.face("")) == "FaceState(geometry=Some, stock_region=..., cleared=...)"


def test_the_default_face_takes_the_largest_pocket_and_every_island():
    g = ring_geometry(square(0, 0, 10, 10), square(3, 3, 6, 6), square(20, 0, 50, 30))
    region = Part(g).stock_region
    assert same_ring(region.boundary, square(20, 0, 50, 30))
    assert len(region.islands) == 1 and abs(get_polygon_centroid(region.islands[0])[0] - 4.5) < 1e-12


@pytest.mark.parametrize("call, name", [
    (lambda: Part(size_mm=[1, 2]), "size_mm"),
    (lambda: Part(geometry=3), "geometry"),
    (lambda: Part(pixels_per_mm=[1, 2]), "pixels_per_mm"),
    (lambda: Part().add_face(1, None), "id"),
    (lambda: Part().add_face("a", "not a geometry"), "geometry"),
    (lambda: Part().face(None), "id"),
    (lambda: Part.from_polygons([(0, 0), "ab", (1, 1)]), "boundary"),
    (lambda: Part.from_polygons(square(0, 0, 1, 1), [[(0, 0), None]]), "islands"),
    (lambda: Part.from_polygons(square(0, 0, 1, 1), size_mm=[1, 1]), "size_mm"),
    (lambda: Part.from_polygons(square(0, 0, 1, 1), initial=[5]), "initial"),
    (lambda: Part.from_geometry_multi_face(None), "geometry"),
    (lambda: Part.from_geometry_multi_face(Geometry(), size_mm=[0, 0]), "size_mm"),
])
def test_arguments_that_do_not_convert_raise_type_error_naming_them(call, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        call()


def test_a_size_of_the_wrong_length_is_a_value_error():
    with pytest.raises(ValueError, match="argument 'size_mm'|length"):
        Part(size_mm=(1.0, 2.0, 3.0))


def test_face_state_cannot_be_made_directly():
    with pytest.raises(TypeError):
        FaceState()


# ---- faces and their ids -------------------------------------------------------------------------

@pytest.mark.parametrize("ids, expected", [
    (["10", "2", "b", "a", "1"], ["1", "2", "10", "a", "b"]),
    # a lone sign is text; "+5" is the number 5
    (["+", "-", "6", "+5", "4"], ["4", "+5", "6", "+", "-"]),
    # leading zeros tie with the plain number; the sort is stable, so they stay together
    (["010", "9", "11"], ["9", "010", "11"]),
    # 2^64 overflows to text, 2^64 - 1 is still a number; "-1" is text
    (["18446744073709551616", "-1", "99", "18446744073709551615"],
     ["99", "18446744073709551615", "-1", "18446744073709551616"]),
    # text bytewise (UTF-8), a proper prefix first
    (["ab", "\u00e9", "abc", "B", "a", "1a"], ["1a", "B", "a", "ab", "abc", "\u00e9"]),
])
def test_face_ids_come_out_in_face_id_order(ids, expected):
    p = Part()
    for i in ids:
        p.add_face(i, None)
    assert p.face_ids == [""] + expected


def test_a_duplicate_face_is_refused_and_the_part_keeps_its_faces():
    p = Part(ring_geometry(square(0, 0, 10, 10)))
    p.add_face("7", ring_geometry(square(0, 0, 2, 2)))
    for taken in ("7", ""):
        with raises_exact(ValueError, f"face {taken} already exists"):
            p.add_face(taken, None)
    assert p.face_ids == ["", "7"]
    assert ends(p.face("7").geometry) == ends(ring_geometry(square(0, 0, 2, 2)))
    assert p.has_geometry()


def test_face_lookup_never_inserts():
    p = Part()
    assert p.face("missing") is None
    assert p.face_ids == [""]
    assert isinstance(p.face(""), FaceState)


def test_getters_return_snapshots_that_do_not_follow_later_changes():
    p = Part.from_polygons(square(0, 0, 10, 10), [square(2, 2, 4, 4)], initial=[square(6, 6, 8, 8)])
    face = p.face("")
    cleared = p.cleared
    cleared.cut([square(0, 0, 1, 1)])
    face.cleared.cut([square(0, 0, 1, 1)])
    assert len(cleared) == 2 and len(p.cleared) == 1 and len(face.cleared) == 1
    g = p.geometry
    g.line_to(50, 50)
    assert len(p.geometry.data) == 10 and len(face.geometry.data) == 10
    ids = p.face_ids
    p.add_face("1", None)
    assert ids == [""] and p.face_ids == ["", "1"]
    assert isinstance(p.stock_region, StockRegion) and isinstance(face.cleared, ClearedArea)
    assert p.stock_region is not p.stock_region


# ---- explicit polygons ---------------------------------------------------------------------------

def test_rings_become_moves_and_lines_with_a_closing_line_always():
    tri = [(0, 0), (10, 0), (10, 10), (0, 0)]  # first point repeated
    p = Part.from_polygons(tri, [[(2, 1), (3, 1), (3, 2)]], size_mm=(30, 20))
    g = p.geometry
    assert ends(g) == [("Move", 0, 0), ("Line", 10, 0), ("Line", 10, 10), ("Line", 0, 0), ("Line", 0, 0),
                       ("Move", 2, 1), ("Line", 3, 1), ("Line", 3, 2), ("Line", 2, 1)]
    assert all(c.end[2] == 0 for c in g.data)
    assert g.last_move_to == (2.0, 1.0, 0.0) and g.uniform_scalable
    assert p.stock_region.boundary == [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 0.0)]
    assert p.size_mm == (30.0, 20.0) and p.face_ids == [""] and p.pixels_per_mm is None


def test_an_empty_boundary_leaves_only_the_island_rings():
    p = Part.from_polygons([], [[], square(1, 1, 2, 2)])
    assert ends(p.geometry) == [("Move", 1, 1), ("Line", 2, 1), ("Line", 2, 2), ("Line", 1, 2), ("Line", 1, 1)]
    region = p.stock_region
    assert region.boundary == [] and region.islands == [[], square(1.0, 1.0, 2.0, 2.0)]


@pytest.mark.parametrize("initial, fragments", [
    (None, []),
    ([], []),
    ([[(4, 4), (6, 4), (6, 6)]], [[(4.0, 4.0), (6.0, 4.0), (6.0, 6.0)]]),
])
def test_initial_polygons_seed_the_cleared_area(initial, fragments):
    p = Part.from_polygons(square(0, 0, 10, 10), initial=initial)
    assert p.cleared.fragments() == fragments


# ---- one face per pocket -------------------------------------------------------------------------

def face_boundary(p, fid):
    return p.face(fid).stock_region.boundary


def test_two_squares_become_two_faces_by_decreasing_area():
    p = Part.from_geometry_multi_face(ring_geometry(square(0, 0, 10, 10), square(20, 0, 40, 20)), (50, 20))
    assert p.face_ids == ["", "1"] and p.size_mm == (50.0, 20.0)
    assert same_ring(face_boundary(p, ""), square(20, 0, 40, 20))
    assert same_ring(face_boundary(p, "1"), square(0, 0, 10, 10))
    assert p.face("").stock_region.islands == [] and p.face("1").stock_region.islands == []
    assert [n for n, _, _ in ends(p.face("1").geometry)] == ["Move", "Line", "Line", "Line", "Line"]


def test_pockets_of_equal_area_keep_their_order():
    squares = [square(30 * k, 0, 30 * k + 10, 10) for k in range(4)]
    p = Part.from_geometry_multi_face(ring_geometry(*squares))
    for fid, sq in zip(["", "1", "2", "3"], squares):
        assert same_ring(face_boundary(p, fid), sq)


def test_an_island_goes_only_to_the_pocket_holding_it():
    small, large = square(100, 0, 120, 20), square(0, 0, 50, 50)
    hole = square(105, 5, 110, 10)
    p = Part.from_geometry_multi_face(ring_geometry(small, large, hole))
    assert p.face_ids == ["", "1"]
    assert p.face("").stock_region.islands == []
    assert [same_ring(i, hole) for i in p.face("1").stock_region.islands] == [True]
    assert len(p.face("1").geometry.data) == 10


def test_nested_pocket_island_pocket_gives_two_faces():
    a, b, c = square(0, 0, 100, 100), square(10, 10, 90, 90), square(30, 30, 60, 60)
    p = Part.from_geometry_multi_face(ring_geometry(a, b, c))
    assert p.face_ids == ["", "1"]
    assert same_ring(face_boundary(p, ""), a)
    assert [same_ring(i, b) for i in p.face("").stock_region.islands] == [True]
    assert same_ring(face_boundary(p, "1"), c) and p.face("1").stock_region.islands == []


def test_an_island_whose_centroid_lies_in_no_pocket_belongs_to_no_face():
    # A C-shaped pocket with a C-shaped island inside it: the island's centroid falls in the gap.
    pocket = [(0, 0), (100, 0), (100, 20), (20, 20), (20, 80), (100, 80), (100, 100), (0, 100)]
    island = [(5, 5), (95, 5), (95, 15), (15, 15), (15, 85), (95, 85), (95, 95), (5, 95)]
    cx, _ = get_polygon_centroid(island)
    assert not is_point_inside_polygon((cx, 50), pocket)
    p = Part.from_geometry_multi_face(ring_geometry(pocket, island))
    assert p.face_ids == [""]
    assert p.face("").stock_region.islands == []


@pytest.mark.parametrize("gap, appended", [(0.09, False), (0.11, True)])
def test_contours_closer_than_a_tenth_count_as_closed(gap, appended):
    g = ring_geometry(square(0, 0, 10, 10))
    g.move_to(20, 0)
    g.line_to(30, 0)
    g.line_to(30, 10)
    g.line_to(20, gap)
    p = Part.from_geometry_multi_face(g)
    # A contour closed within 0.1 mm is a pocket of its own (the nesting takes the same closure); an open
    # one is appended to the default face.
    if appended:
        assert p.face_ids == [""]
        assert ends(p.geometry)[5:] == [("Move", 20, 0), ("Line", 30, 0), ("Line", 30, 10), ("Line", 20, gap)]
    else:
        assert p.face_ids == ["", "1"]
        assert len(ends(p.geometry)) == 5
        assert get_polygon_area(p.face("").stock_region.boundary) == pytest.approx(100.0)
        assert get_polygon_area(p.face("1").stock_region.boundary) == pytest.approx(50.0 + 5 * gap, abs=1e-9)


def test_a_near_closed_island_is_placed_in_its_pocket():
    g = ring_geometry(square(0, 0, 50, 50))
    g.move_to(10, 10)
    for x, y in ((20, 10), (20, 20), (10, 20), (10, 10.05)):
        g.line_to(x, y)
    p = Part.from_geometry_multi_face(g)
    assert p.face_ids == [""]
    assert [len(i) for i in p.face("").stock_region.islands] == [5]


def test_open_curves_are_flattened_onto_the_default_face():
    g = ring_geometry(square(0, 0, 10, 10))
    g.move_to(20, 0)
    g.arc_to(30, 0, 5, 0)
    p = Part.from_geometry_multi_face(g)
    tail = p.geometry.data[5:]
    assert isinstance(tail[0], Move) and len(tail) > 3 and all(isinstance(c, Line) for c in tail[1:])
    assert p.geometry.last_move_to == (0.0, 0.0, 0.0) and p.geometry.uniform_scalable


def test_a_geometry_of_open_contours_only_is_kept_whole():
    g = Geometry()
    g.move_to(0, 0)
    g.arc_to(10, 0, 5, 0)
    g.line_to(10, 10)
    p = Part.from_geometry_multi_face(g, (5, 5))
    assert p.face_ids == [""]
    assert [type(c) for c in p.geometry.data] == [Move, Arc, Line] and not p.geometry.uniform_scalable
    assert p.stock_region.boundary == []
    assert Part.from_geometry_multi_face(Geometry()).face_ids == [""]


def test_curved_pockets_are_rebuilt_from_straight_lines():
    g = Geometry()
    g.move_to(10, 0)
    g.arc_to(-10, 0, -10, 0)
    g.arc_to(10, 0, 10, 0)
    p = Part.from_geometry_multi_face(g)
    assert all(isinstance(c, (Move, Line)) for c in p.geometry.data)
    assert len(p.stock_region.boundary) > 20


def test_island_assignment_matches_a_scan_of_all_pockets_in_area_order():
    """Pockets of very different sizes (one spanning the sheet, nested ones, many small ones) so the
    spatial grid puts many pockets in one cell and one pocket in many cells."""
    rng = random.Random(7)
    rings = [square(0, 0, 2000, 2000)]
    for k in range(400):  # small pockets in the sheet's margin band, most with islands
        x, y = rng.uniform(0, 1990), rng.uniform(2010, 2990)
        w = rng.uniform(2, 9)
        rings.append(square(x, y, x + w, y + w))
    # islands of the sheet, some holding pockets with islands of their own
    for k in range(60):
        x, y = 30 * (k % 8) * 8 + 5, 30 * (k // 8) * 8 + 5
        rings.append(square(x, y, x + 200, y + 200))
        if k % 3 == 0:
            rings.append(square(x + 20, y + 20, x + 150, y + 150))
            rings.append(square(x + 40, y + 40, x + 60, y + 60))
    # islands of small pockets (placed where a small pocket is, or nowhere)
    extra = []
    for r in rings[1:401:2]:
        (x0, y0), (x1, y1) = r[0], r[2]
        extra.append(square(x0 + 0.5, y0 + 0.5, x0 + 0.5 + (x1 - x0) / 4, y0 + 0.5 + (y1 - y0) / 4))
    p = Part.from_geometry_multi_face(ring_geometry(*rings, *extra))

    faces = p.face_ids
    boundaries = [face_boundary(p, f) for f in faces]
    islands = {}
    for f in faces:
        for isl in p.face(f).stock_region.islands:
            islands[tuple(round(v, 9) for v in get_polygon_centroid(isl))] = f
    # every island the part holds went to the first pocket in face order that holds its centroid
    for c, f in islands.items():
        first = next(fid for fid, b in zip(faces, boundaries) if is_point_inside_polygon(c, b))
        assert f == first
    assert len(faces) == 1 + 400 + 20 and len(islands) == 60 + 20 + 200
    areas = [get_polygon_area(b) for b in boundaries]
    assert areas == sorted(areas, reverse=True)


# ---- images --------------------------------------------------------------------------------------

def test_an_attached_array_is_read_back_and_dropped_with_none():
    p = Part()
    p.image = np.arange(6).reshape(2, 3)
    assert p.image == bytes(range(6))
    src = p.image_source
    assert isinstance(src, WholeImageSource) and (src.width, src.height) == (3, 2)
    assert p.image_source is src
    p.image = None
    assert (p.image, p.image_source) == (None, None)
    p.image = np.ones((1, 1))
    p.image_source = None
    assert (p.image, p.image_source) == (None, None)


def test_a_new_image_leaves_the_old_source_object_as_it_was():
    p = Part()
    p.image = np.full((2, 2), 9, dtype=np.uint8)
    old = p.image_source
    p.image = np.full((1, 3), 4.7)
    assert old.read_all() == bytes([9] * 4)
    assert p.image == bytes([4] * 3) and p.image_source is not old


def test_an_attached_source_is_the_same_instance():
    src = WholeImageSource(np.eye(3, dtype=np.uint8))
    p = Part()
    p.image_source = src
    assert p.image_source is src
    assert p.image == np.eye(3, dtype=np.uint8).tobytes()


@pytest.mark.parametrize("value, error, text", [
    (np.zeros((0, 4)), ValueError, "Part.image: array has zero dimension"),
    (np.zeros((3, 0)), ValueError, "Part.image: array has zero dimension"),
    (np.zeros((2, 2, 3)), ValueError, "expected tuple of length 2, but got tuple of length 3"),
])
def test_an_image_that_cannot_be_attached_changes_nothing(value, error, text):
    p = Part()
    p.image = np.full((1, 2), 5)
    src = p.image_source
    with raises_exact(error, text):
        p.image = value
    assert p.image == bytes([5, 5]) and p.image_source is src


def test_a_source_of_another_type_is_refused():
    p = Part()
    p.image = np.ones((1, 1))
    src = p.image_source
    for bad in ("x", np.ones((2, 2)), 3):
        with raises_exact(TypeError, "Part.image_source expects a WholeImageSource or VipsChunkSource"):
            p.image_source = bad
    assert p.image_source is src


@pytest.mark.parametrize("attr", ["image", "image_source"])
def test_image_attributes_cannot_be_deleted(attr):
    p = Part()
    with raises_exact(TypeError, f"cannot delete {attr}"):
        delattr(p, attr)


# ---- islands that meet the outline -------------------------------------------------------------------

def circle(cx, cy, r, n=64):
    return [(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n)) for k in range(n)]


RECT = square(0, 0, 60, 40)


def test_an_island_across_the_outline_is_cut_out_of_it():
    inside = square(20, 10, 30, 20)
    p = Part.from_polygons(RECT, [circle(60, 20, 10), inside, square(100, 100, 110, 110)])
    region = p.stock_region
    # The outline loses the island's half inside it; the islands wholly inside or outside stay as given.
    assert get_polygon_area(region.boundary) == pytest.approx(2400 - get_polygon_area(circle(0, 0, 10)) / 2, abs=1e-6)
    assert region.islands == [inside, square(100, 100, 110, 110)]
    assert not is_point_inside_polygon((59, 20), region.boundary)
    assert is_point_inside_polygon((45, 20), region.boundary)
    # The geometry holds the same rings, so a planner reading it sees the same stock.
    assert [type(c).__name__ for c in p.geometry.data].count("Move") == 3
    assert p.geometry.data[0].end[:2] == region.boundary[0]


@pytest.mark.parametrize("islands", [
    [square(20, 10, 30, 20)],
    [circle(50, 20, 10)],                        # tangent to the wall from inside
    [square(70, 0, 80, 10), [(0, 0), (5, 0)]],   # outside; too short to be a ring
    [square(0, 0, 10, 10)],                      # on the corner, inside
])
def test_islands_that_stay_inside_or_outside_are_kept_as_given(islands):
    p = Part.from_polygons(RECT, islands)
    assert (p.stock_region.boundary, p.stock_region.islands) == (RECT, islands)


def test_an_island_that_divides_the_outline_is_kept_as_its_part_inside():
    bar = square(25, -5, 35, 45)
    p = Part.from_polygons(RECT, [bar, square(5, 5, 10, 10)])
    region = p.stock_region
    assert region.boundary == RECT
    assert get_polygon_area(region.islands[0]) == pytest.approx(400.0)
    assert all(-1e-9 <= y <= 40 + 1e-9 for _, y in region.islands[0])
    assert region.islands[1] == square(5, 5, 10, 10)


# ---- point lists and arrays --------------------------------------------------------------------------

@pytest.mark.parametrize("form", [
    lambda ring: ring,
    lambda ring: [list(p) for p in ring],
    lambda ring: np.array(ring, dtype=float),
    lambda ring: np.array(ring, dtype=float)[::-1][::-1],          # a view through strides
    lambda ring: np.hstack([np.array(ring, dtype=float), np.ones((len(ring), 1))]),   # N x 3
])
def test_rings_are_taken_as_point_lists_or_arrays(form):
    outline, island, initial = square(0, 0, 40, 30), square(10, 10, 20, 20), square(25, 5, 30, 10)
    p = Part.from_polygons(form(outline), [form(island)], (40.0, 30.0), initial=[form(initial)])
    assert p.stock_region.boundary == outline and p.stock_region.islands == [island]
    assert p.cleared.total_area() == pytest.approx(25.0)
    r = StockRegion(form(outline), [form(island)])
    assert (r.boundary, r.islands) == (outline, [island])
