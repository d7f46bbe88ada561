"""kelvane.geo.shape.polygon: measures, containment, booleans, offsets, cleaning and transforms."""
import math
import sys

import numpy as np
import pytest

from kelvane.geo.shape import polygon as G
from tests.geo.shape.polygon_shapes import slit_square
from conftest import raises_exact

SQ = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]
CW_SQ = SQ[::-1]
L_SHAPE = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]  # counter-clockwise, one reflex vertex (3)


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def signed_area(p):
    return G.get_polygon_signed_area(p)


def bounds(polys):
    xs = [x for p in polys for x, _ in p]
    ys = [y for p in polys for _, y in p]
    return (min(xs), min(ys), max(xs), max(ys))


def total_area(polys):
    return sum(signed_area(p) for p in polys)


# ---- module frame and styles ---------------------------------------------------------------------

def test_module_frame():
    assert G.__doc__ is None
    assert G.__name__ == "polygon"
    assert sys.modules["kelvane.geo.shape.polygon"] is G
    assert G.__all__[:3] == ["JoinStyle", "EndStyle", "CornerType"]
    names = G.__all__[3:]
    # Table order of these functions (the complete table is checked with the swept outlines).
    order = ["apply_minimum_curvature", "clean_polygon", "find_entry_edges", "find_polygon_corners",
             "flip_polygon", "flip_polygons", "get_polygon_area", "get_polygon_bounds",
             "get_polygon_boundary_distance", "get_polygon_centroid", "get_polygon_closest_point",
             "get_polygon_from_points", "get_polygons_closest_point", "get_polygon_convex_hull",
             "get_polygon_edges", "get_polygon_signed_area", "get_polygons_difference",
             "get_polygons_group_difference", "get_polygons_group_intersection", "get_polygons_intersection",
             "get_polygons_union", "get_signed_boundary_distance", "is_point_inside_polygon",
             "is_point_strictly_inside_polygon", "normalize_polygons", "offset_polygon", "offset_polyline",
             "do_polygons_intersect", "resample_polygon", "get_polygon_heading_at", "rotate_polygon",
             "rotate_polygons", "scale_polygon", "translate_polygon", "translate_polygons"]
    assert [n for n in names if n in order] == order


@pytest.mark.parametrize("member,text,value", [
    (G.JoinStyle.MITER, "JoinStyle.MITER", 0), (G.JoinStyle.ROUND, "JoinStyle.ROUND", 1),
    (G.JoinStyle.SQUARE, "JoinStyle.SQUARE", 2), (G.EndStyle.BUTT, "EndStyle.BUTT", 0),
    (G.EndStyle.SQUARE, "EndStyle.SQUARE", 1), (G.EndStyle.ROUND, "EndStyle.ROUND", 2),
    (G.CornerType.CONVEX, "CornerType.CONVEX", 0), (G.CornerType.CONCAVE, "CornerType.CONCAVE", 1),
])
def test_style_members(member, text, value):
    assert str(member) == repr(member) == text
    assert int(member) == value


def test_style_docs():
    assert G.JoinStyle.__doc__.startswith("Corner join style for polygon offset operations.\n\n- ``JoinStyle.MITER``")
    assert G.EndStyle.__doc__.endswith("- ``EndStyle.ROUND``: Ends capped with a semicircular arc (default).")
    assert G.CornerType.__doc__ == (
        "Which corner type to find in [`find_polygon_corners`].\n\n"
        "- ``CornerType.CONVEX``: convex corners (interior angle < 180°).\n"
        "- ``CornerType.CONCAVE``: concave / reflex corners (default).")


def test_docstrings_and_signatures():
    assert G.offset_polygon.__text_signature__ == "(polygon, offset, join_style=...)"
    assert G.clean_polygon.__text_signature__ == "(polygon, tolerance=None)"
    assert G.find_entry_edges.__text_signature__ == "(polygon, boundaries, dist_tol=1.0)"
    assert G.find_entry_edges.__doc__.startswith("Find edges of *polygon* that are not collinear with any edge of\n")
    assert G.get_polygon_heading_at.__doc__.endswith(":returns: Heading angle in radians in ``[-π, π]``.")
    assert "CW winding  → left normal  (outward)." in G.get_polygon_heading_at.__doc__


# ---- argument forms -------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda: G.offset_polygon(SQ, 1.0, 1),
    lambda: G.offset_polygon(SQ, 1.0, None),
    lambda: G.offset_polyline(SQ, 1.0, G.JoinStyle.MITER, G.JoinStyle.ROUND),
    lambda: G.find_polygon_corners(SQ, G.JoinStyle.MITER),
    lambda: G.do_polygons_intersect(SQ, SQ, None),
    lambda: G.is_point_inside_polygon(5, SQ),
    lambda: G.is_point_inside_polygon(("a", 5), SQ),
    lambda: G.get_signed_boundary_distance((5, 5), [[5, 5]]),
    lambda: G.flip_polygon(SQ, 1, False),
    lambda: G.get_polygon_centroid("abc"),
])
def test_refused_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_argument_errors_name_the_argument():
    with pytest.raises(TypeError, match="argument 'join_style'"):
        G.offset_polygon(SQ, 1.0, 2)
    with pytest.raises(TypeError, match="argument 'point'"):
        G.is_point_strictly_inside_polygon(("x", 2), SQ)
    # A point is any 2- or 3-sequence (z dropped), as everywhere.
    assert G.is_point_strictly_inside_polygon([5, 5, 9], SQ) == G.is_point_strictly_inside_polygon((5, 5), SQ)
    # Conversion order: the flags of flip_polygons before the polygons.
    with pytest.raises(TypeError, match="argument 'flip_v'"):
        G.flip_polygons(42, True, 0)


BAD_POLYGONS = [[(0, 0), (1, 0), "ab"]]
ELEMENT_ERROR = "polygon elements must be (x, y) tuples or numpy array"


# A polygon list's own errors reach the caller unchanged: the argument is not named in them.
@pytest.mark.parametrize("call", [
    lambda p: G.get_polygons_union(p),
    lambda p: G.flip_polygons(p, True, False),
    lambda p: G.rotate_polygons(p, 10.0),
    lambda p: G.translate_polygons(p, 1.0, 2.0),
    lambda p: G.normalize_polygons(p),
    lambda p: G.get_polygon_group_bounds(p),
    lambda p: G.get_polygons_closest_point(p, 0.0, 0.0),
    lambda p: G.get_polygons_group_difference([SQ], p),
    lambda p: G.get_polygons_group_intersection(p, [SQ]),
    lambda p: G.does_path_sweep_intersect_polygon([(0.0, 0.0), (1.0, 1.0)], 0.5, p),
    lambda p: G.transform_polygons(p, [[1, 0, 0], [0, 1, 0], [0, 0, 1]]),
])
@pytest.mark.parametrize("bad,message", [
    (BAD_POLYGONS, ELEMENT_ERROR),
    (5, "'int' object is not iterable"),
    ([SQ, 7], "'int' object is not iterable"),
])
def test_polygon_list_errors_pass_unchanged(call, bad, message):
    with raises_exact(TypeError, message):
        call(bad)


def test_point_list_forms():
    with_z = [(0, 0, 5), (1, 0, 5), (1, 1, 5)]
    assert G.get_polygon_bounds(with_z) == (0.0, 0.0, 1.0, 1.0)
    with raises_exact(ValueError, "expected a sequence of 2 or 3 floats"):
        G.get_polygon_centroid([(0, 0), (1,)])
    arr = np.array(SQ)
    assert G.get_polygons_union([arr]) == [SQ]
    assert G.get_polygon_centroid(arr) == (5.0, 5.0)


def test_defaults():
    p = [(0, 0), (1, 0), (1, 1e-7), (2, 0), (2, 2), (0, 2)]   # a 1e-7 bump, gone at the 1e-6 default
    assert G.clean_polygon(p) == G.clean_polygon(p, None) == G.clean_polygon(p, 1e-6)
    assert len(G.clean_polygon(p)) == 4
    assert G.offset_polygon(SQ, 1.0) == G.offset_polygon(SQ, 1.0, G.JoinStyle.MITER)
    line = [(0, 0), (10, 0)]
    assert G.offset_polyline(line, 1.0) == G.offset_polyline(line, 1.0, G.JoinStyle.MITER, G.EndStyle.ROUND)
    assert G.find_polygon_corners(L_SHAPE) == G.find_polygon_corners(L_SHAPE, G.CornerType.CONCAVE, 90.0)
    assert G.find_entry_edges(SQ, [square(0, -5, 20, 0)]) == [1, 2, 3]
    assert G.scale_polygon([(1, 2)], 2.0) == [(2.0, 4.0)]
    assert G.scale_polygon([(1, 2)], 2.0, 0.5) == G.scale_polygon([(1, 2)], 2.0, scale_y=0.5) == [(2.0, 1.0)]


# ---- measures and nearest points -------------------------------------------------------------------

@pytest.mark.parametrize("poly,expected", [
    ([(0, 0), (2, 0), (2, 2), (0, 2)], (1.0, 1.0)),
    ([(0, 2), (2, 2), (2, 0), (0, 0)], (1.0, 1.0)),     # clockwise: same centroid
    ([(0, 0), (1, 0), (5, 0)], (2.0, 0.0)),             # zero area: vertex mean
    ([], (0.0, 0.0)),
])
def test_centroid(poly, expected):
    assert G.get_polygon_centroid(poly) == pytest.approx(expected)


@pytest.mark.parametrize("poly,expected", [
    ([(0, 0), (1, 0), (1, 1), (0, 1)], 1.0),
    ([(0, 1), (1, 1), (1, 0), (0, 0)], -1.0),   # the Python area is signed, like get_polygon_signed_area
    ([(0, 0), (1, 1), (2, 2)], 0.0),
])
def test_area(poly, expected):
    assert G.get_polygon_area(poly) == G.get_polygon_signed_area(poly) == expected


@pytest.mark.parametrize("points,expected", [
    ([(0, 0), (1, 0), (2, 0)], [(0, 0), (2, 0)]),
    ([(0, 0), (2, 0), (1, 1), (2, 2), (0, 2), (1, 3)], [(0, 0), (2, 0), (2, 2), (1, 3), (0, 2)]),
    ([(3, 3), (1, 1)], [(3, 3), (1, 1)]),                 # two points: copied in input order
    ([(1, 1), (0, 0), (1, 1), (2, 0), (1, 2), (1, 1)], [(0, 0), (2, 0), (1, 2)]),
])
def test_convex_hull(points, expected):
    assert G.get_polygon_convex_hull(points) == [tuple(map(float, p)) for p in expected]


def test_bounds():
    assert G.get_polygon_bounds([]) == (0.0, 0.0, 0.0, 0.0)
    assert G.get_polygon_bounds([(3, -2)]) == (3.0, -2.0, 3.0, -2.0)
    assert G.get_polygon_bounds([(3, -2), (-1, 5), (0, 0)]) == (-1.0, -2.0, 3.0, 5.0)


@pytest.mark.parametrize("poly,x,y,expected", [
    (SQ, 5, -3, (0.5, (5.0, 0.0), 9.0)),
    (SQ, -1, -1, (0.0, (0.0, 0.0), 2.0)),   # first of the equally close edges
    ([(0, 0)], 1, 1, None),
    ([(0, 0), (4, 0)], 1, 1, (0.25, (1.0, 0.0), 1.0)),
])
def test_closest_point(poly, x, y, expected):
    assert G.get_polygon_closest_point(poly, x, y) == expected


def test_group_closest_point():
    far, near = square(20, 0, 30, 10), square(0, 0, 10, 10)
    assert G.get_polygons_closest_point([[(1, 1)], far, near, near], 5.0, -2.0) == (2, 0.5, (5.0, 0.0), 4.0)
    assert G.get_polygons_closest_point([], 0.0, 0.0) is None
    assert G.get_polygons_closest_point([[(1, 1)]], 0.0, 0.0) is None


HOLE = square(4, 4, 6, 6)[::-1]
ISLAND = square(4.5, 4.5, 5.5, 5.5)


@pytest.mark.parametrize("point,polys,expected", [
    ((5, 5), [SQ], -5.0),
    ((5, 5), [SQ, HOLE], 1.0),                  # in the hole, 1 mm from its edge
    ((5, 5), [SQ, HOLE, ISLAND], -0.5),         # an island inside the hole is material again
    ((15, 5), [SQ], 5.0),
    ((5, 5), [CW_SQ], 5.0),                     # a lone hole has no inside
    ((5, 5), [SQ, SQ], -5.0),                   # winding 2 is inside
    ((10, 5), [SQ], -0.0),
    ((5, 5), [], sys.float_info.max),
])
def test_signed_boundary_distance(point, polys, expected):
    d = G.get_signed_boundary_distance(point, polys)
    assert d == expected
    assert math.copysign(1, d) == math.copysign(1, expected)


@pytest.mark.parametrize("poly,point,expected", [
    (SQ, (5, 0), -math.pi / 2),
    (SQ, (10, 0), -math.pi / 4),
    (SQ, (5, 5), 0.0),
    (CW_SQ, (5, 0), -math.pi / 2),        # outward for either orientation
    (SQ, (0, 5), math.pi),
    ([(0, 0), (1, 0)], (0.5, 0), 0.0),
])
def test_heading(poly, point, expected):
    assert G.get_polygon_heading_at(poly, point) == pytest.approx(expected)


def test_boundary_distance():
    assert G.get_polygon_boundary_distance(SQ, square(13, 0, 20, 10)) == pytest.approx(3.0)
    assert G.get_polygon_boundary_distance(SQ, [(1, 1)]) == sys.float_info.max


# ---- containment --------------------------------------------------------------------------------

@pytest.mark.parametrize("point,inside,strict", [
    ((5, 5), True, True),
    ((10, 5), True, False),              # on an edge
    ((0, 0), True, False),               # a vertex
    ((10.000001, 5), False, False),      # outside the box
    ((5, 1e-12), True, True),            # a horizontal edge's box holds only its own y
    ((5, -1e-12), False, False),         # the box has no tolerance
    ((math.nan, 5), False, False),
    ((5, math.nan), False, False),
])
def test_point_containment(point, inside, strict):
    for poly in (SQ, CW_SQ):
        assert G.is_point_inside_polygon(point, poly) is inside
        assert G.is_point_strictly_inside_polygon(point, poly) is strict


def test_boundary_tolerance_on_a_slanted_edge():
    tri = [(0, 0), (10, 0), (0, 10)]
    for point in [(5, 5 - 1e-12), (5, 5 + 1e-12)]:       # cross product 1e-11 < 1e-9: on the edge
        assert G.is_point_inside_polygon(point, tri)
        assert not G.is_point_strictly_inside_polygon(point, tri)
    assert G.is_point_strictly_inside_polygon((5, 5 - 1e-9), tri)


def test_degenerate_polygon_contains_nothing():
    assert not G.is_point_inside_polygon((0, 0), [(0, 0), (1, 0)])
    assert not G.is_point_strictly_inside_polygon((0.5, 0), [(0, 0), (1, 0)])


@pytest.mark.parametrize("other,min_area,expected", [
    (square(10, 0, 20, 10), 0.0, False),      # sharing an edge only
    (square(10, 0, 20, 10), 1.0, False),
    (square(9, 9, 11, 11), 0.0, True),        # overlap of 1 mm²
    (square(9, 9, 11, 11), 1.0, True),        # threshold 1e-14 mm²
    (square(9, 9, 11, 11), 2e14, False),      # threshold 2 mm²
    (square(9, 9, 11, 11), math.nan, False),  # NaN counts as greater than 0 and no area exceeds it
    ([(0, 0), (1, 1)], 0.0, False),
])
def test_do_polygons_intersect(other, min_area, expected):
    assert G.do_polygons_intersect(SQ, other, min_area) is expected


# ---- booleans -------------------------------------------------------------------------------------

def test_union_single_polygon_is_not_clipped():
    assert G.get_polygons_union([CW_SQ]) == [list(reversed(CW_SQ))]   # reversed vertex order, not re-started
    assert G.get_polygons_union([SQ]) == [SQ]
    assert G.get_polygons_union([[(0, 0), (1, 1)]]) == []
    assert G.get_polygons_union([]) == []


def test_union_of_one_crossed_polygon_resolves_it():
    # A bow tie is two triangles meeting at (1, 1), both counter-clockwise once resolved.
    bowtie = [(0, 0), (2, 2), (2, 0), (0, 2)]
    out = G.get_polygons_union([bowtie])
    assert sorted(sorted(p) for p in out) == [[(0, 0), (0, 2), (1, 1)], [(1, 1), (2, 0), (2, 2)]]
    assert all(signed_area(p) == pytest.approx(1.0) for p in out)
    # A pentagram winds twice around its centre: its union is the star's outline, 10 points.
    star = [(math.cos(math.pi / 2 + 4 * math.pi * k / 5), math.sin(math.pi / 2 + 4 * math.pi * k / 5)) for k in range(5)]
    (outline,) = G.get_polygons_union([star])
    assert len(outline) == 10 and 0 < signed_area(outline) < signed_area(star)


def test_union_of_overlapping_squares():
    out = G.get_polygons_union([SQ, square(5, 5, 15, 15)])
    assert len(out) == 1
    assert signed_area(out[0]) == pytest.approx(175.0)       # counter-clockwise
    assert set(out[0]) == {(0, 0), (10, 0), (10, 5), (15, 5), (15, 15), (5, 15), (5, 10), (0, 10)}


def test_union_orients_outer_ccw_and_holes_cw():
    frame = [square(0, 0, 10, 2), square(0, 8, 10, 10), square(0, 0, 2, 10), square(8, 0, 10, 10)]
    out = G.get_polygons_union(frame)
    assert sorted(round(signed_area(p), 9) for p in out) == [-36.0, 100.0]



def test_union_of_many_keeps_holes_as_one_nonzero_pass():
    # A clockwise hole, its outer and 90 small squares: spread over many engine calls, the hole once met its
    # outer only after being filled on its own.  An empty clip merges a group in one pass.
    polys = [square(0, 0, 100, 100), square(10, 10, 20, 20)[::-1]]
    polys += [square(30 + i % 10 * 6, 30 + i // 10 * 6, 33 + i % 10 * 6, 33 + i // 10 * 6) for i in range(90)]
    out = G.get_polygons_union(polys)
    assert sorted(round(signed_area(p), 9) for p in out) == [-100.0, 10000.0]
    assert total_area(G.get_polygons_group_difference(polys, [])) == pytest.approx(9900.0)
    # A lone clockwise path among others is a region of its own under NonZero: it comes back outward.
    apart = [square(3 * i, 0, 3 * i + 1, 1) for i in range(20)] + [square(100, 0, 110, 10)[::-1]]
    assert total_area(G.get_polygons_union(apart)) == pytest.approx(120.0)

@pytest.mark.parametrize("subject,clip,expected", [
    (SQ, [(0, 0), (5, 5)], [SQ]),                 # a degenerate clip: the subject copied
    ([(0, 0), (5, 5)], SQ, []),
    (SQ, square(-1, -1, 11, 11), []),             # nothing left
])
def test_difference_degenerate(subject, clip, expected):
    assert G.get_polygons_difference(subject, clip) == expected


def test_difference_and_intersection_shapes():
    diff = G.get_polygons_difference(SQ, square(5, -1, 11, 11))
    assert len(diff) == 1 and total_area(diff) == pytest.approx(50.0) and bounds(diff) == (0, 0, 5, 10)
    hole = G.get_polygons_difference(SQ, square(4, 4, 6, 6))
    assert sorted(round(signed_area(p), 9) for p in hole) == [-4.0, 100.0]
    inter = G.get_polygons_intersection(SQ, square(5, 5, 15, 15))
    assert len(inter) == 1 and set(inter[0]) == set(square(5, 5, 10, 10))
    assert signed_area(inter[0]) > 0
    assert G.get_polygons_intersection(SQ, square(20, 20, 30, 30)) == []
    assert G.get_polygons_intersection(SQ, [(0, 0), (1, 1)]) == []


def test_group_operations():
    stock = [square(0, 0, 100, 100)]
    cuts = [square(10, 10, 20, 20), square(15, 15, 25, 25)]
    out = G.get_polygons_group_difference(stock, cuts)
    assert total_area(out) == pytest.approx(10000 - 175)
    # An empty clip merges the subject under NonZero.
    merged = G.get_polygons_group_difference(cuts, [])
    assert len(merged) == 1 and signed_area(merged[0]) == pytest.approx(175.0)
    assert G.get_polygons_group_difference([], cuts) == []
    assert G.get_polygons_group_intersection(cuts, []) == []
    assert G.get_polygons_group_intersection([], cuts) == []
    # A hole in the subject group is applied.
    ring = [square(0, 0, 10, 10), square(3, 3, 7, 7)[::-1]]
    inter = G.get_polygons_group_intersection(ring, [square(0, 0, 5, 10)])
    assert total_area(inter) == pytest.approx(50.0 - 8.0)


def test_huge_and_nan_coordinates_never_fail():
    huge = [(0, 0), (1e300, 0), (0, 1e300)]
    nan = [(0, 0), (math.nan, 0), (1, 1), (0, 1)]
    assert G.get_polygons_union([huge, SQ]) == []
    assert G.get_polygons_group_difference([SQ], [huge]) == []
    assert G.offset_polygon(huge, 1.0, G.JoinStyle.ROUND) == []
    assert G.offset_polygon(SQ, math.nan) == []
    assert G.offset_polygon(SQ, math.inf) == []
    assert G.offset_polygon(SQ, 1e300, G.JoinStyle.ROUND) == []
    # A NaN coordinate goes onto the grid as 0.
    assert total_area(G.get_polygons_union([nan, square(5, 5, 6, 6)])) == pytest.approx(1.5)


# ---- offsets --------------------------------------------------------------------------------------

def test_offset_square_miter_and_copy():
    assert G.offset_polygon(SQ, 5e-10) == [SQ]
    out = G.offset_polygon(SQ, 1.0, G.JoinStyle.MITER)
    assert len(out) == 1 and set(out[0]) == set(square(-1, -1, 11, 11)) and signed_area(out[0]) > 0
    shrunk = G.offset_polygon(SQ, -1.0, G.JoinStyle.MITER)
    assert set(shrunk[0]) == set(square(1, 1, 9, 9))
    assert G.offset_polygon(SQ, -6.0) == []
    assert G.offset_polygon([(0, 0), (1, 0)], 1.0) == []


@pytest.mark.parametrize("offset,box,area", [
    (1.0, (-1, -1, 11, 11), -144.0),
    (-1.0, (1, 1, 9, 9), -64.0),
])
def test_offset_of_clockwise_polygon_keeps_its_orientation(offset, box, area):
    # A clockwise outline grows for a positive offset and comes back clockwise, still a hole.
    out = G.offset_polygon(CW_SQ, offset)
    assert len(out) == 1 and set(out[0]) == set(square(*box))
    assert signed_area(out[0]) == pytest.approx(area)
    assert signed_area(G.offset_polygon(CW_SQ, offset, G.JoinStyle.ROUND)[0]) < 0


def distance_to_boundary(points, poly):
    p, a = np.asarray(points, float), np.asarray(poly, float)
    d = np.roll(a, -1, axis=0) - a
    t = np.clip(((p[:, None] - a[None]) * d[None]).sum(-1) / (d * d).sum(-1)[None], 0.0, 1.0)
    return np.hypot(*(p[:, None] - a[None] - t[..., None] * d[None]).transpose(2, 0, 1)).min()


@pytest.mark.parametrize("join", [G.JoinStyle.MITER, G.JoinStyle.SQUARE, G.JoinStyle.ROUND], ids=str)
@pytest.mark.parametrize("angle,back", [(10, 0.0), (15, 0.5), (75, 0.25), (165, 0.25), (170, 0.0), (37, 0.0)])
def test_inset_keeps_its_distance_from_a_slit(angle, back, join):
    # The reversal at the slit tip is squared off beyond the tip whichever way rounding tilts it.
    poly = slit_square(angle, back)
    out = G.offset_polygon(poly, -1.0, join)
    assert out
    # Round joins may cut into the distance by their chord tolerance, 1/500 of it.
    slack = 2e-7 + (0.002 if join is G.JoinStyle.ROUND else 0.0)
    assert min(distance_to_boundary(p, poly) for p in out) >= 1.0 - slack


@pytest.mark.parametrize("join,count,area", [
    (G.JoinStyle.MITER, 4, 144.0),
    (G.JoinStyle.SQUARE, 8, None),
    (G.JoinStyle.ROUND, None, 140.0 + math.pi),
])
def test_offset_joins(join, count, area):
    out = G.offset_polygon(SQ, 1.0, join)
    assert len(out) == 1
    if count is not None:
        assert len(out[0]) == count
    assert bounds(out) == pytest.approx((-1, -1, 11, 11))
    if area is not None:
        # the corner arcs are chords of 7.3° at most: a circle short by about 0.27 %
        assert signed_area(out[0]) == pytest.approx(area, abs=1e-5 if join is not G.JoinStyle.ROUND else 0.01)
    if join is G.JoinStyle.ROUND:
        # every vertex lies within the arc tolerance of the rounded outline
        for x, y in out[0]:
            cx, cy = min(max(x, 0), 10), min(max(y, 0), 10)
            assert math.hypot(x - cx, y - cy) == pytest.approx(1.0, abs=1e-6)


@pytest.mark.parametrize("delta", [0.1, 1.0, 3.0, 25.0, 50.0, -0.5])
def test_round_offset_vertex_count(delta):
    # A chord tolerance of |delta| / 500 gives pi / acos(0.998) ≈ 49.7 steps per turn at every distance:
    # ceil(49.7 / 4) = 13 steps and 14 points for each quarter-turn corner of the square.  Inward the
    # corners stay sharp.
    out = G.offset_polygon(SQ, delta, G.JoinStyle.ROUND)
    assert len(out) == 1
    assert len(out[0]) == (56 if delta > 0 else 4)


def test_miter_spike_on_sharp_corner():
    # A 10° corner at the origin: the mitered offset reaches 1 / sin(5°) ≈ 11.47 mm from it.
    h = 100 * math.tan(math.radians(5))
    tri = [(0, 0), (100, -h), (100, h)]
    out = G.offset_polygon(tri, 1.0, G.JoinStyle.MITER)
    assert len(out) == 1
    spike = min(out[0], key=lambda p: p[0])
    assert spike[1] == pytest.approx(0.0, abs=1e-6)
    assert math.hypot(*spike) == pytest.approx(1 / math.sin(math.radians(5)), abs=1e-5)


@pytest.mark.parametrize("end,area,box", [
    (G.EndStyle.BUTT, 20.0, (0, -1, 10, 1)),
    (G.EndStyle.SQUARE, 24.0, (-1, -1, 11, 1)),
    (G.EndStyle.ROUND, 20.0 + math.pi, (-1, -1, 11, 1)),
])
def test_offset_polyline_ends(end, area, box):
    for offset in (1.0, -1.0):      # an open path has no inside
        out = G.offset_polyline([(0, 0), (10, 0)], offset, G.JoinStyle.MITER, end)
        assert len(out) == 1
        # a round cap is a chord polygon: short of the circle by at most 1/500 of the radius
        slack = 0.01 if end is G.EndStyle.ROUND else 1e-4
        assert signed_area(out[0]) == pytest.approx(area, abs=slack)
        assert bounds(out) == pytest.approx(box, abs=slack / 5)


def test_offset_polyline_degenerate():
    assert G.offset_polyline([(1, 1)], 1.0) == []
    assert G.offset_polyline([(0, 0), (5, 0)], 0.0) == [[(0.0, 0.0), (5.0, 0.0)]]
    corner = G.offset_polyline([(0, 0), (10, 0), (10, 10)], 1.0, G.JoinStyle.MITER, G.EndStyle.BUTT)
    assert (11.0, -1.0) in corner[0]


def test_minimum_curvature():
    assert G.apply_minimum_curvature(SQ, 0.0) == [SQ]
    assert G.apply_minimum_curvature([(0, 0), (1, 1)], 1.0) == [[(0.0, 0.0), (1.0, 1.0)]]
    assert G.apply_minimum_curvature(square(0, 0, 10, 40), 6.0) == []
    out = G.apply_minimum_curvature(SQ, 2.0)
    assert len(out) == 1
    # the corner arcs are chords of 7.3° at most: a circle short by about 0.27 %
    assert signed_area(out[0]) == pytest.approx(100 - (16 - 4 * math.pi), abs=0.04)
    # Two lobes joined by a neck narrower than 2 r_min come back as separate pieces.
    dumbbell = [(0, 0), (10, 0), (10, 4), (12, 4), (12, 0), (22, 0), (22, 10), (12, 10), (12, 6),
                (10, 6), (10, 10), (0, 10)]
    assert len(G.apply_minimum_curvature(dumbbell, 1.5)) == 2


# ---- cleaning -------------------------------------------------------------------------------------

@pytest.mark.parametrize("points,tolerance,expected", [
    ([(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)], None, SQ),                     # repeated first vertex
    ([(0, 0), (5, 0), (10, 0), (10, 10), (0, 10)], None, SQ),                     # collinear vertex
    ([(0, 0), (5, 0.5), (10, 0), (10, 10), (0, 10)], 1.0, SQ),                    # within tolerance
    ([(0, 0), (5, 0.5), (10, 0), (10, 10), (0, 10)], 0.1, [(0, 0), (5, 0.5), (10, 0), (10, 10), (0, 10)]),
    ([(0, 0), (1, 0), (2, 0)], None, None),                                       # three collinear points
    ([(0, 0), (1, 0), (2, 0), (3, 0)], None, None),
    ([(0, 0), (1, 0)], None, None),
    ([(0, 0), (0, 0), (1, 0), (1, 1)], None, [(0, 0), (1, 0), (1, 1)]),
])
def test_clean_polygon(points, tolerance, expected):
    out = G.clean_polygon(points, tolerance)
    if expected is None:
        assert out is None
    else:
        assert out == [tuple(map(float, p)) for p in expected]


def test_polygon_from_points():
    assert G.get_polygon_from_points([(0, 0), (5, 0), (10, 0), (10, 10)]) == [(0, 0), (10, 0), (10, 10)]
    line = [(0.0, 0.0), (1.0, 0.0), (2.0, 0.0)]
    assert G.get_polygon_from_points(line) == line          # nothing cleaned: the points themselves
    assert G.get_polygon_from_points([(0, 0), (1, 1)]) is None



DENSE_SQUARE_CLEAN = """
import numpy as np
from kelvane.geo.shape import polygon as G
t = np.linspace(0, 10, 250_000, endpoint=False)
z, c = np.zeros_like(t), np.full_like(t, 10.0)
square = np.concatenate([np.column_stack(e) for e in ((t, z), (c, t), (10 - t, c), (z, 10 - t))])
print(G.clean_polygon(square))
"""


def test_clean_of_a_densely_sampled_outline_scales():
    # A million collinear vertices collapse to the corners (and the kept last vertex).  Removing runs of
    # collinear vertices once cost time quadratic in their length (minutes here); the generous bound of a
    # child interpreter only separates that from a linear pass.
    import subprocess
    r = subprocess.run([sys.executable, "-c", DENSE_SQUARE_CLEAN], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "[(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 4e-05)]"


# ---- transforms -----------------------------------------------------------------------------------

def test_point_transforms():
    x, y = G.rotate_polygon([(1, 0)], 90)[0]
    assert x == pytest.approx(6.123233995736766e-17, abs=1e-30) and y == 1.0
    assert G.rotate_polygon([], 90) == []
    assert G.rotate_polygons([[(1, 0)], []], 180)[1] == []
    flipped = G.flip_polygon([(0, 2)], True, False)[0]
    assert flipped == (0.0, 2.0) and math.copysign(1, flipped[0]) == -1
    assert G.flip_polygons([[(1, 2)], [(3, 4)]], True, True) == [[(-1.0, -2.0)], [(-3.0, -4.0)]]
    assert G.translate_polygon([(1, 2)], 3, 4) == [(4.0, 6.0)]
    assert G.translate_polygons([[(1, 2)], []], -1, -2) == [[(0.0, 0.0)], []]


def test_normalize_polygons():
    assert G.normalize_polygons([[(2, 3), (4, 3), (4, 5)]]) == ([[(0.0, 0.0), (2.0, 0.0), (2.0, 2.0)]], 2.0, 3.0)
    assert G.normalize_polygons([[(5, 7), (9, 7), (9, 8)]]) == ([[(0.0, 0.0), (4.0, 0.0), (4.0, 1.0)]], 5.0, 7.0)
    assert G.normalize_polygons([]) == ([], 0.0, 0.0)
    assert G.normalize_polygons([[], []]) == ([[], []], 0.0, 0.0)


@pytest.mark.parametrize("poly,spacing,count", [
    (SQ, 3.0, 16),
    (SQ, 20.0, 4),
    (SQ, 10.0, 4),
    ([(0, 0), (0, 0), (10, 0)], 5.0, 5),   # the zero-length edge keeps one copy
    ([], 1.0, 0),
    ([(1, 1)], 1.0, 1),
])
def test_resample(poly, spacing, count):
    out = G.resample_polygon(poly, spacing)
    assert len(out) == count
    if poly == SQ and spacing == 3.0:
        assert out[:5] == [(0.0, 0.0), (2.5, 0.0), (5.0, 0.0), (7.5, 0.0), (10.0, 0.0)]


@pytest.mark.parametrize("spacing", [0.0, -1.0, math.nan, math.inf])
def test_resample_refuses_bad_spacing(spacing):
    with raises_exact(ValueError, "spacing must be a positive finite number"):
        G.resample_polygon(SQ, spacing)


@pytest.mark.parametrize("poly,spacing", [
    ([(0, 0), (1e6, 0), (0, 1)], 1e-300),
    ([(0, 0), (1, 0)], math.nextafter(2.0 ** -21, 0)),   # two edges of 2^21 + 1 samples: just over 2^22
])
def test_resample_refuses_output_beyond_its_cap(poly, spacing):
    # Never sampled more coarsely than asked for.
    with raises_exact(ValueError, f"resample_polygon would produce more than 4194304 points; spacing {spacing!r} "
                                  "is too small for this polygon"):
        G.resample_polygon(poly, spacing)


def test_edges():
    assert G.get_polygon_edges([(1, 1)]) == []
    assert G.get_polygon_edges([(0, 0), (1, 0)]) == [((0.0, 0.0), (1.0, 0.0)), ((1.0, 0.0), (0.0, 0.0))]
    assert G.get_polygon_edges(SQ)[-1] == ((0.0, 10.0), (0.0, 0.0))


@pytest.mark.parametrize("poly,corner_type,threshold,expected", [
    (L_SHAPE, G.CornerType.CONCAVE, 90.0, [(3, 270.0)]),
    (L_SHAPE, G.CornerType.CONVEX, 90.0, [(0, 90.0), (1, 90.0), (2, 90.0), (4, 90.0), (5, 90.0)]),
    (L_SHAPE, G.CornerType.CONVEX, 100.0, []),
    (L_SHAPE[::-1], G.CornerType.CONCAVE, 90.0, [(2, 270.0)]),   # clockwise: same reflex vertex
    ([(0, 0), (1, 0), (2, 0), (1, 1)], G.CornerType.CONVEX, 0.0, [(0, 45.0), (2, 45.0), (3, 90.0)]),
    ([(0, 0), (1, 1)], G.CornerType.CONVEX, 0.0, []),
])
def test_corners(poly, corner_type, threshold, expected):
    out = G.find_polygon_corners(poly, corner_type, threshold)
    assert [i for i, _ in out] == [i for i, _ in expected]
    assert [a for _, a in out] == pytest.approx([a for _, a in expected])


def test_entry_edges():
    region = square(0, 0, 10, 10)
    pocket = square(-5, -20, 30, 10)    # shares the top edge (index 2) with the region
    assert G.find_entry_edges(region, [pocket], 1.0) == [0, 1, 3]
    assert G.find_entry_edges(region, []) == [0, 1, 2, 3]
    assert G.find_entry_edges(region, [[(5, 5)]]) == [0, 1, 2, 3]   # a boundary below 2 points takes no part
    assert G.find_entry_edges([(0, 0), (1, 1)], [pocket]) == []
