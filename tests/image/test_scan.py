"""kelvane.image.scan: scan lines on the global grid, pixel walks, power downsampling and zero-power
spans, and the horizontal scan helpers."""
import array
import math

import numpy as np
import pytest

import kelvane.image.scan as scan
from kelvane.image.scan import ScanLine, ScanMode
from tests.conftest import raises_exact, sanitized

REGISTRATION_ORDER = ["ScanMode", "ScanLine", "find_mask_bounding_box", "find_segments", "find_content_extent",
                      "line_pixels", "generate_scan_lines", "generate_horizontal_scan_positions", "resample_rows",
                      "downsample_power_values", "extract_zero_power_segments"]


class Listable:
    """Anything with tolist(): the list path of the readers."""

    def __init__(self, values):
        self.values = values

    def tolist(self):
        return list(self.values)


def test_module_frame():
    assert scan.__doc__ is None
    assert scan.__all__ == REGISTRATION_ORDER
    assert [n for n in vars(scan) if not n.startswith("__")] == REGISTRATION_ORDER


@pytest.mark.parametrize("name,signature,summary", [
    ("find_mask_bounding_box", "(mask)", "Find the bounding box of non-zero pixels in a binary mask."),
    ("find_segments", "(values)", "Find contiguous non-zero segments in a 1-D array."),
    ("find_content_extent", "(values)", "Find the first and last non-zero sample as a half-open range."),
    ("line_pixels", "(start, end, width, height)", "Rasterise a line segment into pixel coordinates."),
    ("generate_scan_lines", "(bbox, image_size, pixels_per_mm, line_interval_mm, direction_degrees=0.0, "
                            "offset_x_mm=0.0, offset_y_mm=0.0, global_center_mm=None)",
     "Generate scan lines covering a bounding box."),
    ("generate_horizontal_scan_positions", "(y_min_px, y_max_px, height_px, pixels_per_mm, line_interval_mm, "
                                           "offset_y_mm)", "Compute Y positions for horizontal scan lines."),
    ("resample_rows", "(image, y_coords_px)", "Resample image rows at arbitrary Y coordinates."),
    ("downsample_power_values", "(power_values, start_mm, end_mm, sample_interval_mm)",
     "Downsample power values along a scan segment."),
    ("extract_zero_power_segments", "(start, end, power_values)",
     "Extract zero-power segment endpoints from scanline power data."),
])
def test_signatures_and_summaries(name, signature, summary):
    f = getattr(scan, name)
    assert f.__text_signature__ == signature
    assert f.__doc__.splitlines()[0] == summary


def test_docstrings_say_what_the_callers_rely_on():
    assert "Bresenham" in scan.line_pixels.__doc__ and "(width, height)" in scan.line_pixels.__doc__
    assert "Optional rotation centre in mm;" in scan.generate_scan_lines.__doc__
    assert "``(y_coords_mm, y_coords_px)``" in scan.generate_horizontal_scan_positions.__doc__
    assert "``(power, x_mm, y_mm)``" in scan.downsample_power_values.__doc__
    assert "Flat list of ``[sx, sy, sz, ex, ey, ez, ...]`` segments." in scan.extract_zero_power_segments.__doc__
    assert ScanLine.__doc__.splitlines()[0] == "A single scan line with its pixel coverage and mm-space endpoints."
    assert ScanMode.__doc__.splitlines()[:2] == ["Scan mode for raster operations.", ""]


# ---- ScanMode -----------------------------------------------------------------------------------

def test_scan_mode_members():
    assert ScanMode.SEGMENTED is ScanMode.SEGMENTED and ScanMode.FULL_SWEEP is scan.ScanMode.FULL_SWEEP
    assert (int(ScanMode.SEGMENTED), int(ScanMode.FULL_SWEEP)) == (0, 1)
    assert (ScanMode.SEGMENTED.name, ScanMode.FULL_SWEEP.name) == ("SEGMENTED", "FULL_SWEEP")
    assert str(ScanMode.SEGMENTED) == repr(ScanMode.SEGMENTED) == "ScanMode.SEGMENTED"
    assert str(ScanMode.FULL_SWEEP) == repr(ScanMode.FULL_SWEEP) == "ScanMode.FULL_SWEEP"
    assert ScanMode.SEGMENTED != ScanMode.FULL_SWEEP
    assert not hasattr(ScanMode.SEGMENTED, "value")
    with pytest.raises(TypeError):
        ScanMode()


# ---- ScanLine -----------------------------------------------------------------------------------

def test_scan_line_properties_and_geometry():
    line = ScanLine(-3, (1.0, 1.0), (4.0, 5.0), [(1, 1), (2, 2)], 0.25)
    assert (line.index, line.start_mm, line.end_mm, line.line_interval_mm) == (-3, (1.0, 1.0), (4.0, 5.0), 0.25)
    assert line.pixels == [(1, 1), (2, 2)]
    first = line.pixels
    first.append((9, 9))
    assert line.pixels == [(1, 1), (2, 2)] and line.pixels is not line.pixels
    assert line.direction() == pytest.approx((0.6, 0.8))
    assert line.length_mm() == 5.0
    # Centre of pixel (3, 1) at 2 px/mm across and 1 down is (1.75, 1.5): projected onto the line.
    x, y = line.pixel_to_mm(3, 1, (2.0, 1.0))
    mx, my = 2.5, 3.0
    t = (1.75 - mx) * 0.6 + (1.5 - my) * 0.8
    assert (x, y) == pytest.approx((mx + t * 0.6, my + t * 0.8))


def test_degenerate_scan_line():
    line = ScanLine(0, (2.0, 3.0), (2.0, 3.0), [], 1.0)
    assert line.direction() == (1.0, 0.0)
    assert line.length_mm() == 0.0
    assert line.pixel_to_mm(7, -4, (3.0, 5.0)) == (2.0, 3.0)


def test_scan_line_has_no_setters_comparison_or_hash_of_its_own():
    line = ScanLine(1, (0.0, 0.0), (1.0, 0.0), [(0, 0)], 1.0)
    for name, value in [("index", 2), ("pixels", []), ("start_mm", (1.0, 1.0)), ("line_interval_mm", 2.0)]:
        with pytest.raises(AttributeError):
            setattr(line, name, value)
    twin = ScanLine(1, (0.0, 0.0), (1.0, 0.0), [(0, 0)], 1.0)
    assert line != twin and line == line
    assert hash(line) == object.__hash__(line)


@pytest.mark.parametrize("args,exc,message", [
    ((0, (0.0, 0.0), (1.0, 0.0), "ab", 1.0), TypeError, None),
    ((0, (0.0, 0.0), (1.0, 0.0), [(1.5, 2)], 1.0), TypeError, None),
    ((0, (0.0, 0.0), (1.0, 0.0), [[1, 2]], 1.0), TypeError, None),
    ((0, (0.0, 0.0), (1.0, 0.0), [(1, 2, 3)], 1.0), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ((0, (0.0, 0.0), (1.0, 0.0), [(1, 2**31)], 1.0), OverflowError, None),
    ((0, (0.0,), (1.0, 0.0), [], 1.0), ValueError, "expected a sequence of 2 or 3 floats"),
    ((0, 0.0, (1.0, 0.0), [], 1.0), TypeError, None),
    ((2**63, (0.0, 0.0), (1.0, 0.0), [], 1.0), OverflowError, None),
])
def test_scan_line_refuses_bad_arguments(args, exc, message):
    if message is None:
        with pytest.raises(exc) as info:
            ScanLine(*args)
        assert type(info.value) is exc
    else:
        with raises_exact(exc, message):
            ScanLine(*args)


# ---- generate_scan_lines ------------------------------------------------------------------------

R = math.sqrt(500) / 2  # half the diagonal of a 20 × 10 mm box


def grid_lines(direction=0.0, **kw):
    return scan.generate_scan_lines((0, 9, 0, 19), (20, 10), (1.0, 1.0), 1.0, direction, **kw)


def test_grid_at_0_degrees():
    lines = grid_lines()
    assert [l.index for l in lines] == list(range(10))
    for k, line in enumerate(lines):
        assert line.pixels == [(x, k) for x in range(20)]
        assert line.start_mm == pytest.approx((10 - R, k)) and line.start_mm[0] == pytest.approx(-1.18034, abs=1e-5)
        assert line.end_mm == pytest.approx((10 + R, k))
        assert line.line_interval_mm == 1.0


def test_grid_at_180_degrees():
    lines = grid_lines(180.0)
    assert [l.index for l in lines] == list(range(-9, 1))
    for line in lines:
        row = -line.index  # row 9 is line -9
        assert line.pixels == [(x, row) for x in range(20)]  # ascending x though the line runs leftward
        assert line.start_mm == pytest.approx((10 + R, row)) and line.end_mm == pytest.approx((10 - R, row))


def test_grid_at_45_degrees():
    lines = grid_lines(45.0)
    indices = [l.index for l in lines]
    assert indices[0] == -14 and indices == list(range(-14, indices[-1] + 1))
    assert len(lines[0].pixels) <= 2 and len(lines[-1].pixels) <= 2  # corner lines hold few pixels
    n = (math.cos(math.radians(135)), math.sin(math.radians(135)))
    for line in lines:
        assert line.direction() == pytest.approx((math.sqrt(0.5), math.sqrt(0.5)))
        assert line.start_mm[0] * n[0] + line.start_mm[1] * n[1] == pytest.approx(line.index)
        assert line.length_mm() == pytest.approx(2 * R)
        xs = [p[0] for p in line.pixels]
        assert xs == sorted(xs) and len(set(line.pixels)) == len(line.pixels)
        assert all(abs(x * n[0] + y * n[1] - line.index) < 1.25 for x, y in line.pixels)


def test_lines_continue_across_image_pieces():
    # The right half as an image of its own, placed 10 mm to the right: the same global lines.
    whole = scan.generate_scan_lines((0, 9, 0, 19), (20, 10), (1.0, 1.0), 0.7, 30.0)
    right = scan.generate_scan_lines((0, 9, 0, 9), (10, 10), (1.0, 1.0), 0.7, 30.0, offset_x_mm=10.0)
    n = (math.cos(math.radians(120)), math.sin(math.radians(120)))
    assert {l.index for l in right} <= {l.index for l in whole}
    for line in right:
        gx, gy = line.start_mm[0] + 10.0, line.start_mm[1]
        assert gx * n[0] + gy * n[1] == pytest.approx(line.index * 0.7)


def test_global_centre_moves_segments_along_their_lines():
    assert grid_lines(0.0, global_center_mm=(1000.0, 0.0)) == []
    moved = grid_lines(0.0, global_center_mm=(12.0, 3.3))
    assert [l.index for l in moved] == list(range(10))
    assert moved[0].start_mm == pytest.approx((12.0 - R, 0.0))
    assert moved[0].pixels == [(x, 0) for x in range(1, 20)]  # the segment starts at x = 0.82


@pytest.mark.parametrize("interval", [0.0, -0.0, math.nan, math.inf, -math.inf])
def test_zero_or_non_finite_interval_is_refused(interval):
    with raises_exact(ValueError, "line_interval_mm must be finite and non-zero"):
        scan.generate_scan_lines((0, 9, 0, 19), (20, 10), (1.0, 1.0), interval)


@pytest.mark.parametrize("density", [(0.0, 1.0), (1.0, -2.0), (math.nan, 1.0), (1.0, math.inf)])
def test_density_that_is_not_positive_and_finite_is_refused(density):
    with raises_exact(ValueError, "pixels_per_mm must be positive and finite"):
        scan.generate_scan_lines((0, 9, 0, 19), (20, 10), density, 1.0)


def test_negative_interval_gives_no_lines():
    assert scan.generate_scan_lines((0, 9, 0, 19), (20, 10), (1.0, 1.0), -1.0) == []


@pytest.mark.parametrize("interval", [1e-300, pytest.param(1e-12, marks=sanitized)])
def test_line_range_too_large_to_hold_fails_before_the_loop(interval):
    with pytest.raises(MemoryError):
        scan.generate_scan_lines((0, 9, 0, 19), (20, 10), (1.0, 1.0), interval)


@pytest.mark.parametrize("args,exc,message", [
    (((0, 9, 0), (20, 10), (1.0, 1.0), 1.0), ValueError, "expected tuple of length 4, but got tuple of length 3"),
    (((0, 9, 0, 19), (20, 10, 1), (1.0, 1.0), 1.0), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (((0, 9, 0, 19), (20, 10), (1.0,), 1.0), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    (((0, 9, 0, 19.0), (20, 10), (1.0, 1.0), 1.0), TypeError, None),
    (([0, 9, 0, 19], (20, 10), (1.0, 1.0), 1.0), TypeError, None),
    (((0, 9, 0, 19), (20, 10), (1.0, 1.0), 1.0, 0.0, 0.0, 0.0, (1.0,)), ValueError,
     "expected a sequence of 2 or 3 floats"),
])
def test_generate_scan_lines_refuses_bad_arguments(args, exc, message):
    if message is None:
        with pytest.raises(exc):
            scan.generate_scan_lines(*args)
    else:
        with raises_exact(exc, message):
            scan.generate_scan_lines(*args)


# ---- line_pixels --------------------------------------------------------------------------------

@pytest.mark.parametrize("start,end,expected", [
    ((0, 0), (3, 1), [(0, 0), (1, 0), (2, 1), (3, 1)]),
    ((3, 2), (0, 2), [(0, 2), (1, 2), (2, 2), (3, 2)]),
    ((0.4, 0.4), (0.4, 0.4), [(0, 0)]),
    ((2.5, 0), (-0.5, 3), [(3, 0), (2, 1), (1, 1), (0, 2)]),
    ((1, 4), (1, 0), [(1, 0), (1, 1), (1, 2), (1, 3), (1, 4)]),
    ((5, 5), (5, 5), []),
    # Ends far outside, saturated to 32 bits: differences of 2^32 - 1 and the visible part only.
    ((-1e10, -1e10), (1e10, 1e10), [(i, i) for i in range(5)]),
    ((2e9 + 4, -2e9), (-2e9, 2e9 + 4), [(4, 0), (3, 1), (2, 2), (1, 3), (0, 4)]),
    ((-1e300, 3.0), (math.inf, 3.0), [(x, 3) for x in range(5)]),
    ((-4e9, 2.0), (4e9, 2.0000001), [(x, 2) for x in range(5)]),
    ((math.nan, 0.0), (2.0, 2.0), [(0, 0), (1, 1), (2, 2)]),
])
def test_line_pixels(start, end, expected):
    assert scan.line_pixels(start, end, 5, 5) == expected


def reference_walk(x0, y0, x1, y1, width, height):
    """The walk as written, every step from the start."""
    rnd = lambda v: int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))
    x, y, ex, ey = rnd(x0), rnd(y0), rnd(x1), rnd(y1)
    inside = lambda: 0 <= x < width and 0 <= y < height
    dx, dy = abs(ex - x), abs(ey - y)
    if dy == 0 or dx == 0:
        if dy == 0:
            return [(v, y) for v in range(min(x, ex), max(x, ex) + 1) if 0 <= v < width and 0 <= y < height]
        return [(x, v) for v in range(min(y, ey), max(y, ey) + 1) if 0 <= x < width and 0 <= v < height]
    sx, sy, err, out = (1 if ex > x else -1), (1 if ey > y else -1), dx - dy, []
    while True:
        if inside():
            out.append((x, y))
        if (x, y) == (ex, ey):
            return out
        e2 = 2 * err
        if e2 > -dy:
            err, x = err - dy, x + sx
        if e2 < dx:
            err, y = err + dx, y + sy


def test_line_pixels_clipped_walk_keeps_the_full_walks_pixels():
    rng = np.random.default_rng(4)
    for x0, y0, x1, y1 in rng.uniform(-2000, 2000, size=(300, 4)):
        assert scan.line_pixels((x0, y0), (x1, y1), 13, 9) == reference_walk(x0, y0, x1, y1, 13, 9)


@pytest.mark.parametrize("args,exc", [
    ((0.0, (1.0, 1.0), 5, 5), TypeError),
    (((0.0,), (1.0, 1.0), 5, 5), ValueError),
    (((0.0, 0.0), (1.0, 1.0), 5.0, 5), TypeError),
    (((0.0, 0.0), (1.0, 1.0), 5, 2**31), OverflowError),
])
def test_line_pixels_refuses_bad_arguments(args, exc):
    with pytest.raises(exc):
        scan.line_pixels(*args)


# ---- horizontal helpers -------------------------------------------------------------------------

def test_horizontal_positions_on_the_grid():
    assert scan.generate_horizontal_scan_positions(0, 9, 10, (1.0, 1.0), 2.0, 0.5) == (
        [1.5, 3.5, 5.5, 7.5, 9.5], [1.5, 3.5, 5.5, 7.5, 9.0])
    # Only the y density counts; positions are repeated additions from the first grid line.
    mm, px = scan.generate_horizontal_scan_positions(4, 7, 8, (99.0, 2.0), 0.3, 0.0)
    assert mm == pytest.approx([2.1, 2.4, 2.7, 3.0, 3.3, 3.6, 3.9]) and px == pytest.approx(
        [4.2, 4.8, 5.4, 6.0, 6.6, 7.0, 7.0])


@pytest.mark.parametrize("args,message", [
    ((0, 9, 10, (1.0, 1.0), 0.0, 0.0), "line_interval_mm must be positive and finite"),
    ((0, 9, 10, (1.0, 1.0), -2.0, 0.0), "line_interval_mm must be positive and finite"),
    ((0, 9, 10, (1.0, 1.0), math.nan, 0.0), "line_interval_mm must be positive and finite"),
    ((0, 9, 10, (1.0, 1.0), math.inf, 0.0), "line_interval_mm must be positive and finite"),
    ((0, 9, 10, (1.0, 0.0), 1.0, 0.0), "pixels_per_mm must have a positive y density"),
    ((0, 9, 10, (1.0, -1.0), 1.0, 0.0), "pixels_per_mm must have a positive y density"),
    ((0, 9, 0, (1.0, 1.0), 2.0, 0.5), "height_px must be positive when scan positions fall inside the rows"),
    ((0, 9, -3, (1.0, 1.0), 2.0, 0.5), "height_px must be positive when scan positions fall inside the rows"),
])
def test_horizontal_positions_refusals(args, message):
    with raises_exact(ValueError, message):
        scan.generate_horizontal_scan_positions(*args)


def test_horizontal_positions_without_rows_and_too_many():
    assert scan.generate_horizontal_scan_positions(9, 0, 0, (1.0, 1.0), 20.0, 0.5) == ([], [])
    with pytest.raises(MemoryError):
        scan.generate_horizontal_scan_positions(0, 9, 10, (1.0, 1.0), 1e-300, 0.0)


IMAGE = np.array([[0, 100], [200, 50]], dtype=np.uint8)


@pytest.mark.parametrize("ys,expected", [
    ([0.25], [[50.0, 87.5]]),
    ([5.0], [[200.0, 50.0]]),
    ([-1.0], [[0.0, 100.0]]),
    ([1.0, 0.0, 0.5], [[200.0, 50.0], [0.0, 100.0], [100.0, 75.0]]),
])
def test_resample_rows(ys, expected):
    out = scan.resample_rows(IMAGE, np.array(ys))
    assert out.dtype == np.float64 and out.shape == (len(ys), 2)
    assert out.tolist() == expected


@pytest.mark.parametrize("image", [IMAGE.tolist(), IMAGE.astype(np.int64), np.asfortranarray(IMAGE),
                                   np.array([[0, 200], [100, 50]], dtype=np.uint16).T, IMAGE.astype(object)])
def test_resample_rows_reads_any_layout_alike(image):
    assert scan.resample_rows(image, np.array([0.25, 0.75])).tolist() == [[50.0, 87.5], [150.0, 62.5]]


def test_resample_rows_edge_shapes():
    assert scan.resample_rows(IMAGE, np.array([])).shape == (0, 2)
    assert scan.resample_rows(np.zeros((3, 0), np.uint8), np.array([1.0])).shape == (1, 0)
    assert scan.resample_rows(np.zeros((0, 4), np.uint8), np.array([])).shape == (0, 4)
    assert scan.resample_rows(IMAGE, Listable([0.5])).tolist() == [[100.0, 75.0]]
    with raises_exact(ValueError, "cannot resample rows of an image without rows"):
        scan.resample_rows(np.zeros((0, 4), np.uint8), np.array([0.0]))


@pytest.mark.parametrize("image,ys,exc,message", [
    (np.zeros((2, 2, 2), np.uint8), np.array([0.0]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (np.zeros(4, np.uint8), np.array([0.0]), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    (np.zeros((2, 2)), np.array([0.0]), TypeError, "'float' object cannot be interpreted as an integer"),
    ([[0, 256]], np.array([0.0]), OverflowError, "out of range integral type conversion attempted"),
    ([[0, -1]], np.array([0.0]), OverflowError, "can't convert negative int to unsigned"),
    (IMAGE, [0.0], AttributeError, "'list' object has no attribute 'tolist'"),
])
def test_resample_rows_refuses_bad_arguments(image, ys, exc, message):
    with raises_exact(exc, message):
        scan.resample_rows(image, ys)


MASK = np.array([[0, 0, 0, 0],
                 [0, 0, 7, 0],
                 [0, 3, 0, 0]], dtype=np.uint8)


@pytest.mark.parametrize("mask,expected", [
    (MASK, (1, 2, 1, 2)),
    (np.asfortranarray(MASK), (1, 2, 1, 2)),
    (MASK.astype(bool), (1, 2, 1, 2)),
    (MASK.T, (1, 2, 1, 2)),
    (MASK.tolist(), (1, 2, 1, 2)),
    (np.zeros((3, 3), np.uint8), None),
    (np.zeros((0, 3), np.uint8), None),
    (np.ones((1, 1), np.int32), (0, 0, 0, 0)),
])
def test_find_mask_bounding_box(mask, expected):
    assert scan.find_mask_bounding_box(mask) == expected


def _numpy_box(mask):
    rows, cols = np.nonzero(mask)
    return None if rows.size == 0 else (rows.min(), rows.max(), cols.min(), cols.max())


def _sparse_masks():
    """Masks whose set pixels sit where a wide or backward byte search slips: on 16- and 64-byte block
    edges, in the first and last column, only in middle rows, and widths around the block sizes."""
    rng = np.random.default_rng(3)
    for cols in (1, 15, 16, 17, 63, 64, 65, 129, 200):
        for trial in range(6):
            m = np.zeros((9, cols), np.uint8)
            for _ in range(trial % 4 + 1):
                m[rng.integers(0, 9), rng.integers(0, cols)] = rng.integers(1, 256)
            yield m
        for x in {0, cols - 1, min(cols - 1, 16), min(cols - 1, 63), min(cols - 1, 64)}:
            m = np.zeros((5, cols), np.uint8)
            m[2, x] = 1
            yield m
            m = np.zeros((5, cols), np.uint8)
            m[0, x], m[4, cols - 1 - x] = 1, 255
            yield m


def test_find_mask_bounding_box_matches_numpy():
    for mask in _sparse_masks():
        assert scan.find_mask_bounding_box(mask) == _numpy_box(mask), mask


@pytest.mark.parametrize("values,segments,extent", [
    ([0, 3, 3, 0, 5], [(1, 3), (4, 5)], (1, 5)),
    ([0, 0, 7, 0, 9, 0], [(2, 3), (4, 5)], (2, 5)),
    ([0, 0, 0], [], None),
    ([], [], None),
    ([1] * 20 + [0] * 17 + [2], [(0, 20), (37, 38)], (0, 38)),
])
def test_segments_and_extent(values, segments, extent):
    for form in (np.array(values, dtype=np.uint8), np.array(values, dtype=np.int64), Listable(values),
                 array.array("B", values), np.array([v for v in values for _ in (0, 1)], dtype=np.uint8)[::2]):
        assert scan.find_segments(form) == segments
        assert scan.find_content_extent(form) == extent


@pytest.mark.parametrize("values,exc,message", [
    (b"\x00\x01", AttributeError, "'bytes' object has no attribute 'tolist'"),
    ([0, 1], AttributeError, "'list' object has no attribute 'tolist'"),
    (np.array([0.0, 1.0]), TypeError, "'float' object cannot be interpreted as an integer"),
    (np.array([0, 256]), OverflowError, "out of range integral type conversion attempted"),
    (Listable([0, 256]), OverflowError, "out of range integral type conversion attempted"),
    (np.array([1, -1]), OverflowError, "can't convert negative int to unsigned"),
    (np.zeros((2, 2), np.uint8), TypeError, "'list' object cannot be interpreted as an integer"),
])
def test_segment_readers_refuse_bad_values(values, exc, message):
    for f in (scan.find_segments, scan.find_content_extent):
        with raises_exact(exc, message):
            f(values)


# ---- power values and spans ---------------------------------------------------------------------

RAMP = np.arange(11, dtype=np.uint8)


@pytest.mark.parametrize("interval,power,xs", [
    (1.5, list(range(11)), [float(i) for i in range(11)]),
    (1.6, [0, 1, 3, 5, 6, 8, 10], [i * 10 / 6 for i in range(7)]),
    (20.0, [0, 10], [0.0, 10.0]),
    (0.0, list(range(11)), [float(i) for i in range(11)]),
    (-5.0, list(range(11)), [float(i) for i in range(11)]),
])
def test_downsample_power_values(interval, power, xs):
    out, x, y = scan.downsample_power_values(RAMP, (0.0, 0.0), (10.0, 0.0), interval)
    assert type(out) is bytes and list(out) == power
    assert x == pytest.approx(xs) and y == [0.0] * len(xs)


def test_downsample_degenerate_segments():
    assert scan.downsample_power_values(np.array([], np.uint8), (0.0, 0.0), (1.0, 0.0), 1.0) == (b"", [], [])
    assert scan.downsample_power_values(np.array([4, 5], np.uint8), (2.0, 3.0), (2.0, 3.0), 1.0) == (
        b"\x04", [2.0], [3.0])


@pytest.mark.parametrize("values,exc", [(b"\x00\x01", AttributeError), (np.array([0.5]), TypeError),
                                        (np.array([300]), OverflowError)])
def test_downsample_refuses_bad_values(values, exc):
    with pytest.raises(exc):
        scan.downsample_power_values(values, (0.0, 0.0), (1.0, 0.0), 1.0)


@pytest.mark.parametrize("power,expected", [
    ([0, 0, 5, 5, 0], [0, 0, 0, 4, 0, 0, 8, 0, 0, 10, 0, 0]),
    ([5, 5], []),
    ([], []),
    ([0], [0, 0, 0, 10, 0, 0]),
])
def test_extract_zero_power_segments(power, expected):
    for form in (bytes(power), np.array(power, dtype=np.uint8), Listable(power)):
        assert scan.extract_zero_power_segments((0.0, 0.0, 0.0), (10.0, 0.0, 0.0), form) == expected


def test_zero_power_spans_are_32_bit_values():
    spans = scan.extract_zero_power_segments((0.0, 0.0, 0.0), (0.1, 0.0, 0.0), b"\x00\x01")
    assert spans[3] == float(np.float32(0.05)) != 0.05


@pytest.mark.parametrize("args,exc", [
    (((0.0,), (1.0, 0.0, 0.0), b""), ValueError),
    (((0.0, 0.0, 0.0), 1.0, b""), TypeError),
    (((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), [0, 1]), AttributeError),
    (((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), np.array([256])), OverflowError),
])
def test_extract_zero_power_segments_refuses_bad_arguments(args, exc):
    with pytest.raises(exc):
        scan.extract_zero_power_segments(*args)


def _numpy_segments(row):
    d = np.diff(np.concatenate([[0], (row != 0).astype(np.int8), [0]]))
    return list(zip(np.nonzero(d == 1)[0].tolist(), np.nonzero(d == -1)[0].tolist()))


def test_segments_and_extent_match_numpy_across_block_edges():
    """Runs that start, end or span 16- and 64-byte block edges, dense random rows, all-set rows."""
    rng = np.random.default_rng(9)
    rows = [m.ravel() for m in _sparse_masks()]
    for n in (1, 15, 16, 17, 31, 32, 33, 64, 65, 130):
        rows.append(np.ones(n, np.uint8))
        rows.append((rng.random(n) > 0.5).astype(np.uint8) * 9)
        rows.append(np.repeat(rng.integers(0, 2, n // 7 + 1), 7)[:n].astype(np.uint8))
        row = np.ones(n, np.uint8)
        row[n // 2] = 0
        rows.append(row)
    for row in rows:
        segments = _numpy_segments(row)
        assert scan.find_segments(row) == segments, row
        assert scan.find_content_extent(row) == ((segments[0][0], segments[-1][1]) if segments else None), row
