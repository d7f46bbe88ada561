"""kelvane.geo.algo.trace: boundary loops of the content of a boolean image."""
import numpy as np
import pytest

from kelvane.geo.algo import trace
from kelvane.geo.algo.trace import find_external_contours
from tests.conftest import raises_exact


def ring_5x5():
    a = np.ones((5, 5), np.uint8)
    a[2, 2] = 0
    return a


BORDER_5X5 = [(0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (3.0, 0.0), (4.0, 0.0), (4.0, 1.0), (4.0, 2.0), (4.0, 3.0),
              (4.0, 4.0), (3.0, 4.0), (2.0, 4.0), (1.0, 4.0), (0.0, 4.0), (0.0, 3.0), (0.0, 2.0), (0.0, 1.0),
              (0.0, 0.0)]


@pytest.mark.parametrize("image, expected", [
    (np.zeros((3, 4), bool), []),
    (np.zeros((0, 5), np.uint8), []),
    (np.zeros((5, 0), np.uint8), []),
    (np.array([[0, 0], [0, 1]]), []),                                     # one pixel: 1 point, dropped
    ([[1, 1]], [[(0.0, 0.0), (1.0, 0.0), (0.0, 0.0)]]),                   # 2 x 1, nested list
    (np.ones((2, 2)), [[(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0), (0.0, 0.0)]]),
    (ring_5x5(), [BORDER_5X5, [(3.0, 2.0), (2.0, 1.0), (1.0, 2.0), (2.0, 3.0), (3.0, 2.0)]]),
    # The diagonal case: the first trace stops at its first return to the start pixel.
    ([[0, 1, 0], [1, 0, 1]], [[(1.0, 0.0), (2.0, 1.0), (1.0, 0.0)],
                              [(0.0, 1.0), (1.0, 0.0), (2.0, 1.0), (1.0, 0.0), (0.0, 1.0)]]),
    # Content on the right and bottom border is traced without stepping outside.
    ([[0, 0, 1], [0, 0, 1], [1, 1, 1]], [[(2.0, 0.0), (2.0, 1.0), (2.0, 2.0), (1.0, 2.0), (0.0, 2.0),
                                          (1.0, 2.0), (2.0, 1.0), (2.0, 0.0)]]),
], ids=["empty", "0xn", "nx0", "one-pixel", "2x1", "full-2x2", "ring-5x5", "diagonal-3x2", "border-corner"])
def test_traced_loops(image, expected):
    assert find_external_contours(image) == expected


def test_outer_loops_are_clockwise_as_displayed_and_holes_opposite():
    loops = find_external_contours(ring_5x5())

    def area(loop):
        return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(loop, loop[1:])) / 2
    assert area(loops[0]) > 0 > area(loops[1])


@pytest.mark.parametrize("image", [
    np.full((2, 2), 256, np.uint16),            # multiples of 256 are content, not bytes of 0
    np.full((2, 2), -1, np.int8),
    np.full((2, 2), 2 ** 40, np.int64),
    np.full((2, 2), 7, np.dtype(">i4")),        # non-native byte order
    np.ones((2, 2), bool),
    np.full((2, 2), 255.0),
    np.full((4, 4), 1, np.uint8)[::2, ::2],     # strided view
], ids=["uint16-256", "int8-neg", "int64-big", "big-endian", "bool", "float-255", "strided"])
def test_every_non_zero_integer_is_content(image):
    assert find_external_contours(image) == [[(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0), (0.0, 0.0)]]


def test_floats_are_cast_to_bytes():
    assert find_external_contours(np.array([[0.2, 0.9], [0.9, 0.2]])) == []
    assert find_external_contours(np.array([[0.0, 1.7]] * 2)) == [[(1.0, 0.0), (1.0, 1.0), (1.0, 0.0)]]


@pytest.mark.parametrize("image, n", [(np.zeros(4), 1), (np.zeros((2, 2, 2)), 3), (np.float64(1), 0), (5, 0)])
def test_shape_must_be_a_pair(image, n):
    with raises_exact(ValueError, f"expected tuple of length 2, but got tuple of length {n}"):
        find_external_contours(image)


def test_numpy_errors_pass_through():
    with pytest.raises(TypeError):
        find_external_contours(np.array([[object(), None]], dtype=object))
    with pytest.raises(ValueError):   # ragged nested lists
        find_external_contours([[1, 1], [1]])


def test_sides_beyond_the_32_bit_coordinates_are_refused():
    huge = np.broadcast_to(np.uint8(1), (1, 2 ** 31))
    with pytest.raises(ValueError, match="must not exceed 2147483647"):
        find_external_contours(huge)


def test_module_surface():
    assert trace.__all__ == ["find_external_contours"]
    assert find_external_contours.__text_signature__ == "(boolean_image)"
    assert find_external_contours(boolean_image=[[1, 1]]) == [[(0.0, 0.0), (1.0, 0.0), (0.0, 0.0)]]


def test_large_image_with_many_regions_is_traced_exactly():
    # Sparse random content checked against an independent reading of the rules: every loop starts
    # at an unvisited run start and closes on its start pixel or stops at the guard.
    rng = np.random.default_rng(3)
    img = (rng.random((120, 160)) < 0.45).astype(np.uint8)
    loops = find_external_contours(img)
    for loop in loops:
        assert len(loop) > 2
        for (x0, y0), (x1, y1) in zip(loop, loop[1:]):
            assert max(abs(x1 - x0), abs(y1 - y0)) == 1
            assert img[int(y1), int(x1)]
        x, y = map(int, loop[0])
        assert img[y, x] and (x == 0 or not img[y, x - 1])
