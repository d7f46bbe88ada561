"""kelvane.ops.assembly.shrinkwrap: the outline around a part's image, its offsets and refits, the spec
class, the refusals, and the assembler's trace line."""
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import raises_exact, ran_meanwhile
from kelvane.geo import Geometry
from kelvane.geo.algo import fitting, hull
from kelvane.ops import Ops
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.shrinkwrap import ShrinkwrapSpec, shrinkwrap
from kelvane.ops.part import Part

NO_IMAGE = "Part has no image — set part.image before calling shrinkwrap"


def blobs(h=100, w=200, levels=(255,)):
    """Two discs and a bar of the given grey levels, apart from each other: the hull sags between them."""
    img = np.zeros((h, w), np.uint8)
    yy, xx = np.mgrid[0:h, 0:w]
    img[(xx - 40) ** 2 + (yy - 35) ** 2 <= 20 ** 2] = levels[0]
    img[(xx - 150) ** 2 + (yy - 60) ** 2 <= 25 ** 2] = levels[1 % len(levels)]
    img[80:90, 60:110] = levels[2 % len(levels)]
    return img


def part_with(img, size=(50.0, 25.0)):
    p = Part(None, size)
    p.image = img
    return p


def commands(ops):
    return ops.to_dict()["commands"]


def expected_ops(img, size, gravity=0.1, cut_side="centerline", offset_mm=0.0, arc_tolerance=0.0,
                 allow_arcs=True, supports_curves=False):
    """The plain computation: the concave hull of the 0/1 mask, mapped to mm with y up, closed, offset,
    refitted or flattened, as an outline section."""
    h, w = img.shape
    sx, sy = size[0] / w, size[1] / h
    pixels = hull.get_concave_hull((img != 0).astype(np.uint8), gravity)
    pts = [(c[1] * sx, (h - c[2]) * sy, 0.0) for c in pixels.to_dict()["commands"][:-1]]
    g = Geometry.from_points(pts, True)
    total = {"outside": offset_mm, "inside": -offset_mm}.get(cut_side.lower(), 0.0)
    if abs(total) > 1e-6:
        g.grow(total)
    if arc_tolerance > 0:
        if allow_arcs or supports_curves:
            g.fit_curves(arc_tolerance, supports_curves, allow_arcs)
        else:
            g = fitting.linearize_geometry(g, arc_tolerance)
    body = commands(Ops.from_geometry(g))
    return [{"type": "OPS_SECTION_START", "section_type": "VECTOR_OUTLINE", "workpiece_uid": "shrinkwrap"},
            *body, {"type": "OPS_SECTION_END", "section_type": "VECTOR_OUTLINE"}]


def bounds(cmds):
    pts = np.array([c["end"][:2] for c in cmds if "end" in c])
    return (*pts.min(axis=0), *pts.max(axis=0))


# ---- the outline ----------------------------------------------------------------------------------


def test_a_filled_rectangle_maps_pixels_to_millimetres_with_y_up():
    img = np.zeros((100, 200), np.uint8)
    img[0:60, 40:120] = 255
    p = part_with(img)
    r = shrinkwrap(p)
    cmds = commands(r.ops)
    # Pixel centres x 40..119 and rows 0..59, times 0.25, the top row at y = 25.
    assert bounds(cmds) == (10.0, 10.25, 29.75, 25.0)
    assert cmds == expected_ops(img, (50.0, 25.0))
    assert cmds[1]["type"] == "MOVE_TO" and cmds[-2]["end"] == cmds[1]["end"]
    assert {c["type"] for c in cmds[2:-1]} == {"LINE_TO"}
    assert (r.start.pos, r.start.heading, r.end.pos, r.end.heading) == ((0.0, 0.0, 0.0), 0.0, (0.0, 0.0, 0.0), 0.0)
    assert r.trace is None
    assert p.face_ids == [""] and p.image == img.tobytes()


@pytest.mark.parametrize("levels", [(1,), (7,), (128,), (1, 255, 64)])
def test_any_non_zero_grey_level_is_content(levels):
    img = blobs(levels=levels)
    cmds = commands(shrinkwrap(part_with(img), gravity=0.6).ops)
    assert cmds == commands(shrinkwrap(part_with((img != 0).astype(np.uint8) * 255), gravity=0.6).ops)
    assert cmds == expected_ops(img, (50.0, 25.0), gravity=0.6)


@pytest.mark.parametrize("kwargs, grown", [
    ({"cut_side": "OUTSIDE", "offset_mm": 2.0}, 2.0),
    ({"cut_side": "inside", "offset_mm": 1.0}, -1.0),
    ({"cut_side": "Inside", "offset_mm": -1.0}, 1.0),
    ({"cut_side": "centerline", "offset_mm": 2.0}, 0.0),
    ({"cut_side": "sideways", "offset_mm": 2.0}, 0.0),
    ({"cut_side": "outside", "offset_mm": 0.0000005}, 0.0),
    ({"cut_side": "outside", "offset_mm": 0.000001}, 0.0),
    ({"cut_side": "outside", "offset_mm": 0.0000011}, 0.0000011),
])
def test_offset_by_the_cut_side(kwargs, grown):
    img = blobs()
    plain = commands(shrinkwrap(part_with(img)).ops)
    cmds = commands(shrinkwrap(part_with(img), **kwargs).ops)
    assert cmds == expected_ops(img, (50.0, 25.0), **kwargs)
    if grown == 0.0:
        assert cmds == plain
    else:
        assert cmds != plain
        x0, y0, x1, y1 = bounds(plain)
        assert bounds(cmds) == pytest.approx((x0 - grown, y0 - grown, x1 + grown, y1 + grown), abs=0.05)


@pytest.mark.parametrize("kwargs, kinds", [
    ({"arc_tolerance": 0.05, "allow_arcs": False, "supports_curves": False}, {"LINE_TO"}),
    ({"arc_tolerance": 0.05}, {"LINE_TO", "ARC_TO"}),
    ({"arc_tolerance": 0.05, "allow_arcs": False, "supports_curves": True}, {"LINE_TO", "ARC_TO"}),
    ({"arc_tolerance": 0.0, "allow_arcs": False}, {"LINE_TO"}),
    ({"arc_tolerance": -1.0}, {"LINE_TO"}),
    ({"arc_tolerance": float("nan")}, {"LINE_TO"}),
])
def test_refit_or_flatten(kwargs, kinds):
    img = blobs()
    plain = commands(shrinkwrap(part_with(img)).ops)
    cmds = commands(shrinkwrap(part_with(img), **kwargs).ops)
    assert cmds == expected_ops(img, (50.0, 25.0), **kwargs)
    assert {c["type"] for c in cmds[2:-1]} == kinds
    if kwargs["arc_tolerance"] > 0:
        assert len(cmds) < len(plain)
    else:
        assert cmds == plain


def test_flattening_stays_within_the_tolerance():
    img = blobs()
    plain = commands(shrinkwrap(part_with(img)).ops)
    flat = commands(shrinkwrap(part_with(img), arc_tolerance=0.05, allow_arcs=False).ops)
    poly = np.array([c["end"][:2] for c in flat if "end" in c])
    a, b = poly[:-1], poly[1:]
    for c in plain:
        if "end" not in c:
            continue
        p = np.array(c["end"][:2])
        t = np.clip(np.einsum("ij,ij->i", p - a, b - a) / np.maximum(np.einsum("ij,ij->i", b - a, b - a), 1e-300), 0, 1)
        assert np.min(np.hypot(*(a + t[:, None] * (b - a) - p).T)) <= 0.05 + 1e-9


@pytest.mark.parametrize("img", [np.zeros((30, 40), np.uint8), np.zeros((1, 1), np.uint8)])
def test_a_blank_image_gives_an_empty_result(img):
    assert commands(shrinkwrap(part_with(img)).ops) == []


# ---- refusals -------------------------------------------------------------------------------------


def one_pixel():
    img = np.zeros((20, 20), np.uint8)
    img[5, 5] = 9
    return img


@pytest.mark.parametrize("make, error, text", [
    (lambda: Part(None, (50.0, 25.0)), ValueError, NO_IMAGE),
    (lambda: part_with(blobs(), (0.0, 25.0)), ValueError, "contour error: Part has invalid or zero size"),
    (lambda: part_with(blobs(), (50.0, -1.0)), ValueError, "contour error: Part has invalid or zero size"),
    (lambda: part_with(one_pixel()), ValueError, "contour error: Could not compute concave hull from image"),
])
def test_refused(make, error, text):
    p = make()
    with raises_exact(error, text):
        shrinkwrap(p)


def test_a_source_without_a_whole_buffer_is_refused():
    pyvips = pytest.importorskip("pyvips")
    from kelvane.ops.part.image_source import VipsChunkSource

    img = np.ascontiguousarray(blobs())
    p = Part(None, (50.0, 25.0))
    p.image_source = VipsChunkSource(pyvips.Image.new_from_memory(img.data, 200, 100, 1, "uchar"),
                                     in_memory_threshold_mb=0)
    with raises_exact(ValueError, "contour error: Part's image source cannot materialise a full buffer — "
                                  "shrinkwrap requires an in-memory image"):
        shrinkwrap(p)


@pytest.mark.parametrize("name, value", [
    ("gravity", "0.1"), ("offset_mm", None), ("cut_side", 1), ("arc_tolerance", "x"), ("allow_arcs", 1),
    ("supports_curves", None),
])
def test_argument_types(name, value):
    with pytest.raises(TypeError, match=f"'{name}'"):
        shrinkwrap(part_with(blobs()), **{name: value})
    with pytest.raises(TypeError, match=f"'{name}'"):
        ShrinkwrapSpec(**{name: value})


def test_type_error_for_the_part():
    with pytest.raises(TypeError, match="'part'"):
        shrinkwrap(blobs())


def test_the_hull_runs_without_the_interpreter_lock():
    # A block pierced by a lattice of holes: its hull takes a tenth of a second or more, long enough for
    # another thread to be scheduled on a loaded machine (a grid of lone dots failed within 3 ms).
    img = np.zeros((1500, 1500), np.uint8)
    img[100:1400, 100:1400] = 1
    img[200:1300:3, 200:1300:3] = 0
    p = part_with(img, (150.0, 150.0))
    assert len(shrinkwrap(p, gravity=1.0).ops) > 0
    # Other threads may or may not be scheduled within one call; one of a few tries shows the release.
    assert any(ran_meanwhile(lambda: shrinkwrap(p, gravity=1.0))[0] for _ in range(10))


# ---- the spec class -------------------------------------------------------------------------------


def test_spec_class():
    fields = ("gravity", "offset_mm", "cut_side", "arc_tolerance", "allow_arcs", "supports_curves")
    s = ShrinkwrapSpec()
    assert tuple(getattr(s, f) for f in fields) == (0.1, 0.0, "centerline", 0.0, True, False)
    t = ShrinkwrapSpec(0.5, 1.5, "Outside", 0.05, False, True)
    assert tuple(getattr(t, f) for f in fields) == (0.5, 1.5, "Outside", 0.05, False, True)
    assert ShrinkwrapSpec.__text_signature__ == (
        '(gravity=0.1, offset_mm=0.0, cut_side="centerline", arc_tolerance=0.0, allow_arcs=True, '
        'supports_curves=False)')
    assert shrinkwrap.__text_signature__ == (
        '(part, gravity=0.1, offset_mm=0.0, cut_side="centerline", arc_tolerance=0.0, allow_arcs=True, '
        'supports_curves=False)')
    assert s == ShrinkwrapSpec() and s != t and t == ShrinkwrapSpec(0.5, 1.5, "Outside", 0.05, False, True)
    assert ShrinkwrapSpec(cut_side="Outside") != ShrinkwrapSpec(cut_side="outside")
    assert (s == 1) is False and (s != "x") is True
    with pytest.raises(TypeError):
        s < t
    with pytest.raises(TypeError):
        hash(s)
    with pytest.raises(AttributeError):
        s.gravity = 0.2
    assert "Assembler" in ShrinkwrapSpec.__doc__
    assert repr(Assembler(s)) == "Assembler(ShrinkwrapSpec)"


# ---- the assembler's trace line -------------------------------------------------------------------

TRACE_SCRIPT = r"""
import numpy as np
from kelvane.cnc.execution import specs as S
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.shrinkwrap import ShrinkwrapSpec, shrinkwrap
from kelvane.ops.part import Part
from kelvane.pipeline.execute import execute_stages
from kelvane.pipeline.request import NodeRequest
from kelvane.pipeline.stage import StageSpec

def part():
    img = np.zeros((100, 200), np.uint8)
    img[20:60, 40:120] = 1
    p = Part(None, (50.0, 25.0))
    p.image = img
    return p

records = {}
payload = S.ComputePayload(Assembler(ShrinkwrapSpec()))
execute_stages([NodeRequest("a", 0, StageSpec.Compute(part(), payload))], lambda r: records.__setitem__(r.key, r))
assert records["a"].error is None, records["a"].error
import sys
sys.stderr.write("--\n")
sys.stderr.flush()
shrinkwrap(part())
"""


def run_traced(value):
    env = {k: v for k, v in os.environb.items() if k != b"KELVANE_HULL_TRACE"}
    if value is not None:
        env[b"KELVANE_HULL_TRACE"] = value
    r = subprocess.run([sys.executable, "-c", TRACE_SCRIPT], env=env, capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode()
    return r.stderr.decode().split("--\n")


@pytest.mark.parametrize("value, traced", [(b"1", True), (b"", True), (b"\xff", False), (None, False)])
def test_the_assembler_prints_its_line_before_the_hull(value, traced):
    assembler, function = run_traced(value)
    line = "[hull] shrinkwrap face= size_mm=(50.0, 25.0) gravity=0.1\n"
    if traced:
        assert assembler.startswith(line + "[hull] image=200x100 gravity=0.1 ")
        assert assembler.count("[hull] shrinkwrap") == 1
        # The Python function prints only the hull's own lines.
        assert function.startswith("[hull] image=200x100 ") and "shrinkwrap" not in function
    else:
        assert assembler == function == ""
