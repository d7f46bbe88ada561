"""kelvane.image.convert: ARGB32 buffers (bytes blue, green, red, alpha; premultiplied) to gray with alpha,
to binary, and to gray in place."""
import numpy as np
import pytest

import kelvane.image.convert as convert
import kelvane.image.srgb as srgb
from tests.conftest import raises_exact

WRITABLE = "rgba must be a writable buffer"
LUT = srgb.srgb_to_linear(np.arange(256, dtype=np.uint8))


def pixels(*bgra):
    return np.array(bgra, dtype=np.uint8).ravel()


def reference_stored_gray(buf):
    """The gray of the stored bytes, in NumPy float32 with the same order of addition."""
    b, g, r = (LUT[buf[..., k]] for k in range(3))
    luma = (np.float32(0.2989) * r + np.float32(0.587) * g) + np.float32(0.114) * b
    return srgb.linear_to_srgb(luma)


def test_module_frame():
    assert convert.__doc__ is None
    assert convert.__all__ == ["rgba_to_grayscale", "rgba_to_binary", "rgba_to_grayscale_inplace"]
    assert convert.rgba_to_binary.__text_signature__ == "(rgba, width, height, stride, threshold=128, invert=False)"


@pytest.mark.parametrize("bgra,gray,alpha", [
    ((0, 0, 0, 0), 255, 0.0),
    ((200, 10, 90, 0), 255, 0.0),          # transparent, whatever the colour bytes
    ((0, 0, 0, 255), 0, 1.0),
    ((255, 255, 255, 255), 255, 1.0),
    ((0, 0, 255, 255), 149, 1.0),          # red
    ((0, 255, 0, 255), 201, 1.0),          # green
    ((255, 0, 0, 255), 95, 1.0),           # blue
    ((0, 0, 0, 128), 187, 128 / 255),      # half-transparent black over white
    ((128, 128, 128, 128), 254, 128 / 255),  # 254.99998 unpremultiplied truncates to 254
    ((1, 1, 1, 1), 255, 1 / 255),
])
def test_grayscale_pixels(bgra, gray, alpha):
    g, a = convert.rgba_to_grayscale(pixels(bgra), 1, 1, 1)
    assert g.dtype == np.uint8 and a.dtype == np.float32 and g.shape == a.shape == (1, 1)
    assert g[0, 0] == gray
    assert a[0, 0] == np.float32(alpha)


def test_opaque_gray_comes_back_exactly():
    v = np.arange(256, dtype=np.uint8)
    buf = np.stack([v, v, v, np.full(256, 255, np.uint8)], axis=1).ravel()
    g, a = convert.rgba_to_grayscale(buf, 16, 16, 16)
    np.testing.assert_array_equal(g.ravel(), v)
    assert np.all(a == 1.0)
    np.testing.assert_array_equal(convert.rgba_to_binary(buf, 256, 1, 256).ravel(), v < 128)
    convert.rgba_to_grayscale_inplace(buf, 256, 1, 256)
    np.testing.assert_array_equal(buf.reshape(-1, 4)[:, :3], np.stack([v, v, v], axis=1))


def test_grayscale_matches_a_float32_reference():
    rng = np.random.default_rng(7)
    px = rng.integers(0, 256, (300, 4), dtype=np.uint8)
    px[:, :3] = np.minimum(px[:, :3], px[:, 3:])   # premultiplied
    a = px[:, 3].astype(np.float32) / np.float32(255)
    d = np.maximum(a, np.float32(1e-6))
    lin = [LUT[np.clip(px[:, k].astype(np.float32) / d, 0, 255).astype(np.int64)] for k in range(3)]
    over = [np.float32(1) - (np.float32(1) - l) * a for l in lin]
    luma = (np.float32(0.2989) * over[2] + np.float32(0.587) * over[1]) + np.float32(0.114) * over[0]
    g, alpha = convert.rgba_to_grayscale(px.ravel(), 20, 15, 20)
    np.testing.assert_array_equal(g.ravel(), srgb.linear_to_srgb(luma))
    np.testing.assert_array_equal(alpha.ravel(), a)


@pytest.mark.parametrize("bgra,threshold,invert,expected", [
    ((127, 127, 127, 255), 128, False, 1),
    ((128, 128, 128, 255), 128, False, 0),
    ((0, 0, 0, 0), 128, False, 0),          # transparent
    ((0, 0, 0, 0), 128, True, 0),
    ((129, 129, 129, 255), 128, True, 1),
    ((128, 128, 128, 255), 128, True, 0),   # equal to the threshold: 0 in both modes
    ((128, 128, 128, 128), 128, False, 0),  # stored bytes, not unpremultiplied
    ((128, 128, 128, 128), 129, False, 1),
    ((0, 0, 0, 1), 1, False, 1),
    ((255, 255, 255, 255), 255, False, 0),
    ((0, 0, 0, 255), 0, False, 0),
])
def test_binary_pixels(bgra, threshold, invert, expected):
    out = convert.rgba_to_binary(pixels(bgra), 1, 1, 1, threshold, invert)
    assert out.dtype == np.uint8 and out.shape == (1, 1)
    assert out[0, 0] == expected


def test_binary_matches_the_stored_gray():
    rng = np.random.default_rng(11)
    px = rng.integers(0, 256, (400, 4), dtype=np.uint8)
    px[::7, 3] = 0
    gray = reference_stored_gray(px)
    out = convert.rgba_to_binary(px.ravel(), 40, 10, 40, threshold=100)
    np.testing.assert_array_equal(out.ravel(), (gray < 100) & (px[:, 3] != 0))
    out = convert.rgba_to_binary(px.ravel(), 40, 10, 40, threshold=100, invert=True)
    np.testing.assert_array_equal(out.ravel(), (gray > 100) & (px[:, 3] != 0))


def test_stride_padding_and_overlapping_rows():
    rng = np.random.default_rng(5)
    w, h, stride = 3, 4, 5
    img = rng.integers(0, 256, (h, stride, 4), dtype=np.uint8)
    flat = img.ravel().copy()
    g, a = convert.rgba_to_grayscale(flat, w, h, stride)
    expected_g, expected_a = convert.rgba_to_grayscale(np.ascontiguousarray(img[:, :w]).ravel(), w, h, w)
    np.testing.assert_array_equal(g, expected_g)
    np.testing.assert_array_equal(a, expected_a)
    convert.rgba_to_grayscale_inplace(flat, w, h, stride)
    out = flat.reshape(h, stride, 4)
    np.testing.assert_array_equal(out[:, w:], img[:, w:])          # padding pixels unchanged
    np.testing.assert_array_equal(out[..., 3], img[..., 3])        # alpha never written
    gray = reference_stored_gray(img[:, :w])
    for k in range(3):
        np.testing.assert_array_equal(out[:, :w, k], gray)
    # A stride below the width makes rows overlap; stride 0 repeats the first row.
    b = convert.rgba_to_binary(flat[:4 * w], w, h, 0)
    assert b.shape == (h, w) and np.all(b == b[0])


@pytest.mark.parametrize("width,height", [(0, 3), (3, 0), (0, 0)])
def test_empty_sizes(width, height):
    g, a = convert.rgba_to_grayscale(np.zeros(0, np.uint8), width, height, 7)
    assert g.shape == a.shape == (height, width)
    assert convert.rgba_to_binary([], width, height, 7).shape == (height, width)
    buf = np.arange(8, dtype=np.uint8)
    convert.rgba_to_grayscale_inplace(buf, width, height, 1)
    np.testing.assert_array_equal(buf, np.arange(8))


SHORT_CASES = [
    # (buffer length, width, height, stride, need) for the read-only conversions.
    (11, 3, 1, 3, 12),
    (35, 3, 2, 6, 36),          # 4 * (1 * 6 + 3)
    (0, 1, 1, 1, 4),
]


@pytest.mark.parametrize("length,width,height,stride,need", SHORT_CASES)
def test_short_buffers(length, width, height, stride, need):
    buf = np.zeros(length, np.uint8)
    message = f"buffer too short: need {need} bytes, got {length}"
    with raises_exact(ValueError, message):
        convert.rgba_to_grayscale(buf, width, height, stride)
    with raises_exact(ValueError, message):
        convert.rgba_to_binary(buf, width, height, stride)
    # In place the buffer may end after the last pixel's red byte, and nothing is written on failure.
    buf = np.full(need - 2, 9, np.uint8)
    with raises_exact(ValueError, f"buffer too short: need {need - 1} bytes, got {need - 2}"):
        convert.rgba_to_grayscale_inplace(buf, width, height, stride)
    assert np.all(buf == 9)


def test_in_place_buffer_may_end_after_the_last_red_byte():
    buf = pixels((255, 255, 255, 255), (0, 0, 255, 255))[:-1].copy()
    convert.rgba_to_grayscale_inplace(buf, 2, 1, 2)
    np.testing.assert_array_equal(buf, [255, 255, 255, 255, 149, 149, 149])
    with raises_exact(ValueError, "buffer too short: need 8 bytes, got 7"):
        convert.rgba_to_grayscale(buf, 2, 1, 2)


@pytest.mark.parametrize("width,height,stride", [
    (1, 2, 2 ** 62),            # 4 * (2**62 + 1) wraps to 4
    (2 ** 62, 1, 0),
    (1, 2 ** 64 - 1, 2 ** 63),
    (2 ** 64 - 1, 2 ** 64 - 1, 2 ** 64 - 1),
])
def test_layouts_too_large_to_address(width, height, stride):
    buf = np.zeros(4, np.uint8)
    message = (f"buffer too short: a layout of width {width}, height {height} and stride {stride} "
               "needs more bytes than can be addressed, got 4")
    for f in (convert.rgba_to_grayscale, convert.rgba_to_binary, convert.rgba_to_grayscale_inplace):
        with raises_exact(ValueError, message):
            f(buf, width, height, stride)
    assert np.all(buf == 0)


@pytest.mark.parametrize("call,error,message", [
    (lambda: convert.rgba_to_grayscale([0] * 4, -1, 1, 1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: convert.rgba_to_binary([0] * 4, 1, -1, 1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: convert.rgba_to_grayscale_inplace(bytearray(4), 1, 1, -1), OverflowError,
     "can't convert negative int to unsigned"),
    (lambda: convert.rgba_to_binary([0] * 4, 1, 1, 1, 256), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: convert.rgba_to_binary([0] * 4, 1, 1, 1, invert=1), TypeError,
     "argument 'invert': 'int' object is not an instance of 'bool'"),
    (lambda: convert.rgba_to_binary([0] * 4, 1, 1, 1, threshold=1.5), TypeError,
     "argument 'threshold': 'float' object cannot be interpreted as an integer"),
    (lambda: convert.rgba_to_grayscale([0, 0, 0, 256], 1, 1, 1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: convert.rgba_to_grayscale(np.zeros(4), 1, 1, 1), TypeError,
     "'float' object cannot be interpreted as an integer"),
])
def test_argument_errors(call, error, message):
    with raises_exact(error, message):
        call()


def test_lists_and_other_dtypes_are_read_like_arrays():
    px = [[10, 20, 30, 255], [0, 0, 0, 0]]
    g, a = convert.rgba_to_grayscale(px, 2, 1, 2)
    g2, a2 = convert.rgba_to_grayscale(np.array(px, np.int32).ravel(), 2, 1, 2)
    np.testing.assert_array_equal(g, g2)
    np.testing.assert_array_equal(a, a2)
    strided = np.zeros(16, np.uint8)
    strided[::2] = np.array(px, np.uint8).ravel()
    np.testing.assert_array_equal(convert.rgba_to_grayscale(strided[::2], 2, 1, 2)[0], g)


@pytest.mark.parametrize("make", [
    lambda b: b.tolist(),
    lambda b: tuple(b.tolist()),
    lambda b: bytes(b),
    lambda b: memoryview(bytes(b)),
    lambda b: np.frombuffer(bytes(b), np.uint8),
    lambda b: b.astype(np.int64),    # a writable array, but numpy.asarray of it is itself: accepted below
])
def test_in_place_refuses_buffers_it_cannot_write(make):
    base = pixels((0, 0, 255, 255), (255, 255, 255, 255))
    given = make(base)
    if isinstance(given, np.ndarray) and given.flags.writeable:
        convert.rgba_to_grayscale_inplace(given, 2, 1, 2)
        np.testing.assert_array_equal(given, [149, 149, 149, 255, 255, 255, 255, 255])
        return
    before = given.tolist() if hasattr(given, "tolist") else list(given)
    with raises_exact(TypeError, WRITABLE):
        convert.rgba_to_grayscale_inplace(given, 2, 1, 2)
    # Refused before any element is read: a bad element does not change the error.
    with raises_exact(TypeError, WRITABLE):
        convert.rgba_to_grayscale_inplace([1.5, 300, "x", 0], 1, 1, 1)
    after = given.tolist() if hasattr(given, "tolist") else list(given)
    assert after == before


def test_read_only_array_is_refused():
    a = pixels((0, 0, 255, 255))
    a.flags.writeable = False
    with raises_exact(TypeError, WRITABLE):
        convert.rgba_to_grayscale_inplace(a, 1, 1, 1)


@pytest.mark.parametrize("make", [bytearray, lambda b: memoryview(bytearray(b))])
def test_in_place_writes_into_buffers(make):
    given = make(bytes(pixels((0, 0, 255, 255), (1, 2, 3, 0))))
    convert.rgba_to_grayscale_inplace(given, 2, 1, 2)
    assert bytes(given) == bytes([149, 149, 149, 255, 2, 2, 2, 0])


def test_in_place_strided_view_is_written_through():
    big = np.zeros(16, np.uint8)
    big[::2] = pixels((0, 0, 255, 255), (255, 255, 255, 7))
    convert.rgba_to_grayscale_inplace(big[::2], 2, 1, 2)
    np.testing.assert_array_equal(big[::2], [149, 149, 149, 255, 255, 255, 255, 7])
    assert not big[1::2].any()


def test_in_place_multidimensional_array_gets_the_broadcasting_error():
    img = np.zeros((2, 2, 4), np.uint8)
    img[..., 2] = 255
    with pytest.raises(ValueError, match="could not broadcast"):
        convert.rgba_to_grayscale_inplace(img, 2, 2, 2)
    assert np.all(img[..., 2] == 255) and not img[..., :2].any()
    flat = img.ravel()
    convert.rgba_to_grayscale_inplace(flat, 2, 2, 2)
    assert np.all(flat.reshape(2, 2, 4)[..., :3] == 149)


def row_by_row(flat, w, h, stride):
    """The kernel's result one row at a time: outputs too small for reused pages."""
    rows = [convert.rgba_to_grayscale(flat[4 * y * stride:4 * (y * stride + w)], w, 1, w) for y in range(h)]
    return np.vstack([g for g, _ in rows]), np.vstack([a for _, a in rows])


def test_large_outputs_on_reused_pages_are_written_whole_and_kept_while_viewed():
    # Outputs from 4 MiB on (the float alpha here) take the pages of freed earlier outputs: each call's
    # pixels are its own whatever an earlier call left there, and pages still viewed are not handed out.
    rng = np.random.default_rng(9)
    w, h = 1200, 1000
    white = np.full((h, w, 4), 255, np.uint8).ravel()
    for width, height, stride in [(w, h, w), (w - 7, h - 100, w), (w - 30, h - 3, w)]:
        g, a = convert.rgba_to_grayscale(white, w, h, w)
        kept = a[-2:]  # a view keeps the first result's pages
        del g, a
        px = rng.integers(0, 256, (height, stride, 4), dtype=np.uint8)
        px[..., :3] = np.minimum(px[..., :3], px[..., 3:])
        flat = px.ravel()
        got_g, got_a = convert.rgba_to_grayscale(flat, width, height, stride)
        want_g, want_a = row_by_row(flat, width, height, stride)
        np.testing.assert_array_equal(got_g, want_g)
        np.testing.assert_array_equal(got_a, want_a)
        assert np.all(kept == 1.0)
        assert got_a.flags.writeable and got_g.flags.writeable
        got_a[:] = -1.0  # the caller's to write
        del kept, got_g, got_a
