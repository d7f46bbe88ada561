"""kelvane.ops.assembly.material_test_grid: the commands, sections, state blocks and trace of the grid,
its labels, the preview, the spec class and how bad parameters are refused."""
import inspect
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.geo.shape.text import FontConfig, text_to_geometry
from kelvane.ops.assembly import Assembler
from kelvane.ops.assembly.material_test_grid import (
    MaterialTestGridSpec, generate_material_test_grid, generate_material_test_grid_preview)

HAS_FONTS = len(text_to_geometry("0", FontConfig())) > 0
needs_fonts = pytest.mark.skipif(not HAS_FONTS, reason="no system font")
MOTIONS = {"MOVE_TO", "LINE_TO", "ARC_TO", "BEZIER_TO"}


def commands(result):
    return result.ops.to_dict()["commands"]


def sections(cmds):
    """{workpiece uid: the commands between its section markers}, in order."""
    out, current = {}, None
    for c in cmds:
        if c["type"] == "OPS_SECTION_START":
            current = out.setdefault(c["workpiece_uid"], [])
        elif c["type"] == "OPS_SECTION_END":
            current = None
        elif current is not None:
            current.append(c)
    return out


def blocks(cmds):
    """[(state block name, its commands)], in order."""
    out = []
    for c in cmds:
        if c["type"] == "STATE_BLOCK_START":
            out.append((c["name"], []))
        elif c["type"] == "STATE_BLOCK_END":
            pass
        elif out and c["type"] not in ("OPS_SECTION_START", "OPS_SECTION_END"):
            out[-1][1].append(c)
    return out


def moves(cmds):
    return [(c["type"], c["end"][:2]) for c in cmds if c["type"] in MOTIONS]


def scan_lines(cmds):
    """[(x_start, x_end, y)] of the move/line pairs of one engraved cell."""
    m = moves(cmds)
    assert [t for t, _ in m] == ["MOVE_TO", "LINE_TO"] * (len(m) // 2)
    return [(a[0], b[0], a[1]) for (_, a), (_, b) in zip(m[::2], m[1::2])]


# ---- structure of the default engrave grid ----------------------------------------------------------------


def test_default_engrave_grid():
    r = generate_material_test_grid((64.0, 64.0))
    cmds = commands(r)
    starts = [c for c in cmds if c["type"] == "OPS_SECTION_START"]
    assert len(starts) == 26
    assert (starts[0]["section_type"], starts[0]["workpiece_uid"]) == ("VECTOR_OUTLINE", "material_test_grid_labels")
    assert all(s["section_type"] == "RASTER_FILL" and s["raster_mode"] == "CONSTANT_POWER" for s in starts[1:])
    order = [s["workpiece_uid"] for s in starts[1:]]
    assert order == [f"cell-r{r}-c{c}" for r in (4, 3, 2, 1, 0) for c in range(5)]
    by_uid = sections(cmds)
    assert [name for name, _ in blocks(by_uid["material_test_grid_labels"])] == ["labels"]
    cw = 10 * 64 / 73
    for row in range(5):
        for col in range(5):
            name = f"cell-r{row}-c{col}"
            (block, body), = blocks(by_uid[name])
            assert block == name
            assert body[0] == {"type": "SET_POWER", "power": pytest.approx((10 + 22.5 * col) / 100)}
            assert body[1] == {"type": "SET_FEED_RATE", "speed": 100 + 100 * row}
            lines = scan_lines(body)
            assert len(lines) == 88
            x0 = 64 / 73 * (15 + 12 * col)
            yb = 64 - 64 / 73 * (15 + 12 * row) - cw
            assert lines[0] == pytest.approx((x0, x0 + cw, yb))
            assert lines[1] == pytest.approx((x0 + cw, x0, yb + cw / 87))
            assert lines[-1] == pytest.approx((x0 + cw, x0, yb + cw))  # k = 87 runs in reverse
    assert (r.start.pos, r.end.pos) == (pytest.approx((64 * 15 / 73, 0, 0)), pytest.approx((64, 64 - 64 * 15 / 73, 0)))
    assert (r.start.heading, r.end.heading) == (0.0, 0.0)


def test_grid_attributes_and_events():
    r = generate_material_test_grid((64.0, 64.0), include_labels=False, label_speed=-2.0 ** 40)
    attrs = r.trace["attrs"]
    assert list(attrs) == sorted(attrs)
    assert attrs == {
        "cols": 5, "rows": 5, "min_speed": 100.0, "max_speed": 500.0, "min_power": 10.0, "max_power": 100.0,
        "min_passes": 1, "max_passes": 5, "min_offset": -0.5, "max_offset": 0.5, "shape_size": 10.0,
        "spacing": 2.0, "line_interval_mm": 0.1, "mode": "engrave", "grid_mode": "Power vs Speed",
        "include_labels": False, "label_power": 0.1, "label_speed": -2 ** 31}
    events = r.trace["events"]
    cmds = commands(r)
    init, exit_ = events[0], events[-1]
    assert init["kind"] == "init" and init["meta"] == {"total_cells": 25}
    assert init["progress"] == {"step_idx": 0, "ops_len": 0, "status": 0}
    first = (64 * 15 / 73, 0.0, 0.0)
    assert (init["tool"]["pos_x"], init["tool"]["pos_y"]) == pytest.approx(first[:2])
    assert (init["tool"]["prev_x"], init["tool"]["prev_y"]) == pytest.approx(first[:2])
    assert exit_["kind"] == "exit" and "progress" not in exit_ and "move_kind" not in exit_
    assert (exit_["tool"]["pos_x"], exit_["tool"]["pos_y"]) == pytest.approx((64.0, 64 - 64 * 15 / 73))
    assert (exit_["tool"]["prev_x"], exit_["tool"]["prev_y"]) == pytest.approx(first[:2])
    move_events = events[1:-1]
    motions = [i for i, c in enumerate(cmds) if c["type"] in MOTIONS]
    assert len(move_events) == len(motions) == 25 * 88 * 2
    for k, (e, at) in enumerate(zip(move_events, motions)):
        assert e["progress"] == {"step_idx": k, "ops_len": at + 1, "status": 0}
        assert (e["tool"]["pos_x"], e["tool"]["pos_y"]) == tuple(cmds[at]["end"][:2])
    travel, cut = move_events[0], move_events[1]
    assert (travel["move_kind"], travel["meta"], travel["tool"]["prev_x"]) == ("travel", {}, 0.0)
    assert cut["move_kind"] == "cut"
    assert cut["meta"] == {"cell_idx": 0, "col": 0, "row": 4, "speed": 500.0, "power": 10.0, "passes": 1}
    assert (cut["tool"]["prev_x"], cut["tool"]["prev_y"]) == (travel["tool"]["pos_x"], travel["tool"]["pos_y"])
    assert move_events[-1]["meta"]["cell_idx"] == 24


def test_no_cells():
    r = generate_material_test_grid((64.0, 64.0), cols=0, include_labels=False)
    assert commands(r) == []
    assert r.trace["events"][0]["meta"] == {"total_cells": 0}
    assert r.trace["events"][-1]["tool"]["pos_x"] == 0.0
    assert r.start.pos == r.end.pos == (0.0, 0.0, 0.0)


# ---- cut mode and the cell moves ----------------------------------------------------------------------


def test_cut_mode_with_passes():
    r = generate_material_test_grid((64.0, 64.0), mode="cut", grid_mode="Power vs Passes", min_passes=3,
                                    max_passes=3, include_labels=False)
    cmds = commands(r)
    assert (cmds[0]["type"], cmds[0]["workpiece_uid"], cmds[-1]["type"]) == (
        "OPS_SECTION_START", "material_test_grid", "OPS_SECTION_END")
    assert sum(c["type"] == "OPS_SECTION_START" for c in cmds) == 1
    bl = blocks(cmds)
    assert len(bl) == 25 and all(name.startswith("cell-") for name, _ in bl)
    name, body = bl[0]
    assert body[1] == {"type": "SET_FEED_RATE", "speed": 1000}
    # Equal speeds and passes: power ascending, the top row first.
    assert name == "cell-r0-c0"
    x0, c = 64 * 15 / 73, 64 * 10 / 73
    yb = 64 - x0 - c
    outline = [("MOVE_TO", (x0, yb)), ("LINE_TO", (x0 + c, yb)), ("LINE_TO", (x0 + c, yb + c)),
               ("LINE_TO", (x0, yb + c)), ("LINE_TO", (x0, yb))]
    assert moves(body) == [(t, pytest.approx(p)) for t, p in outline * 3]


def test_cut_mode_labels_inside_the_grid_section():
    cmds = commands(generate_material_test_grid((64.0, 64.0), mode="CUT"))
    assert sum(c["type"] == "OPS_SECTION_START" for c in cmds) == 1
    bl = blocks(cmds)
    assert bl[0][0] == "labels" and bl[0][1][:2] == [{"type": "SET_POWER", "power": 0.1},
                                                     {"type": "SET_FEED_RATE", "speed": 1000}]
    assert len(bl) == 26


@pytest.mark.parametrize("kwargs, expected", [
    ({"line_interval_mm": 20.0}, [(0.0, 1.0, 0.5)]),
    ({"line_interval_mm": 0.5}, [(0.0, 1.0, 0.0), (1.0, 0.0, 0.5), (0.0, 1.0, 1.0)]),
    ({"line_interval_mm": 0.5, "grid_mode": "Speed vs Offset", "min_offset": -0.5, "max_offset": -0.5},
     [(0.0, 1.0, 0.0), (0.5, -0.5, 0.5), (0.0, 1.0, 1.0)]),
    ({"line_interval_mm": 0.4}, [(0.0, 1.0, 0.0), (1.0, 0.0, 0.5), (0.0, 1.0, 1.0)]),
])
def test_scan_lines_of_one_cell(kwargs, expected):
    # shape_size 1 gives no margin to speak of: m = 1.5, W = H = 2.5, scaled to a 2.5 mm area.
    r = generate_material_test_grid((2.5, 2.5), cols=1, rows=1, shape_size=1.0, include_labels=False, **kwargs)
    (_, body), = blocks(commands(r))
    got = [(a - 1.5, b - 1.5, y) for a, b, y in scan_lines(body)]
    assert got == [pytest.approx(e) for e in expected]


def test_a_cell_too_low_to_engrave_has_no_moves():
    r = generate_material_test_grid((10.0, 1e-7), cols=1, rows=1, include_labels=False)
    (_, body), = blocks(commands(r))
    assert moves(body) == []


def test_engrave_without_labels_has_no_vector_section():
    cmds = commands(generate_material_test_grid((64.0, 64.0), include_labels=False))
    assert all(c["section_type"] == "RASTER_FILL" for c in cmds if c["type"] == "OPS_SECTION_START")
    assert not any(c.get("name") == "labels" for c in cmds)


# ---- labels -------------------------------------------------------------------------------------------


@needs_fonts
@pytest.mark.parametrize("grid_mode", ["Power vs Speed", "Power vs Passes", "Speed vs Passes", "Speed vs Offset"])
def test_labels_lie_in_the_margin(grid_mode):
    w, h = 80.0, 64.0
    r = generate_material_test_grid((w, h), grid_mode=grid_mode, include_labels=True, label_power_percent=25.0,
                                    label_speed=1234.9)
    (name, body), = blocks(sections(commands(r))["material_test_grid_labels"])
    assert body[:2] == [{"type": "SET_POWER", "power": 0.25}, {"type": "SET_FEED_RATE", "speed": 1234}]
    pts = [c["end"][:2] for c in body if c["type"] in MOTIONS]
    assert len(pts) > 100
    mx, my = 15 * w / 73, 15 * h / 73
    # Every glyph point lies in the left or top band of the area (y up: the top band is y > h − my).
    assert all(-1e-9 <= x <= w and 0 <= y <= h + 1e-9 for x, y in pts)
    assert all(x < mx or y > h - my for x, y in pts)
    assert any(x < mx and y < h - my for x, y in pts)  # row labels
    assert any(x > mx and y > h - my for x, y in pts)  # column labels and title


def test_no_labels_on_a_machine_without_fonts(tmp_path):
    conf = tmp_path / "empty.conf"
    conf.write_text("<?xml version='1.0'?><fontconfig></fontconfig>")
    code = textwrap.dedent("""
        from kelvane.ops.assembly.material_test_grid import generate_material_test_grid
        for mode in ("engrave", "cut"):
            r = generate_material_test_grid((64.0, 64.0), mode=mode, grid_mode="Power vs Passes")
            cmds = r.ops.to_dict()["commands"]
            i = next(k for k, c in enumerate(cmds) if c.get("name") == "labels")
            print(mode, [c["type"] for c in cmds[i:i + 4]], sum(c["type"] == "LINE_TO" for c in cmds))
    """)
    env = {**os.environ, "FONTCONFIG_FILE": str(conf)}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert out.returncode == 0, out.stderr
    block = "['STATE_BLOCK_START', 'SET_POWER', 'SET_FEED_RATE', 'STATE_BLOCK_END']"
    assert out.stdout.splitlines() == [f"engrave {block} {88 * (1 + 2 + 3 + 4 + 5) * 5}",
                                       f"cut {block} {4 * (1 + 2 + 3 + 4 + 5) * 5}"]


@needs_fonts
def test_label_events_follow_the_label_commands():
    r = generate_material_test_grid((64.0, 64.0), cols=1, rows=1)
    cmds = commands(r)
    label_motions = [c for c in sections(cmds)["material_test_grid_labels"] if c["type"] in MOTIONS]
    events = r.trace["events"][:len(label_motions)]
    prev = (0.0, 0.0)
    for e, c in zip(events, label_motions):
        assert e["move_kind"] == ("travel" if c["type"] == "MOVE_TO" else "cut") and e["meta"] == {}
        assert (e["tool"]["pos_x"], e["tool"]["pos_y"]) == tuple(c["end"][:2])
        assert (e["tool"]["prev_x"], e["tool"]["prev_y"]) == prev
        prev = tuple(c["end"][:2])
    assert r.trace["events"][len(label_motions)]["kind"] == "init"


# ---- preview ------------------------------------------------------------------------------------------


def test_preview():
    p = generate_material_test_grid_preview((100.0, 50.0), 96.0)
    assert (p.shape, p.dtype, p.flags.writeable) == ((189, 378, 4), np.uint8, False)
    assert p[0, -1].tolist() == [255, 255, 255, 255]
    assert (p[:3].reshape(-1, 4) == 255).all()  # the band above the column labels
    assert p[..., 0].min() == 0  # black strokes
    # The same picture at the default dpi; keywords after size_mm as for the generator.
    same = generate_material_test_grid_preview((100.0, 50.0), cols=5, dpi=96.0, include_labels=True)
    assert np.array_equal(p, same)


@pytest.mark.parametrize("kw", [
    {"mode": "cut", "cols": 2, "rows": 2},
    {"grid_mode": "Power vs Passes", "cols": 3, "rows": 4, "line_interval_mm": 0.3},
])
def test_preview_draws_the_generated_commands(kw):
    # The preview generates without recording the trace; its picture is that of the full generation's
    # commands.
    from kelvane.image.render import geometry_to_image
    from kelvane.geo import Geometry
    g = generate_material_test_grid((30.0, 20.0), **kw).ops.to_geometry()
    expected = geometry_to_image(g, Geometry(), (30.0, 20.0), 200.0)
    assert np.array_equal(generate_material_test_grid_preview((30.0, 20.0), 200.0, **kw), expected)


@pytest.mark.parametrize("dpi", [0.0, -5.0])
def test_preview_without_pixels(dpi):
    p = generate_material_test_grid_preview((100.0, 50.0), dpi)
    assert (p.shape, p.dtype) == ((0, 0, 4), np.uint8)


@pytest.mark.parametrize("dpi, text", [
    (math.nan, "dpi must be finite"),
    (math.inf, "dpi must be finite"),
    (1e6, "preview of 3937008 x 1968504 pixels exceeds 268435456 pixels"),
])
def test_preview_dpi_refused(dpi, text):
    with raises_exact(ValueError, text):
        generate_material_test_grid_preview((100.0, 50.0), dpi)


def test_preview_engine_error_is_a_value_error():
    with raises_exact(ValueError, "contour error: material test grid of 10201 cells exceeds 10000"):
        generate_material_test_grid_preview((100.0, 50.0), 96.0, cols=101, rows=101)


# ---- refusals -----------------------------------------------------------------------------------------


@pytest.mark.parametrize("kwargs, text", [
    ({"cols": 101, "rows": 100}, "material test grid of 10100 cells exceeds 10000"),
    ({"cols": 2 ** 32 - 1, "rows": 2 ** 32 - 1}, f"material test grid of {(2 ** 32 - 1) ** 2} cells exceeds 10000"),
    ({"line_interval_mm": 0.0}, "line_interval_mm must be a positive finite number"),
    ({"line_interval_mm": -0.1}, "line_interval_mm must be a positive finite number"),
    ({"line_interval_mm": math.nan}, "line_interval_mm must be a positive finite number"),
    ({"line_interval_mm": math.inf}, "line_interval_mm must be a positive finite number"),
    ({"line_interval_mm": 5e-6}, "cell needs 1753425 scan lines (limit 1000000)"),
    ({"line_interval_mm": 1e-12}, "cell needs 4294967296 scan lines (limit 1000000)"),
    ({"size_mm": (64.0, 1e9)}, "cell needs 1369863014 scan lines (limit 1000000)"),
    ({"line_interval_mm": 0.00002, "grid_mode": "Power vs Passes"}, "cell needs 2191785 scan lines (limit 1000000)"),
    ({"speed_label_precision": 65536}, "speed_label_precision must be at most 65535"),
    ({"speed_label_precision": 65536, "include_labels": False}, "speed_label_precision must be at most 65535"),
    ({"shape_size": -1e308}, "shape_size and spacing give a grid beyond the floating-point range"),
    ({"spacing": -1e308, "mode": "cut"}, "shape_size and spacing give a grid beyond the floating-point range"),
] + [({name: v}, f"{name} must be finite")
     for name in ("shape_size", "min_speed", "max_speed", "min_power", "max_power", "spacing")
     for v in (math.nan, -math.inf)])
@pytest.mark.parametrize("preview", [False, True])
def test_refused_before_any_command(kwargs, text, preview):
    kwargs = {"size_mm": (64.0, 64.0), **kwargs}
    if preview:
        kwargs["dpi"] = 1.0
    with raises_exact(ValueError, "contour error: " + text):
        (generate_material_test_grid_preview if preview else generate_material_test_grid)(**kwargs)


# The preview refuses these sizes by their pixel count before the grid is laid out.
@pytest.mark.parametrize("size_mm, kwargs, text", [
    ((math.nan, 64.0), {}, "size_mm must be finite"),
    ((64.0, math.inf), {"mode": "cut"}, "size_mm must be finite"),
    ((1e308, 64.0), {"shape_size": 1e-9, "spacing": 0.0, "mode": "cut"},
     "shape_size and spacing give a grid beyond the floating-point range"),
])
def test_sizes_that_put_the_cells_beyond_the_numbers_are_refused(size_mm, kwargs, text):
    with raises_exact(ValueError, "contour error: " + text):
        generate_material_test_grid(size_mm, **kwargs)


@pytest.mark.parametrize("kwargs", [
    {"line_interval_mm": 0.0, "mode": "cut"},
    {"line_interval_mm": 0.0, "cols": 0},
    {"speed_label_precision": 65535, "include_labels": False},
    {"cols": 100, "rows": 100, "line_interval_mm": 1.0, "include_labels": False},
])
def test_accepted_at_the_limits(kwargs):
    generate_material_test_grid((64.0, 64.0), **kwargs)


@pytest.mark.parametrize("kwargs, error, text", [
    ({"cols": -1}, OverflowError, None),
    ({"speed_label_precision": -1}, OverflowError, None),
    ({"cols": 2 ** 32}, OverflowError, None),
    ({"size_mm": [64.0, 64.0]}, TypeError, "'size_mm'"),
    ({"size_mm": (64.0,)}, ValueError, None),
    ({"mode": 1}, TypeError, "'mode'"),
    ({"include_labels": 1}, TypeError, "'include_labels'"),
])
@pytest.mark.parametrize("function", [generate_material_test_grid, generate_material_test_grid_preview,
                                      MaterialTestGridSpec])
def test_argument_errors(function, kwargs, error, text):
    kwargs = {"size_mm": (64.0, 64.0), **kwargs}
    with pytest.raises(error, match=text):
        function(**kwargs)


# ---- the spec class -----------------------------------------------------------------------------------


def test_spec_class():
    s = MaterialTestGridSpec((64.0, 32.0))
    assert MaterialTestGridSpec.__doc__.endswith("Parameters for the material-test-grid assembler.")
    assert str(inspect.signature(MaterialTestGridSpec)).count("min_offset=Ellipsis") == 1
    assert "min_offset=..., max_offset=0.5" in MaterialTestGridSpec.__text_signature__
    expected = {
        "size_mm": (64.0, 32.0), "cols": 5, "rows": 5, "min_speed": 100.0, "max_speed": 500.0,
        "min_power": 10.0, "max_power": 100.0, "min_passes": 1, "max_passes": 5, "fixed_speed": 1000.0,
        "fixed_power": 50.0, "shape_size": 10.0, "spacing": 2.0, "line_interval_mm": 0.1, "mode": "engrave",
        "grid_mode": "Power vs Speed", "include_labels": True, "label_power_percent": 10.0,
        "label_speed": 1000.0, "min_offset": -0.5, "max_offset": 0.5, "speed_unit_label": "mm/min",
        "speed_label_factor": 1.0, "speed_label_precision": 0}
    assert {k: getattr(s, k) for k in expected} == expected
    assert list(inspect.signature(MaterialTestGridSpec).parameters) == list(expected)
    assert list(inspect.signature(generate_material_test_grid).parameters) == list(expected)
    preview_params = list(inspect.signature(generate_material_test_grid_preview).parameters)
    assert preview_params == ["size_mm", "dpi"] + list(expected)[1:]
    t = MaterialTestGridSpec((64.0, 32.0), label_speed=1e12, label_power_percent=55.5, mode="CUT")
    assert (t.label_speed, t.label_power_percent, t.mode) == (1e12, 55.5, "CUT")
    assert s == MaterialTestGridSpec((64.0, 32.0)) and s != t and not (s != MaterialTestGridSpec((64.0, 32.0)))
    assert MaterialTestGridSpec((64.0, 32.0), min_offset=math.nan) != MaterialTestGridSpec((64.0, 32.0),
                                                                                          min_offset=math.nan)
    assert (s == 1) is False and s.__eq__(1) is NotImplemented
    with pytest.raises(TypeError):
        s < t
    with pytest.raises(AttributeError):
        s.cols = 3
    assert MaterialTestGridSpec.label_power_percent.__doc__ == "Power for label engraving in percent (0–100)."
    assert MaterialTestGridSpec.label_speed.__doc__ == "Feed rate for label engraving in mm/min."
    assert MaterialTestGridSpec.speed_label_precision.__doc__ == (
        "Decimal places for engraved speed label values (0 = integer).")
    assert repr(Assembler(s)) == "Assembler(MaterialTestGridSpec)"
    assert sys.modules["kelvane.ops.assembly.material_test_grid"].__doc__ is None
