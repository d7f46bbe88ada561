import math

import pytest

from kelvane.geo import Geometry
from kelvane.geo.shape import rect


@pytest.mark.parametrize(
    "fn,a,b,expected",
    [
        (rect.is_point_inside_rect, (10, 5), (0, 0, 10, 10), True),
        (rect.is_point_inside_rect, (10.000001, 5), (0, 0, 10, 10), False),
        (rect.is_point_inside_rect, (math.nan, 5), (0, 0, 10, 10), False),
        (rect.does_rect_contain_rect, (0, 0, 10, 10), (0, 0, 10, 10), True),
        (rect.does_rect_contain_rect, (0, 0, 10, 10), (-1, 0, 5, 5), False),
        (rect.do_rects_intersect, (0, 0, 1, 1), (1, 1, 2, 2), True),
        (rect.do_rects_intersect, (0, 0, 1, 1), (1.5, 0, 2, 1), False),
        (rect.do_rects_intersect, (0, 0, 1, 1), (math.nan, 0, 6, 1), True),
    ],
)
def test_rect_predicates(fn, a, b, expected):
    assert fn(a, b) is expected


@pytest.mark.parametrize("bad", [[0, 0, 1, 1], (0, 0, 1)])
def test_rect_arguments_are_strict(bad):
    with pytest.raises(TypeError if isinstance(bad, list) else ValueError):
        rect.do_rects_intersect((0, 0, 1, 1), bad)


def test_combined_rect():
    assert rect.get_combined_rect([]) == (0.0, 0.0, 0.0, 0.0)
    arc = Geometry().move_to(0, 0).arc_to(2, 0, 1, 0)
    assert rect.get_combined_rect([arc]) == arc.rect()
    small = Geometry().move_to(5, 5).line_to(6, 6)
    assert rect.get_combined_rect(iter([small, Geometry()])) == (0.0, 0.0, 6.0, 6.0)
    with pytest.raises(TypeError):
        rect.get_combined_rect([small, 3])
    with pytest.raises(TypeError):
        rect.get_combined_rect(5)
