"""kelvane.image.ramp: edge ramps from the exact distance to the nearest background pixel's edge."""
import math

import numpy as np
import pytest

import kelvane.image.ramp as ramp
from tests.conftest import raises_exact


def reference_ramp(mask, length, px, py):
    """Brute force over every background pixel of the framed mask (nearest centre, then edge correction)."""
    mask = np.asarray(mask)
    h, w = mask.shape
    sx, sy = 1 / px, 1 / py
    padded = np.zeros((h + 2, w + 2), bool)
    padded[1:-1, 1:-1] = mask != 0
    bg_r, bg_c = np.nonzero(~padded)
    out = np.zeros((h, w))
    for y in range(h):
        for x in range(w):
            if not mask[y, x]:
                continue
            dx = (x + 1 - bg_c) * sx
            dy = (y + 1 - bg_r) * sy
            k = int(np.argmin(dx * dx + dy * dy))
            ddx, ddy = abs(dx[k]), abs(dy[k])
            d = math.hypot(ddx, ddy)
            t = min((sx / 2) / ddx if ddx else math.inf, (sy / 2) / ddy if ddy else math.inf, 1.0)
            out[y, x] = min(d * (1 - t) / length, 1.0)
    return out


def test_module_frame():
    assert ramp.__doc__ is None
    assert ramp.__all__ == ["edge_ramp"]
    assert ramp.edge_ramp.__text_signature__ == "(binary, ramp_length_mm, pixels_per_mm=...)"


@pytest.mark.parametrize("density", [(1.0, 1.37), (3.1, 1.9), (0.7, 0.45)])
def test_matches_brute_force(density):
    rng = np.random.default_rng(11)
    mask = (rng.random((23, 31)) < 0.8).astype(np.uint8)
    mask[5:18, 6:25] = 1
    got = ramp.edge_ramp(mask, 6.0, density)
    assert got.dtype == np.float32 and got.shape == (23, 31)
    np.testing.assert_allclose(got, reference_ramp(mask, 6.0, *density), rtol=1e-6, atol=1e-7)


@pytest.mark.parametrize("s", [1.0, 0.5, 0.1])
def test_isolated_and_diagonal_pixels(s):
    one = np.zeros((5, 5), np.uint8)
    one[2, 2] = 1
    got = ramp.edge_ramp(one, 4.0, (1 / s, 1 / s))
    assert got[2, 2] == np.float32((s / 2) / 4.0) and got.sum() == got[2, 2]
    assert ramp.edge_ramp(one, s / 4, (1 / s, 1 / s))[2, 2] == 1.0  # capped
    # A pixel whose only near background is a diagonal neighbour: d = s√2, corrected to s√2/2.
    block = np.ones((3, 3), np.uint8)
    block[0, 0] = 0
    frame = np.ones((9, 9), np.uint8)
    frame[3:6, 3:6] = block
    got = ramp.edge_ramp(frame, 100.0, (1 / s, 1 / s))
    assert got[4, 4] == np.float32(s * math.sqrt(2) / 2 / 100.0)


def test_deep_pixels_and_borders():
    full = np.ones((9, 11), np.uint8)
    got = ramp.edge_ramp(full, 3.0)
    assert got[4, 5] == 1.0
    np.testing.assert_allclose(got[0], [0.5 / 3] * 11, rtol=1e-6)  # rises from the image border
    np.testing.assert_allclose(got[:, 0], [0.5 / 3] * 9, rtol=1e-6)
    np.testing.assert_array_equal(ramp.edge_ramp(np.zeros((4, 4)), 3.0), np.zeros((4, 4)))
    # Non-square pixels: a column step counts sx, a row step sy.
    got = ramp.edge_ramp(full, 100.0, (2.0, 0.5))
    assert got[4, 0] == np.float32(0.25 / 100) and got[0, 5] == np.float32(1.0 / 100)


@pytest.mark.parametrize("mask", [[[0, 1, 255], [True, 0, 7]], np.array([[0, 2], [9, 0]], np.uint8)])
def test_zero_length_copies_mask(mask):
    got = ramp.edge_ramp(mask, 0.0)
    np.testing.assert_array_equal(got, (np.asarray(mask) != 0).astype(np.float32))
    assert ramp.edge_ramp(np.array([[True, False]]), 1.0)[0, 0] == 0.5


@pytest.mark.parametrize("shape", [(0, 3), (3, 0), (0, 0)])
def test_empty(shape):
    assert ramp.edge_ramp(np.zeros(shape, np.uint8), 2.0).shape == shape


@pytest.mark.parametrize("args,message", [
    ((np.ones((2, 2, 3)), -1.0, (0.0, 1.0)), "ramp_length_mm must not be negative, got -1"),
    ((np.ones((2, 2, 3)), -0.25), "ramp_length_mm must not be negative, got -0.25"),
    ((np.ones((2, 2, 3)), 1.0, (0, 1)), "pixels_per_mm must be positive, got (0.0, 1.0)"),
    ((np.ones((2, 2, 3)), 1.0, (2.5, -1e-300)), "pixels_per_mm must be positive, got (2.5, -1e-300)"),
    ((np.ones((2, 2, 3)), 1.0), "expected tuple of length 2, but got tuple of length 3"),
    ((np.ones(4), 1.0), "expected tuple of length 2, but got tuple of length 1"),
])
def test_errors_in_order(args, message):
    with raises_exact(ValueError, message):
        ramp.edge_ramp(*args)
