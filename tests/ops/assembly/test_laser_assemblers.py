"""kelvane.ops.assembly.contour and kelvane.ops.assembly.raster: the functions over a Part, their spec
classes, and how bad input is refused."""
import numpy as np
import pytest

from conftest import raises_exact
from kelvane.geo import Geometry
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.contour import ContourSpec, contour
from kelvane.ops.assembly.helix import generate_helix
from kelvane.ops.assembly.raster import RasterSpec, raster
from kelvane.ops.part import Part


def rect(g, x0, y0, x1, y1):
    g.move_to(x0, y0)
    for x, y in ((x1, y0), (x1, y1), (x0, y1), (x0, y0)):
        g.line_to(x, y)


@pytest.fixture
def plate():
    """The 100 x 50 mm rectangle holding a 10 mm square hole."""
    g = Geometry()
    rect(g, 0, 0, 100, 50)
    rect(g, 45, 20, 55, 30)
    return Part(g, (100.0, 50.0))


def disc(w=40, h=30):
    y, x = np.mgrid[0:h, 0:w]
    d = np.hypot(x - w / 2, y - h / 2)
    return np.where(d < 12, d * 15, 255).astype(np.uint8)


@pytest.fixture
def picture():
    p = Part(None, (4.0, 3.0), (10.0, 10.0))
    p.image = disc()
    return p


def commands(result):
    return result.ops.to_dict()["commands"]


def first_moves(result):
    return [c["end"][:2] for c in commands(result) if c["type"] == "MOVE_TO"]


def assert_plain_result(result):
    assert (result.start.pos, result.start.heading, result.end.pos, result.end.heading) == (
        (0.0, 0.0, 0.0), 0.0, (0.0, 0.0, 0.0), 0.0)
    assert result.trace is None


# ---- contour --------------------------------------------------------------------------------------


@pytest.mark.parametrize("kwargs, first", [
    ({}, (45.0, 20.0)),
    ({"cut_order": "outside_inside"}, (0.0, 0.0)),
    ({"cut_order": "Inside_Outside"}, (45.0, 20.0)),
    ({"cut_side": "outside", "offset_mm": 1.0}, (46.0, 29.0)),
])
def test_contour_of_the_default_face(plate, kwargs, first):
    r = contour(plate, **kwargs)
    assert first_moves(r)[0] == pytest.approx(first)
    c = commands(r)
    assert (c[0]["type"], c[0]["workpiece_uid"], c[-1]["type"]) == (
        "OPS_SECTION_START", "contour", "OPS_SECTION_END")
    assert plate.face_ids == [""]


@pytest.mark.parametrize("gap", [0.0, 1e-8, 1e-7, 9e-7])
@pytest.mark.parametrize("kwargs, first, box", [
    ({}, (45.0, 20.0), (0.0, 100.0)),
    ({"cut_side": "outside", "offset_mm": 1.0}, (46.0, 29.0), (-1.0, 101.0)),
    ({"remove_inner": True}, (0.0, 0.0), (0.0, 100.0)),
])
def test_an_outline_closed_within_a_micrometre_is_cut(gap, kwargs, first, box):
    """The outline's last point misses its first by `gap`: closed by the contour rule, so it is placed,
    ordered after its hole and offset like a closed one."""
    g = Geometry()
    g.move_to(0, 0)
    for x, y in ((100, 0), (100, 50), (0, 50), (0, gap)):
        g.line_to(x, y)
    rect(g, 45, 20, 55, 30)
    r = contour(Part(g, (100.0, 50.0)), **kwargs)
    moves = first_moves(r)
    assert len(moves) == (1 if kwargs.get("remove_inner") else 2)
    assert tuple(moves[0]) == pytest.approx(first, abs=1e-6)
    xs = [c["end"][0] for c in commands(r) if c["type"] in ("MOVE_TO", "LINE_TO")]
    assert (min(xs), max(xs)) == pytest.approx(box, abs=1e-6)


def test_contour_of_a_face_without_geometry_is_empty():
    r = contour(Part(None, (1.0, 1.0)))
    assert commands(r) == []
    assert_plain_result(r)


@pytest.mark.parametrize("name, value", [
    ("offset_mm", "1"), ("cut_side", 1), ("overcut", None), ("cut_order", 2.0), ("remove_inner", 1),
    ("arc_tolerance", "x"), ("allow_arcs", None), ("supports_curves", 0),
])
def test_contour_argument_types(plate, name, value):
    with pytest.raises(TypeError, match=f"'{name}'"):
        contour(plate, **{name: value})


def test_contour_type_error_for_the_part():
    with pytest.raises(TypeError, match="'part'"):
        contour(42)


def test_contour_spec():
    s = ContourSpec()
    assert (s.offset_mm, s.cut_side, s.overcut, s.cut_order, s.remove_inner, s.arc_tolerance, s.allow_arcs,
            s.supports_curves) == (0.0, "centerline", 0.0, "inside_outside", False, 0.0, True, False)
    t = ContourSpec(1.0, "outside", 2.0, "x", True, 0.1, False, True)
    assert (t.offset_mm, t.cut_side, t.overcut, t.cut_order, t.remove_inner, t.arc_tolerance, t.allow_arcs,
            t.supports_curves) == (1.0, "outside", 2.0, "x", True, 0.1, False, True)
    assert s == ContourSpec() and s != t and t == ContourSpec(1.0, "outside", 2.0, "x", True, 0.1, False, True)
    assert ContourSpec(cut_side="Outside") != ContourSpec(cut_side="outside")
    with pytest.raises(TypeError):
        s < t
    with pytest.raises(AttributeError):
        s.offset_mm = 2.0
    docs = {name: getattr(ContourSpec, name).__doc__ for name in (
        "offset_mm", "overcut", "arc_tolerance", "allow_arcs", "supports_curves")}
    assert docs == {
        "offset_mm": "Total path offset distance in mm.",
        "overcut": "Distance to extend closed contours past their start point (mm).",
        "arc_tolerance": "Curve fitting tolerance in mm; when > 0 arcs/beziers are fitted.",
        "allow_arcs": "Fit arcs when arc_tolerance > 0.",
        "supports_curves": "Keep Bézier curves when arc_tolerance > 0.",
    }
    assert repr(Assembler(s)) == "Assembler(ContourSpec)"


# ---- raster ---------------------------------------------------------------------------------------


def test_raster_sections_and_result(picture):
    r = raster(picture, mode="multi_pass", num_depth_levels=3, z_step_down=0.5, cross_hatch=True)
    sections = r.ops.sections()
    assert len(sections) == 6
    assert {str(s.raster_mode) for s in sections} == {"RasterMode.DEPTH_MAP"}
    assert_plain_result(r)
    assert len(raster(picture, cross_hatch=True).ops.sections()) == 2


@pytest.mark.parametrize("alpha", [
    lambda img: img,
    lambda img: img.tolist(),
    lambda img: np.asfortranarray(img),
    lambda img: img.astype(np.float64),
])
def test_raster_without_alpha_is_opaque(picture, alpha):
    opaque = np.full((30, 40), 255, np.uint8)
    assert raster(picture, alpha=alpha(opaque)).ops.to_dict() == raster(picture).ops.to_dict()


def test_raster_alpha_changes_the_engraving(picture):
    # the image as its own alpha leaves its darkest pixels bare
    assert raster(picture, alpha=disc()).ops.to_dict() != raster(picture).ops.to_dict()


def burnt_bytes(ops):
    return b"".join(bytes(c["power_values"]) for c in ops.to_dict()["commands"] if c["type"] == "SCAN_LINE")


def test_raster_engraves_pure_black():
    # a 2 x 1 mm black bar on white, at the defaults: every sample of the bar is burnt at the top level
    p = Part(None, (4.0, 3.0), (10.0, 10.0))
    img = np.full((30, 40), 255, np.uint8)
    img[10:20, 10:30] = 0
    p.image = img
    got = burnt_bytes(raster(p).ops)
    assert len(got) == 200 and set(got) == {28}
    assert raster(p).ops.to_dict() == raster(p, alpha=np.full_like(img, 255)).ops.to_dict()


def numpy_error(alpha):
    try:
        np.asarray(alpha).astype("uint8")
    except Exception as e:  # noqa: BLE001 - the error NumPy itself raises
        return type(e), str(e)
    raise AssertionError("NumPy accepted the alpha")


@pytest.mark.parametrize("alpha, error, text", [
    (np.zeros((40, 30)), ValueError, "Alpha array dimensions must match image dimensions"),
    (np.zeros(1200), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    (np.zeros((30, 40, 1)), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (np.full((30, 40), "x"), *numpy_error(np.full((30, 40), "x"))),
    (np.full((30, 40), None), *numpy_error(np.full((30, 40), None))),
])
def test_raster_alpha_refused(picture, alpha, error, text):
    with raises_exact(error, text):
        raster(picture, alpha=alpha)
    assert picture.image == disc().tobytes()


def test_raster_checks_pixels_per_mm_before_the_image():
    p = Part(None, (4.0, 3.0))
    with raises_exact(ValueError, "Part has no pixels_per_mm — required for raster"):
        raster(p)
    p = Part(None, (4.0, 3.0), (10.0, 10.0))
    with raises_exact(ValueError, "Part has no image — set part.image before calling raster"):
        raster(p)


@pytest.mark.parametrize("kwargs, text", [
    ({"mode": "Power_Modulated"},
     "contour error: Unknown mode 'Power_Modulated' — expected 'power_modulated', 'mask_scan', or 'multi_pass'"),
    ({"scan_mode": "sweep"}, "contour error: Unknown scan_mode 'sweep' — expected 'segmented' or 'full_sweep'"),
])
def test_raster_unknown_modes(picture, kwargs, text):
    with raises_exact(ValueError, text):
        raster(picture, **kwargs)


def test_raster_accepts_the_other_spellings(picture):
    assert raster(picture, mode="dither", scan_mode="FullSweep").ops.sections()


@pytest.mark.parametrize("name, value, error", [
    ("num_power_levels", -1, OverflowError), ("num_depth_levels", -1, OverflowError),
    ("mode", 1, TypeError), ("scan_mode", None, TypeError), ("cross_hatch", 1, TypeError),
    ("line_interval_mm", "0.1", TypeError), ("dot_width_correction_mm", None, TypeError),
    ("num_power_levels", 1.5, TypeError),
])
def test_raster_argument_errors(picture, name, value, error):
    with pytest.raises(error, match=f"'{name}'" if error is TypeError else None):
        raster(picture, **{name: value})


def test_raster_type_error_for_the_part():
    with pytest.raises(TypeError, match="'part'"):
        raster(None)


@pytest.mark.parametrize("call", [
    lambda part, f: contour(part, offset_mm=f),
    lambda part, f: raster(part, angle=f),
])
def test_a_part_held_for_writing_is_refused(picture, call):
    class Sneaky:
        def __float__(self):
            generate_helix(picture, (0.0, 0.0), 1.0, 0.0, -1.0, 0.5)
            return 1.0

    with pytest.raises(RuntimeError, match="borrowed"):
        call(picture, Sneaky())


def test_raster_spec():
    s = RasterSpec()
    fields = ("mode", "line_interval_mm", "sample_interval_mm", "min_power", "max_power", "step_power",
              "num_power_levels", "angle", "offset_x_mm", "offset_y_mm", "scan_mode", "cross_hatch",
              "num_depth_levels", "z_step_down", "angle_increment", "dot_width_correction_mm")
    assert tuple(getattr(s, f) for f in fields) == (
        "power_modulated", 0.1, 0.05, 0.0, 1.0, 0.1, 10, 0.0, 0.0, 0.0, "segmented", False, 5, 0.0, 0.0, 0.0)
    assert not hasattr(s, "alpha")
    assert RasterSpec.__text_signature__ == (
        '(mode="power_modulated", line_interval_mm=0.1, sample_interval_mm=0.05, min_power=0.0, max_power=1.0, '
        'step_power=0.1, num_power_levels=10, angle=0.0, offset_x_mm=0.0, offset_y_mm=0.0, '
        'scan_mode="segmented", cross_hatch=False, num_depth_levels=5, z_step_down=0.0, angle_increment=0.0, '
        'dot_width_correction_mm=0.0, alpha=None)')
    assert s == RasterSpec() and RasterSpec(alpha=b"\x01\x02") == RasterSpec(alpha=[1, 2])
    assert RasterSpec(alpha=b"") != RasterSpec() and RasterSpec(alpha=[1]) != RasterSpec(alpha=[2])
    assert RasterSpec(mode="mask_scan") != s
    with pytest.raises(TypeError):
        s <= s
    with pytest.raises(OverflowError):
        RasterSpec(alpha=[256])
    assert "alpha" in RasterSpec.__doc__ and "Assembler" in RasterSpec.__doc__
    assert "width of the laser spot" in RasterSpec.dot_width_correction_mm.__doc__
    assert repr(Assembler(s)) == "Assembler(RasterSpec)"


def test_raster_from_a_lazy_source_equals_the_array(picture):
    pyvips = pytest.importorskip("pyvips")
    from kelvane.ops.part.image_source import VipsChunkSource

    img = np.ascontiguousarray(np.tile(disc(), (1, 3)))  # 120 x 30
    lazy = Part(None, (12.0, 3.0), (10.0, 10.0))
    lazy.image_source = VipsChunkSource(pyvips.Image.new_from_memory(img.data, 120, 30, 1, "uchar"),
                                        in_memory_threshold_mb=0)
    eager = Part(None, (12.0, 3.0), (10.0, 10.0))
    eager.image = img
    for mode in ("mask_scan", "power_modulated"):
        assert raster(lazy, mode=mode).ops.to_dict() == raster(eager, mode=mode).ops.to_dict()


class FailsOnSecondSlab:
    """A libvips image as the lazy source sees it, whose second crop raises: a tile lost mid-read."""

    bands, width, height = 1, 4096, 3000  # two slabs of 2048 rows

    def __init__(self, top=0, rows=None):
        self.top, self.rows = top, rows
        self.crops = []

    def crop(self, left, top, width, height):
        self.crops.append(top)
        if len(self.crops) == 2:
            raise OSError("tile 7 unreadable")
        return FailsOnSecondSlab(top, height)

    def write_to_memory(self):
        if self.rows is None:
            raise MemoryError("whole image refused")
        return bytes([255]) * (self.width * self.rows)


def test_raster_from_a_lazy_source_failing_mid_read_raises_with_its_reason():
    from kelvane.ops.part.image_source import VipsChunkSource

    image = FailsOnSecondSlab()
    part = Part(None, (409.6, 300.0), (10.0, 10.0))
    part.image_source = VipsChunkSource(image)
    text = "image error: VipsChunkSource: slab read failed for rows 2048\u20133000: OSError: tile 7 unreadable"
    with raises_exact(RuntimeError, text):
        raster(part, mode="mask_scan")
    assert image.crops == [0, 2048]


def test_raster_from_lazy_slabs_of_several_copy_pieces_equals_the_array():
    """Slabs of 8 MiB and a last one of 3.9 MB, each copied in 2 MiB pieces (the last piece short).  Each
    row holds its first and last pixels and a short run placed and shaded by the row, so a piece copied
    to or from the wrong place, or cut short at either end, changes some row; the rest is blank, which
    keeps the toolpaths compared small."""
    pyvips = pytest.importorskip("pyvips")
    from kelvane.ops.part.image_source import VipsChunkSource

    y, x = np.mgrid[0:3000, 0:4096]
    start, shade = (37 * y) % 3900, 40 + (y * 7) % 200
    lit = (x < 2) | (x >= 4093) | ((x >= start + 100) & (x < start + 108 + y % 13))
    img = np.ascontiguousarray(np.where(lit, shade, 0).astype(np.uint8))
    img[2999, 4095] = 0
    lazy = Part(None, (409.6, 300.0), (10.0, 10.0))
    lazy.image_source = VipsChunkSource(pyvips.Image.new_from_memory(img.data, 4096, 3000, 1, "uchar"),
                                        in_memory_threshold_mb=0)
    eager = Part(None, (409.6, 300.0), (10.0, 10.0))
    eager.image = img
    assert raster(lazy, mode="mask_scan").ops.to_dict() == raster(eager, mode="mask_scan").ops.to_dict()
    shifted = img.copy()
    shifted[2999, 4095] ^= 1
    eager.image = shifted
    assert raster(lazy, mode="mask_scan").ops.to_dict() != raster(eager, mode="mask_scan").ops.to_dict()
