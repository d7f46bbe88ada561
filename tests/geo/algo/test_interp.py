import math

import pytest

from kelvane.geo.algo import interp


def test_module_has_no_doc():
    assert interp.__doc__ is None


def test_segment_helpers():
    assert interp.compute_segment_delta_3d((0, 0, 0), (3, 4, 0)) == (3.0, 4.0, 0.0, 25.0)
    d = (2.0, 0.0, 0.0, 4.0)
    assert interp.project_t_along_segment((0, 0, 0), (10, 0, 0), d) == 1.0
    assert interp.project_t_along_segment((0, 0, 0), (-1, 0, 0), d) == 0.0
    assert interp.project_t_along_segment((0, 0, 0), (1, 5, 0), d) == 0.5
    assert interp.project_t_along_segment((0, 0, 0), (1, 0, 0), (1e-5, 0, 0, 1e-10)) == 0.0
    assert interp.compute_t_range((0, 0, 0), (1, 0, 0), (2, 0, 0), (0, 0, 0, 0.0)) == (0.0, 1.0)
    assert interp.compute_t_range((0, 0, 0), (1.5, 0, 0), (0.5, 0, 0), d) == (0.75, 0.25)


@pytest.mark.parametrize(
    "t0, t1, expected",
    [(0.25, 0.75, [2, 3, 4, 5, 6]), (0.0, 1.0, list(range(10))), (0.5, 0.5, []), (-1.0, 0.1, [0]),
     (float("nan"), 0.0, [])],
)
def test_slice(t0, t1, expected):
    assert interp.slice_scanline_data(list(range(10)), t0, t1) == expected


@pytest.mark.parametrize("t0, t1", [(0.75, 0.25), (0.0, 1.5), (0.0, float("inf"))])
def test_slice_out_of_range(t0, t1):
    with pytest.raises(ValueError):
        interp.slice_scanline_data(bytes(10), t0, t1)


@pytest.mark.parametrize(
    "data, exc",
    [("abc", TypeError), ([0, 256], OverflowError), ([0, -1], OverflowError), ([0.5], TypeError)],
)
def test_slice_bad_data(data, exc):
    with pytest.raises(exc):
        interp.slice_scanline_data(data, 0, 1)


@pytest.mark.parametrize(
    "abc, expected",
    [((1, -3, 2), (1.0, 2.0)), ((1, 2, 1), (-1.0, -1.0)), ((1, 0, 1), (None, None)), ((0, 2, -4), (2.0, None)),
     ((0, 0, 5), (None, None)), ((-1, 0, 4), (-2.0, 2.0))],
)
def test_solve_quadratic(abc, expected):
    assert interp.solve_quadratic(*abc) == expected


TRI = ((0.0, 0.0), (4.0, 0.0), (0.0, 4.0))


@pytest.mark.parametrize(
    "p, expected",
    [((0.0, 0.0), 1.0), ((4.0, 0.0), 2.0), ((0.0, 4.0), 6.0), ((4 / 3, 4 / 3), 3.0)],
)
def test_barycentric_interpolate(p, expected):
    assert interp.barycentric_interpolate(p, *TRI, 1.0, 2.0, 6.0) == pytest.approx(expected)


def test_barycentric_outside_and_degenerate():
    v = interp.barycentric_interpolate((10.0, 10.0), *TRI, 1.0, 2.0, 6.0)
    assert 1.0 <= v <= 6.0
    assert interp.barycentric_interpolate((1, 1), (0, 0), (1, 1), (2, 2), 1.0, 2.0, 6.0) == 3.0
    w = interp.get_barycentric_weights((4 / 3, 4 / 3), *TRI)
    assert w == pytest.approx((1 / 3, 1 / 3, 1 / 3))
    assert min(interp.get_barycentric_weights((5.0, 5.0), *TRI)) < 0
    assert interp.get_barycentric_weights((1, 1), (0, 0), (1, 1), (2, 2)) == (0.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: interp.compute_segment_delta_3d(0, (1, 1, 1)), TypeError, "argument 'start': "),
        (lambda: interp.compute_segment_delta_3d((0,), (1, 1, 1)), ValueError,
         "expected a sequence of 2 or 3 floats"),
        (lambda: interp.project_t_along_segment((0, 0, 0), (1, 1, 1), (1, 1, 1)), ValueError,
         "expected tuple of length 4, but got tuple of length 3"),
        (lambda: interp.get_barycentric_weights((0, 0), (0, 0), 1, (0, 1)), TypeError, "argument 'vb': "),
        (lambda: interp.solve_quadratic(1, "b", 1), TypeError, "argument 'b': "),
    ],
)
def test_bad_arguments(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and str(info.value).startswith(message)
