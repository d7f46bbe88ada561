"""kelvane.image.grayscale: auto levels from the histogram and the linear stretch."""
import numpy as np
import pytest

import kelvane.image.grayscale as grayscale
from tests.conftest import raises_exact

ORDER = "black_point must be less than white_point"


def test_module_frame():
    assert grayscale.__doc__ is None
    assert grayscale.__all__ == ["compute_auto_levels", "normalize_grayscale"]
    assert grayscale.compute_auto_levels.__text_signature__ == "(gray_image, clip_percent=1.0)"
    assert grayscale.normalize_grayscale.__text_signature__ == "(gray_image, black_point=0, white_point=255)"


@pytest.mark.parametrize("image,clip,levels", [
    ([], 1.0, (0, 255)),
    (np.full(500, 100, np.uint8), 1.0, (100, 102)),        # white raised to black + 2
    (np.full(500, 255, np.uint8), 1.0, (253, 255)),        # black capped at 253
    (np.full(500, 0, np.uint8), 1.0, (0, 2)),
    (np.arange(10000) % 256, 0.0, (0, 255)),               # clip 0: no stretch
    (np.full(10000, 100, np.uint8), 0.0, (0, 255)),
    (np.full((10, 10), 50, np.uint8), -5.0, (0, 255)),     # negative: both fallbacks
    (np.arange(50, 150, dtype=np.uint8), 150.0, (0, 50)),  # low never reached; high = n
    (np.arange(50, 150, dtype=np.uint8), float("nan"), (0, 50)),
])
def test_auto_levels_cases(image, clip, levels):
    got = grayscale.compute_auto_levels(image, clip)
    assert got == levels and all(type(v) is int for v in got)


def reference_levels(image, p):
    n = np.float32(image.size)
    p = np.float32(p)
    low = int(np.ceil(n * p / np.float32(100)))
    keep = int(np.floor(n * (np.float32(100) - p) / np.float32(100)))
    counts = np.bincount(image.ravel(), minlength=256)
    up = np.cumsum(counts)
    black = 0 if low == 0 else min(int(np.argmax(up >= low)), 253)
    high = image.size - keep
    down = np.cumsum(counts[::-1])
    white = 255 if high == 0 else 255 - int(np.argmax(down >= high))
    return black, max(white, black + 2)


@pytest.mark.parametrize("seed,size,p", [(1, 1000, 1.0), (2, 12345, 2.5), (3, 777, 0.1), (4, 100, 30.0)])
def test_auto_levels_match_a_histogram_reference(seed, size, p):
    rng = np.random.default_rng(seed)
    image = np.clip(rng.normal(128, 40, size), 0, 255).astype(np.uint8)
    assert grayscale.compute_auto_levels(image, p) == reference_levels(image, p)


def test_one_percent_of_a_thousand_pixels_is_the_tenth_from_each_end():
    image = np.random.default_rng(9).permutation(np.arange(1000) % 200).astype(np.uint8)
    ordered = np.sort(image)
    assert grayscale.compute_auto_levels(image) == (ordered[9], ordered[-10])


def test_auto_levels_count_exactly_above_two_to_the_24():
    # As a 32-bit float the count 2**24 + 1 rounds to 2**24, and high would be 1 instead of 0.
    image = np.full(2 ** 24 + 1, 100, np.uint8)
    assert grayscale.compute_auto_levels(image, 0.0) == (0, 255)
    image[:3] = 7
    image[-2:] = 250
    assert grayscale.compute_auto_levels(image, 0.0) == (0, 255)
    assert grayscale.compute_auto_levels(image, 1e-7) == (7, 250)


def test_clip_percent_must_be_a_number():
    with raises_exact(TypeError, "argument 'clip_percent': must be real number, not str"):
        grayscale.compute_auto_levels([1], "1")


def test_normalize_identity_and_stretch():
    v = np.arange(256, dtype=np.uint8)
    np.testing.assert_array_equal(grayscale.normalize_grayscale(v), v)
    out = grayscale.normalize_grayscale(v, 100, 102)
    assert out[101] == 128                      # 127.5 rounds away from zero
    assert np.all(out[:101] == 0) and np.all(out[102:] == 255)


@pytest.mark.parametrize("black,white", [(0, 1), (3, 250), (17, 200), (254, 255)])
def test_normalize_matches_the_float32_formula(black, white):
    v = np.arange(256, dtype=np.uint8)
    c = np.clip(v.astype(np.float32), black, white)
    x = (c - np.float32(black)) / np.float32(white - black) * np.float32(255)
    expected = np.clip(np.where(x - np.floor(x) == 0.5, np.ceil(x), np.round(x)), 0, 255).astype(np.uint8)
    np.testing.assert_array_equal(grayscale.normalize_grayscale(v, black, white), expected)


def test_normalize_keeps_the_shape():
    image = [[0, 128], [255, 64]]
    out = grayscale.normalize_grayscale(image, 0, 128)
    assert out.dtype == np.uint8 and out.shape == (2, 2)
    np.testing.assert_array_equal(out, [[0, 255], [255, 128]])
    assert grayscale.normalize_grayscale(np.zeros((3, 0, 2), np.uint8)).shape == (3, 0, 2)


@pytest.mark.parametrize("black,white", [(10, 10), (200, 100), (255, 0)])
def test_normalize_refuses_black_not_below_white_before_reading(black, white):
    with raises_exact(ValueError, ORDER):
        grayscale.normalize_grayscale([[300, 1.5]], black, white)


@pytest.mark.parametrize("call,error,message", [
    (lambda: grayscale.normalize_grayscale([1], 256), OverflowError, "out of range integral type conversion attempted"),
    (lambda: grayscale.normalize_grayscale([1], 0, -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: grayscale.normalize_grayscale([256]), OverflowError, "out of range integral type conversion attempted"),
    (lambda: grayscale.compute_auto_levels([0.5]), TypeError, "'float' object cannot be interpreted as an integer"),
    (lambda: grayscale.compute_auto_levels(np.array([-1])), OverflowError, "can't convert negative int to unsigned"),
])
def test_element_and_argument_errors(call, error, message):
    with raises_exact(error, message):
        call()
