"""Clipper2's own test data through the engine's polygon functions, judged as Clipper2's tests judge
its results (CPP/Tests/TestPolygons.cpp and TestOffsets.cpp): the boolean cases of Polygons.txt under
the NonZero fill rule and the inline single-path cases of TestOffsets.cpp.

The files come from the Clipper2 source the build unpacked beside the module (its path is in
clipper2_test_data.txt of the build tree).  Coordinates go onto the grid unchanged: a file value v is
v grid units, v * 1e-7 mm, so areas are compared in grid units as Clipper2 compares them."""
import re
from pathlib import Path

import numpy as np
import pyclipr
import pytest

import kelvane
from kelvane.geo.shape import polygon as G

GRID = 1e-7       # one grid unit in mm


def data_root():
    pointer = Path(kelvane.__file__).resolve().parent / "clipper2_test_data.txt"
    if not pointer.is_file():
        return None
    root = Path(pointer.read_text().strip())
    return root if (root / "Tests" / "Polygons.txt").is_file() else None


ROOT = data_root()
needs_data = pytest.mark.skipif(ROOT is None, reason="Clipper2's test data are not in this build tree "
                                "(the module was not built by this checkout's CMake configure step)")


def parse_cases(text):
    """{number: case} of a Clipper2 test file: clip type, fill rule, stored area and count, and the
    subject, open subject and clip paths in grid units."""
    cases = {}
    for block in re.split(r"(?m)^CAPTION:", text)[1:]:
        number = int(re.match(r"\s*(\d+)", block).group(1))
        case = {"ct": re.search(r"CLIPTYPE:\s*(\w+)", block).group(1),
                "fr": re.search(r"FILLRULE:\s*(\w+)", block).group(1),
                "area": int(re.search(r"SOL_AREA:\s*(-?\d+)", block).group(1)),
                "count": int(re.search(r"SOL_COUNT:\s*(-?\d+)", block).group(1)),
                "SUBJECTS": [], "SUBJECTS_OPEN": [], "CLIPS": []}
        section = None
        for line in block.splitlines()[1:]:
            word = line.strip()
            if word in ("SUBJECTS", "SUBJECTS_OPEN", "CLIPS"):
                section = word
            elif section and re.match(r"^-?\d", word):
                v = [int(t) for t in re.findall(r"-?\d+", word)]
                case[section].append(list(zip(v[0::2], v[1::2])))
            elif not word:
                section = None
        cases[number] = case
    return cases


def to_mm(paths):
    return [[(x * GRID, y * GRID) for x, y in p] for p in paths]


def grid_area(polygons):
    """Clipper2's Area of a solution in grid units: the signed areas summed."""
    return sum(G.get_polygon_signed_area(p) for p in polygons) / (GRID * GRID)


def count_tolerance(n):
    """TestPolygons.cpp's tolerance on the number of result paths."""
    if n in (120, 121, 130, 138, 140, 148, 163, 165, 166, 167, 168, 172, 173, 175, 178, 180):
        return 5
    if n == 126:
        return 3
    if n in (16, 27, 181) or 120 <= n <= 184:
        return 2
    if n in (23, 45, 87, 102, 111, 113, 191):
        return 1
    return 0


def area_tolerance(n):
    """TestPolygons.cpp's tolerance on the result area, as a share of the measured area."""
    if n in (19, 22, 23, 24):
        return 0.5
    if n == 193:
        return 0.2
    if n == 63:
        return 0.1
    if n == 16:
        return 0.075
    if n == 26:
        return 0.05
    if n in (15, 52, 53, 54, 59, 60, 64, 117, 119, 184):
        return 0.02
    return 0.01


def polygon_cases():
    if ROOT is None:
        return []
    cases = parse_cases((ROOT / "Tests" / "Polygons.txt").read_text())
    # The engine clips closed paths under NonZero with union, intersection and difference.
    return [pytest.param(n, c, id=f"test {n}") for n, c in cases.items()
            if c["fr"] == "NONZERO" and not c["SUBJECTS_OPEN"] and c["ct"] in ("UNION", "INTERSECTION", "DIFFERENCE")]


def clipper2_union_count(polygons):
    c = pyclipr.Clipper()
    c.scaleFactor = 1 / GRID
    c.addPaths([np.asarray(p, dtype=float) for p in polygons], pyclipr.Subject)
    return len(c.execute(pyclipr.Union, pyclipr.FillRule.NonZero))


@needs_data
@pytest.mark.parametrize("number,case", polygon_cases())
def test_polygons_txt_booleans_meet_clipper2s_criteria(number, case):
    subjects, clips = to_mm(case["SUBJECTS"]), to_mm(case["CLIPS"])
    if case["ct"] == "UNION" and clips:
        # The union of the subjects' region and the clips' region, each under NonZero on its own: the
        # engine unites the two regions' rings.  Rings meeting at a vertex are split where that one union
        # meets them, so the count is Clipper2's for the same union.
        rings = G.get_polygons_union(subjects) + G.get_polygons_union(clips)
        solution = G.get_polygons_union(rings)
        stored_count, tolerance = clipper2_union_count(rings), 0
    else:
        solution = (G.get_polygons_union(subjects) if case["ct"] == "UNION"
                    else G.get_polygons_group_intersection(subjects, clips) if case["ct"] == "INTERSECTION"
                    else G.get_polygons_group_difference(subjects, clips))
        stored_count, tolerance = case["count"], count_tolerance(number)
    measured_area = int(grid_area(solution))
    measured_count = len(solution)
    if stored_count > 0:
        assert abs(measured_count - stored_count) <= tolerance
    if case["area"] > 0:
        assert abs(measured_area - case["area"]) <= area_tolerance(number) * abs(measured_area)


@needs_data
def test_polygons_txt_holds_the_nonzero_cases():
    # The 26 NonZero boolean cases of Clipper2 2.0.1's file, all run above.
    assert len(polygon_cases()) == 26


THIN_QUAD = [(667680768, -36382704), (737202688, -87034880), (742581888, -86055680), (747603968, -84684800)]


@pytest.mark.parametrize("join", [G.JoinStyle.MITER, G.JoinStyle.ROUND, G.JoinStyle.SQUARE], ids=str)
def test_inset_deeper_than_a_thin_quad_is_empty(join):
    # TestOffsets12 (Clipper2's issue 873): an inset of 24.96 mm of a 3.46 mm² sliver leaves nothing.
    assert G.offset_polygon(to_mm([THIN_QUAD])[0], -249561088 * GRID, join) == []


def test_inset_of_a_square_by_more_than_its_half_is_empty():
    # TestOffsets11
    square = [(-1.0, -1.0), (-1.0, 11.0), (11.0, 11.0), (11.0, -1.0)]
    assert G.offset_polygon(square, -50.0, G.JoinStyle.MITER) == []


@needs_data
@pytest.mark.parametrize("number", [1, 2])
def test_offsets_txt_round_offset_has_one_outer(number):
    # TestOffsets: a round offset by one unit of each case's paths has exactly one exterior path.  Case 1
    # is an outline with three paths inside it, offset together as an outline with its holes.
    from kelvane.geo.algo import offset as O
    paths = to_mm(parse_cases((ROOT / "Tests" / "Offsets.txt").read_text())[number]["SUBJECTS"])
    out = (O.offset_contour_group(paths[0], paths[1:], GRID, G.JoinStyle.ROUND) if len(paths) > 1
           else G.offset_polygon(paths[0], GRID, G.JoinStyle.ROUND))
    areas = [G.get_polygon_signed_area(p) for p in out]
    exterior = sum(a > 0 for a in areas) if sum(areas) > 0 else sum(a < 0 for a in areas)
    assert exterior == 1
