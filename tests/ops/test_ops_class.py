"""The whole kelvane.ops.Ops class as one table: every public member's kind and text signature, the
argument errors of each parameter and their order, the borrow each call takes (seen from inside the
callables of transform_layers and transform_moving), the members that release the interpreter lock,
and hostile values in every argument."""
import inspect
import os
import subprocess
import sys
import types

import numpy as np
import pytest

from conftest import raises_exact, ran_meanwhile
from kelvane.geo import Geometry
from kelvane.image.scan import ScanMode
from kelvane.ops import Ops
from kelvane.ops.convert import GcodeDialectSpec
from kelvane.ops.state import AirAssistMode, CoolantMode, HeadCoolantMode, PowerMode, State
from kelvane.ops.types import CommandType, RasterMode, SectionType

READ, WRITE = "Already mutably borrowed", "Already borrowed"   # what a reader / a writer meets
NOT_BUILT = "not built yet"
HEAD = {"default_head_uid": "h", "heads": [{"uid": "h", "tool_number": 1, "max_power": 1000}]}
IDENTITY = [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]]


def receiver():
    """A layer holding a vector section with every moving kind and a raster section with a scan line."""
    o = Ops()
    o.layer_start("L")                                                                 # 0
    o.ops_section_start(SectionType.VECTOR_OUTLINE, "wp")                             # 1
    o.set_power(0.5)                                                                   # 2
    o.set_feed_rate(1000.0)                                                            # 3
    o.move_to(0.0, 0.0)                                                                # 4
    o.line_to(10.0, 0.0)                                                               # 5
    o.arc_to(10.0, 10.0, 0.0, 5.0)                                                     # 6
    o.bezier_to((8.0, 12.0, 0.0), (2.0, 12.0, 0.0), (0.0, 10.0, 0.0))                 # 7
    o.quadratic_bezier_to((0.0, 5.0, 0.0), (0.0, 0.0, 0.0))                           # 8
    o.ops_section_end(SectionType.VECTOR_OUTLINE)                                     # 9
    o.ops_section_start(SectionType.RASTER_FILL, "wp", raster_mode=RasterMode.VARIABLE_POWER)  # 10
    o.move_to(0.0, 20.0)                                                               # 11
    o.scan_to(10.0, 20.0, power_values=b"\x10\x80\xff")                                # 12
    o.ops_section_end(SectionType.RASTER_FILL, raster_mode=RasterMode.VARIABLE_POWER)  # 13
    o.layer_end("L")                                                                   # 14
    return o


def one_command():
    o = Ops()
    o.line_to(1.0, 2.0)
    return o


class Arg:
    """One parameter: its name, a valid value (or a factory taking the receiver), a value of the wrong
    kind, and whether the binding converts it whole (its TypeError then names it)."""

    def __init__(self, name, valid, wrong, named=True, kw=False, error=TypeError, message=None):
        self.name, self.valid, self.wrong, self.named, self.kw = name, valid, wrong, named, kw
        self.error, self.message = error, message

    def value(self, ops):
        return self.valid(ops) if getattr(self.valid, "factory", False) else self.valid


def factory(f):
    f.factory = True
    return f


# The argument forms, each with its wrong kind: a str for a number, a float for an integer, an int for a
# bool, a list for a tuple, an int for a str or an object of a class; images are refused by NumPy's
# conversion (a float array), which names no argument.
def num(name, v=1.0):
    return Arg(name, v, "ab")


def whole(name, v=0):
    return Arg(name, v, 1.5)


def flag(name, v=True):
    return Arg(name, v, 1)


def point(name, v=(1.0, 2.0, 0.0)):
    return Arg(name, v, 5)  # a point is any 2- or 3-sequence of numbers: a number is none


def text(name, v="L"):
    return Arg(name, v, 5)


def of(name, v, wrong=5, **kw):
    return Arg(name, v, wrong, **kw)


def anything(name, v):
    return Arg(name, v, None)


def image(name, v):
    return Arg(name, v, np.zeros((2, 2)), named=False)


SQUARE = [[(0.0, 0.0), (5.0, 0.0), (5.0, 5.0), (0.0, 5.0)]]
MASK = np.array([[1, 0, 1], [1, 1, 1]], np.uint8)   # a gap inside the first row
GRID = [Arg("pixels_per_mm", (10.0, 10.0), [10.0, 10.0]), num("offset_x_mm", 0.0), num("offset_y_mm", 0.0),
        num("line_interval_mm", 0.1)]
TIME = [num("default_feed_rate", 1000.0), num("default_rapid_rate", 3000.0), num("acceleration", 1000.0)]
TIME_SIG = "default_feed_rate=1000.0, default_rapid_rate=3000.0, acceleration=1000.0"


class Member:
    def __init__(self, name, sig, borrow, args=(), kind="method", doc=None, gil=False, first=None, needs=None,
                 call=None):
        self.name, self.sig, self.borrow, self.args, self.kind = name, sig, borrow, list(args), kind
        self.doc, self.gil, self.needs, self.call = doc, gil, needs, call
        # The argument named when every argument is of the wrong kind: the first one converted.
        self.first = first or next((a.name for a in self.args if a.wrong is not None and a.named), None)

    def __repr__(self):
        return self.name

    def available(self):
        if self.call is not None:
            return True
        return self.name in vars(Ops) and (self.needs is None or self.needs())

    def invoke(self, ops, replace=None):
        """Calls the member on `ops` with valid arguments, the ones in `replace` ({name: value}) swapped."""
        if self.call is not None:
            return self.call(ops)
        replace = replace or {}
        pos, kws = [], {}
        for a in self.args:
            v = replace[a.name] if a.name in replace else a.value(ops)
            if a.kw:
                kws[a.name] = v
            else:
                pos.append(v)
        target = ops if self.kind == "method" else Ops
        return getattr(target, self.name)(*pos, **kws)


def method(name, params, borrow, *args, **kw):
    return Member(name, f"($self{', ' if params else ''}{params})", borrow, args, **kw)


def classmethod_(name, params, *args, **kw):
    return Member(name, f"($cls, {params})", None, args, kind="class", **kw)


def static(name, params, *args, **kw):
    return Member(name, f"({params})", None, args, kind="static", **kw)


def scene_classes():
    import kelvane.ops as m
    return all(hasattr(m, n) for n in ("CompiledScene3D", "VertexGroup", "LayerInfo"))


def moves(*names):
    return [method(n, "x, y, z=0.0, extra=None", WRITE, num("x"), num("y"), num("z", 0.0),
                   of("extra", {"A": 1.0}), doc=d) for n, d in names]


def state_setters(*rows):
    return [method(n, p, WRITE, a, doc=d) for n, p, a, d in rows]


def typed(*names):
    return [method(n, "idx", READ, whole("idx", i)) for n, i in names]


MEMBERS = [
    # ---- construction, size, copying, building and editing --------------------------------------------
    method("len", "", READ, doc="Return the number of commands."),
    method("is_empty", "", READ, doc="Check if the ops sequence is empty."),
    method("heap_size", "", READ, doc="Estimated heap-allocated bytes for this Ops instance"),
    method("copy", "", READ, doc="Return a deep copy of this Ops sequence."),
    method("__copy__", "", READ, doc="Shallow copy (same as :meth:`copy` since Ops is immutable)."),
    method("__deepcopy__", "_memo", READ, anything("_memo", {}),
           doc="Deep copy (same as :meth:`copy` since Ops is immutable)."),
    method("clear", "", WRITE),
    Member("len(ops)", None, READ, call=len),
    Member("ops + other", None, READ, call=lambda o: o + Ops()),
    Member("ops * n", None, READ, call=lambda o: o * 2),
    method("__add__", "other, /", READ, anything("other", factory(lambda o: Ops())),
           doc="Concatenate two Ops sequences"),
    method("__mul__", "count, /", READ, anything("count", 2), doc="Repeat the ops sequence *count* times"),
    Member("last_move_to", None, READ, call=lambda o: o.last_move_to),
    Member("last_move_to=", None, WRITE, call=lambda o: setattr(o, "last_move_to", (1.0, 2.0, 3.0))),
    *moves(("move_to", "Add a rapid (non-cutting) move to the given coordinates."),
           ("line_to", "Add a cutting line to the given coordinates.")),
    method("arc_to", "x, y, i, j, clockwise=True, z=0.0, extra=None", WRITE, num("x"), num("y"), num("i"),
           num("j"), flag("clockwise"), num("z", 0.0), of("extra", {"A": 1.0}),
           doc="Add a circular arc to the given coordinates."),
    method("bezier_to", "control1, control2, end, extra=None", WRITE, point("control1"), point("control2"),
           point("end"), of("extra", None), doc="Add a cubic bezier curve to the given endpoint."),
    method("quadratic_bezier_to", "control, end, extra=None", WRITE, point("control"), point("end"),
           of("extra", None), doc="Add a quadratic bezier curve to the given endpoint."),
    method("scan_to", "x, y, z=0.0, power_values=None, extra=None", WRITE, num("x"), num("y"), num("z", 0.0),
           of("power_values", b"\x01\x02"), of("extra", None),
           doc="Add a scan-line move with per-pixel power values."),
    method("close_path", "", WRITE, doc="Close the current sub-path by adding a line back to the start."),
    *state_setters(
        ("set_power", "power", num("power", 0.5), "Set the cutting power for subsequent commands."),
        ("set_feed_rate", "feed_rate", num("feed_rate", 100.0), "Set the feed rate for subsequent commands."),
        ("set_rapid_rate", "rapid_rate", num("rapid_rate", 100.0),
         "Set the rapid (traverse) rate for subsequent commands."),
        ("dwell", "duration_ms", num("duration_ms", 5.0), "Pause execution for a given duration."),
        ("custom", "text", text("text", "M8"), "Emit a raw machine-code line, passed through to the encoder\n"
                                               "verbatim (aside from path-variable expansion)."),
        ("set_head", "head_uid", text("head_uid", "h"), "Switch to a specific head by UID."),
        ("set_frequency", "frequency", whole("frequency", 1000), "Set the laser pulse frequency."),
        ("set_pulse_width", "pulse_width", num("pulse_width", 2.0), "Set the laser pulse width."),
        ("set_spindle_rpm", "rpm", whole("rpm", 1000), "Set the spindle RPM for subsequent commands."),
        ("set_coolant", "mode", of("mode", CoolantMode.FLOOD, "FLOOD"),
         "Set the coolant mode for subsequent commands."),
        ("set_air_assist", "mode", of("mode", AirAssistMode.ON, 1), None),
        ("set_head_coolant", "mode", of("mode", HeadCoolantMode.ON, 1), None),
        ("set_power_mode", "mode", of("mode", PowerMode.CONSTANT, 1), None),
        ("apply_state", "state", of("state", State()), "Emit the state commands needed to reach *state*."),
    ),
    method("job_start", "", WRITE, doc="Mark the start of a job."),
    method("job_end", "", WRITE, doc="Mark the end of a job."),
    method("layer_start", "layer_uid", WRITE, text("layer_uid"), doc="Mark the start of a layer."),
    method("layer_end", "layer_uid", WRITE, text("layer_uid"), doc="Mark the end of a layer."),
    method("workpiece_start", "workpiece_uid", WRITE, text("workpiece_uid"), doc="Mark the start of a workpiece."),
    method("workpiece_end", "workpiece_uid", WRITE, text("workpiece_uid"), doc="Mark the end of a workpiece."),
    method("extend", "other", WRITE, of("other", factory(lambda o: one_command())),
           doc="Extend this Ops sequence with commands from another."),
    Member("extend(None)", None, WRITE, call=lambda o: o.extend(None)),
    method("replace_with", "source", WRITE, of("source", factory(lambda o: one_command())),
           doc="Replace the internal buffer of this sequence with a copy from another."),
    method("replace_all", "source", WRITE, of("source", factory(lambda o: one_command())),
           doc="Replace all commands in this sequence with those from another."),
    method("copy_command_from", "source, idx", WRITE, of("source", factory(lambda o: one_command())),
           whole("idx"), doc="Copy a single command from another Ops sequence into this one."),
    method("transfer_command_from", "source, idx", WRITE, of("source", factory(lambda o: one_command())),
           whole("idx"), doc="Transfer (move) a single command from another Ops sequence into this one."),
    method("extract_range", "start, end", READ, whole("start", 1), whole("end", 5), gil=True,
           doc="Extract commands `[start, end)` into a new Ops."),
    method("without_state", "", READ, doc="Return a copy with all state commands removed."),
    method("cap_power", "max_power", WRITE, num("max_power", 0.25), gil=True,
           doc="Cap all laser power at a maximum, in place.\n\nSetPower commands are clamped to"),
    method("preload_state", "", WRITE,
           doc="Pre-compute and store the accumulated state at each moving command."),
    method("set_state_on_moving", "state", WRITE, of("state", State()),
           doc="Apply a state to all moving commands without an explicit state."),
    method("set_state_at", "idx, state", WRITE, whole("idx", 5), of("state", State()),
           doc="Overwrite the state at a specific command index."),
    # ---- sections, state blocks and time ----------------------------------------------------------------
    method("sections", "", READ),
    method("section_ranges", "", READ),
    method("sections_by_type", "section_type", READ, of("section_type", SectionType.VECTOR_OUTLINE)),
    method("sections_by_mode", "raster_mode", READ, of("raster_mode", RasterMode.VARIABLE_POWER)),
    method("section_content", "section", READ, of("section", factory(lambda o: o.sections()[0]))),
    method("section_params", "idx", READ, whole("idx", 1)),
    method("state_blocks", "", READ),
    method("ops_section_start", "section_type, workpiece_uid, *, raster_mode=None", WRITE,
           of("section_type", SectionType.VECTOR_OUTLINE), text("workpiece_uid", "wp"),
           of("raster_mode", None, kw=True)),
    method("ops_section_end", "section_type, *, raster_mode=None", WRITE,
           of("section_type", SectionType.VECTOR_OUTLINE), of("raster_mode", None, kw=True)),
    method("state_block_start", "name", WRITE, text("name", "b")),
    method("state_block_end", "", WRITE),
    method("estimate_time", TIME_SIG, WRITE, *TIME),
    method("estimate_command_times", TIME_SIG, WRITE, *TIME),
    method("build_cumulative_time_index", TIME_SIG, READ, *TIME),
    method("get_cumulative_time_at", "idx, " + TIME_SIG, READ, whole("idx", 5), *TIME),
    method("find_index_at_time", "t, " + TIME_SIG, READ, num("t", 0.5), *TIME),
    Member("_time_dirty", None, READ, call=lambda o: o._time_dirty),
    Member("_cached_time", None, READ, call=lambda o: o._cached_time),
    Member("_time_params", None, READ, call=lambda o: o._time_params),
    # ---- per-command accessors and inspection ---------------------------------------------------------
    *[method(n, "idx", READ, Arg("idx", -2, 1.5)) for n in ("command_type", "category", "endpoint")],
    *typed(("is_travel", 4), ("is_cutting", 5), ("is_state", 2), ("is_marker", 0), ("is_scanline", 12),
           ("arc_params", 6), ("bezier_params", 7), ("quadratic_bezier_params", 8), ("scanline_data", 12),
           ("dwell_duration", 2), ("power", 2), ("rate", 3), ("frequency", 2), ("pulse_width", 2),
           ("spindle_rpm", 2), ("coolant", 2), ("air_assist", 2), ("head_coolant", 2), ("power_mode", 2),
           ("head_uid", 2), ("custom_text", 2), ("layer_uid", 0), ("workpiece_uid", 0), ("state", 5),
           ("state_at", 5), ("extra_axes", 5), ("inspect", 6)),
    method("count_travel", "", READ),
    method("count_cutting", "", READ),
    method("count_scanline", "", READ),
    method("indices_of", "ct", READ, of("ct", CommandType.LINE_TO)),
    method("distance", "", READ),
    method("cut_distance", "", READ),
    method("distance_at", "idx, last_point=None", READ, whole("idx", 5), point("last_point", (0.0, 0.0, 0.0))),
    method("rect", "include_travel=False", READ, flag("include_travel")),
    method("powered_rect", "", READ),
    method("scanline_bbox", "", READ, gil=True),
    method("bake_visual_positions", "", READ, gil=True),
    method("segment_indices", "", READ),
    method("subpath_indices", "", READ),
    # ---- interchange and image import ------------------------------------------------------------------
    method("to_dict", "", READ),
    method("to_numpy_arrays", "", READ),
    method("dump", "", READ),
    method("to_geometry", "", READ),
    classmethod_("from_dict", "data", of("data", {"commands": []})),
    classmethod_("from_numpy_arrays", "arrays", of("arrays", factory(lambda o: Ops().to_numpy_arrays()))),
    classmethod_("from_geometry", "geometry", of("geometry", factory(lambda o: Geometry()))),
    static("from_polyline", "points, move_first=True, state=None",
           of("points", [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0)]), flag("move_first"), of("state", State())),
    static("from_mask_scan", "mask, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, step_power=1.0, "
                             "angle=0.0, scan_mode=..., dot_width_correction_mm=0.0",
           image("mask", MASK), *GRID, num("step_power"), num("angle", 0.0),
           of("scan_mode", ScanMode.SEGMENTED, 1), num("dot_width_correction_mm", 0.0)),
    static("from_mask_lines", "mask, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, z=0.0, angle=0.0, "
                              "scan_mode=...",
           image("mask", MASK), *GRID, num("z", 0.0), num("angle", 0.0), of("scan_mode", ScanMode.FULL_SWEEP, 1)),
    static("from_multi_pass_image", "gray_image, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, "
                                    "num_depth_levels, z_step_down, angle=0.0, angle_increment=0.0, scan_mode=...",
           image("gray_image", MASK * 100), *GRID, whole("num_depth_levels", 2), num("z_step_down", 0.5),
           num("angle", 0.0), num("angle_increment", 0.0), of("scan_mode", ScanMode.SEGMENTED, 1)),
    static("from_power_modulated_image",
           "gray_image, alpha, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, sample_interval_mm, "
           "min_power=0.0, max_power=1.0, step_power=1.0, num_power_levels=256, angle=0.0, scan_mode=..., "
           "dot_width_correction_mm=0.0",
           image("gray_image", MASK * 100), image("alpha", MASK * 255), *GRID, num("sample_interval_mm", 0.1),
           num("min_power", 0.0), num("max_power"), num("step_power"), whole("num_power_levels", 256),
           num("angle", 0.0), of("scan_mode", ScanMode.SEGMENTED, 1), num("dot_width_correction_mm", 0.0)),
    # ---- geometric edits and transformer methods ------------------------------------------------------
    method("transform", "matrix", WRITE, Arg("matrix", IDENTITY, 5, named=False,
                                                message="expected a Matrix or a 4x4 list of lists")),
    method("translate", "dx, dy, dz=0.0", WRITE, num("dx"), num("dy"), num("dz")),
    method("rotate", "angle_deg, cx, cy", WRITE, num("angle_deg", 30.0), num("cx"), num("cy")),
    method("scale", "sx, sy, sz=1.0", WRITE, num("sx", 2.0), num("sy", 2.0), num("sz")),
    method("translate_layers", "default_offset, layer_offsets=None", WRITE, point("default_offset"),
           Arg("layer_offsets", {"L": (1.0, 0.0, 0.0)}, [])),
    method("transform_layers", "callback", WRITE, of("callback", lambda uid, layer: None)),
    method("transform_moving", "on_endpoint, on_aux_point=None", WRITE,
           of("on_endpoint", lambda end, extra: None), of("on_aux_point", lambda p: None)),
    method("linearize", "idx, start_point", READ, whole("idx", 6), point("start_point", (10.0, 0.0, 0.0))),
    method("linearize_all", "", WRITE),
    method("linearize_arcs", "", WRITE),
    method("linearize_curves", "", WRITE),
    method("split_at", "command_type", READ, Arg("command_type", CommandType.LAYER_START, 5, named=False,
                                                   error=AttributeError)),
    method("split_into_subpaths", "", READ),
    method("sub_ops", "indices", READ, of("indices", [4, 5])),
    method("flip_ops", "", READ),
    method("get_frame", "power=None, feed_rate=None", READ, num("power", 0.5), num("feed_rate", 1000.0)),
    method("group_by_auxiliary_state", "", READ),
    method("clip_at", "x, y, width", WRITE, num("x", 5.0), num("y", 0.0), num("width", 1.0)),
    method("clip_rect", "rect", READ, Arg("rect", (0.0, 0.0, 5.0, 5.0), [0.0, 0.0, 5.0, 5.0])),
    method("clip_to_regions", "regions, tolerance=0.3", WRITE, of("regions", SQUARE), num("tolerance", 0.3)),
    method("clip_ops_to_regions", "regions, tolerance=0.3", WRITE, of("regions", SQUARE), num("tolerance", 0.3)),
    method("subtract_regions", "regions", WRITE, of("regions", SQUARE)),
    method("smooth", "amount, corner_angle_threshold", WRITE, whole("amount", 10),
           num("corner_angle_threshold", 45.0)),
    method("mesh_correction", "x0, y0, dx, dy, heights, z_offset=0.0", WRITE, num("x0", 0.0), num("y0", 0.0),
           num("dx", 10.0), num("dy", 10.0), of("heights", np.zeros((2, 2))), num("z_offset", 0.0)),
    method("optimize_travel", "allow_flip=True, preserve_first=False, preserve_order=..., progress_cb=None, "
                              "best_start_point=False, prefer_corners=False", WRITE,
           flag("allow_flip"), flag("preserve_first", False), of("preserve_order", ["wp"]),
           anything("progress_cb", None), flag("best_start_point", False), flag("prefer_corners", False)),
    method("apply_merge_scanlines", "acceleration, cut_speed, rapid_speed, max_gap_mm=0.0, tolerance=0.05", WRITE,
           num("acceleration", 1000.0), num("cut_speed", 100.0), num("rapid_speed", 300.0), num("max_gap_mm", 0.0),
           num("tolerance", 0.05)),
    method("merge_overlapping_lines", "tolerance", WRITE, num("tolerance", 0.1)),
    method("apply_overscan", "distance_mm", WRITE, num("distance_mm", 1.0)),
    method("apply_tab_gaps", "clips", WRITE, of("clips", [(5.0, 0.0, 1.0)])),
    method("apply_tab_power", "clips, tab_power, original_power", WRITE, of("clips", [(5.0, 0.0, 1.0)]),
           num("tab_power", 0.1), num("original_power", 0.5)),
    method("apply_multipass", "passes, z_step_down", WRITE, whole("passes", 2), num("z_step_down", 0.5)),
    method("apply_drag_knife", "offset_mm, swivel_angle_deg", WRITE, num("offset_mm", 0.25),
           num("swivel_angle_deg", 30.0)),
    method("apply_tangential_knife", "angle_tolerance_deg, radius_tolerance_mm, safe_z", WRITE,
           num("angle_tolerance_deg", 10.0), num("radius_tolerance_mm", 1.0), num("safe_z", 5.0)),
    method("apply_lead_in_out", "lead_in_mm, lead_out_mm", WRITE, num("lead_in_mm", 1.0), num("lead_out_mm", 1.0)),
    method("apply_bidir_scan_offset", "offset_mm", WRITE, num("offset_mm", 0.1)),
    method("apply_transformers", "transformers, progress_cb=None", WRITE, of("transformers", []),
           anything("progress_cb", None)),
    # ---- G-code and 3D scene encoding ------------------------------------------------------------------
    method("to_gcode", "dialect, context_dict", READ, of("dialect", factory(lambda o: GcodeDialectSpec())),
           of("context_dict", HEAD, []), gil=True),
    method("compile_scene_3d", "world_to_visual, layer_configs", READ,
           Arg("world_to_visual", IDENTITY, "ab", named=False), of("layer_configs", {"L": {}}, []),
           gil=True, first="layer_configs", needs=scene_classes),
]

ROWS = {m.name: m for m in MEMBERS}
SIGNED = [m for m in MEMBERS if m.sig is not None]


def need(m):
    if not m.available():
        pytest.skip(NOT_BUILT)


def ids(rows):
    return [r.name for r in rows]


# ---- kinds, signatures and docstrings ----------------------------------------------------------------

DESCRIPTOR = {"method": types.MethodDescriptorType, "class": types.ClassMethodDescriptorType,
              "static": staticmethod}


def test_the_table_covers_every_public_member():
    public = {n for n in vars(Ops) if not n.startswith("__")} | {"__copy__", "__deepcopy__"}
    listed = {m.name for m in MEMBERS if m.sig is not None} | {"last_move_to", "_time_dirty", "_cached_time",
                                                              "_time_params"}
    assert public - listed == set()


@pytest.mark.parametrize("m", SIGNED, ids=ids(SIGNED))
def test_kind_text_signature_and_parameters(m):
    need(m)
    raw = inspect.getattr_static(Ops, m.name)
    assert isinstance(raw, DESCRIPTOR[m.kind])
    f = getattr(Ops, m.name)
    assert f.__text_signature__ == m.sig
    params = list(inspect.signature(f).parameters.values())
    if m.kind == "method":
        assert params[0].name == "self"
        params = params[1:]
    assert [p.name for p in params] == [a.name for a in m.args]
    assert [p.kind is p.KEYWORD_ONLY for p in params] == [a.kw for a in m.args]
    if m.doc is not None:
        assert f.__doc__.startswith(m.doc)


# The two defaults a text signature writes as "...".
ELLIPSIS_DEFAULTS = {"preserve_order": [], "scan_mode": ScanMode.SEGMENTED}
DEFAULTED = [m for m in SIGNED if "=" in m.sig]


def settled(value):
    """A result in a comparable form: an Ops as its dictionary form, lists item by item."""
    if isinstance(value, Ops):
        return ("Ops", value.to_dict())
    if isinstance(value, list):
        return [settled(v) for v in value]
    return value


@pytest.mark.parametrize("m", DEFAULTED, ids=ids(DEFAULTED))
def test_an_omitted_argument_takes_the_default_its_text_signature_shows(m):
    need(m)
    params = [p for p in inspect.signature(getattr(Ops, m.name)).parameters.values() if p.name != "self"]
    shown = {p.name: ELLIPSIS_DEFAULTS[p.name] if p.default is Ellipsis else p.default
             for p in params if p.default is not p.empty}
    results = []
    for passed in ({}, shown):
        ops = receiver()
        required = {a.name: a.value(ops) for a in m.args if a.name not in shown}
        target = ops if m.kind == "method" else Ops
        results.append((settled(getattr(target, m.name)(**required, **passed)), ops.to_dict()))
    assert results[0] == results[1]


def test_class_and_properties():
    assert Ops.__text_signature__ == "()"
    assert Ops.__doc__.startswith("A sequence of machining operations (commands).\n\n")
    with pytest.raises(TypeError):
        type("Sub", (Ops,), {})
    for name in ("_time_dirty", "_cached_time", "_time_params"):
        with pytest.raises(AttributeError):
            setattr(Ops(), name, None)
    ops = Ops()
    ops.tag = "mine"                 # every object has its own attribute dictionary
    assert ops.__dict__ == {"tag": "mine"}


# ---- argument errors ---------------------------------------------------------------------------------

ARG_CASES = [(m, a) for m in SIGNED for a in m.args if a.wrong is not None]


@pytest.mark.parametrize("m, a", ARG_CASES, ids=[f"{m.name}-{a.name}" for m, a in ARG_CASES])
def test_an_argument_of_the_wrong_kind_is_refused_before_anything_changes(m, a):
    need(m)
    ops = receiver()
    before = ops.to_dict()
    with pytest.raises(a.error) as info:
        m.invoke(ops, {a.name: a.wrong})
    assert type(info.value) is a.error
    message = str(info.value)
    if a.named:
        assert message.startswith(f"argument '{a.name}': "), message
    else:
        assert not message.startswith("argument '"), message
    if a.message is not None:
        assert message == a.message
    assert ops.to_dict() == before


ORDERED = [m for m in SIGNED if sum(a.wrong is not None for a in m.args) > 1]


@pytest.mark.parametrize("m", ORDERED, ids=ids(ORDERED))
def test_every_argument_wrong_names_the_first_one_converted(m):
    need(m)
    with pytest.raises(TypeError) as info:
        m.invoke(receiver(), {a.name: a.wrong for a in m.args if a.wrong is not None})
    assert str(info.value).startswith(f"argument '{m.first}': "), str(info.value)


@pytest.mark.parametrize("m", [m for m in SIGNED if m.args], ids=ids([m for m in SIGNED if m.args]))
def test_a_missing_or_unknown_argument_is_a_type_error(m):
    need(m)
    ops = receiver()
    before = ops.to_dict()
    f = getattr(ops if m.kind == "method" else Ops, m.name)
    with pytest.raises(TypeError):
        f(nonsense=1)
    if any(p.default is p.empty for p in inspect.signature(f).parameters.values()):
        with pytest.raises(TypeError):
            f()
    assert ops.to_dict() == before


# ---- borrows -----------------------------------------------------------------------------------------

# The two walks that call Python with the receiver held for writing, each calling back once here.
WALKS = {
    "transform_layers": lambda ops, f: ops.transform_layers(lambda uid, layer: f()),
    "transform_moving": lambda ops, f: ops.transform_moving(lambda end, extra: f()),
}


def called_inside(walk, m, ops):
    """Calls the member on `ops` from inside the walk's first callable call: what it raised, or None."""
    seen = []

    def once():
        if seen:
            return
        try:
            m.invoke(ops)
            seen.append(None)
        except Exception as e:  # noqa: BLE001 - the class and text are the result
            seen.append(e)

    WALKS[walk](ops, once)
    assert len(seen) == 1
    return seen[0]


@pytest.mark.parametrize("walk", list(WALKS))
@pytest.mark.parametrize("m", MEMBERS, ids=ids(MEMBERS))
def test_the_borrow_of_each_member_inside_a_callback(m, walk, monkeypatch):
    need(m)
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)
    ops = receiver()
    before, at = ops.to_dict(), ops.last_move_to
    e = called_inside(walk, m, ops)
    if m.borrow is None:
        assert not isinstance(e, RuntimeError), e
    else:
        assert type(e) is RuntimeError and str(e) == m.borrow, repr(e)
    assert ops.to_dict() == before and ops.last_move_to == at


@pytest.mark.parametrize("name", ["to_gcode", "compile_scene_3d"])
def test_the_encoders_borrow_before_they_convert_their_arguments(name):
    m = ROWS[name]
    need(m)
    seen = []
    ops = receiver()
    ops.transform_layers(lambda uid, layer: seen.append(
        pytest.raises(RuntimeError, m.invoke, ops, {a.name: a.wrong for a in m.args}).value))
    assert [str(e) for e in seen] == [READ]
    with pytest.raises(TypeError):   # a missing argument is reported before the borrow
        ops.transform_layers(lambda uid, layer: getattr(ops, name)())


def test_a_second_ops_argument_that_is_the_receiver_is_refused():
    ops = receiver()
    for call in (lambda: ops.extend(ops), lambda: ops.replace_with(ops), lambda: ops.replace_all(ops),
                 lambda: ops.copy_command_from(ops, 0), lambda: ops.transfer_command_from(ops, 0)):
        with raises_exact(RuntimeError, READ):
            call()
    assert len(ops) == 15


# ---- the interpreter lock ----------------------------------------------------------------------------

def big_receiver(pairs):
    """A raster layer of `pairs` scan lines, each followed by a line."""
    o = Ops()
    o.layer_start("L")
    o.ops_section_start(SectionType.RASTER_FILL, "wp", raster_mode=RasterMode.VARIABLE_POWER)
    o.set_power(0.5)
    o.move_to(0.0, 0.0)
    line = Ops()
    line.scan_to(10.0, 0.0, power_values=bytes(range(8)))
    line.line_to(0.0, 1.0)
    o.extend(line * pairs)
    o.ops_section_end(SectionType.RASTER_FILL, raster_mode=RasterMode.VARIABLE_POWER)
    o.layer_end("L")
    return o


def borrow_errors(ops):
    """What a reading and a changing call on `ops` meet: None when they run."""
    out = []
    for f in (ops.count_travel, lambda: ops.set_power(0.5)):
        try:
            f()
            out.append(None)
        except RuntimeError as e:
            out.append(str(e))
    return out


@pytest.mark.parametrize("m", MEMBERS, ids=ids(MEMBERS))
def test_the_interpreter_lock_is_released_only_by_the_six_long_members(m, monkeypatch):
    need(m)
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)
    if not m.gil:
        ops = receiver()
        assert ran_meanwhile(lambda: m.invoke(ops)) == (False, None)
        return
    ops = big_receiver(10_000 if m.name in ("to_gcode", "compile_scene_3d") else 200_000)
    # A range as long as the receiver, so that the copy outlasts a thread switch.
    replace = {"start": 0, "end": len(ops)} if m.name == "extract_range" else None
    # Other threads may or may not be scheduled within one call; one of a few tries shows the release.
    # Meanwhile the receiver stays borrowed: readers run beside a reader, nothing beside a writer.
    for _ in range(10):
        seen, errors = ran_meanwhile(lambda: m.invoke(ops, replace), lambda: borrow_errors(ops))
        if seen:
            assert errors == ([READ, WRITE] if m.borrow == WRITE else [None, WRITE])
            break
    assert seen


# ---- hostile values ----------------------------------------------------------------------------------

HOSTILE = r'''
import builtins, math, sys
sys.path[:0] = [sys.argv[1]]
import test_ops_class as t
builtins.print, say = (lambda *a, **k: None), builtins.print
bad = []
for m in t.MEMBERS:
    if m.sig is None or not m.available():
        continue
    for a in m.args:
        for v in (None, "ab", 2**200, -2**200, math.nan, math.inf):
            try:
                m.invoke(t.receiver(), {a.name: v})
            except SystemError as e:
                bad.append(f"{m.name}({a.name}={v!r}): {e!r}")
            except Exception:
                pass
for v in (None, "ab", 2**200, -2**200, math.nan, (math.nan,) * 3, (2**200,) * 3):
    for f in (lambda o: o + v, lambda o: o * v, lambda o: setattr(o, "last_move_to", v)):
        try:
            f(t.receiver())
        except SystemError as e:
            bad.append(f"operator with {v!r}: {e!r}")
        except Exception:
            pass
say("\n".join(bad))
say("survived")
'''


def test_hostile_values_in_every_argument_never_crash():
    # The child imports this module (and the build) along this interpreter's path.
    r = subprocess.run([sys.executable, "-c", HOSTILE, os.path.dirname(__file__)], capture_output=True,
                       text=True, timeout=600, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert r.returncode == 0, r.stderr[-3000:]
    out = r.stdout.strip().splitlines()
    assert out[-1] == "survived"
    assert [line for line in out[:-1] if line] == []


BORROW_FIRST = {"to_gcode", "compile_scene_3d"}   # they take the receiver before converting anything
ORDER_CASES = [(m, a) for m, a in ARG_CASES if m.borrow is not None]


@pytest.mark.parametrize("m, a", ORDER_CASES, ids=[f"{m.name}-{a.name}" for m, a in ORDER_CASES])
def test_inside_a_callback_a_wrong_argument_is_reported_before_the_borrow(m, a):
    need(m)
    ops = receiver()
    seen = []
    ops.transform_layers(
        lambda uid, layer: seen.append(pytest.raises(Exception, m.invoke, ops, {a.name: a.wrong}).value))
    (e,) = seen
    if m.name in BORROW_FIRST:
        assert type(e) is RuntimeError and str(e) == READ
    else:
        assert type(e) is a.error, repr(e)
