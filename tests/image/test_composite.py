"""kelvane.image.composite: placing scaled ARGB32 views into a target with the premultiplied over
operator."""
import math
import threading

import numpy as np
import pytest

import kelvane.image.composite as composite
from tests.conftest import raises_exact

composite_views_into = composite.composite_views_into

DOC = (
    "Composite multiple ARGB32 bitmaps into a target buffer with\n"
    "per-view positioning and scaling.\n"
    "\n"
    "Each source is placed at (dst_x, dst_y) in target pixel coordinates,\n"
    "scaled by (scale_x, scale_y).  Nearest-neighbour sampling is used.\n"
    "Alpha blending follows the pre-multiplied ``over`` operator.\n"
    "\n"
    ":param target: ``(H, W, 4)`` ``numpy.uint8`` target buffer\n"
    "    (zero-initialised ARGB32 premultiplied).\n"
    ":param views: List of ``(source, dst_x, dst_y, scale_x, scale_y)`` tuples,\n"
    "    where *source* is an ``(H, W, 4)`` ``numpy.uint8`` array.\n"
    ":returns: ``None``.")


def opaque(h, w, value=255):
    src = np.full((h, w, 4), value, np.uint8)
    src[..., 3] = 255
    return src


def round_away(v):
    return math.floor(v + 0.5) if v >= 0 else math.ceil(v - 0.5)


def reference(target, views):
    """The compositing rules pixel by pixel, in Python integers (sums saturated at 255)."""
    out = target.astype(np.int64)
    H, W = target.shape[:2]
    for src, dx, dy, sx_, sy_ in views:
        h, w = src.shape[:2]
        x0 = max(0, min(W, math.floor(dx)))
        x1 = max(0, min(W, math.ceil(w * sx_ + dx)))
        y0 = max(0, min(H, math.floor(dy)))
        y1 = max(0, min(H, math.ceil(h * sy_ + dy)))
        for ty in range(y0, y1):
            sy = min(max(round_away((ty - dy + 0.5) / sy_ - 0.5), 0), h - 1)
            for tx in range(x0, x1):
                sx = min(max(round_away((tx - dx + 0.5) / sx_ - 0.5), 0), w - 1)
                s = src[sy, sx].astype(np.int64)
                a = int(s[3])
                if a == 0:
                    continue
                if a == 255:
                    out[ty, tx] = s
                    continue
                out[ty, tx] = np.minimum((out[ty, tx] * (255 - a) + 127) // 255 + s, 255)
    return out.astype(np.uint8)


def test_module_frame():
    assert composite.__doc__ is None
    assert composite.__all__ == ["composite_views_into"]
    assert composite_views_into.__doc__ == DOC
    assert composite_views_into.__text_signature__ == "(target, views)"


def test_empty_views_leave_the_target():
    target = np.random.default_rng(0).integers(0, 256, (4, 5, 4), dtype=np.uint8)
    before = target.copy()
    assert composite_views_into(target, []) is None
    assert composite_views_into(target, iter(())) is None
    np.testing.assert_array_equal(target, before)


def test_scale_ten_fills_rows_and_columns_two_to_twelve():
    target = np.zeros((20, 20, 4), np.uint8)
    composite_views_into(target, [(opaque(1, 1), 2.5, 2.5, 10, 10)])
    covered = target[..., 3] == 255
    expected = np.zeros((20, 20), bool)
    expected[2:13, 2:13] = True
    np.testing.assert_array_equal(covered, expected)


def test_scale_one_copies_and_scale_half_picks_odd_pixels():
    src = np.random.default_rng(1).integers(0, 256, (6, 8, 4), dtype=np.uint8)
    src[..., 3] = 255
    target = np.zeros((10, 12, 4), np.uint8)
    composite_views_into(target, [(src, 3, 2, 1.0, 1.0)])
    np.testing.assert_array_equal(target[2:8, 3:11], src)
    assert not target[:2].any() and not target[8:].any() and not target[:, :3].any() and not target[:, 11:].any()
    target = np.zeros((3, 4, 4), np.uint8)
    composite_views_into(target, [(src, 0, 0, 0.5, 0.5)])
    np.testing.assert_array_equal(target, src[1::2, 1::2])


@pytest.mark.parametrize("source,under,result", [
    ((0, 0, 0, 128), (255, 255, 255, 255), (127, 127, 127, 255)),
    ((0, 0, 0, 0), (1, 2, 3, 4), (1, 2, 3, 4)),
    ((9, 8, 7, 255), (1, 2, 3, 4), (9, 8, 7, 255)),
    ((64, 32, 0, 64), (0, 0, 0, 0), (64, 32, 0, 64)),
    ((100, 50, 10, 100), (200, 100, 50, 200), (222, 111, 40, 222)),
    ((200, 0, 0, 128), (255, 255, 255, 255), (255, 127, 127, 255)),   # colour above alpha saturates
    ((255, 255, 255, 1), (255, 255, 255, 255), (255, 255, 255, 255)),
])
def test_blend(source, under, result):
    target = np.array([[under]], np.uint8)
    composite_views_into(target, [(np.array([[source]], np.uint8), 0, 0, 1, 1)])
    assert tuple(target[0, 0]) == result


@pytest.mark.parametrize("view", [
    (10, 0, 1, 1), (0, 10, 1, 1), (-3, 0, 1, 1), (0, -3, 1, 1), (-2.5, 0, 0.5, 1), (1e300, 0, 1, 1),
])
def test_views_outside_change_nothing(view):
    target = np.zeros((10, 10, 4), np.uint8)
    composite_views_into(target, [(opaque(3, 3), *view)])
    assert not target.any()


def test_views_are_clipped_at_every_edge():
    src = np.random.default_rng(2).integers(0, 256, (5, 5, 4), dtype=np.uint8)
    src[..., 3] = 255
    target = np.zeros((6, 7, 4), np.uint8)
    composite_views_into(target, [(src, -2, -3, 1, 1), (src, 4, 3, 1, 1)])
    np.testing.assert_array_equal(target[:2, :3], src[3:, 2:])
    np.testing.assert_array_equal(target[3:, 4:], src[:3, :3])


@pytest.mark.parametrize("dx,dy,sx,sy", [
    (2, 2, 0, 0), (2, 2, -1, 1), (2.5, 2, -3, -3), (2, 2, float("nan"), 1), (float("nan"), float("nan"), 1, 1),
    (2, 2, float("inf"), 1), (float("-inf"), 2, 1, 1), (2, 2, 1e-300, 1e300), (-1e300, -1e300, 1e300, 1e300),
])
def test_odd_placements_and_scales_never_fail(dx, dy, sx, sy):
    target = np.zeros((8, 8, 4), np.uint8)
    src = opaque(3, 3)
    composite_views_into(target, [(src, dx, dy, sx, sy)])
    # Wherever something was drawn it is the source's opaque white.
    drawn = target[..., 3] == 255
    assert np.all(target[drawn] == 255) and not target[~drawn].any()


def test_degenerate_scales_draw_at_most_a_strip():
    target = np.zeros((8, 8, 4), np.uint8)
    composite_views_into(target, [(opaque(3, 3), 2.5, 3.5, 0, 0)])
    assert np.count_nonzero(target[..., 3]) == 1 and target[3, 2, 3] == 255


def test_random_views_match_the_reference():
    rng = np.random.default_rng(3)
    target = rng.integers(0, 256, (23, 31, 4), dtype=np.uint8)
    views = []
    for _ in range(12):
        h, w = rng.integers(1, 9, 2)
        src = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
        src[..., 3] = rng.choice([0, 255, 1, 77, 128, 254], (h, w))
        src[..., :3] = np.minimum(src[..., :3], src[..., 3:])
        views.append((src, float(rng.uniform(-8, 28)), float(rng.uniform(-8, 20)),
                      float(rng.choice([0.5, 1, 1.75, 3.3, 0.37])), float(rng.choice([0.5, 1, 2.25, 4, 0.8]))))
    expected = reference(target, views)
    composite_views_into(target, views)
    np.testing.assert_array_equal(target, expected)


@pytest.mark.parametrize("layout", [
    lambda s: s.transpose(1, 0, 2).copy().transpose(1, 0, 2),   # column-major
    lambda s: np.repeat(s, 2, axis=1)[:, ::2],                   # strided columns
    lambda s: s[::-1][::-1],
    lambda s: np.broadcast_to(s[:1], s.shape) if s.shape[0] == 1 else s,
])
def test_sources_of_any_layout(layout):
    src = np.random.default_rng(4).integers(0, 256, (4, 5, 4), dtype=np.uint8)
    src[..., 3] = 255
    given = layout(src)
    expected = np.zeros((9, 9, 4), np.uint8)
    composite_views_into(expected, [(np.ascontiguousarray(given), 1, 2, 1.5, 1.25)])
    target = np.zeros((9, 9, 4), np.uint8)
    composite_views_into(target, [(given, 1, 2, 1.5, 1.25)])
    np.testing.assert_array_equal(target, expected)
    assert expected.any()


def test_later_views_lie_over_earlier_ones():
    target = np.zeros((2, 2, 4), np.uint8)
    composite_views_into(target, [(opaque(2, 2, 10), 0, 0, 1, 1), (opaque(1, 1, 20), 1, 1, 1, 1)])
    np.testing.assert_array_equal(target[..., 0], [[10, 10], [10, 20]])


GOOD = np.zeros((2, 2, 4), np.uint8)
READ_ONLY = np.zeros((3, 3, 4), np.uint8)
READ_ONLY.flags.writeable = False


@pytest.mark.parametrize("target,views,error,message", [
    (np.zeros((3, 3, 4)), [], TypeError, "target must be a numpy.uint8 3-D array"),
    (np.zeros((3, 12), np.uint8), [], TypeError, "target must be a numpy.uint8 3-D array"),
    ([[[0, 0, 0, 0]]], [], TypeError, "target must be a numpy.uint8 3-D array"),
    (np.zeros((3, 3, 3), np.uint8), [], ValueError, "target must have shape (H, W, 4) with H, W > 0"),
    (np.zeros((0, 3, 4), np.uint8), [], ValueError, "target must have shape (H, W, 4) with H, W > 0"),
    (np.zeros((3, 0, 4), np.uint8), [], ValueError, "target must have shape (H, W, 4) with H, W > 0"),
    (np.zeros((3, 6, 4), np.uint8)[:, ::2], [], ValueError, "target must be C-contiguous"),
    (READ_ONLY, [], ValueError, "target must be writable"),
    (np.zeros((1, 1, 4), np.uint8), 5, TypeError, "'int' object is not iterable"),
    (None, [[GOOD, 0, 0, 1, 1]], TypeError, "'list' object is not an instance of 'tuple'"),
    (None, [(GOOD, 0, 0, 1)], ValueError, "each view must be a tuple (source, dst_x, dst_y, scale_x, scale_y)"),
    (None, [(GOOD, 0, 0, 1, 1, 1)], ValueError, "each view must be a tuple (source, dst_x, dst_y, scale_x, scale_y)"),
    (None, [(GOOD.astype(np.int16), 0, 0, 1, 1)], TypeError, "source must be a numpy.uint8 3-D array"),
    (None, [(GOOD.tolist(), 0, 0, 1, 1)], TypeError, "source must be a numpy.uint8 3-D array"),
    (None, [(GOOD[..., :3], 0, 0, 1, 1)], ValueError, "source must have shape (H, W, 4) with H, W > 0"),
    (None, [(GOOD[:0], 0, 0, 1, 1)], ValueError, "source must have shape (H, W, 4) with H, W > 0"),
    (None, [(GOOD, "0", 0, 1, 1)], TypeError, "must be real number, not str"),
    (None, [(GOOD, 0, 0, 1, None)], TypeError, "must be real number, not NoneType"),
])
def test_errors_leave_the_target_unchanged(target, views, error, message):
    if target is None:
        target = np.zeros((3, 3, 4), np.uint8)
        # A valid view first: it must not be drawn, because every view is checked before any pixel.
        views = [(opaque(3, 3), 0, 0, 1, 1)] + views
    before = np.array(target, copy=True)
    with raises_exact(error, message):
        composite_views_into(target, views)
    np.testing.assert_array_equal(np.asarray(target), before)


def test_views_from_a_generator_are_all_read_first():
    target = np.zeros((4, 4, 4), np.uint8)
    src = opaque(4, 4)

    def views():
        yield (src, 0, 0, 1, 1)
        src[:] = 0          # sources are copied as they are read: the copy above is still white
        yield (opaque(1, 1, 7), 3, 3, 1, 1)
        raise KeyError("stop")
    with pytest.raises(KeyError):
        composite_views_into(target, views())
    assert not target.any()
    src[:] = 255
    gen = iter([(src, 0, 0, 1, 1)])
    composite_views_into(target, gen)
    assert np.all(target == 255)


def test_the_pixel_loop_lets_other_threads_run():
    # The last view draws only the bottom-right pixel.  The main thread waits until the views have been
    # read and then looks at that pixel: if the loop held the interpreter lock, the composite would be
    # complete by the time this thread runs again.
    size = 2000
    target = np.zeros((size, size, 4), np.uint8)
    src = np.full((4, 4, 4), 200, np.uint8)
    src[..., 3] = 201
    views_read = threading.Event()

    def views():
        for _ in range(25):
            yield (src, 0, 0, size / 4, size / 4)
        yield (opaque(1, 1), size - 1, size - 1, 1, 1)
        views_read.set()

    worker = threading.Thread(target=composite_views_into, args=(target, views()))
    worker.start()
    views_read.wait()
    seen_unfinished = target[-1, -1, 3] != 255
    worker.join()
    assert seen_unfinished
    assert target[-1, -1, 3] == 255
