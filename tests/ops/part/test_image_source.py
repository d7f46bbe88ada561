"""The pixel sources of kelvane.ops.part.image_source: WholeImageSource over NumPy arrays and
VipsChunkSource over libvips images (real pyvips images and duck-typed stand-ins)."""
import gc
import weakref

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.ops.part import Part
from kelvane.ops.part.image_source import VipsChunkSource, WholeImageSource

pyvips = pytest.importorskip("pyvips")


class StandIn:
    """A libvips image as the lazy source sees it; pixel (x, y) is (7 y + x) mod 256."""

    def __init__(self, width, height, bands=1, fail=None, short=False, top=0, rows=None):
        self.bands, self.width, self.height = bands, width, height
        self.fail, self.short, self.top = fail, short, top
        self.rows = height if rows is None else rows
        self.crops = []

    def crop(self, left, top, width, height):
        self.crops.append((left, top, width, height))
        if self.fail:
            raise self.fail
        return StandIn(width, self.height, short=self.short, top=top, rows=height)

    def write_to_memory(self):
        data = pixels(self.width, self.height)[self.top * self.width:(self.top + self.rows) * self.width]
        return data[:-1] if self.short else data


def pixels(width, height):
    return np.fromfunction(lambda y, x: (7 * y + x) % 256, (height, width)).astype(np.uint8).tobytes()


# ---- WholeImageSource ----------------------------------------------------------------------------

THREE_BY_TWO = np.array([[1, 2], [3, 4], [5, 6]])


@pytest.mark.parametrize("y_start, y_end, expected", [
    (1, 10, bytes([3, 4, 5, 6])),
    (0, 3, bytes([1, 2, 3, 4, 5, 6])),
    (0, 1, bytes([1, 2])),
    (3, 5, b""),
    (2, 2, b""),
    (2, 1, b""),
    (2**32 - 1, 2**32 - 1, b""),
])
def test_slabs_of_the_three_by_two_example(y_start, y_end, expected):
    src = WholeImageSource(THREE_BY_TWO)
    assert src.read_slab(y_start, y_end) == expected


def test_the_source_reports_its_dimensions_and_pixels():
    src = WholeImageSource(THREE_BY_TWO)
    assert (src.dimensions, src.width, src.height) == ((2, 3), 2, 3)
    assert src.read_all() == bytes([1, 2, 3, 4, 5, 6])
    assert src.is_cancelled() is False
    assert repr(src) == "WholeImageSource(width=2, height=3)"


@pytest.mark.parametrize("image", [
    np.array([[1.7, 255.9], [0.2, 3.99]]),
    np.array([[300, 256], [-1, 7]], dtype=np.int64),
    np.array([[True, False]]),
    [[1, 2, 3], [4, 5, 6]],
    np.arange(12, dtype=np.uint16).reshape(3, 4) * 100,
])
def test_values_are_cast_by_numpys_own_rules(image):
    assert WholeImageSource(image).read_all() == np.asarray(image).astype("uint8").tobytes()


@pytest.mark.parametrize("view", [
    lambda a: a[:, ::2],
    lambda a: a[::-1],
    lambda a: a.T,
    lambda a: np.asfortranarray(a),
    lambda a: a[1:, 3:5],
    lambda a: a[::-2, ::-3],
])
def test_strided_arrays_are_read_in_logical_order(view):
    a = np.arange(7 * 9, dtype=np.uint8).reshape(7, 9)
    v = view(a)
    assert WholeImageSource(v).read_all() == np.ascontiguousarray(v).tobytes()
    p = Part()
    p.image = v
    assert p.image == np.ascontiguousarray(v).tobytes()


@pytest.mark.parametrize("image, error, text", [
    (np.zeros((0, 5)), ValueError, "WholeImageSource: image has zero dimension"),
    (np.zeros((5, 0)), ValueError, "WholeImageSource: image has zero dimension"),
    (np.zeros((2, 2, 3)), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (np.zeros(4), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    (5, ValueError, "expected tuple of length 2, but got tuple of length 0"),
])
def test_arrays_that_are_not_images_are_refused(image, error, text):
    with raises_exact(error, text):
        WholeImageSource(image)


def test_numpy_errors_propagate_unchanged():
    with pytest.raises(ValueError, match="invalid literal"):
        WholeImageSource(np.array([["a", "b"]]))


@pytest.mark.parametrize("args", [(-1, 2), (0, 2**32), (2**32, 0), (0, -1)])
@pytest.mark.parametrize("source", [lambda: WholeImageSource(THREE_BY_TWO), lambda: VipsChunkSource(StandIn(2, 3))])
def test_row_numbers_must_fit_unsigned_32_bits(source, args):
    with pytest.raises(OverflowError):
        source().read_slab(*args)


# ---- VipsChunkSource -----------------------------------------------------------------------------

def test_a_lazy_source_reads_only_the_rows_asked_for():
    img = StandIn(5, 9)
    src = VipsChunkSource(img)
    assert (src.dimensions, src.width, src.height) == ((5, 9), 5, 9)
    assert repr(src) == "VipsChunkSource(width=5, height=9)"
    assert src.read_slab(2, 4) == pixels(5, 9)[10:20]
    assert src.read_slab(7, 100) == pixels(5, 9)[35:]
    assert img.crops == [(0, 2, 5, 2), (0, 7, 5, 2)]
    assert src.read_slab(9, 12) == b"" and src.read_slab(5, 3) == b""
    assert len(img.crops) == 2  # an empty range never reaches the image
    assert src.read_all() == pixels(5, 9)
    assert src.is_cancelled() is False


@pytest.mark.parametrize("image, text", [
    (StandIn(4, 4, bands=3), 'VipsChunkSource expects a single-band image, got 3 bands \u2014 '
                             'convert with image.colourspace("b-w").cast("uchar")'),
    (StandIn(0, 4), "VipsChunkSource: image has zero dimension"),
    (StandIn(4, 0), "VipsChunkSource: image has zero dimension"),
])
def test_images_a_lazy_source_cannot_read_are_refused(image, text):
    with raises_exact(ValueError, text):
        VipsChunkSource(image)


def test_attribute_errors_of_the_host_propagate():
    class NoBands:
        width = height = 3

    with pytest.raises(AttributeError, match="bands"):
        VipsChunkSource(NoBands())
    with pytest.raises(OverflowError):
        VipsChunkSource(StandIn(4, 4, bands=-1))


@pytest.mark.parametrize("threshold, side, materialised", [
    (0, 4, False),
    (1, 1024, True),        # exactly the threshold
    (1, 1025, False),
    (2**44, 4, True),       # 2^44 MiB is 2^64 bytes: saturated, not wrapped to 0
    (2**64 - 1, 4, True),
])
def test_read_all_is_refused_above_the_threshold(threshold, side, materialised):
    src = VipsChunkSource(StandIn(side, 1024 if side >= 1024 else side), in_memory_threshold_mb=threshold)
    full = src.read_all()
    assert (full is not None) == materialised
    if materialised:
        assert full == pixels(src.width, src.height)
    assert src.read_slab(0, 1) == pixels(src.width, src.height)[:src.width]


@pytest.mark.parametrize("threshold", [-1, 2**64])
def test_the_threshold_must_fit_unsigned_64_bits(threshold):
    with pytest.raises(OverflowError):
        VipsChunkSource(StandIn(2, 2), in_memory_threshold_mb=threshold)


def test_a_slab_the_host_cannot_supply_raises_with_its_exception_as_cause():
    cause = OSError("unreadable tile")
    src = VipsChunkSource(StandIn(4, 6, fail=cause))
    with raises_exact(RuntimeError, "VipsChunkSource: slab read failed for rows 2\u20136") as info:
        src.read_slab(2, 100)
    assert info.value.__cause__ is cause
    assert src.read_slab(6, 7) == b""
    assert src.read_all() == pixels(4, 6)  # the whole image is not cropped


def test_a_short_reply_raises_without_a_cause():
    src = VipsChunkSource(StandIn(4, 6, short=True))
    with raises_exact(RuntimeError, "VipsChunkSource: slab read failed for rows 0\u20132") as info:
        src.read_slab(0, 2)
    assert info.value.__cause__ is None
    assert src.read_all() is None


def test_a_reply_that_is_not_bytes_like_raises_with_the_buffer_error_as_cause():
    class NotBytes(StandIn):
        def crop(self, *args):
            return self

        def write_to_memory(self):
            return 42

    src = VipsChunkSource(NotBytes(2, 2))
    with pytest.raises(RuntimeError, match="rows 0\u20131") as info:
        src.read_slab(0, 1)
    assert isinstance(info.value.__cause__, TypeError)
    assert src.read_all() is None


def test_a_longer_reply_gives_its_first_bytes():
    class Long(StandIn):
        def write_to_memory(self):
            return bytearray(super().write_to_memory() + b"tail")

    src = VipsChunkSource(Long(3, 4))
    assert src.read_slab(1, 3) == pixels(3, 4)[3:9]
    assert src.read_all() == pixels(3, 4)


def test_pyvips_images_are_read_slab_by_slab():
    a = (np.arange(60 * 41) % 251).astype(np.uint8).reshape(60, 41)
    img = pyvips.Image.new_from_array(a)
    src = VipsChunkSource(img, in_memory_threshold_mb=1)
    assert src.dimensions == (41, 60)
    assert b"".join(src.read_slab(y, y + 7) for y in range(0, 60, 7)) == a.tobytes()
    assert src.read_all() == a.tobytes()
    p = Part()
    p.image_source = src
    assert p.image_source is src and p.image == a.tobytes()
    with pytest.raises(ValueError, match="got 3 bands"):
        VipsChunkSource(pyvips.Image.black(4, 4, bands=3))


def test_a_cycle_through_the_host_image_is_collected():
    img = StandIn(2, 2)
    p = Part()
    p.image_source = VipsChunkSource(img)
    img.part = p  # image -> part -> engine source and source object -> image
    alive = weakref.ref(img)
    del img, p
    gc.collect()
    assert alive() is None
