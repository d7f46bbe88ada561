"""kelvane.image.transparency: clearing the alpha of bright pixels or of every pixel but one colour."""
import numpy as np
import pytest

import kelvane.image.transparency as transparency
from tests.conftest import raises_exact

by_brightness = transparency.make_transparent_by_brightness
except_color = transparency.make_transparent_except_color


def pixels(*bgra):
    return np.array(bgra, dtype=np.uint8).ravel()


def test_module_frame():
    assert transparency.__doc__ is None
    assert transparency.__all__ == ["make_transparent_by_brightness", "make_transparent_except_color"]
    assert by_brightness.__text_signature__ == "(rgba, width, height, stride, threshold=250)"


@pytest.mark.parametrize("bgra,threshold,cleared", [
    ((255, 255, 255, 255), 250, True),
    ((250, 250, 250, 255), 250, True),
    ((249, 249, 249, 255), 250, False),
    ((0, 0, 255, 255), 250, False),        # red: brightness 76
    ((0, 255, 0, 255), 250, False),        # green: 149
    ((255, 0, 0, 255), 250, False),        # blue: 28
    ((0, 0, 255, 255), 76, True),
    ((0, 0, 255, 255), 77, False),
    ((0, 255, 0, 255), 149, True),
    ((255, 0, 0, 255), 29, False),
    ((128, 128, 128, 128), 250, False),    # premultiplied half white: 128
    ((0, 0, 0, 255), 0, True),
])
def test_brightness_pixels(bgra, threshold, cleared):
    buf = pixels(bgra)
    by_brightness(buf, 1, 1, 1, threshold)
    np.testing.assert_array_equal(buf, [*bgra[:3], 0 if cleared else bgra[3]])


def test_brightness_matches_the_integer_formula():
    rng = np.random.default_rng(2)
    px = rng.integers(0, 256, (500, 4), dtype=np.uint8)
    buf = px.ravel().copy()
    by_brightness(buf, 50, 10, 50, 120)
    wide = px.astype(np.int64)
    bright = (77 * wide[:, 2] + 150 * wide[:, 1] + 29 * wide[:, 0]) >> 8
    out = buf.reshape(-1, 4)
    np.testing.assert_array_equal(out[:, :3], px[:, :3])
    np.testing.assert_array_equal(out[:, 3], np.where(bright >= 120, 0, px[:, 3]))


def test_except_color_keeps_only_the_target():
    buf = pixels((255, 255, 255, 255), (255, 255, 254, 200), (10, 20, 30, 40), (255, 255, 255, 9))
    except_color(buf, 4, 1, 4, 255, 255, 255)
    np.testing.assert_array_equal(buf.reshape(-1, 4)[:, 3], [255, 0, 0, 9])
    buf = pixels((10, 20, 30, 40), (30, 20, 10, 40))
    except_color(buf, 2, 1, 2, 30, 20, 10)        # target (r, g, b) matches stored (b, g, r) = (10, 20, 30)
    np.testing.assert_array_equal(buf.reshape(-1, 4)[:, 3], [40, 0])


@pytest.mark.parametrize("clear", [
    lambda b, w, h, s: by_brightness(b, w, h, s, 0),
    lambda b, w, h, s: except_color(b, w, h, s, 1, 2, 3),
])
def test_only_the_region_changes(clear):
    rng = np.random.default_rng(4)
    img = rng.integers(1, 256, (3, 5, 4), dtype=np.uint8)
    buf = img.ravel().copy()
    clear(buf, 2, 3, 5)
    out = buf.reshape(3, 5, 4)
    assert not out[:, :2, 3].any()
    np.testing.assert_array_equal(out[:, :2, :3], img[:, :2, :3])
    np.testing.assert_array_equal(out[:, 2:], img[:, 2:])
    for w, h in ((0, 3), (2, 0)):
        buf = img.ravel().copy()
        clear(buf, w, h, 5)
        np.testing.assert_array_equal(buf, img.ravel())


@pytest.mark.parametrize("clear", [
    lambda b, w, h, s: by_brightness(b, w, h, s),
    lambda b, w, h, s: except_color(b, w, h, s, 0, 0, 0),
])
def test_failures_leave_the_buffer_unchanged(clear):
    buf = np.full(8, 255, np.uint8)
    with raises_exact(ValueError, "buffer too short: need 12 bytes, got 8"):
        clear(buf, 1, 2, 2)
    with raises_exact(ValueError, "buffer too short: a layout of width 1, height 2 and stride 4611686018427387904 "
                                  "needs more bytes than can be addressed, got 8"):
        clear(buf, 1, 2, 2 ** 62)
    img = buf.reshape(2, 1, 4)
    with pytest.raises(ValueError, match="could not broadcast"):
        clear(img, 2, 1, 2)
    assert np.all(buf == 255)
    for given in (buf.tolist(), tuple(buf.tolist()), bytes(buf), np.frombuffer(bytes(buf), np.uint8)):
        with raises_exact(TypeError, "rgba must be a writable buffer"):
            clear(given, 1, 1, 1)


def test_writable_buffers_change():
    data = bytearray(pixels((255, 255, 255, 255), (0, 0, 0, 255)))
    by_brightness(data, 2, 1, 2)
    assert data == bytearray([255, 255, 255, 0, 0, 0, 0, 255])
    view = memoryview(bytearray(pixels((1, 2, 3, 4))))
    except_color(view, 1, 1, 1, 9, 9, 9)
    assert view.tobytes() == bytes([1, 2, 3, 0])


@pytest.mark.parametrize("call,error,message", [
    (lambda b: by_brightness(b, 1, 1, 1, 256), OverflowError, "out of range integral type conversion attempted"),
    (lambda b: by_brightness(b, -1, 1, 1), OverflowError, "can't convert negative int to unsigned"),
    (lambda b: except_color(b, 1, 1, 1, 0, 256, 0), OverflowError, "out of range integral type conversion attempted"),
    (lambda b: except_color(b, 1, 1, 1, 0, 0, 1.0), TypeError,
     "argument 'target_b': 'float' object cannot be interpreted as an integer"),
    (lambda b: except_color(b, 1, 1, 1, 0, 0), TypeError,
     "make_transparent_except_color() missing required argument 'target_b' (pos 7)"),
])
def test_argument_errors(call, error, message):
    buf = pixels((255, 255, 255, 255))
    with raises_exact(error, message):
        call(buf)
    assert np.all(buf == 255)
