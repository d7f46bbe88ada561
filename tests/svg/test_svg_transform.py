import math
import sys

import numpy as np
import pytest

from conftest import raises_exact
import kelvane.svg.transform as transform
from kelvane.svg.transform import parse_svg_transform

DEG = 0.017453292519943295
I3 = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]


def rot(a):
    c, s = math.cos(a * DEG), math.sin(a * DEG)
    return [[c, -s, 0], [s, c, 0], [0, 0, 1]]


@pytest.mark.parametrize("text,rows", [
    ("", I3), ("   ", I3), ("none", I3), ("SCALE(2)", I3), ("scale()", I3), ("rotate()", I3),
    ("matrix(1 0 0 1 5)", I3), ("matrix(1 0 0 1 5 6 7)", I3), ("translate 10", I3), ("translate(1 2", I3),
    ("translate(10, 20)", [[1, 0, 10], [0, 1, 20], [0, 0, 1]]),
    ("translate(5)", [[1, 0, 5], [0, 1, 0], [0, 0, 1]]),
    ("translate()", I3),
    ("scale(2)", [[2, 0, 0], [0, 2, 0], [0, 0, 1]]),
    ("scale(2, -3 9)", [[2, 0, 0], [0, -3, 0], [0, 0, 1]]),
    ("scale(2px)", [[2, 0, 0], [0, 2, 0], [0, 0, 1]]),
    ("matrix(1 0 0 1 5 6)", [[1, 0, 5], [0, 1, 6], [0, 0, 1]]),
    ("matrix(1,2,3,4,5,6)", [[1, 3, 5], [2, 4, 6], [0, 0, 1]]),
    ("rotate(90)", rot(90)), ("rotate(90 10)", rot(90)), ("rotate(-30)", rot(-30)),
    ("skewX(45)", [[1, math.tan(45 * DEG), 0], [0, 1, 0], [0, 0, 1]]),
    ("skewY(30)", [[1, 0, 0], [math.tan(30 * DEG), 1, 0], [0, 0, 1]]),
    ("skewX()", I3),
    ("translate(10,0)scale(2)", [[2, 0, 10], [0, 2, 0], [0, 0, 1]]),
    ("translate(10 0), scale(2)", [[2, 0, 10], [0, 2, 0], [0, 0, 1]]),
    ("translate(10 0) scale(2)", [[2, 0, 10], [0, 2, 0], [0, 0, 1]]),
    ("foo(1) translate(3 4)", [[1, 0, 3], [0, 1, 4], [0, 0, 1]]),
    ("translate(1 2) scale(2", [[1, 0, 1], [0, 1, 2], [0, 0, 1]]),
    ("translate(1 2) oops scale(2)", [[1, 0, 1], [0, 1, 2], [0, 0, 1]]),
    ("translate(1,-2e1)", [[1, 0, 1], [0, 1, -20], [0, 0, 1]]),
    ("\u00a0translate\u2003(1 2)\u3000", [[1, 0, 1], [0, 1, 2], [0, 0, 1]]),
    ("123 ,, translate(1 2)", [[1, 0, 1], [0, 1, 2], [0, 0, 1]]),
])
def test_parse(text, rows):
    m = parse_svg_transform(text)
    assert type(m) is np.ndarray and m.dtype == np.float64 and m.shape == (3, 3)
    assert m.tolist() == rows


def apply(m, p):
    return tuple(m @ np.array([p[0], p[1], 1.0]))[:2]


def test_composition_order_and_rotation_centre():
    assert apply(parse_svg_transform("translate(10) scale(2)"), (1, 1)) == (12, 2)
    assert apply(parse_svg_transform("scale(2) translate(10)"), (1, 1)) == (22, 2)
    assert apply(parse_svg_transform("rotate(90)"), (1, 0)) == pytest.approx((0, 1), abs=1e-15)
    centred = parse_svg_transform("rotate(90, 10, 10)")
    assert apply(centred, (10, 10)) == pytest.approx((10, 10), abs=1e-12)
    assert apply(centred, (11, 10)) == pytest.approx((10, 11), abs=1e-12)


def test_argument_errors_and_module():
    with raises_exact(TypeError, "argument 'transform_str': 'NoneType' object is not an instance of 'str'"):
        parse_svg_transform(None)
    with pytest.raises(UnicodeEncodeError):
        parse_svg_transform("scale(\ud800)")
    assert transform.__doc__ == ("SVG transform attribute parsing.\n\nParses a transform attribute value "
                                 "(translate, scale, rotate, skewX,\nskewY, matrix, or a space-separated "
                                 "combination) into a 3x3 matrix.\n")
    assert transform.__all__ == ["parse_svg_transform"]
    assert sys.modules["kelvane.svg.transform"] is transform
