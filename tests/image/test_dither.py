"""kelvane.image.dither: error diffusion, ordered, halftone and newsprint screens, minimum run length."""
import numpy as np
import pytest

import kelvane.image.dither as dither
import kelvane.image.srgb as srgb
from tests.conftest import raises_exact

KERNELS = ["floyd_steinberg", "atkinson", "stucki", "jarvis_judice_ninke", "sierra", "sierra_2row",
           "sierra_lite", "burkes"]
UNKNOWN = ("Unknown dither kernel '{}'. Available kernels: floyd_steinberg, atkinson, stucki, "
           "jarvis_judice_ninke, sierra, sierra_2row, sierra_lite, burkes")

# (dx, dy, weight) in summation order, and the divisor.
TABLE = {
    "floyd_steinberg": ([(1, 0, 7), (-1, 1, 3), (0, 1, 5), (1, 1, 1)], 16),
    "jarvis_judice_ninke": ([(1, 0, 7), (2, 0, 5), (-2, 1, 3), (-1, 1, 5), (0, 1, 7), (1, 1, 5), (2, 1, 3),
                             (-2, 2, 1), (-1, 2, 3), (0, 2, 5), (1, 2, 3), (2, 2, 1)], 48),
    "stucki": ([(1, 0, 8), (2, 0, 4), (-2, 1, 2), (-1, 1, 4), (0, 1, 8), (1, 1, 4), (2, 1, 2), (-2, 2, 1),
                (-1, 2, 2), (0, 2, 4), (1, 2, 2), (2, 2, 1)], 42),
    "burkes": ([(1, 0, 8), (2, 0, 4), (-2, 1, 2), (-1, 1, 4), (0, 1, 8), (1, 1, 4), (2, 1, 2)], 32),
    "sierra": ([(1, 0, 5), (2, 0, 3), (-2, 1, 2), (-1, 1, 4), (0, 1, 5), (1, 1, 4), (2, 1, 2), (-1, 2, 2),
                (0, 2, 3), (1, 2, 2)], 32),
    "sierra_2row": ([(1, 0, 4), (2, 0, 3), (-2, 1, 1), (-1, 1, 2), (0, 1, 3), (1, 1, 2), (2, 1, 1)], 16),
    "sierra_lite": ([(1, 0, 2), (-1, 1, 1), (0, 1, 1)], 4),
    "atkinson": ([(1, 0, 1), (2, 0, 1), (-1, 1, 1), (0, 1, 1), (1, 1, 1), (0, 2, 1)], 8),
}


def reference_diffusion(gray, name, invert=False, serpentine=False):
    """Pixel-by-pixel diffusion in float32, the current row's error applied as the scan advances."""
    entries, divisor = TABLE[name]
    f32 = np.float32
    h, w = gray.shape
    work = srgb.srgb_to_linear(gray.astype(np.uint8)).astype(np.float32).reshape(h, w).copy()
    low = np.zeros((h + 3, w + 4), np.float32)  # error from rows above, in the padded frame
    out = np.zeros((h, w), np.uint8)
    for y in range(h):
        rev = serpentine and y % 2 == 1
        row = work[y] + low[y, 2:w + 2]
        order = list(range(w))[::-1] if rev else list(range(w))
        buf = [f32(row[x]) for x in order] + [f32(0), f32(0)]
        err = [f32(0)] * w
        fr = {e[0]: f32(e[2]) / f32(divisor) for e in entries if e[1] == 0}
        for j in range(w):
            v = buf[j]
            dark = v < f32(0.5)
            e = v if dark else f32(v - f32(1))
            out[y, order[j]] = (1 - dark) if invert else dark
            err[order[j]] = e
            buf[j + 1] = f32(buf[j + 1] + f32(e * fr.get(1, f32(0))))
            buf[j + 2] = f32(buf[j + 2] + f32(e * fr.get(2, f32(0))))
        for dx, dy, wt in entries:
            if dy == 0:
                continue
            frac = f32(wt) / f32(divisor)
            off = -dx if rev else dx
            for x in range(w):
                low[y + dy, x + off + 2] = f32(low[y + dy, x + off + 2] + f32(err[x] * frac))
    return out


def test_module_frame():
    assert dither.__doc__ is None
    assert dither.__all__ == ["apply_floyd_steinberg_dither", "apply_minimum_run_length", "apply_bayer_dither",
                              "apply_error_diffusion_dither", "apply_halftone_dither", "apply_newsprint_dither"]
    assert dither.apply_halftone_dither.__text_signature__ == (
        "(grayscale, cell_size_mm, angle_degrees, pixels_per_mm=..., invert=False)")
    assert dither.apply_error_diffusion_dither.__text_signature__ == (
        "(grayscale, kernel, invert=False, serpentine=False)")


@pytest.mark.parametrize("name", KERNELS)
@pytest.mark.parametrize("serpentine", [False, True])
def test_diffusion_matches_reference(name, serpentine):
    rng = np.random.default_rng(7)
    gray = rng.integers(0, 256, (9, 13), dtype=np.uint8)
    got = dither.apply_error_diffusion_dither(gray, name, False, serpentine)
    np.testing.assert_array_equal(got, reference_diffusion(gray, name, False, serpentine))
    inv = dither.apply_error_diffusion_dither(gray, name, invert=True, serpentine=serpentine)
    np.testing.assert_array_equal(inv, 1 - got)


@pytest.mark.parametrize("name", KERNELS)
@pytest.mark.parametrize("invert", [False, True])
def test_uniform_images(name, invert):
    white = dither.apply_error_diffusion_dither(np.full((6, 7), 255, np.uint8), name, invert)
    black = dither.apply_error_diffusion_dither(np.full((6, 7), 0, np.uint8), name, invert)
    assert white.dtype == np.uint8 and white.shape == (6, 7)
    assert (white == int(invert)).all() and (black == 1 - int(invert)).all()


def test_floyd_steinberg_dark_share_follows_linear_light():
    gray = np.full((200, 200), 128, np.uint8)
    for got in (dither.apply_floyd_steinberg_dither(gray, False),
                dither.apply_error_diffusion_dither(gray, "floyd_steinberg")):
        assert abs(got.mean() - (1 - 0.21586)) < 0.01  # about 78 % dark, not 50 %


def test_floyd_steinberg_dedicated_agrees_with_general():
    rng = np.random.default_rng(3)
    gray = rng.integers(0, 256, (40, 50), dtype=np.uint8)
    fs = dither.apply_floyd_steinberg_dither(gray, False)
    general = dither.apply_error_diffusion_dither(gray, "floyd_steinberg")
    assert (fs != general).mean() < 0.01  # only last-bit rounding may differ
    np.testing.assert_array_equal(dither.apply_floyd_steinberg_dither(gray, True), 1 - fs)


@pytest.mark.parametrize("name", KERNELS)
def test_serpentine_one_row_and_no_wrap(name):
    rng = np.random.default_rng(5)
    row = rng.integers(0, 256, (1, 17), dtype=np.uint8)
    np.testing.assert_array_equal(dither.apply_error_diffusion_dither(row, name, serpentine=True),
                                  dither.apply_error_diffusion_dither(row, name))
    # Error never wraps from one row's end to the next row's start: a dark right column does not change
    # what the row below starts with (the left column of the next row stays white).
    img = np.full((4, 8), 255, np.uint8)
    img[:, -1] = 140
    got = dither.apply_error_diffusion_dither(img, name)
    assert (got[:, :5] == 0).all()


def test_floyd_steinberg_no_wrap():
    img = np.full((3, 6), 255, np.uint8)
    img[:, -1] = 140
    assert (dither.apply_floyd_steinberg_dither(img, False)[:, :4] == 0).all()


def test_half_value_is_light():
    # sRGB byte whose linear value is nearest 0.5 from above gives light; just below gives dark.
    lin = srgb.srgb_to_linear(np.arange(256, dtype=np.uint8))
    above = int(np.argmax(lin >= 0.5))
    assert dither.apply_floyd_steinberg_dither(np.array([[above]], np.uint8), False)[0, 0] == 0
    assert dither.apply_floyd_steinberg_dither(np.array([[above - 1]], np.uint8), False)[0, 0] == 1


@pytest.mark.parametrize("shape", [(0, 5), (4, 0), (0, 0)])
def test_empty_images(shape):
    gray = np.zeros(shape, np.uint8)
    for got in (dither.apply_floyd_steinberg_dither(gray, False),
                dither.apply_error_diffusion_dither(gray, "stucki", serpentine=True),
                dither.apply_bayer_dither(gray, [[0, 2], [3, 1]], False),
                dither.apply_halftone_dither(gray, 1.0, 45.0),
                dither.apply_newsprint_dither(gray),
                dither.apply_minimum_run_length(gray, 3)):
        assert got.shape == shape and got.dtype == np.uint8


@pytest.mark.parametrize("name", ["Floyd_Steinberg", "STUCKI", "nope", ""])
def test_unknown_kernel(name):
    with raises_exact(ValueError, UNKNOWN.format(name)):
        dither.apply_error_diffusion_dither(np.zeros((2, 3), np.float32), name)  # before the image


@pytest.mark.parametrize("bad,exc", [
    (np.zeros((2, 3), np.float32), TypeError),
    (np.zeros((2, 3, 3), np.uint8), ValueError),
    ([[0, 256]], OverflowError),
    ([1, 2, 3], ValueError),
])
def test_grayscale_conversion_errors(bad, exc):
    for call in (lambda: dither.apply_floyd_steinberg_dither(bad, False),
                 lambda: dither.apply_error_diffusion_dither(bad, "sierra"),
                 lambda: dither.apply_newsprint_dither(bad),
                 lambda: dither.apply_minimum_run_length(bad, 2)):
        with pytest.raises(exc):
            call()


def test_bayer_thresholds_and_cells():
    m = [[0, 2], [3, 1]]
    assert (dither.apply_bayer_dither(np.zeros((4, 4), np.uint8), m, False) == 1).all()
    assert (dither.apply_bayer_dither(np.full((4, 4), 255, np.uint8), m, False) == 0).all()
    got = dither.apply_bayer_dither(np.full((2, 2), 100, np.uint8), m, False)
    np.testing.assert_array_equal(got, [[0, 1], [1, 0]])  # thresholds 0, 127.5, 191.25, 63.75
    np.testing.assert_array_equal(dither.apply_bayer_dither(np.full((2, 2), 100, np.uint8), m, True), 1 - got)
    big = dither.apply_bayer_dither(np.full((12, 12), 100, np.uint8), m, False, cell_size=3)
    np.testing.assert_array_equal(big, np.kron(np.tile(got, (2, 2)), np.ones((3, 3), np.uint8)))
    # Only the first n × n values of a wide matrix count, in row order: 0, 2, 9, 3 here.
    wide = dither.apply_bayer_dither(np.full((2, 2), 200, np.uint8), [[0, 2, 9], [3, 1, 9]], False)
    np.testing.assert_array_equal(wide, [[0, 0], [1, 0]])


@pytest.mark.parametrize("matrix,cell,exc", [
    ([[0, 2], [3, 1]], 0, ValueError),
    (np.zeros((0, 0)), 1, ValueError),
    ([[0], [1]], 1, ValueError),
    ([[0, 2], [3, 1]], -1, OverflowError),
    ([0, 1, 2, 3], 1, ValueError),
])
def test_bayer_refusals(matrix, cell, exc):
    with pytest.raises(exc):
        dither.apply_bayer_dither(np.zeros((2, 2), np.uint8), matrix, False, cell)


@pytest.mark.parametrize("gray,expected", [(0, 1), (255, 0)])
@pytest.mark.parametrize("cell,angle", [(1.0, 0.0), (0.3, 45.0), (0.0, 15.0), (-2.0, 90.0)])
def test_halftone_extremes(gray, expected, cell, angle):
    img = np.full((16, 16), gray, np.uint8)
    assert (dither.apply_halftone_dither(img, cell, angle, (10.0, 10.0)) == expected).all()
    assert (dither.apply_halftone_dither(img, cell, angle, (10.0, 10.0), True) == 1 - expected).all()


def test_halftone_default_cell_and_dot_share():
    img = np.full((64, 64), 128, np.uint8)
    zero_cell = dither.apply_halftone_dither(img, 0.0, 30.0, (10.0, 20.0))
    np.testing.assert_array_equal(zero_cell, dither.apply_halftone_dither(img, 0.05, 30.0, (10.0, 20.0)))
    share = dither.apply_halftone_dither(img, 0.8, 0.0, (10.0, 10.0)).mean()
    assert abs(share - (1 - 128 / 255)) < 0.05  # dark share tracks 1 − g/255 in bytes


NEWSPRINT = np.array([
    [1, 8, 46, 58, 62, 54, 20, 2], [9, 26, 34, 47, 52, 35, 29, 14], [48, 36, 30, 15, 16, 27, 32, 49],
    [59, 50, 17, 3, 4, 10, 42, 56], [63, 53, 18, 5, 0, 11, 40, 60], [55, 37, 28, 12, 13, 24, 38, 43],
    [21, 31, 33, 44, 41, 39, 25, 22], [6, 19, 51, 57, 61, 45, 23, 7]])


@pytest.mark.parametrize("gray", [0, 1, 2, 100, 253, 254, 255])
def test_newsprint_ranks(gray):
    got = dither.apply_newsprint_dither(np.full((8, 8), gray, np.uint8))
    thresholds = 255 * (1 - (NEWSPRINT + 0.5) / 64)
    np.testing.assert_array_equal(got, (thresholds > gray).astype(np.uint8))
    if gray == 253:
        assert got.sum() == 1 and got[4, 4] == 1
    if gray == 2:
        assert (got == 0).sum() == 1 and got[4, 0] == 0


@pytest.mark.parametrize("density", [(10.0, 15.0), (10.0, 12.5)])
def test_newsprint_cell_height(density):
    img = np.full((24, 16), 128, np.uint8)
    got = dither.apply_newsprint_dither(img, 2, density)
    base = dither.apply_newsprint_dither(np.full((8, 8), 128, np.uint8))
    np.testing.assert_array_equal(got, np.kron(base, np.ones((3, 2), np.uint8))[:24, :16])
    np.testing.assert_array_equal(dither.apply_newsprint_dither(img, 2, density, True), 1 - got)


@pytest.mark.parametrize("density,text", [
    ((0.0, 1.0), "(0.0, 1.0)"),
    ((1.0, -2.5), "(1.0, -2.5)"),
    ((0.1, 0.0), "(0.1, 0.0)"),
    ((-1e20, 3.0), "(-1e+20, 3.0)"),
])
def test_pixels_per_mm_checked_before_image(density, text):
    bad_image = np.zeros((2, 2), np.float32)
    message = "pixels_per_mm must be positive, got " + text
    with raises_exact(ValueError, message):
        dither.apply_halftone_dither(bad_image, 1.0, 0.0, density)
    with raises_exact(ValueError, message):
        dither.apply_newsprint_dither(bad_image, 1, density)


def test_minimum_run_length():
    row = np.array([[1, 1, 0, 1, 1, 1, 0, 1], [1, 255, 1, 1, 1, 0, 0, 0]], np.uint8)
    got = dither.apply_minimum_run_length(row, 3)
    np.testing.assert_array_equal(got, [[0, 0, 0, 1, 1, 1, 0, 0], [0, 255, 1, 1, 1, 0, 0, 0]])
    assert row[0, 0] == 1  # the argument is left unchanged
    # Runs never continue into the next row.
    np.testing.assert_array_equal(dither.apply_minimum_run_length([[0, 1], [1, 0]], 2), [[0, 0], [0, 0]])
    for n in (0, 1):
        np.testing.assert_array_equal(dither.apply_minimum_run_length(row, n), row)
    with pytest.raises(OverflowError):
        dither.apply_minimum_run_length(row, -1)
    with pytest.raises(OverflowError):
        dither.apply_newsprint_dither(row, -1)


def reference_halftone(gray, cell, angle, px, py):
    k = (np.arange(256) + 0.5) * 0.00390625
    c = np.cos(6.283185307179586 * k)
    cdf = np.sort(((c[None, :] + c[:, None]) * 0.25 + 0.5).ravel())
    th = angle * 0.017453292519943295
    X = (np.arange(gray.shape[1]) + 0.5) / px
    Y = (np.arange(gray.shape[0])[:, None] + 0.5) / py
    u = X * (np.cos(th) / cell) + Y * (np.sin(th) / cell)
    v = Y * (np.cos(th) / cell) - X * (np.sin(th) / cell)
    spot = (np.cos(6.283185307179586 * u) + np.cos(6.283185307179586 * v)) * 0.25 + 0.5
    t = (np.searchsorted(cdf, spot, side="left") + 0.5) / cdf.size
    return (t > gray / 255.0).astype(np.uint8)


@pytest.mark.parametrize("cell,angle,density", [(0.8, 45.0, (10.0, 10.0)), (0.33, 17.0, (7.0, 11.0)),
                                                (1.0, 0.0, (1.0, 1.0))])
def test_halftone_matches_reference(cell, angle, density):
    rng = np.random.default_rng(2)
    gray = rng.integers(0, 256, (120, 150), dtype=np.uint8)
    got = dither.apply_halftone_dither(gray, cell, angle, density)
    # NumPy's cosine may differ from the C library's in a last bit, which can move a rare pixel.
    assert (got != reference_halftone(gray, cell, angle, *density)).mean() < 1e-3


def reference_floyd_steinberg(gray):
    f32 = np.float32
    h, w = gray.shape
    img = srgb.srgb_to_linear(gray).astype(np.float32).reshape(h, w).copy()
    out = np.zeros((h, w), np.uint8)
    for y in range(h):
        for x in range(w):
            v = img[y, x]
            q = f32(0) if v < f32(0.5) else f32(1)
            out[y, x] = q == 0
            e = f32(v - q)
            for dx, dy, wt in ((1, 0, 7), (-1, 1, 3), (0, 1, 5), (1, 1, 1)):
                if 0 <= x + dx < w and y + dy < h:
                    img[y + dy, x + dx] = f32(img[y + dy, x + dx] + f32(f32(e * f32(wt)) * f32(0.0625)))
    return out


@pytest.mark.parametrize("shape", [(11, 14), (6, 1), (1, 9), (1, 1), (2, 2)])
def test_floyd_steinberg_matches_reference(shape):
    rng = np.random.default_rng(9)
    gray = rng.integers(0, 256, shape, dtype=np.uint8)
    np.testing.assert_array_equal(dither.apply_floyd_steinberg_dither(gray, False), reference_floyd_steinberg(gray))
