"""Rendered views: ViewSpec, kelvane.ops.convert.view (render_ops, render_ops_into, render_ops_batch,
RenderResult), the bitmap sizing, the LUT stroke form and the order of composition."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kelvane.ops.convert as convert
from kelvane.ops import Ops
from kelvane.ops.convert import Encoder, ViewSpec
from kelvane.ops.convert import view
from kelvane.ops.convert.view import RenderResult, render_ops, render_ops_batch, render_ops_into
from conftest import raises_exact, sanitized

GREY = [bytes([k, k, k, 255]) for k in range(256)]
# Entry k is (k, 255 - k, k // 2, 255): opaque, so its stroke form is the entry itself.
RAMP = [bytes([k, 255 - k, k // 2, 255]) for k in range(256)]
TRAVEL = bytes([40, 50, 60, 200])
ZERO = bytes([0, 0, 128, 128])
CUT = bytes([255, 0, 0, 255])


def spec(ppm=(1.0, 1.0), bbox=(0.0, 0.0, 10.0, 10.0), cut_lut=RAMP, engrave_lut=GREY, **kw):
    return ViewSpec(ppm, bbox, CUT, TRAVEL, ZERO, cut_lut, engrave_lut, **kw)


def blend(colour, old, c):
    """One plot of the anti-aliased line at coverage c, byte by byte."""
    return [int(min(max(a * c + b * (1 - c), 0), 255)) for a, b in zip(colour, old)]


def over(colour, old):
    """A texel composited over its pixel."""
    f = 1 - colour[3] / 255
    return [int(min(max(a + b * f, 0), 255)) for a, b in zip(colour, old)]


def line(power, y=7.0, x0=2.0, x1=6.0):
    """At 1 px/mm over (0, 0, 10, 10) a line at y = 7 mm runs along the centres of row 3."""
    ops = Ops()
    ops.move_to(x0, y)
    if power is not None:
        ops.set_power(power)
    ops.line_to(x1, y)
    return ops


# ---- ViewSpec ----------------------------------------------------------------------------------------------

def test_view_spec_attributes_and_defaults():
    s = ViewSpec((10, 10), (0, 0, 100, 50), [255, 0, 0, 255], TRAVEL, bytearray(ZERO), GREY, RAMP)
    assert s.pixels_per_mm == (10.0, 10.0) and s.render_bbox == (0.0, 0.0, 100.0, 50.0)
    assert (s.cut_color, s.travel_color, s.zero_power_color) == (CUT, TRAVEL, ZERO)
    assert s.cut_lut == GREY and s.engrave_lut == RAMP and type(s.cut_lut[0]) is bytes
    assert s.show_travel_moves is True and s.max_dimension_px == 8192 and s.max_total_pixels == 67108864
    assert s.__doc__.endswith("Parameters for the view encoder.")
    with pytest.raises(AttributeError):
        s.show_travel_moves = False
    # no equality of its own
    assert s != ViewSpec((10, 10), (0, 0, 100, 50), CUT, TRAVEL, ZERO, GREY, RAMP) and s == s


def test_view_spec_repr():
    s = ViewSpec((10.0, 10.0), (0.0, 0.0, 100.0, 50.0), [255, 0, 0, 255], [64, 64, 64, 128], [0, 0, 128, 128],
                 GREY, GREY)
    assert repr(s) == ("ViewSpec(ppm=(10.0, 10.0), render_bbox=(0.0, 0.0, 100.0, 50.0), travel=true, "
                       "cut=[255, 0, 0, 255], travel_color=[64, 64, 64, 128], zero_color=[0, 0, 128, 128])")
    assert "travel=false" in repr(spec(show_travel_moves=False))


@pytest.mark.parametrize("cut, engrave, message", [
    (GREY[:255], GREY, "cut_lut must have exactly 256 entries"),
    (GREY + GREY[:1], GREY[:3], "cut_lut must have exactly 256 entries"),
    ([], [], "cut_lut must have exactly 256 entries"),
    (GREY, GREY[:255], "engrave_lut must have exactly 256 entries"),
])
def test_view_spec_lut_lengths_cut_first(cut, engrave, message):
    with raises_exact(ValueError, message):
        ViewSpec((1, 1), (0, 0, 1, 1), CUT, TRAVEL, ZERO, cut, engrave)


@pytest.mark.parametrize("args, name", [
    (((1, 1), (0, 0, 1, 1), CUT, b"\0\0\0", ZERO, GREY[:3], GREY), "travel_color"),
    (((1, 1), (0, 0, 1, 1), CUT, TRAVEL, ZERO, GREY[:3], GREY, "yes"), "show_travel_moves"),
    (((1, 1), (0, 0, 1, 1), CUT, TRAVEL, ZERO, [b"\0\0\0\0"] * 255 + [b"\0"], GREY), "cut_lut"),
    (([1, 1], (0, 0, 1, 1), CUT, TRAVEL, ZERO, GREY, GREY), "pixels_per_mm"),
    (((1, 1), (0, 0, 1, 1), "red!", TRAVEL, ZERO, GREY, GREY), "cut_color"),
])
def test_view_spec_converts_in_signature_order_before_the_lut_checks(args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        ViewSpec(*args)


def test_view_spec_limits_are_unsigned():
    with pytest.raises(OverflowError):
        spec(max_dimension_px=-1)
    with pytest.raises(OverflowError):
        spec(max_dimension_px=1 << 32)
    assert spec(max_total_pixels=(1 << 64) - 1).max_total_pixels == (1 << 64) - 1


def test_view_spec_is_an_encoder_spec():
    assert [n for n in convert.__all__ if n in ("GcodeSpec", "ViewSpec", "PythonEncoder")] == \
        ["GcodeSpec", "ViewSpec", "PythonEncoder"]
    assert repr(Encoder(spec())).startswith("Encoder(ViewSpec(ppm=(1.0, 1.0)")


# ---- the module --------------------------------------------------------------------------------------------

def test_view_module():
    assert sys.modules["kelvane.ops.convert.view"] is view and convert.view is view
    assert view.__all__ == ["RenderResult", "render_ops", "render_ops_batch", "render_ops_into"]
    assert view.__doc__.startswith("Rasterises Ops into premultiplied ARGB32 bitmaps on the worker pool.")
    assert render_ops.__doc__.startswith("Rasterise a single :class:`kelvane.ops.Ops` to an ARGB32 bitmap.")
    assert RenderResult.bitmap.__doc__ == "``(H, W, 4)`` ARGB32 bitmap (BGRA on little-endian)."
    assert RenderResult.bbox_mm.__doc__ == "Geometry bbox in mm as ``(min_x, min_y, max_x, max_y)``."
    assert RenderResult.effective_ppm.__doc__ == (
        "Effective pixels-per-mm applied by the renderer after\nclamping to ``max_dimension_px`` / "
        "``max_total_pixels``.")


# ---- sizing ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("ppm, bbox, kw, expect", [
    ((100, 100), (0, 0, 100, 50), {}, (8192, 5000, (81.92, 100.0))),
    ((10, 10), (0, 0, 100, 100), {"max_total_pixels": 250000}, (500, 500, (5.0, 5.0))),
    ((10, 10), (0, 0, 100, 100), {"max_total_pixels": 0}, (1, 1, (0.01, 0.01))),
    ((0, -5), (0, 0, 10, 20), {}, (1, 1, (0.1, 0.05))),
    ((2.25, 0.05), (1, 1, 3, 11), {}, (5, 1, (2.5, 0.1))),          # 4.5 rounds away from zero, 0.5 too
    ((10, 10), (0, 0, 10, 10), {"max_dimension_px": 0}, None),
    ((float("nan"), 10), (0, 0, 10, 10), {}, None),
    ((10, 10), (0, 0, 10, 0), {}, None),
    ((10, 10), (0, 0, 10, 1e-10), {}, None),
    ((10, 10), (5, 0, 1, 10), {}, None),                              # max below min counts as zero
])
def test_bitmap_sizing(ppm, bbox, kw, expect):
    r = render_ops(Ops(), spec(ppm, bbox, **kw))
    if expect is None:
        assert r is None
        return
    w, h, eff = expect
    assert r.bitmap.shape == (h, w, 4) and r.bitmap.dtype == np.uint8
    assert r.effective_ppm == pytest.approx(eff, rel=1e-12) and r.bbox_mm == tuple(map(float, bbox))
    assert not r.bitmap.any()                     # an empty Ops gives a transparent bitmap


def test_bitmap_owns_the_engine_buffer_without_copy():
    r = render_ops(line(1.0), spec())
    b = r.bitmap
    assert not b.flags.owndata and b.flags.c_contiguous and b.flags.writeable
    assert isinstance(b.base, np.ndarray) and b.base.shape == (10 * 10 * 4,)
    assert type(b.base.base).__name__ == "PyCapsule"
    assert np.shares_memory(b, b.base)


def test_too_large_texture_is_refused_before_allocating():
    big = spec((1, 1), (0, 0, 65536, 32768), max_dimension_px=1 << 20, max_total_pixels=1 << 40)
    with raises_exact(ValueError, "texture too large: 65536x32768"):
        render_ops(Ops(), big)
    with raises_exact(ValueError, "texture too large: 65536x32768"):
        render_ops_batch([(Ops(), spec()), (Ops(), big)])
    just = spec((1, 1), (0, 0, 65536, 32767), max_dimension_px=1 << 20, max_total_pixels=1 << 40)
    assert render_ops(Ops(), spec((1, 1), (0, 0, 2, 3))) is not None and just.render_bbox[3] == 32767.0


# ---- strokes -----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("power, colour", [
    (1.0, RAMP[255]),
    (1.5, RAMP[255]),
    (0.5, RAMP[127]),
    (0.001, RAMP[0]),       # powered, its level truncates to 0
    (0.0, ZERO),
    (-1.0, ZERO),
    (None, ZERO),           # no SET_POWER before the cut
    (float("nan"), ZERO),
])
def test_stroke_colour_follows_the_power(power, colour):
    b = render_ops(line(power), spec()).bitmap
    assert [b[3, x].tolist() for x in (3, 4, 5)] == [list(colour)] * 3    # full coverage copies the colour
    assert b[3, 2].tolist() == blend(colour, [0] * 4, 0.5) == b[3, 6].tolist()
    assert not b[[0, 1, 2, 4, 5, 6, 7, 8, 9]].any()


@pytest.mark.parametrize("entry, stroke", [
    ((10, 20, 30, 255), (10, 20, 30, 255)),
    ((40, 20, 10, 100), (71, 35, 17, 177)),       # alpha 100 -> 177, colour x 1.775
    ((9, 9, 9, 0), (0, 0, 0, 127)),
    ((200, 200, 200, 100), (255, 255, 255, 177)),  # clamped
])
def test_lut_entries_are_drawn_in_their_stroke_form(entry, stroke):
    lut = [bytes(entry)] * 256
    b = render_ops(line(1.0), spec(cut_lut=lut, engrave_lut=lut)).bitmap
    assert b[3, 4].tolist() == list(stroke)
    # the texture uses the same form
    ops = Ops()
    ops.move_to(0, 7)
    ops.scan_to(10, 7, power_values=bytes([9] * 10))
    white = np.full((10, 10, 4), 255, np.uint8)
    assert render_ops_into(ops, spec(cut_lut=lut, engrave_lut=lut), white, (0, 0, 10, 10))
    assert white[3, 4].tolist() == over(stroke, [255] * 4)


def test_travel_and_zero_power_strokes_only_when_shown():
    ops = Ops()
    ops.move_to(2, 7)
    ops.move_to(6, 7)                 # travel
    ops.line_to(6, 3)                 # zero power
    ops.scan_to(6, 1, power_values=bytes(4))   # zero-power scan run
    shown = render_ops(ops, spec()).bitmap
    assert shown[3, 4].tolist() == list(TRAVEL) and shown[5, 6].tolist() == list(ZERO)
    assert shown[8, 6].tolist() == list(ZERO)
    assert not render_ops(ops, spec(show_travel_moves=False)).bitmap.any()


def test_cut_color_is_never_drawn():
    ops = line(1.0)
    a = render_ops(ops, ViewSpec((1, 1), (0, 0, 10, 10), CUT, TRAVEL, ZERO, RAMP, GREY)).bitmap
    b = render_ops(ops, ViewSpec((1, 1), (0, 0, 10, 10), b"\1\2\3\4", TRAVEL, ZERO, RAMP, GREY)).bitmap
    assert np.array_equal(a, b) and not (a == np.frombuffer(CUT, np.uint8)).all(axis=2).any()


def test_powered_strokes_lie_over_travel_over_texture():
    # A scan paints row 3 under a travel move and a powered cut along the same row.
    ops = Ops()
    ops.move_to(0, 7)
    ops.scan_to(10, 7, power_values=bytes([200] * 10))
    ops.move_to(2, 7)                 # travel (10, 7) -> (2, 7)
    ops.set_power(1.0)
    ops.line_to(6, 7)                 # powered (2, 7) -> (6, 7)
    b = render_ops(ops, spec()).bitmap
    tex = over(GREY[200], [0] * 4)
    assert b[3, 0].tolist() == b[3, 1].tolist() == tex             # only the texture left of the travel
    assert b[3, 9].tolist() == b[3, 7].tolist() == list(TRAVEL)    # travel covers the texture
    assert b[3, 4].tolist() == list(RAMP[255])                      # the cut covers both
    # the shared end pixel: the travel's end at 0.5 over the texture, then the cut's end at 0.5 over that
    assert b[3, 2].tolist() == blend(RAMP[255], blend(TRAVEL, tex, 0.5), 0.5)
    assert b[3, 6].tolist() == blend(RAMP[255], list(TRAVEL), 0.5)
    assert b[2].tolist() == b[4].tolist() == [[0] * 4] * 10


def test_quadratic_curve_moves_the_pen_to_its_end():
    curve = Ops()
    curve.move_to(2, 7)
    curve.set_power(1.0)
    curve.quadratic_bezier_to((4, 7, 0), (6, 7, 0))    # straight: its cubic is the line itself
    curve.line_to(6, 3)
    lines = Ops()
    lines.move_to(2, 7)
    lines.set_power(1.0)
    lines.line_to(6, 7)
    lines.line_to(6, 3)
    a, b = render_ops(curve, spec()).bitmap, render_ops(lines, spec()).bitmap
    assert a[3, 4].tolist() == list(RAMP[255]) and np.array_equal(a, b)


# ---- the texture -------------------------------------------------------------------------------------------

def scan_row(values, y=7.0):
    ops = Ops()
    ops.move_to(0, y)
    ops.scan_to(10, y, power_values=bytes(values))
    return ops


def test_engrave_entry_of_alpha_zero_still_darkens():
    lut = [bytes([0, 0, 0, 0])] * 256
    white = np.full((10, 10, 4), 255, np.uint8)
    ops = scan_row([0, 200] * 5)
    s = spec(engrave_lut=lut, show_travel_moves=False)
    assert render_ops_into(ops, s, white, (0, 0, 10, 10)) is True
    assert white[3, 1::2].tolist() == [[128, 128, 128, 255]] * 5
    assert (white[3, 0::2] == 255).all() and (white[[0, 1, 2, 4, 5, 6, 7, 8, 9]] == 255).all()
    # drawn again, the texture composites again
    render_ops_into(ops, s, white, (0, 0, 10, 10))
    assert white[3, 1].tolist() == [64, 64, 64, 255]


@pytest.mark.parametrize("p", [1, 127, 255])
def test_texel_colour_by_power_byte(p):
    lut = [bytes([k, k // 2, 0, 255 if k == 255 else 128]) for k in range(256)]
    old = np.array([10, 200, 90, 100], np.uint8)
    bitmap = np.tile(old, (10, 10, 1))
    assert render_ops_into(scan_row([p] * 10), spec(engrave_lut=lut), bitmap, (0, 0, 10, 10))
    stroke = {255: [255, 127, 0, 255]}.get(p)
    if stroke is None:          # alpha 128 -> 191.5: colour x 191.5 / 128
        stroke = [int(p * 191.5 / 128), int((p // 2) * 191.5 / 128), 0, 191]
    assert bitmap[3, 5].tolist() == over(stroke, old.tolist())


# ---- render_ops_into ---------------------------------------------------------------------------------------

def test_render_into_uses_the_bitmap_and_box_not_the_spec_size():
    ops = line(1.0)
    fresh = render_ops(ops, spec()).bitmap
    other = spec((1000, 3), (50, 50, 51, 52), max_dimension_px=1, max_total_pixels=1)
    into = np.zeros((10, 10, 4), np.uint8)
    assert render_ops_into(ops, other, into, (0, 0, 10, 10)) is True
    assert np.array_equal(into, fresh)
    # a wider bitmap over a wider box keeps the scale: the same stroke on a 20 x 10 bitmap
    wide = np.zeros((10, 20, 4), np.uint8)
    assert render_ops_into(ops, spec(), wide, (0, 0, 20, 10))
    assert np.array_equal(wide[:, :10], fresh) and not wide[:, 10:].any()


@pytest.mark.parametrize("box", [(0, 0, 10, 0), (0, 0, 0, 10), (3, 0, 1, 10), (0, 0, float("nan"), 10)])
def test_render_into_degenerate_box_leaves_the_bitmap(box):
    bitmap = np.full((4, 4, 4), 7, np.uint8)
    assert render_ops_into(line(1.0), spec(), bitmap, box) is False
    assert (bitmap == 7).all()


def test_render_into_composites_over_an_existing_image():
    old = [20, 40, 60, 255]
    bitmap = np.tile(np.array(old, np.uint8), (10, 10, 1))
    render_ops_into(line(1.0), spec(), bitmap, (0, 0, 10, 10))
    assert bitmap[3, 4].tolist() == list(RAMP[255]) and bitmap[3, 2].tolist() == blend(RAMP[255], old, 0.5)
    assert bitmap[0, 0].tolist() == old
    render_ops_into(line(1.0), spec(), bitmap, (0, 0, 10, 10))   # the end moves further toward the colour
    assert bitmap[3, 2].tolist() == blend(RAMP[255], blend(RAMP[255], old, 0.5), 0.5)


def _strided():
    return np.zeros((4, 8, 4), np.uint8)[:, ::2]


def _readonly():
    a = np.zeros((4, 4, 4), np.uint8)
    a.setflags(write=False)
    return a


@pytest.mark.parametrize("bitmap, exc, message", [
    ([[[0] * 4]], TypeError, "bitmap must be a numpy.uint8 3-D array"),
    (np.zeros((4, 4, 4), np.float32), TypeError, "bitmap must be a numpy.uint8 3-D array"),
    (np.zeros((4, 16), np.uint8), TypeError, "bitmap must be a numpy.uint8 3-D array"),
    (np.zeros((4, 4, 3), np.uint8), ValueError, "bitmap must have shape (H, W, 4) with H, W > 0"),
    (np.zeros((0, 4, 4), np.uint8), ValueError, "bitmap must have shape (H, W, 4) with H, W > 0"),
    (np.zeros((4, 0, 4), np.uint8), ValueError, "bitmap must have shape (H, W, 4) with H, W > 0"),
    (_strided(), ValueError, "bitmap must be C-contiguous and writeable"),
    (np.zeros((4, 4, 4), np.uint8, order="F"), ValueError, "bitmap must be C-contiguous and writeable"),
    (_readonly(), ValueError, "bitmap must be C-contiguous and writeable"),
])
def test_render_into_bad_bitmaps(bitmap, exc, message):
    with raises_exact(exc, message):
        render_ops_into(line(1.0), spec(), bitmap, (0, 0, 10, 10))


def test_render_into_converts_the_box_before_the_bitmap():
    with pytest.raises(TypeError, match="view_bbox"):
        render_ops_into(Ops(), spec(), "not an array", [0, 0, 1, 1])
    with pytest.raises(TypeError, match="Ops"):
        render_ops_into(spec(), Ops(), "not an array", "no box")


# ---- the batch ---------------------------------------------------------------------------------------------

def test_batch_renders_every_item_as_render_ops_in_order():
    items = []
    for k in range(12):
        ops = line(k / 11, y=1.5 + k * 0.6)
        box = (0, 0, 10, 10) if k != 5 else (0, 0, 10, 0)
        items.append((ops, spec((1 + k % 3, 2), box)))
    out = render_ops_batch(items)
    assert len(out) == 12 and out[5] is None
    for (ops, s), r in zip(items, out):
        one = render_ops(ops, s)
        if one is None:
            assert r is None
        else:
            assert r.effective_ppm == one.effective_ppm and np.array_equal(r.bitmap, one.bitmap)
    assert render_ops_batch([]) == []


@pytest.mark.parametrize("items, exc", [
    ((Ops(), spec()), TypeError),                       # not a list
    ([(Ops(), spec()), [Ops(), spec()]], TypeError),    # an element that is no tuple
    ([(Ops(), spec()), (spec(), Ops())], TypeError),
    ([(Ops(), spec()), (Ops(), "spec")], TypeError),
    ([(Ops(), spec()), (Ops(),)], IndexError),
])
def test_batch_bad_items_raise_before_drawing(items, exc):
    with pytest.raises(exc):
        render_ops_batch(items)


# ---- out of memory -----------------------------------------------------------------------------------------

OOM = textwrap.dedent(r'''
    import resource
    import numpy as np
    from kelvane.ops import Ops
    from kelvane.ops.convert import ViewSpec
    from kelvane.ops.convert.view import render_ops, render_ops_batch
    lut = [bytes(4)] * 256
    small = ViewSpec((1, 1), (0, 0, 10, 10), bytes(4), bytes(4), bytes(4), lut, lut)
    huge = ViewSpec((1, 1), (0, 0, 46000, 46000), bytes(4), bytes(4), bytes(4), lut, lut,
                    max_dimension_px=1 << 20, max_total_pixels=1 << 40)
    render_ops_batch([(Ops(), small)] * 4)            # start the worker pool before the limit
    with open("/proc/self/statm") as f:
        vsz = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (vsz + (512 << 20), resource.RLIM_INFINITY))
    for call in (lambda: render_ops(Ops(), huge),
                 lambda: render_ops_batch([(Ops(), small), (Ops(), huge), (Ops(), small)])):
        try:
            call()
        except MemoryError:
            pass
        else:
            raise SystemExit("no MemoryError")
    assert render_ops(Ops(), small).bitmap.shape == (10, 10, 4)
    print("ok")
''')


@sanitized
def test_bitmap_that_cannot_be_allocated_raises_memory_error():
    r = subprocess.run([sys.executable, "-c", OOM], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr


# ---- extreme input -----------------------------------------------------------------------------------------

INF, NAN = float("inf"), float("nan")


@pytest.mark.parametrize("points", [
    [(-1e300, 5), (1e300, 5)],
    [(-1e15, -1e15), (1e15, 1e15)],          # through the view, from far outside on both sides
    [(5, -1e30), (5.5, 1e30)],
    [(INF, 5), (2, 5)],
    [(NAN, 1), (4, NAN)],
    [(-INF, -INF), (INF, INF)],
    [(3e38, 3e38), (-3e38, 2)],              # beyond float32: the arrays hold infinities
])
def test_extreme_coordinates_draw_at_most_their_inside_part(points):
    ops = Ops()
    ops.move_to(2, 2)
    ops.scan_to(8, 2, power_values=bytes([255, 0, 7]))
    ops.move_to(*points[0])
    ops.set_power(1.0)
    ops.line_to(*points[1])
    r = render_ops(ops, spec((40, 40), (0, 0, 10, 10)))
    assert r.bitmap.shape == (400, 400, 4)
    bitmap = np.zeros((64, 64, 4), np.uint8)
    assert render_ops_into(ops, spec(), bitmap, (4, 4, 6, 6)) is True


def test_horizontal_line_from_far_away_fills_its_inside_run():
    b = render_ops(line(1.0, y=7.0, x0=-1e30, x1=6.0), spec()).bitmap
    assert b[3, :6].tolist() == [list(RAMP[255])] * 6 and b[3, 6].tolist() == blend(RAMP[255], [0] * 4, 0.5)


@pytest.mark.parametrize("box", [(-INF, -INF, INF, INF), (0, 0, INF, 10), (-1e308, -1e308, 1e308, 1e308)])
def test_unbounded_boxes(box):
    r = render_ops(line(1.0), spec(bbox=box))
    assert r.bitmap.shape[2] == 4 and r.bitmap.shape[0] * r.bitmap.shape[1] <= 67108864
    assert render_ops_into(line(1.0), spec(), np.zeros((8, 8, 4), np.uint8), box) is True


def test_render_into_refuses_a_too_large_bitmap_before_drawing():
    # 2^31 pixels of address space that is never touched: an anonymous mapping without reserve.
    import mmap
    n = 32768 * 65536 * 4
    try:
        m = mmap.mmap(-1, n, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | 0x4000)  # MAP_NORESERVE
    except (OSError, ValueError, OverflowError):
        pytest.skip("no 8 GiB of address space")
    try:
        bitmap = np.frombuffer(m, np.uint8).reshape(32768, 65536, 4)
        with raises_exact(ValueError, "texture too large: 65536x32768"):
            render_ops_into(line(1.0), spec(), bitmap, (0, 0, 10, 10))
        del bitmap
    finally:
        m.close()


@pytest.mark.parametrize("args, expected", [
    (("ops", "spec"), "'str' object is not an instance of 'Ops'"),
    ((Ops(), "spec"), "'str' object is not an instance of 'ViewSpec'"),
])
def test_render_ops_converts_ops_then_spec(args, expected):
    with pytest.raises(TypeError, match=expected):
        render_ops(*args)


@pytest.mark.parametrize("start, build, on, off", [
    # a half circle about (5, 5) of radius 3 from the bottom, counter-clockwise through (8, 5)
    ((5, 2), lambda o: o.arc_to(5, 8, 0, 3, clockwise=False), (8, 5), (2, 5)),
    ((5, 2), lambda o: o.arc_to(5, 8, 0, 3, clockwise=True), (2, 5), (8, 5)),
    # a cubic bulging right: its middle at x = 2 + 0.75 * 6 = 6.5 mm
    ((2, 2), lambda o: o.bezier_to((8, 2, 0), (8, 8, 0), (2, 8, 0)), (6, 5), (2, 5)),
], ids=["arc-ccw", "arc-cw", "cubic"])
def test_curves_are_drawn_along_their_shape(start, build, on, off):
    ops = Ops()
    ops.move_to(*start)
    ops.set_power(1.0)
    build(ops)
    b = render_ops(ops, spec()).bitmap
    # (x, y) mm is pixel (x, 10 - y) at 1 px/mm
    assert b[10 - on[1], on[0]].any() and not b[10 - off[1], off[0]].any()
