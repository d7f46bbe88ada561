"""Bad input never crashes the process: every public function and method is called with a table of
hostile values in a child interpreter, which must finish normally (exceptions are fine)."""
import subprocess
import sys
import textwrap

import pytest

from conftest import sanitized

SWEEP = textwrap.dedent(r'''
    import inspect, random, sys, time
    import numpy as np
    import kelvane
    from kelvane.compressed_array import CompressedArray
    from kelvane.geo import Geometry, Matrix
    from kelvane.geo.shape.text import FontConfig
    from kelvane.geo.algo.spatial_grid2d import SpatialGrid
    from kelvane.ops import Ops

    VALUES = [None, 0, -1, 2**70, float("nan"), float("inf"), -1e308, "ab", b"x", [], [[]], [(0, 0)],
              [(0, 0), (1, 0), (1, 1)], (1, 2), (1, 2, 3), (1, 2, 3, 4), [1, 2], np.zeros((0, 2)),
              np.zeros((3, 1)), np.zeros((4, 2)), np.zeros((2, 2, 2)), np.array([1.0, 2.0]),
              np.zeros((5, 2), np.float32), np.eye(4), True, object(), [[(0, 0), (1, 0), (1, 1)]],
              {"commands": [[0, 1, 2]]}, [(np.nan, 1), (2, np.inf), (0, 0)], Matrix()]
    random.seed(int(sys.argv[1]))
    # Methods that print (Ops.dump) go through builtins.print; keep their lines out of the report.
    import builtins
    real_print, builtins.print = builtins.print, lambda *args, **kwargs: None

    # Each callable gets a time budget: a heavy function is called fewer times instead of stretching
    # the run; one call that alone takes longer than SLOW seconds is reported with its arguments.
    BUDGET, SLOW = 0.5, 20.0
    slow = []

    def hammer(f, lo, hi, trials):
        spent = 0.0
        for _ in range(trials):
            if spent > BUDGET:
                break
            args = [random.choice(VALUES) for _ in range(random.randint(lo, hi))]
            t0 = time.perf_counter()
            try:
                r = f(*args)
                repr(r)
            except (Exception, KeyboardInterrupt):
                pass
            dt = time.perf_counter() - t0
            spent += dt
            if dt > SLOW:
                slow.append(f"{getattr(f, '__qualname__', f)}{tuple(map(type, args))}: {dt:.1f} s")

    for key, mod in sorted(sys.modules.items()):
        if not key.startswith("kelvane"):
            continue
        for name in getattr(mod, "__all__", []):
            f = getattr(mod, name, None)
            if not callable(f) or (isinstance(f, type) and issubclass(f, BaseException)):
                continue
            try:
                n = len(inspect.signature(f).parameters)
            except (TypeError, ValueError):
                n = 3
            hammer(f, 0, n + 1, 25)

    def samples():
        g = Geometry()
        g.move_to(0, 0); g.line_to(10, 0); g.arc_to(10, 10, 0, 5, False)
        g.bezier_to(0, 10, 5, 12, 2, 12); g.close_path()
        grid = SpatialGrid(1.0)
        grid.insert(1, [0, 0, 3, 3]); grid.insert(2, [-1e300, -1e300, 1e300, 1e300])
        ops = Ops()
        ops.move_to(0, 0); ops.set_power(0.5); ops.scan_to(5, 0, power_values=b"\x10\xff"); ops.line_to(5, 5)
        ops.arc_to(0, 5, -2.5, 0); ops.job_end()
        return [g, Geometry(), Matrix.rotation(30), FontConfig(),
                CompressedArray.from_float32(np.zeros(10, np.float32)), grid, ops, Ops()]

    for obj in samples():
        for name in dir(obj):
            attr = getattr(obj, name, None)
            if callable(attr) and not name.startswith("__"):
                hammer(attr, 0, 4, 25)
    builtins.print = real_print
    print("\n".join(slow))
    print("survived")
''')


@pytest.mark.parametrize("seed", [1, 2])
def test_hostile_arguments_never_crash(seed):
    r = subprocess.run([sys.executable, "-c", SWEEP, str(seed)], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    out = r.stdout.strip().splitlines()
    assert out[-1] == "survived"
    assert [line for line in out[:-1] if line] == [], "calls slower than the per-call limit"


# Views with zero strides stand for far more elements than they hold bytes: each entry point refuses a
# copy memory cannot hold with MemoryError before asking for it (the sanitizer build ends the process on
# such a request instead of failing it).  Each case prints its exception; run in a child interpreter.
HUGE_VIEWS = textwrap.dedent(r'''
    import numpy as np
    from numpy.lib.stride_tricks import as_strided
    from kelvane.ops.assembly.custom import CustomSpec
    from kelvane.ops.material import RasterEffect
    from kelvane.ops.part import Part, StockRegion
    from kelvane.ops.part.cleared_area import ClearedArea
    from kelvane.ops.part.image_source import WholeImageSource
    from kelvane.geo.shape.polygon import get_polygon_area

    def view(dtype, shape):
        return as_strided(np.zeros(1, dtype), shape=shape, strides=(0,) * len(shape))

    SQ = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]
    pixels, fluence = view(np.uint8, (1 << 21, 1 << 21)), view(np.float32, (1 << 20, 1 << 20))
    rows, points = view(np.float64, (1 << 42,)), view(np.float64, (1 << 42, 2))

    def set_image():
        Part.from_polygons(SQ, [], (1.0, 1.0), None).image = pixels

    CASES = [
        ("WholeImageSource", lambda: WholeImageSource(pixels)),
        # Refused before NumPy casts the floats to a terabyte of bytes.
        ("WholeImageSource", lambda: WholeImageSource(view(np.float64, (1 << 21, 1 << 21)))),
        ("Part.image", set_image),
        ("RasterEffect", lambda: RasterEffect(fluence, (0.0, 0.0), (1.0, 1.0))),
        ("CustomSpec", lambda: CustomSpec(rows)),
        ("Part.from_polygons", lambda: Part.from_polygons(points, [], (1.0, 1.0), None)),
        ("StockRegion", lambda: StockRegion(SQ, [points])),
        ("cut_fast", lambda: ClearedArea().cut_fast([points])),
        ("points", lambda: get_polygon_area(points)),
    ]
    for name, call in CASES:
        try:
            call()
            print(name, "no error")
        except Exception as e:
            print(name, type(e).__name__, str(e).split(" is ")[-1])
''')


def test_huge_views_are_refused_before_they_are_copied():
    r = subprocess.run([sys.executable, "-c", HUGE_VIEWS], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.splitlines() == [f"{name} MemoryError more than memory holds" for name in [
        "WholeImageSource", "WholeImageSource", "Part.image", "RasterEffect", "CustomSpec", "Part.from_polygons", "StockRegion",
        "cut_fast", "points"]]


# One point repeated 2^26 times by a view with zero strides: its copy (1 GiB) is affordable under a
# 3 GiB address space, the part it stands for (about 6 GiB) is not and is refused before it is built
# (it used to fail blank, seconds later, with part of it made); as an outline it encloses nothing, so the
# finders answer at once without their minutes over its points.
ONE_POINT_REPEATED = textwrap.dedent(r'''
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    import numpy as np
    from numpy.lib.stride_tricks import as_strided
    from kelvane.ops.feature.narrow import analyze_pocket
    from kelvane.ops.feature.region import find_regions
    from kelvane.ops.part import Part

    view = as_strided(np.zeros(2), shape=(1 << 26, 4), strides=(0, 0))
    try:
        Part.from_polygons(view, [], (1.0, 1.0))
        print("no error")
    except MemoryError as e:
        print("MemoryError", e)
    print(analyze_pocket(view), find_regions(view))
''')


@sanitized
def test_one_point_repeated_is_refused_as_a_part_and_encloses_no_pocket():
    r = subprocess.run([sys.executable, "-c", ONE_POINT_REPEATED], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.splitlines() == [
        "MemoryError a part of 67108864 stock points and 0 cleared points is more than memory holds", "[] []"]


# Every spec record of the CNC half, each number set in turn to NaN, ±inf, 0 and -1 (the other fields at
# working values), built and then run as far as a record goes: a compute node for an assembler's spec, an
# aggregate (and a machine transform) over a helix node for the execution records, and the G-code of the
# result.  Each case prints one outcome; run in a child interpreter, so that a crash fails the test.
SPEC_SWEEP = textwrap.dedent(r'''
    import math
    import kelvane
    from kelvane.cnc.execution import specs as S
    from kelvane.cnc.plan import Plan
    from kelvane.ops.assembly import Assembler
    from kelvane.ops.assembly.adaptive import AdaptiveClearingSpec
    from kelvane.ops.assembly.helix import HelixSpec
    from kelvane.ops.assembly.profile import ProfileSpec
    from kelvane.ops.assembly.ramp import RampSpec
    from kelvane.ops.assembly.slot import SlotSpec
    from kelvane.ops.assembly.spiral import SpiralSpec
    from kelvane.ops.assembly.toroid import ToroidSpec, ToroidalClearSpec
    from kelvane.ops.assembly.wavefront import AdaptiveWavefrontSpec
    from kelvane.ops.convert import GcodeDialectSpec
    from kelvane.ops.part import Part
    from kelvane.pipeline.execute import Pipeline
    from kelvane.pipeline.request import NodeRequest
    from kelvane.pipeline.stage import StageSpec

    POCKET = [(0.0, 0.0), (40.0, 0.0), (40.0, 30.0), (0.0, 30.0)]
    LINE = [(10.0, 15.0), (30.0, 15.0)]
    EYE = [[1.0, 0, 0, 0], [0, 1.0, 0, 0], [0, 0, 1.0, 0], [0, 0, 0, 1.0]]
    HEAD = {"default_head_uid": "h", "heads": [{"uid": "h", "tool_number": 1, "max_power": 1000}]}
    MOVING = ("MOVE_TO", "LINE_TO", "ARC_TO", "BEZIER_TO", "QUADRATIC_BEZIER_TO")

    def part():
        return Part.from_polygons(POCKET, [], (40.0, 30.0))

    def helix(key="h", payload=None):
        payload = payload or S.ComputePayload(Assembler(HelixSpec((20.0, 15.0), 3.0, 1.0, -2.0, 1.0)))
        return NodeRequest(key, 0, StageSpec.Compute(part(), payload))

    def assembler(spec):
        return [NodeRequest("n", 0, StageSpec.Compute(part(), S.ComputePayload(Assembler(spec))))]

    def joined(inputs=None, link=None, machine=None, markers=((), ())):
        inputs = inputs or [S.AggregateInput("h", EYE)]
        group = S.AggregateGroup(list(markers[0]), inputs, list(markers[1]), link)
        spec = S.AggregateSpec([], [group], [], machine or S.MachineParams())
        return [helix(), helix("h2"), NodeRequest("n", 0, StageSpec.Aggregate(spec))]

    def transformed(mt, layered=False):
        markers = ([S.Marker.LayerStart("L1", True)], [S.Marker.LayerEnd("L1", True)]) if layered else ((), ())
        nodes = joined(markers=markers)
        nodes[-1].key  # the aggregate
        agg = nodes.pop()
        return nodes + [NodeRequest("agg", 0, agg.stage), NodeRequest("n", 0, mt)]

    def matrix(v):
        m = [list(r) for r in EYE]
        m[0][3] = v
        return m

    def machine_transform(**kw):
        args = dict(source_key="agg", linearize_curves=True, world_to_machine=EYE, default_wcs_offset=(0.0, 0.0, 0.0),
                    layer_wcs_offsets=[], reverse_z=False, rotary_mappings=[])
        args.update(kw)
        return S.MachineTransformSpec(**args)

    def rotary(**kw):
        args = dict(layer_uid="L1", diameter=40.0, gear_ratio=1.0, reverse=False, axis_position_3d=(0.0, 0.0, 0.0),
                    cylinder_dir=(1.0, 0.0, 0.0), rotary_axis="A", replaced_axis="Y", mm_per_rotation=0.0)
        args.update(kw)
        return S.RotaryMappingSpec(**args)

    def spec_fields(cls, base, names):
        return [(cls.__name__, f, (lambda f: lambda v: assembler(cls(**{**base, f: v})))(f)) for f in names]

    CASES = (
        spec_fields(AdaptiveClearingSpec, dict(target_z=-1.0),
                    ["tool_radius", "step_over", "step_length", "target_z", "safe_z", "max_deflection_deg",
                     "wall_margin", "area_tolerance", "tolerance", "start_heading"])
        + [("AdaptiveClearingSpec", "start_pos", lambda v: assembler(AdaptiveClearingSpec(target_z=-1.0, start_pos=(v, 15.0))))]
        + spec_fields(ProfileSpec, dict(target_z=-1.0),
                      ["tool_radius", "step_over", "step_length", "target_z", "safe_z", "wall_margin", "stock_to_leave",
                       "tolerance", "engagement_area_threshold", "engagement_angle_threshold", "feed_reduction_factor"])
        + spec_fields(HelixSpec, dict(center=(20.0, 15.0), start_radius=3.0, z_start=1.0, z_end=-2.0, pitch=1.0),
                      ["start_radius", "z_start", "z_end", "pitch", "angular_step"])
        + spec_fields(SpiralSpec, dict(center=(20.0, 15.0), z=-1.0, start_radius=1.0, end_radius=8.0, revolutions=3.0),
                      ["z", "start_radius", "end_radius", "revolutions", "angular_step", "start_angle"])
        + spec_fields(RampSpec, dict(start=(10.0, 15.0), end=(30.0, 15.0), z_start=1.0, z_end=-2.0),
                      ["z_start", "z_end", "max_ramp_angle_deg", "lateral_amplitude"])
        + spec_fields(SlotSpec, dict(carrier=LINE, tool_radius=2.0, target_z=-1.0), ["tool_radius", "target_z"])
        + spec_fields(ToroidSpec, dict(carrier=LINE, tool_radius=2.0, step_over=1.0, target_z=-1.0),
                      ["tool_radius", "step_over", "target_z", "angular_step"])
        + spec_fields(ToroidalClearSpec, dict(carrier=LINE, start=(10.0, 15.0, 1.0), target_z=-1.0, tool_radius=2.0,
                                              step_over=1.0),
                      ["target_z", "tool_radius", "step_over", "max_ramp_angle_deg", "angular_step"])
        + spec_fields(AdaptiveWavefrontSpec, dict(step_over=2.0, z=-1.0), ["step_over", "z", "area_tolerance", "precision"])
        + [("MachineParams", f, (lambda f: lambda v: joined(machine=S.MachineParams(**{f: v})))(f))
           for f in ["default_feed_rate", "default_rapid_rate", "acceleration"]]
        + [("AggregateInput", "placement_matrix", lambda v: joined([S.AggregateInput("h", matrix(v))])),
           ("AggregateInput", "target_dimensions", lambda v: joined([S.AggregateInput("h", EYE, "", (v, 10.0))])),
           ("LinkMode", "safe_z", lambda v: joined([S.AggregateInput("h", EYE), S.AggregateInput("h2", EYE)],
                                                   S.LinkMode.sequential(v))),
           ("MachineTransformSpec", "world_to_machine", lambda v: transformed(machine_transform(world_to_machine=matrix(v)))),
           ("MachineTransformSpec", "default_wcs_offset",
            lambda v: transformed(machine_transform(default_wcs_offset=(v, 0.0, 0.0)))),
           ("MachineTransformSpec", "layer_wcs_offsets",
            lambda v: transformed(machine_transform(layer_wcs_offsets=[("L1", (0.0, v, 0.0))]), True))]
        + [("RotaryMappingSpec", f, (lambda f: lambda v: transformed(
               machine_transform(rotary_mappings=[rotary(**{f: (0.0, v, 0.0) if f.endswith(("_3d", "_dir")) else v})]),
               True))(f))
           for f in ["diameter", "gear_ratio", "mm_per_rotation", "axis_position_3d", "cylinder_dir"]]
        + [("ComputePayload", f, (lambda f: lambda v: [helix("n", S.ComputePayload(
               Assembler(HelixSpec((20.0, 15.0), 3.0, 1.0, -2.0, 1.0)), **{f: (v, 0.3) if f == "spot_size_mm" else v}))])(f))
           for f in ["power", "wavelength_nm", "max_power_watts", "spot_size_mm", "scan_speed_mm_per_s"]]
    )

    def outcome(build, v):
        try:
            nodes = build(v)
        except (ValueError, TypeError):
            return "refused"
        except Exception as e:
            return "raised " + type(e).__name__
        records = {}
        Pipeline().execute(nodes, lambda r: records.__setitem__(r.key, r), None)
        r = records["n"]
        if r.error is not None:
            return "error"
        ops = r.output.ops
        moving = [i for i in range(len(ops)) if ops.command_type(i).name in MOVING]
        if not all(math.isfinite(c) for i in moving for c in ops.endpoint(i)):
            return "non-finite coordinates"
        try:
            text = ops.to_gcode(GcodeDialectSpec(), HEAD)["text"]
        except ValueError:
            return "refused by the G-code encoder"
        if "nan" in text.lower() or "inf" in text.lower():
            return "non-finite G-code"
        warned = bool(getattr(r.output, "warnings", None))
        return "ok" if moving else ("empty, warned" if warned else "empty")

    for record, field, build in CASES:
        for v in [math.nan, math.inf, -math.inf, 0.0, -1.0]:
            print(f"{record}.{field}={v}: {outcome(build, v)}", flush=True)
    print("survived")
''')

# Outcomes the sweep accepts besides a refusal or a failed node.  Non-finite numbers: values the record
# stores and never computes with, and bounds that may be unbounded.  Zero and negative numbers: the
# degenerate inputs whose empty result the generators define (no descent, no turns, no step between
# rings), and values that are legitimate there.
# The burn settings of a payload that are not positive (NaN and -inf among them) take their defaults; a
# rotary diameter that is not finite maps to 0 degrees, and an mm_per_rotation that is not positive
# converts nothing, as the machine transform defines them.
STORED_OR_UNBOUNDED = {"ToroidSpec.angular_step", "ToroidalClearSpec.angular_step", "ProfileSpec.step_over",
                       "AdaptiveClearingSpec.max_deflection_deg=inf", "RotaryMappingSpec.diameter",
                       "RotaryMappingSpec.mm_per_rotation=nan", "RotaryMappingSpec.mm_per_rotation=-inf",
                       *(f"ComputePayload.{f}={v}" for f in ["wavelength_nm", "max_power_watts", "spot_size_mm",
                                                             "scan_speed_mm_per_s"] for v in ["nan", "-inf"])}
DEFINED_EMPTY = {"HelixSpec.pitch", "HelixSpec.angular_step", "SpiralSpec.revolutions", "SpiralSpec.angular_step",
                 "AdaptiveWavefrontSpec.step_over", "ToroidSpec.tool_radius=-1.0", "ToroidSpec.step_over",
                 "ToroidalClearSpec.tool_radius=-1.0", "ToroidalClearSpec.step_over"}


def test_every_cnc_spec_record_refuses_or_survives_nan_inf_zero_and_negative_values():
    r = subprocess.run([sys.executable, "-c", SPEC_SWEEP], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    lines = r.stdout.strip().splitlines()
    assert lines[-1] == "survived"
    wrong = []
    for line in lines[:-1]:
        case, result = line.split(": ", 1)
        field, value = case.split("=")
        finite = value in ("0.0", "-1.0")
        allowed = {"refused", "error"}
        if not finite and (field in STORED_OR_UNBOUNDED or case in STORED_OR_UNBOUNDED):
            allowed |= {"ok"}
        if finite:
            allowed |= {"ok", "empty, warned"}
            if field in DEFINED_EMPTY or case in DEFINED_EMPTY:
                allowed |= {"empty"}
        if result not in allowed:
            wrong.append(line)
    assert wrong == []
