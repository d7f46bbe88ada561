"""Raster toolpaths from mask images: Ops.from_mask_scan and Ops.from_mask_lines."""
import math

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.image.scan import ScanMode
from kelvane.ops import Ops

SEG, FULL = ScanMode.SEGMENTED, ScanMode.FULL_SWEEP


def cmds(ops):
    return ops.to_dict()["commands"]


def scan(mask, **kw):
    return Ops.from_mask_scan(np.asarray(mask, np.uint8), (10.0, 10.0), 0.0, 0.0, 0.1, **kw)


def lines(mask, **kw):
    return Ops.from_mask_lines(np.asarray(mask, np.uint8), (10.0, 10.0), 0.0, 0.0, 0.1, **kw)


@pytest.mark.parametrize("make", [scan, lines])
@pytest.mark.parametrize("mode", [SEG, FULL])
@pytest.mark.parametrize("shape", [(5, 7), (0, 4), (4, 0)])
def test_no_set_pixel_gives_empty_ops(make, mode, shape):
    assert len(make(np.zeros(shape, np.uint8), scan_mode=mode)) == 0


def test_single_pixel_covers_its_footprint_with_y_up():
    m = np.zeros((10, 10), np.uint8)
    m[0, 0] = 1
    out = cmds(scan(m, step_power=0.5))
    assert [c["type"] for c in out] == ["MOVE_TO", "SCAN_LINE"]
    move, cut = out
    assert cut["power_values"] == [128]  # round(127.5) half away from zero
    assert move["end"][0] == pytest.approx(0.0) and cut["end"][0] == pytest.approx(0.1)
    assert move["end"][1] == pytest.approx(1.0)  # H = 10 rows / 10 px/mm, line at image y 0


def test_segmented_and_full_sweep_runs():
    m = np.zeros((1, 10), np.uint8)
    m[0, [2, 3, 6, 7]] = 9
    seg = cmds(scan(m))
    assert [c["type"] for c in seg] == ["MOVE_TO", "SCAN_LINE"] * 2
    assert [c["end"][0] for c in seg] == pytest.approx([0.2, 0.4, 0.6, 0.8])
    assert all(c["power_values"] == [255, 255] for c in seg[1::2])
    full = cmds(scan(m, scan_mode=FULL))
    assert [c["end"][0] for c in full] == pytest.approx([0.2, 0.8])
    assert full[1]["power_values"] == [255, 255, 0, 0, 255, 255]


def test_odd_lines_run_backwards_and_offset_flips_parity():
    m = np.zeros((4, 10), np.uint8)
    m[:, 1:4] = 1
    m[:, 7:9] = 1

    def rows(ops):
        out = cmds(ops)
        return [(round(a["end"][1], 6), a["end"][0], b["end"][0]) for a, b in zip(out[::2], out[1::2])]

    base = rows(Ops.from_mask_scan(m, (10.0, 10.0), 0.0, 0.0, 0.1))
    shifted = rows(Ops.from_mask_scan(m, (10.0, 10.0), 0.0, 0.1, 0.1))
    for got in (base, shifted):
        ys = sorted({y for y, _, _ in got}, reverse=True)
        assert len(ys) >= 3
    # Per line: forward lines go left to right from the left run; backward lines start at the right run.
    def directions(got):
        by_line = {}
        for y, a, b in got:
            by_line.setdefault(y, []).append((a, b))
        return [(runs[0][0] < runs[0][1], runs[0][0] < 0.5) for _, runs in sorted(by_line.items())]

    d0, d1 = directions(base), directions(shifted)
    assert all(fwd == left for fwd, left in d0) and all(fwd == left for fwd, left in d1)
    assert [f for f, _ in d0][:2] in ([True, False], [False, True])
    assert [f for f, _ in d0] != [f for f, _ in d1]


@pytest.mark.parametrize(
    "width, trim_mm, expected",
    [
        (6, 0.0, [255] * 6),
        (6, 0.1, [0, 255, 255, 255, 255, 0]),
        (2, 0.1, [0, 0]),  # emptied by the trim, still emitted
    ],
)
def test_dot_width_trim(width, trim_mm, expected):
    m = np.zeros((1, 10), np.uint8)
    m[0, 2 : 2 + width] = 1
    m[0, 9] = 1  # keeps the line's span away from the run
    out = cmds(scan(m, dot_width_correction_mm=trim_mm))
    assert out[1]["power_values"] == expected
    assert out[1]["end"][0] - out[0]["end"][0] == pytest.approx(width / 10)


def test_mask_lines_segmented_and_full_sweep():
    m = np.zeros((1, 10), np.uint8)
    m[0, [2, 3, 6]] = 1
    seg = cmds(lines(m, z=-1.5))
    assert [c["type"] for c in seg] == ["MOVE_TO", "LINE_TO"] * 2
    assert all(c["end"][2] == -1.5 for c in seg)
    full = cmds(lines(m, z=-1.5, scan_mode=FULL))
    assert [c["type"] for c in full] == ["MOVE_TO", "SCAN_LINE"]
    assert full[1]["power_values"] == [255, 255, 0, 0, 255]
    assert full[1]["end"][2] == -1.5


def test_angled_lines_cover_the_mask():
    m = np.zeros((20, 20), np.uint8)
    m[5:15, 5:15] = 1
    out = cmds(Ops.from_mask_scan(m, (10.0, 10.0), 0.0, 0.0, 0.1, angle=30.0))
    assert out and all(c["type"] in ("MOVE_TO", "SCAN_LINE") for c in out)
    for a, b in zip(out[::2], out[1::2]):
        ang = math.degrees(math.atan2(b["end"][1] - a["end"][1], b["end"][0] - a["end"][0])) % 180
        assert ang == pytest.approx(150.0, abs=15.0) or ang == pytest.approx(30.0, abs=15.0)


@pytest.mark.parametrize(
    "mask, exc",
    [
        (np.zeros(4, np.uint8), ValueError),
        (np.zeros((2, 2, 2), np.uint8), ValueError),
        (np.zeros((2, 2), np.float64), TypeError),
        (np.full((2, 2), 256, np.int32), OverflowError),
        ([[0, -1]], OverflowError),
    ],
)
@pytest.mark.parametrize("ctor", [Ops.from_mask_scan, Ops.from_mask_lines])
def test_bad_images(ctor, mask, exc):
    with pytest.raises(exc):
        ctor(mask, (10.0, 10.0), 0.0, 0.0, 0.1)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (((10.0, 0.0), 0.0, 0.0, 0.1), {}, "pixels_per_mm must be positive and finite"),
        (((math.inf, 10.0), 0.0, 0.0, 0.1), {}, "pixels_per_mm must be positive and finite"),
        (((10.0, 10.0), 0.0, 0.0, 0.0), {}, "line_interval_mm must be positive and finite"),
        (((10.0, 10.0), 0.0, 0.0, math.nan), {}, "line_interval_mm must be positive and finite"),
        (((10.0, 10.0), math.nan, 0.0, 0.1), {}, "offset_x_mm must be finite"),
        (((10.0, 10.0), 0.0, math.inf, 0.1), {}, "offset_y_mm must be finite"),
        (((10.0, 10.0), 0.0, 0.0, 0.1), {"angle": math.nan}, "angle must be finite"),
    ],
)
@pytest.mark.parametrize("ctor", [
    Ops.from_mask_scan,
    Ops.from_mask_lines,
    lambda m, *a, **kw: Ops.from_power_modulated_image(m, np.full(m.shape, 255, np.uint8), *a, 0.1, **kw),
    lambda m, *a, **kw: Ops.from_multi_pass_image(m, *a, 2, 0.5, **kw),
], ids=["scan", "lines", "power", "multi_pass"])
def test_degenerate_grid_is_refused(ctor, args, kwargs, message):
    with raises_exact(ValueError, message):
        ctor(np.ones((2, 2), np.uint8), *args, **kwargs)


@pytest.mark.parametrize("ctor", [Ops.from_mask_scan, Ops.from_mask_lines])
def test_wrong_argument_types(ctor):
    m = np.ones((2, 2), np.uint8)
    with pytest.raises(TypeError):
        ctor(m, [10.0, 10.0], 0.0, 0.0, 0.1)
    with pytest.raises(TypeError):
        ctor(m, (10.0, 10.0), 0.0, 0.0, 0.1, scan_mode=1)


def test_array_layouts_match_list_route():
    rng = np.random.default_rng(3)
    m = (rng.random((12, 17)) > 0.6).astype(np.uint8) * 200
    ref = cmds(Ops.from_mask_scan(m.tolist(), (10.0, 10.0), 0.0, 0.0, 0.1, angle=20.0))
    for variant in (m, np.asfortranarray(m), m.astype(bool).astype(np.uint8) * 200, m.astype(np.int64)):
        assert cmds(Ops.from_mask_scan(variant, (10.0, 10.0), 0.0, 0.0, 0.1, angle=20.0)) == ref


def multi(gray, levels, **kw):
    return Ops.from_multi_pass_image(np.asarray(gray, np.uint8), (10.0, 10.0), 0.0, 0.0, 0.1, levels, 0.5, **kw)


@pytest.mark.parametrize("value, levels", [(0, 0), (255, 3)])
def test_multi_pass_without_passes(value, levels):
    assert len(multi(np.full((3, 3), value), levels)) == 0


def test_multi_pass_depths_and_angles():
    out = cmds(multi(np.zeros((3, 4)), 3, angle_increment=90.0))
    zs = sorted({c["end"][2] for c in out}, reverse=True)
    assert zs == pytest.approx([0.0, -0.5, -1.0])
    # Pass order follows the levels, and the middle pass is turned by 90 degrees.
    assert [c["end"][2] for c in out] == sorted((c["end"][2] for c in out), reverse=True)
    cuts = [(a, b) for a, b in zip(out[::2], out[1::2])]
    middle = [(a, b) for a, b in cuts if a["end"][2] == -0.5]
    assert all(a["end"][0] == pytest.approx(b["end"][0]) for a, b in middle)
    first = [(a, b) for a, b in cuts if a["end"][2] == 0.0]
    assert all(a["end"][1] == pytest.approx(b["end"][1]) for a, b in first)


def test_multi_pass_level_masks():
    # Gray 128 with N = 2: d = ceil(127/255 × 2) = 1, so only the black pixel reaches the second pass.
    g = np.array([[255, 128, 0, 255]])
    out = cmds(multi(g, 2))
    first = [c for c in out if c["end"][2] == 0.0]
    second = [c for c in out if c["end"][2] == -0.5]
    assert [c["end"][0] for c in first] == pytest.approx([0.1, 0.3])
    assert [c["end"][0] for c in second] == pytest.approx([0.2, 0.3])


def test_multi_pass_bad_arguments():
    g = np.zeros((2, 2), np.uint8)
    with pytest.raises(OverflowError):
        Ops.from_multi_pass_image(g, (10.0, 10.0), 0.0, 0.0, 0.1, -1, 0.5)
    with raises_exact(ValueError, "angle_increment must be finite"):
        Ops.from_multi_pass_image(g, (10.0, 10.0), 0.0, 0.0, 0.1, 2, 0.5, angle_increment=math.inf)
    for bad in (math.inf, -math.inf, math.nan):
        with raises_exact(ValueError, "z_step_down must be finite"):
            Ops.from_multi_pass_image(g, (10.0, 10.0), 0.0, 0.0, 0.1, 2, bad)
    with raises_exact(ValueError, "line_interval_mm must be positive and finite"):
        Ops.from_multi_pass_image(g, (10.0, 10.0), 0.0, 0.0, 0.0, 2, 0.5)
    with pytest.raises(ValueError):
        Ops.from_multi_pass_image(np.zeros(4, np.uint8), (10.0, 10.0), 0.0, 0.0, 0.1, 2, 0.5)


def power(gray, alpha=None, sample=0.1, **kw):
    gray = np.asarray(gray, np.uint8)
    alpha = np.full(gray.shape, 255, np.uint8) if alpha is None else np.asarray(alpha, np.uint8)
    return Ops.from_power_modulated_image(gray, alpha, (10.0, 10.0), 0.0, 0.0, 0.1, sample, **kw)


@pytest.mark.parametrize("mode", [SEG, FULL])
@pytest.mark.parametrize("gray, alpha, levels", [
    (np.zeros((4, 6)), np.zeros((4, 6)), None),        # black but wholly transparent
    (np.full((4, 6), 255), np.full((4, 6), 255), None),  # opaque white
    (np.full((4, 6), 255), None, 3),                    # multi-pass of white: no level holds a pixel
    (np.zeros((4, 6)), None, 0),                        # no level asked for
])
def test_nothing_to_burn_gives_empty_ops(gray, alpha, levels, mode):
    if levels is None:
        assert len(power(gray, alpha, scan_mode=mode)) == 0
    else:
        assert len(multi(gray, levels, scan_mode=mode)) == 0


def test_power_bytes_follow_gray_and_alpha():
    g = np.array([[0, 255, 0, 128, 0, 0]])
    a = np.array([[0, 255, 255, 255, 255, 0]])
    out = cmds(power(g, a))
    # Alpha 0 and white give no power; the runs are columns 2..4.
    assert [c["type"] for c in out] == ["MOVE_TO", "SCAN_LINE"]
    assert [out[0]["end"][0], out[1]["end"][0]] == pytest.approx([0.2, 0.5])
    assert out[1]["power_values"] == [255, 127, 255]
    assert len(cmds(power(g, a, scan_mode=FULL))) == 2


def test_power_levels_quantise():
    g = np.array([[0, 100, 200, 250]])
    assert set(cmds(power(g, num_power_levels=2))[1]["power_values"]) <= {0, 255}
    assert cmds(power(g, num_power_levels=256))[1]["power_values"] == cmds(power(g, num_power_levels=1000))[1][
        "power_values"
    ]


def test_power_single_pixel_run_is_emitted():
    g = np.array([[255, 0, 255, 255]])
    out = cmds(power(g))
    assert [c["type"] for c in out] == ["MOVE_TO", "SCAN_LINE"]
    assert out[1]["power_values"] == [255]
    assert out[1]["end"][0] - out[0]["end"][0] == pytest.approx(0.1)


@pytest.mark.parametrize("sample, count", [(0.1, 20), (0.15, 20), (0.5, 4), (5.0, 2)])
def test_power_downsampling(sample, count):
    out = cmds(power(np.zeros((1, 20)), sample=sample))
    assert len(out[1]["power_values"]) == count
    assert out[1]["end"][0] - out[0]["end"][0] == pytest.approx(2.0)


def test_power_bad_arguments():
    with raises_exact(ValueError, "alpha shape (2, 3) differs from gray_image shape (3, 2)"):
        power(np.zeros((3, 2)), np.zeros((2, 3)))
    with pytest.raises(OverflowError):
        power(np.zeros((2, 2)), num_power_levels=-1)
    with pytest.raises(TypeError):
        power(np.zeros((2, 2)), scan_mode=0)


def test_bool_and_strided_masks_match_list_route():
    rng = np.random.default_rng(5)
    m = rng.random((9, 14)) > 0.5
    ref = cmds(Ops.from_mask_lines(m.astype(int).tolist(), (10.0, 10.0), 0.0, 0.0, 0.1, angle=45.0))
    wide = np.zeros((9, 28), np.uint16)
    wide[:, ::2] = m
    for variant in (m, wide[:, ::2], m.astype(np.uint8)[::-1][::-1]):
        assert cmds(Ops.from_mask_lines(variant, (10.0, 10.0), 0.0, 0.0, 0.1, angle=45.0)) == ref


def _gray_ops(gray):
    return cmds(Ops.from_power_modulated_image(gray, np.full((3, 21), 255, np.uint8), (10.0, 10.0), 0.0, 0.0, 0.1,
                                               0.1))


_GRAY = np.random.default_rng(11).integers(0, 256, (3, 21), dtype=np.uint8)


@pytest.mark.parametrize("variant", [
    _GRAY.astype(np.int64), _GRAY.astype(np.int16), _GRAY.astype(np.uint32), _GRAY.astype(np.uint16),
    _GRAY.astype(bool), np.asfortranarray(_GRAY.astype(np.int64)),
    np.repeat(_GRAY.astype(np.int32), 2, axis=1)[:, ::2],
])
def test_wide_integer_images_read_as_the_list_route(variant):
    """The gray bytes themselves, not only set/unset, reach the output: every dtype and layout gives the
    same cuts as the tolist route."""
    assert _gray_ops(variant) == _gray_ops(variant.tolist())


def test_bool_image_with_stray_bytes_reads_as_true():
    """A bool array over raw bytes other than 0 and 1 reads each non-zero byte as True (1), like tolist."""
    raw = np.array([[0, 1, 2, 255, 0, 128, 1] * 3] * 3, np.uint8)
    stray = raw.view(bool)
    assert _gray_ops(stray) == _gray_ops(stray.tolist()) == _gray_ops((raw != 0).astype(np.uint8))


@pytest.mark.parametrize("dtype", [np.int16, np.int64, np.uint16, np.uint64])
@pytest.mark.parametrize("values", [[[5, -1, 300]], [[5, 300, -1]], [[256, 0]], [[0, 0], [0, -128]]])
def test_out_of_range_images_raise_like_the_list_route(dtype, values):
    """The first element outside 0..255 names the error, in a contiguous array as in the list route."""
    arr = np.array(values).astype(dtype)
    if dtype is np.int16:  # stands for int8 here: the wrapped values, then a negative row
        arr = np.concatenate([arr, np.array([[-3] * arr.shape[1]], np.int8)]).astype(np.int8, casting="unsafe")
    with pytest.raises(Exception) as expected:
        Ops.from_mask_scan(arr.astype(object), (10.0, 10.0), 0.0, 0.0, 0.1)
    with raises_exact(type(expected.value), str(expected.value)):
        Ops.from_mask_scan(arr, (10.0, 10.0), 0.0, 0.0, 0.1)
