import math

import pytest

from conftest import raises_exact
from kelvane.geo import Geometry
from kelvane.svg import geometry_to_svg_path, parse_svg_path_data


def test_empty_geometry_gives_empty_text():
    assert geometry_to_svg_path(Geometry(), 100, 100) == ""


@pytest.mark.parametrize("build,w,h,expected", [
    (lambda g: g.move_to(0, 0).line_to(1, 0).line_to(1, 1).line_to(0, 0), 100, 50,
     "M 0.000 50.000 L 100.000 50.000 L 100.000 0.000 L 0.000 50.000"),
    (lambda g: g.line_to(0.5, 0.25), 3, 3, "L 1.500 2.250"),
    (lambda g: g.move_to(0, 0).bezier_to(1, 1, 0, 1, 1, 0), 10, 10,
     "M 0.000 10.000 C 0.000 0.000 10.000 10.000 10.000 0.000"),
    (lambda g: g.move_to(1, 0.5).arc_to(0.5, 1, -0.5, 0, clockwise=False), 100, 100,
     "M 100.000 50.000 A 50.000 50.000 0 0 0 50.000 0.000"),
    (lambda g: g.move_to(1, 0.5).arc_to(0.5, 1, -0.5, 0, clockwise=True), 100, 100,
     "M 100.000 50.000 A 50.000 50.000 0 1 1 50.000 0.000"),
    (lambda g: g.move_to(1, 0.5).arc_to(0.5, 1, -0.5, 0, clockwise=False), 200, 100,
     "M 200.000 50.000 A 100.000 50.000 0 0 0 100.000 0.000"),
    # a full circle is two half circles through the antipodal point, in the arc's direction
    (lambda g: g.move_to(1, 0.5).arc_to(1, 0.5, -0.5, 0, clockwise=True), 100, 100,
     "M 100.000 50.000 A 50.000 50.000 0 0 1 0.000 50.000 A 50.000 50.000 0 0 1 100.000 50.000"),
    (lambda g: g.move_to(1, 0.5).arc_to(1, 0.5, -0.5, 0, clockwise=False), 100, 100,
     "M 100.000 50.000 A 50.000 50.000 0 0 0 0.000 50.000 A 50.000 50.000 0 0 0 100.000 50.000"),
    # an arc as the first command starts at the origin
    (lambda g: g.arc_to(1, 0, 0.5, 0, clockwise=True), 10, 10, "A 5.000 5.000 0 0 1 10.000 10.000"),
    # out of the unit square: mapped alike, not clamped; z ignored
    (lambda g: g.move_to(-1, 2, 7), 10, 10, "M -10.000 -10.000"),
    (lambda g: g.move_to(0.5, 0.5), 0, -4, "M 0.000 -2.000"),
])
def test_commands_and_mapping(build, w, h, expected):
    g = Geometry()
    build(g)
    assert geometry_to_svg_path(g, w, h) == expected


@pytest.mark.parametrize("x,text", [
    (0.0625, "0.062"), (0.1875, "0.188"), (0.00049, "0.000"), (0.0005, "0.001"), (2.5, "2.500"),
    (-0.0, "-0.000"), (-0.0001, "-0.000"), (50, "50.000"), (1e21, "1" + "0" * 21 + ".000"),
    (math.nan, "NaN"), (-math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"),
    (-1.7976931348623157e308, "-" + "%.3f" % 1.7976931348623157e308),
])
def test_three_decimals_ties_to_even_and_specials(x, text):
    assert geometry_to_svg_path(Geometry().line_to(x, 1), 1, 1) == f"L {text} 0.000"


def test_round_trip_of_parsed_path_data():
    [g] = parse_svg_path_data("M 0 1 L 0.5 0.5 Z")
    assert geometry_to_svg_path(g, 10, 10) == "M 0.000 0.000 L 5.000 5.000 L 0.000 0.000"


def test_argument_errors():
    with raises_exact(TypeError, "argument 'geometry': 'list' object is not an instance of 'Geometry'"):
        geometry_to_svg_path([], 1, 1)
    with raises_exact(TypeError, "argument 'width': 'float' object cannot be interpreted as an integer"):
        geometry_to_svg_path(Geometry(), 1.0, 1)
    with raises_exact(TypeError, "argument 'height': 'float' object cannot be interpreted as an integer"):
        geometry_to_svg_path(Geometry(), 1, 2.5)
    for bad in (2**31, -2**31 - 1):
        with pytest.raises(OverflowError):
            geometry_to_svg_path(Geometry(), bad, 1)
    assert geometry_to_svg_path(Geometry().move_to(1, 0), 2**31 - 1, -2**31) == "M 2147483647.000 -2147483648.000"
