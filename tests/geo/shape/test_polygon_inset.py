"""Insets never leave the polygon they shrink: slivers and sharp spikes, whose mitres reach far across
the outline, and insets deeper than a thin polygon is wide, through the offsets and the region and
toolpath functions built on them."""
import math

import pytest
import shapely

from kelvane.geo import Geometry
from kelvane.geo.algo import offset as O
from kelvane.geo.shape import polygon as G
from kelvane.ops.assembly.profile import profile_inner
from kelvane.ops.part import Part
from geometry_helpers import poly

# Clipper2's Polygons.txt, test 185, subject 2: a 195.5 mm² sliver 1 mm wide at most.
SLIVER_TRIANGLE = [(622.0, 435.0), (621.0, 434.0), (621.0, 43.0)]
# Clipper2's TestOffsets12 quad (its issue 873), in mm, and the same sliver shrunk to 0.0075 mm².
THIN_QUAD = [(66.7680768, -3.6382704), (73.7202688, -8.703488), (74.2581888, -8.605568), (74.7603968, -8.46848)]
SMALL_SLIVER = [(x * 0.0466, y * 0.0466) for x, y in THIN_QUAD]


def spiked_square(angle_deg=2.0):
    """A 20 x 20 square with a 10 mm spike of the given angle on its top edge."""
    h = 10 * math.tan(math.radians(angle_deg / 2))
    return [(0, 0), (20, 0), (20, 20), (10 + h, 20), (10, 30), (10 - h, 20), (0, 20)]


def outside_area(rings, polygon):
    region = shapely.union_all([shapely.Polygon(r) for r in rings]) if rings else shapely.Polygon()
    return region.difference(shapely.Polygon(polygon)).area


JOINS = [G.JoinStyle.MITER, G.JoinStyle.ROUND, G.JoinStyle.SQUARE]


@pytest.mark.parametrize("join", JOINS, ids=str)
@pytest.mark.parametrize("polygon,depth", [(SLIVER_TRIANGLE, 2.0), (THIN_QUAD, 24.9561088), (SMALL_SLIVER, 8.0)],
                         ids=["sliver triangle", "thin quad", "small sliver"])
def test_inset_deeper_than_a_sliver_is_empty(polygon, depth, join):
    assert G.offset_polygon(polygon, -depth, join) == []
    assert G.offset_polygon(polygon[::-1], -depth, join) == []


@pytest.mark.parametrize("join", JOINS, ids=str)
@pytest.mark.parametrize("angle", [0.5, 2.0, 8.0, 20.0])
def test_inset_of_a_spiked_square_stays_inside(angle, join):
    square = spiked_square(angle)
    for polygon in (square, square[::-1]):
        out = G.offset_polygon(polygon, -2.0, join)
        assert outside_area(out, polygon) == 0.0
        # The spike is narrower than 4 mm over most of its length: the inset is the 16 x 16 square and at
        # most a stub of the spike.
        assert sum(abs(G.get_polygon_signed_area(p)) for p in out) == pytest.approx(256.0, abs=2.0)


def test_mitred_inset_of_a_spiked_square_is_the_square_inset():
    (ring,) = G.offset_polygon(spiked_square(2.0), -2.0, G.JoinStyle.MITER)
    assert G.get_polygon_signed_area(ring) == pytest.approx(256.0, abs=1e-9)
    assert shapely.Polygon(ring).equals(shapely.box(2, 2, 18, 18))


def test_outward_mitre_keeps_its_reach():
    # Growing keeps the layer's miter limit: the spike's tip mitre reaches 1 / sin(1°) beyond the tip.
    (ring,) = G.offset_polygon(spiked_square(2.0), 1.0, G.JoinStyle.MITER)
    assert max(y for _, y in ring) == pytest.approx(30 + 1 / math.sin(math.radians(1.0)), rel=1e-6)


def test_grow_geometry_inset_of_a_sliver_is_empty():
    g = Geometry().extend(poly(SLIVER_TRIANGLE)).grow(-2.0)
    assert len(g) == 0


def test_concentric_offsets_and_curvature_stay_inside_a_spiked_square():
    square = spiked_square(2.0)
    for ring in G.apply_minimum_curvature(square, 2.0):
        assert outside_area([ring], square) < 1e-6
    (core,) = O.find_deepest_cores([square], 1.0)
    assert shapely.Polygon(square).contains(shapely.Point(core))


@pytest.mark.parametrize("polygon,radius", [(SMALL_SLIVER, 8.0), (THIN_QUAD, 24.9561088)], ids=["small sliver", "thin quad"])
def test_tool_centre_region_of_a_sliver_is_empty(polygon, radius):
    assert O.compute_inset_region(polygon, radius, []) == ([], 0.0)


def test_profile_inner_of_a_sliver_cuts_nothing():
    part = Part.from_polygons(SMALL_SLIVER, [], (10.0, 10.0))
    r = profile_inner(part, tool_radius=8.0)
    assert r.ops.to_dict()["commands"] == []
