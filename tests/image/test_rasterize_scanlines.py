"""kelvane.image.rasterize_scanlines: the power map of an Ops' scan lines, packed as a CompressedArray."""
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

from kelvane.compressed_array import CompressedArray
from kelvane.image import rasterize_scanlines
from kelvane.ops import Ops
from kelvane.ops.transform.mesh_correction import MeshCorrectionSpec
from tests.conftest import raises_exact, sanitized

ONE = (1.0, 1.0)


def scans(*lines):
    """An Ops with one move and scan per (start, end, power bytes)."""
    ops = Ops()
    for start, end, power in lines:
        ops.move_to(*start)
        ops.scan_to(*end, 0.0, bytes(power))
    return ops


def single_scan():
    """The scan from (0, 1) to (10, 1) mm with ten bytes of 200."""
    return scans(((0.0, 1.0), (10.0, 1.0), [200] * 10))


def texture(result):
    assert isinstance(result, CompressedArray)
    return result.to_numpy()


def grid(rows):
    return np.array(rows, dtype=np.uint8)


def dilate(a, r):
    """Square max filter of half size r, clamped at the edges."""
    h, w = a.shape
    padded = np.zeros((h + 2 * r, w + 2 * r), np.uint8)
    padded[r:r + h, r:r + w] = a
    out = np.zeros_like(a)
    for dy in range(2 * r + 1):
        for dx in range(2 * r + 1):
            np.maximum(out, padded[dy:dy + h, dx:dx + w], out=out)
    return out


# ---- results --------------------------------------------------------------------------------------

def unlit_ops():
    ops = Ops()
    ops.move_to(0, 1)
    ops.line_to(10, 1)
    ops.scan_to(10, 2, 0.0, None)       # no power bytes: nothing to paint
    ops.scan_to(0, 2, 0.0, bytes(10))   # zero bytes paint nothing visible
    return ops


@pytest.mark.parametrize("ops,width,height", [
    (Ops(), 10, 3),
    (unlit_ops(), 10, 3),
    (single_scan(), 0, 3),
    (single_scan(), 10, 0),
    (single_scan(), 2**32 - 1, 0),    # an empty texture is no allocation, whatever the width
    (single_scan(), 0, 2**32 - 1),
    (scans(((20.0, 40.0), (30.0, 40.0), [255] * 5)), 10, 3),   # painted wholly outside
], ids=["no-commands", "no-lit-scans", "width-0", "height-0", "huge-width-height-0", "huge-height-width-0",
        "outside"])
def test_nothing_painted_gives_the_empty_bytes_array(ops, width, height):
    result = rasterize_scanlines(ops, width, height, ONE)
    assert type(result) is np.ndarray
    assert result.shape == () and result.dtype == np.array(b"").dtype and result.item() == b""


@pytest.mark.parametrize("index", [0, 1, 63, 64, 127, 128, 129])
def test_a_single_lit_texel_anywhere_is_found(index):
    # 13 x 10 texels: two 64-byte steps of the lit test and a 2-byte tail.
    row, col = divmod(index, 13)
    ops = scans(((col, 10 - row), (col + 1, 10 - row), [1]))
    expected = np.zeros(130, np.uint8)
    expected[index] = 1
    np.testing.assert_array_equal(texture(rasterize_scanlines(ops, 13, 10, ONE)), expected.reshape(10, 13))


ROW = [200] * 10
ZERO = [0] * 10


@pytest.mark.parametrize("ops,radius,expected", [
    (single_scan(), 0, [ZERO, ZERO, ROW]),
    # Widened one row up; the row below lies outside the texture.
    (single_scan(), 1, [ZERO, ROW, ROW]),
    # A short scan widened sideways is clamped at the left edge: columns 0..4 from pixels 1..3.
    (scans(((1.0, 2.0), (4.0, 2.0), [90] * 3)), 1,
     [[90] * 5 + [0] * 5, [90] * 5 + [0] * 5, [90] * 5 + [0] * 5]),
    # Overlapping samples keep the larger value, whichever is painted first.
    (scans(((0.0, 1.0), (10.0, 1.0), [100] * 10), ((0.0, 2.0), (10.0, 2.0), [200] * 10)), 1, [ROW, ROW, ROW]),
    (scans(((0.0, 2.0), (10.0, 2.0), [200] * 10), ((0.0, 1.0), (10.0, 1.0), [100] * 10)), 1, [ROW, ROW, ROW]),
    (scans(((0.0, 1.0), (10.0, 1.0), [100] * 10), ((10.0, 3.0), (0.0, 3.0), [200] * 10)), 1,
     [ROW, ROW, [100] * 10]),
], ids=["single", "radius-1", "clamped-sideways", "max-low-first", "max-high-first", "max-partial"])
def test_small_maps(ops, radius, expected):
    result = rasterize_scanlines(ops, 10, 3, ONE, radius_px=radius)
    # 30 bytes stay raw inside the compressed array.
    assert result.uncompressed_size == result.compressed_size == 30
    np.testing.assert_array_equal(texture(result), grid(expected))


@pytest.mark.parametrize("args,kwargs", [
    ((), {}),
    (((0.0, 0.0),), {}),
    ((), {"origin_mm": (0.0, 0.0), "radius_px": 0}),
    (((0, 0), 0), {}),
])
def test_omitted_origin_and_radius_are_the_defaults(args, kwargs):
    ops = scans(((3.0, 1.5), (7.0, 1.5), [10, 20, 30, 40]), ((7.0, 1.5), (2.0, 0.5), [250, 0, 5]))
    expected = texture(rasterize_scanlines(ops, 10, 3, ONE))
    assert expected.any()
    np.testing.assert_array_equal(texture(rasterize_scanlines(ops, 10, 3, ONE, *args, **kwargs)), expected)


def test_origin_and_scale_map_millimetres_to_pixels():
    # At 2 px/mm along x each byte covers two columns, and origin (-2, -1) moves the scan 4 px right and
    # one row up (from the bottom row, y 1 mm).
    ops = scans(((0.0, 1.0), (3.0, 1.0), [7, 9, 11]))
    got = texture(rasterize_scanlines(ops, 10, 3, (2.0, 1.0), (-2.0, -1.0)))
    expected = np.zeros((3, 10), np.uint8)
    expected[1, 4:10] = [7, 7, 9, 9, 11, 11]
    np.testing.assert_array_equal(got, expected)


def test_the_brush_is_a_square_dilation_of_the_thin_map():
    # Horizontal scans on pixel rows and columns, either way, some running off the texture: samples
    # up to the radius outside it still reach in.  The thin map is painted R px larger on every side.
    rng = np.random.default_rng(7)
    ops = Ops()
    for _ in range(40):
        y = float(rng.integers(1, 61))   # rows 59 .. 0
        x0, x1 = sorted(rng.integers(-20, 120, 2).tolist())
        power = bytes(rng.integers(0, 256, x1 + 1 - x0, dtype=np.uint8))
        if rng.integers(0, 2):
            ops.move_to(float(x0), y)
            ops.scan_to(float(x1 + 1), y, 0.0, power)
        else:   # the same samples painted from the right
            ops.move_to(float(x1 + 1), y)
            ops.scan_to(float(x0), y, 0.0, power[::-1])
    R = 5
    thin = texture(rasterize_scanlines(ops, 100 + 2 * R, 60 + 2 * R, ONE, (-R, -R)))
    for r in (1, 2, 5):
        result = rasterize_scanlines(ops, 100, 60, ONE, radius_px=r)
        # 6000 bytes are stored compressed.
        assert result.uncompressed_size == 6000 and result.compressed_size < 6000
        np.testing.assert_array_equal(texture(result), dilate(thin, r)[R:R + 60, R:R + 100])


def test_a_radius_beyond_the_texture_floods_it():
    # The largest radius is taken as the largest signed one, and still paints the whole texture.
    np.testing.assert_array_equal(texture(rasterize_scanlines(single_scan(), 10, 3, ONE, radius_px=2**32 - 1)),
                                  np.full((3, 10), 200, np.uint8))


# ---- refusals, in argument order ------------------------------------------------------------------

OPS = single_scan()


@pytest.mark.parametrize("args,exc,message", [
    ((None, -1, -1, (1.0,)), TypeError, "argument 'ops': 'NoneType' object is not an instance of 'Ops'"),
    ((OPS, -1, 2**32, (1.0,)), OverflowError, "can't convert negative int to unsigned"),
    ((OPS, 2**32, -1, (1.0,)), OverflowError, "out of range integral type conversion attempted"),
    ((OPS, 10, -1, (1.0,)), OverflowError, "can't convert negative int to unsigned"),
    ((OPS, 10, 3, (1.0, 1.0, 1.0), (0.0,), -1), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ((OPS, 10, 3, [1.0, 1.0]), TypeError, "argument 'px_per_mm': 'list' object is not an instance of 'tuple'"),
    ((OPS, 10, 3, ONE, (0.0,), -1), ValueError, "expected a sequence of 2 or 3 floats"),
    ((OPS, 10, 3, ONE, (0.0, 0.0), -1), OverflowError, "can't convert negative int to unsigned"),
    ((OPS, 10, 3, ONE, (0.0, 0.0), 2**32), OverflowError, "out of range integral type conversion attempted"),
    ((OPS, 10.0, 3, ONE), TypeError, "argument 'width_px': 'float' object cannot be interpreted as an integer"),
])
def test_refusals(args, exc, message):
    with raises_exact(exc, message):
        rasterize_scanlines(*args)


def test_an_ops_held_for_writing_is_refused_before_the_other_arguments():
    # The progress callable of an in-place rewrite runs while the rewrite holds the Ops for writing; a
    # second thread asks for the map meanwhile (with a bad width, which is never reached).
    ops, errors = single_scan(), []

    def reader():
        try:
            rasterize_scanlines(ops, -1, 3, ONE)
        except Exception as e:  # noqa: BLE001 - recorded for the assertion below
            errors.append(e)

    def progress(fraction, message):
        t = threading.Thread(target=reader)
        t.start()
        t.join()

    ops.apply_transformers([MeshCorrectionSpec(0, 0, 1, 1, np.zeros((1, 1)), 0.0)], progress)
    assert errors and {(type(e), str(e)) for e in errors} == {(RuntimeError, "Already mutably borrowed")}
    # Once the rewrite is done the map is there again.
    assert texture(rasterize_scanlines(ops, 10, 3, ONE))[2].tolist() == ROW


@pytest.mark.parametrize("width,height", [(2**32 - 1, 2**32 - 1), (2**16, 2**15), (2**31, 1), (1, 2**31)])
def test_textures_of_2_31_texels_or_more_raise_memory_error(width, height):
    with raises_exact(MemoryError, f"texture too large: {width}x{height}"):
        rasterize_scanlines(single_scan(), width, height, ONE)


UNALLOCATABLE = textwrap.dedent(r'''
    import resource
    from kelvane.image import rasterize_scanlines
    from kelvane.ops import Ops
    ops = Ops()
    ops.move_to(0, 1)
    ops.scan_to(10, 1, 0, bytes([200] * 10))
    vm = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (vm + (512 << 20),) * 2)
    try:
        rasterize_scanlines(ops, 40000, 40000, (1.0, 1.0))   # 1.6 GB, more than the limit leaves
    except MemoryError:
        pass
    else:
        raise SystemExit("no MemoryError")
    assert rasterize_scanlines(ops, 10, 3, (1.0, 1.0)).to_numpy()[2].tolist() == [200] * 10
    print("ok")
''')


@sanitized
def test_a_texture_that_cannot_be_allocated_raises_memory_error():
    # In a child, under an address-space limit, so the failed allocation cannot hurt the test process.
    r = subprocess.run([sys.executable, "-c", UNALLOCATABLE], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and r.stdout.strip() == "ok", (r.returncode, r.stdout[-2000:], r.stderr[-2000:])


# ---- the lock and the borrow ----------------------------------------------------------------------

def test_other_threads_run_during_the_call_and_a_writer_gets_the_borrow_error():
    # The Ops is borrowed for reading only inside the call, and nothing there lets another thread run but
    # the release of the lock around the painting.  So a writer that meets the borrow error ran while the
    # lock was released inside the call.  The writer retries until it meets the error; the reader repeats the large call
    # until the writer reports it, with a bound that only a call keeping the lock could exhaust.
    ops = Ops()
    for i in range(1, 1501):
        ops.move_to(0.0, i)
        ops.scan_to(1500.0, i, 0.0, ((np.arange(1500) + 7 * i) % 251 + 1).astype(np.uint8).tobytes())
    reference = texture(rasterize_scanlines(ops, 1500, 1500, ONE, radius_px=2))
    ready, done, refused, succeeded, other = threading.Event(), threading.Event(), threading.Event(), [], []

    def writer():
        ready.set()
        while not done.is_set():
            try:
                ops.last_move_to = (0.0, 0.0, 0.0)   # a write that leaves the commands as they are
                succeeded.append(1)
            except RuntimeError as e:
                if str(e) != "Already borrowed":
                    other.append(e)
                refused.set()
                return

    t = threading.Thread(target=writer)
    t.start()
    ready.wait()
    results = []
    try:
        for _ in range(200):
            results.append(rasterize_scanlines(ops, 1500, 1500, ONE, radius_px=2))
            if refused.is_set():
                break
    finally:
        done.set()
        t.join()
    assert refused.is_set() and other == []
    for r in results:
        np.testing.assert_array_equal(texture(r), reference)
