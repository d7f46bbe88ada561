import math
import subprocess
import sys
import textwrap

import pytest

from kelvane.geo.shape.text import FontConfig, text_to_geometry
from kelvane.ops import Ops
from kelvane.ops.convert import GcodeDialectSpec
from kelvane.ops.types import RasterMode, SectionType
from kelvane.ops.transform.lead_in_out import LeadInOutSpec
from kelvane.ops.transform.multipass import MultiPassSpec
from kelvane.ops.transform.bidir_scan_offset import BidirScanOffsetSpec
from kelvane.ops.transform.overscan import OverscanSpec
from tests.conftest import raises_exact, sanitized

VO, RF = SectionType.VECTOR_OUTLINE, SectionType.RASTER_FILL


def r(v):
    return round(v, 9) + 0.0


def cmds(ops):
    """The commands as short tuples: M/L (x, y, z), A (x, y, z, i, j, cw), P power, S (x, y, z, bytes)."""
    out = []
    for c in ops.to_dict()["commands"]:
        t = c["type"]
        e = tuple(r(v) for v in c.get("end", ()))
        if t == "MOVE_TO":
            out.append(("M", *e))
        elif t == "LINE_TO":
            out.append(("L", *e))
        elif t == "ARC_TO":
            out.append(("A", *e, *(r(v) for v in c["center_offset"]), c["clockwise"]))
        elif t == "SET_POWER":
            out.append(("P", r(c["power"])))
        elif t == "SCAN_LINE":
            out.append(("S", *e, bytes(c["power_values"])))
        else:
            out.append((t,))
    return out


def M(x, y, z=0):
    return ("M", float(x), float(y), float(z))


def L(x, y, z=0):
    return ("L", float(x), float(y), float(z))


def A(x, y, i, j, cw, z=0):
    return ("A", float(x), float(y), float(z), float(i), float(j), cw)


def P(p):
    return ("P", float(p))


START, END = ("OPS_SECTION_START",), ("OPS_SECTION_END",)


def section(build, kind=VO, before=None):
    """An Ops of one section of `kind` whose content `build(ops)` adds; `before(ops)` runs ahead of it."""
    ops = Ops()
    if before:
        before(ops)
    if kind == VO:
        ops.ops_section_start(VO, "w")
    else:
        ops.ops_section_start(RF, "w", raster_mode=RasterMode.CONSTANT_POWER)
    build(ops)
    if kind == VO:
        ops.ops_section_end(VO)
    else:
        ops.ops_section_end(RF, raster_mode=RasterMode.CONSTANT_POWER)
    return ops


def a_values(ops):
    return [None if ops.extra_axes(i) is None else {a.name: r(v) for a, v in ops.extra_axes(i).items()}
            for i in range(len(ops))]


def states(ops):
    return [ops.inspect(i).state for i in range(len(ops))]


# ---- lead-in and lead-out ------------------------------------------------------------------------------

def lead_line(ops):
    ops.move_to(0, 0, 0)
    ops.set_power(0.8)
    ops.line_to(10, 0, 0)


def lead_line_powered_before(ops):
    ops.move_to(0, 0, 0)
    ops.line_to(10, 0, 0)


LEAD_OUT = [P(0), L(13, 0)]


@pytest.mark.parametrize("build, before, lead_in, lead_out, expected", [
    (lead_line, None, 2, 3, [M(-2, 0), P(0), L(0, 0), P(0.8), L(10, 0)] + LEAD_OUT),
    # The power in effect from before the section is restored after the lead-in.
    (lead_line_powered_before, lambda o: o.set_power(0.8), 2, 3, [M(-2, 0), P(0), L(0, 0), P(0.8), L(10, 0)] + LEAD_OUT),
    (lead_line_powered_before, lambda o: o.set_power(0.8), 2, 0, [M(-2, 0), P(0), L(0, 0), P(0.8), L(10, 0)]),
    (lead_line_powered_before, lambda o: o.set_power(0.8), 0, 3, [M(0, 0), P(0.8), L(10, 0)] + LEAD_OUT),
    (lead_line_powered_before, lambda o: o.set_power(0.8), math.nan, 3, [M(0, 0), P(0.8), L(10, 0)] + LEAD_OUT),
    # A full circle: both chords have zero length, so there is no lead direction.
    (lambda o: (o.move_to(0, 0, 0), o.arc_to(0, 0, 5, 0, False)), None, 2, 3, [M(0, 0), A(0, 0, 5, 0, False)]),
    # Only a quadratic curve cuts: the Geometry holds the move alone.
    (lambda o: (o.move_to(0, 0, 0), o.quadratic_bezier_to((5, 5, 0), (10, 0, 0))), None, 2, 3,
     [M(0, 0), ("QUADRATIC_BEZIER_TO",)]),
    (lambda o: o.move_to(0, 0, 0), None, 2, 3, [M(0, 0)]),
], ids=["own-power", "power-before", "lead-in-only", "lead-out-only", "nan-lead-in", "full-circle", "quadratic",
        "move-only"])
def test_lead_in_out(build, before, lead_in, lead_out, expected):
    ops = section(build, before=before)
    ops.apply_lead_in_out(lead_in, lead_out)
    prefix = [P(0.8)] if before else []
    assert cmds(ops) == prefix + [START] + expected + [END]


@pytest.mark.parametrize("kind", [None, RF], ids=["no-section", "raster-section"])
def test_leads_only_in_vector_outline_sections(kind):
    ops = section(lead_line, kind) if kind else Ops()
    if kind is None:
        lead_line(ops)
    before = cmds(ops)
    ops.apply_lead_in_out(2, 3)
    assert cmds(ops) == before


@pytest.mark.parametrize("rewrite", [
    lambda o: o.apply_lead_in_out(0, -1), lambda o: o.apply_lead_in_out(math.nan, math.nan),
    lambda o: o.apply_drag_knife(0, 30), lambda o: o.apply_drag_knife(-1, 30),
    lambda o: o.apply_overscan(0), lambda o: o.apply_overscan(math.nan),
    lambda o: o.apply_multipass(1, 0.5), lambda o: o.apply_bidir_scan_offset(0.0),
], ids=["lead-0", "lead-nan", "drag-0", "drag-negative", "overscan-0", "overscan-nan", "multipass-1", "bidir-0"])
def test_distances_that_do_nothing_leave_the_ops_untouched(rewrite):
    ops = section(lead_line_powered_before)
    before = cmds(ops)
    rewrite(ops)
    assert cmds(ops) == before and all(s is None for s in states(ops))


def test_unchanged_contour_after_a_lead_out_gets_its_power_back():
    def build(o):
        lead_line(o)
        # No lead direction (only a quadratic curve cuts): appended unchanged, after a lead-out left power 0.
        o.move_to(20, 0, 0)
        o.quadratic_bezier_to((25, 5, 0), (30, 0, 0))
        # Sets its own power before it cuts: nothing added.
        o.move_to(40, 0, 0)
        o.set_power(0.5)
        o.quadratic_bezier_to((45, 5, 0), (50, 0, 0))
    ops = section(build)
    ops.apply_lead_in_out(2, 3)
    assert cmds(ops)[1:] == [M(-2, 0), P(0), L(0, 0), P(0.8), L(10, 0), P(0), L(13, 0),
                             P(0.8), M(20, 0), ("QUADRATIC_BEZIER_TO",),
                             M(40, 0), P(0.5), ("QUADRATIC_BEZIER_TO",), END]


def test_to_geometry_leaves_quadratic_curves_out():
    ops = Ops()
    ops.move_to(0, 0, 0)
    ops.quadratic_bezier_to((5, 5, 0), (10, 0, 0))
    ops.line_to(10, 10, 0)
    g = ops.to_geometry()
    # The line follows the move directly: the contour rewrites pair Geometry commands on this.
    assert g.to_dict()["commands"] == [["M", 0.0, 0.0, 0.0], ["L", 10.0, 10.0, 0.0]]


# ---- drag knife -----------------------------------------------------------------------------------------

def straight(o):
    o.move_to(0, 0, 0)
    o.line_to(10, 0, 0)


def l_shape(o):
    o.move_to(0, 0, 0)
    o.line_to(10, 0, 0)
    o.line_to(10, 10, 0)


ARC_IN = [M(-1, 0), P(0.8), A(1, 0, 1, 0, False)]


@pytest.mark.parametrize("build, swivel, expected", [
    (straight, 30, ARC_IN + [L(11, 0), A(9, 0, -1, 0, True), P(0)]),
    (l_shape, 30, ARC_IN + [L(11, 0), P(0), A(10, 1, -1, 0, False), P(0.8), L(10, 11), A(10, 9, 0, -1, True), P(0)]),
    (l_shape, 120, ARC_IN + [L(11, 0), A(10, 1, -1, 0, False), L(10, 11), A(10, 9, 0, -1, True), P(0)]),
    # Collinear lines: no corner arc.
    (lambda o: (o.move_to(0, 0, 0), o.line_to(5, 0, 0), o.line_to(10, 0, 0)), 30,
     ARC_IN + [L(6, 0), L(11, 0), A(9, 0, -1, 0, True), P(0)]),
], ids=["line", "l-30", "l-120", "collinear"])
def test_drag_knife(build, swivel, expected):
    ops = section(build, before=lambda o: o.set_power(0.8))
    ops.apply_drag_knife(1, swivel)
    assert cmds(ops) == [P(0.8), START] + expected + [END]


def test_drag_knife_keeps_dwell_custom_and_markers_in_place():
    def line_with_dwell(o):
        o.move_to(0, 0, 0)
        o.dwell(50)
        o.line_to(10, 0, 0)

    def l_with_custom(o):
        o.move_to(0, 0, 0)
        o.line_to(10, 0, 0)
        o.custom("M7")
        o.set_feed_rate(900)  # not copied: it lives on in the snapshots
        o.line_to(10, 10, 0)
        o.layer_end("x")
    ops = section(line_with_dwell, before=lambda o: o.set_power(0.8))
    ops.apply_drag_knife(1, 30)
    assert cmds(ops)[2:-1] == ARC_IN + [("DWELL",), L(11, 0), A(9, 0, -1, 0, True), P(0)]

    ops = section(l_with_custom, before=lambda o: o.set_power(0.8))
    ops.apply_drag_knife(1, 30)
    assert cmds(ops)[2:-1] == ARC_IN + [L(11, 0), ("CUSTOM",), P(0), A(10, 1, -1, 0, False), P(0.8), L(10, 11),
                                        A(10, 9, 0, -1, True), P(0), ("LAYER_END",)]
    last_line = cmds(ops).index(L(10, 11))
    assert ops.inspect(last_line).state.feed_rate == 900


def test_drag_knife_keeps_contours_it_cannot_pair():
    def build(o):
        o.move_to(0, 0, 0)
        o.quadratic_bezier_to((5, 5, 0), (10, 0, 0))
        o.line_to(20, 0, 0)
    ops = section(build, before=lambda o: o.set_power(0.8))
    ops.apply_drag_knife(1, 30)
    assert cmds(ops) == [P(0.8), START, M(0, 0), ("QUADRATIC_BEZIER_TO",), L(20, 0), END]


def test_contour_kept_after_an_arc_out_is_cut_at_its_power():
    def build(o):
        straight(o)
        o.move_to(20, 0, 0)
        o.scan_to(30, 0, 0, power_values=bytes([9]))
    ops = section(build, before=lambda o: o.set_power(0.8))
    ops.apply_drag_knife(1, 30)
    assert cmds(ops)[-4:] == [P(0.8), M(20, 0), ("S", 30.0, 0.0, 0.0, b"\x09"), END]


DRAG_KNIFE_MEMORY_CHILD = textwrap.dedent(r'''
    import resource
    import numpy as np
    from kelvane.ops import Ops
    from kelvane.ops.types import SectionType
    ring = Ops()
    ring.move_to(0, 0, 0)
    for k in range(1, 11):
        ring.line_to(k % 2, 0.3 * k, 0)
    ops = Ops()
    ops.set_power(0.5)
    ops.ops_section_start(SectionType.VECTOR_OUTLINE, "w")
    ops.extend(ring * 100_000)
    ops.ops_section_end(SectionType.VECTOR_OUTLINE)
    before = ops.to_numpy_arrays()
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    # Room for the pivot paths' snapshot list, not for their 4.2 million commands.
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 200 * 2**20, resource.RLIM_INFINITY))
    try:
        ops.apply_drag_knife(0.5, 30.0)
    except MemoryError:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        after = ops.to_numpy_arrays()
        same = all(np.array_equal(after[k], v) for k, v in before.items())
        print("MemoryError", len(ops), same, [ops.inspect(i).state for i in (2, 3, 1_100_001)])
''')


@sanitized
def test_drag_knife_without_memory_for_the_result_fails_and_leaves_the_ops():
    # Long enough for the writing on the pool: the result's list is reserved whole, and when it cannot
    # be the commands and their snapshots are as they were.
    r = subprocess.run([sys.executable, "-c", DRAG_KNIFE_MEMORY_CHILD], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "MemoryError 1100003 True [None, None, None]"


# ---- tangential knife -------------------------------------------------------------------------------------

def square(o):
    o.move_to(0, 0, 0)
    for p in [(10, 0), (10, 10), (0, 10), (0, 0)]:
        o.line_to(*p, 0)


def travel(x, y, a, z=0):
    """The travel to a contour at safe Z 5 with the blade turned in the air, then its descent."""
    return [(M(x, y, 5), {"A": a}), (L(x, y, z), {"A": a})]


def off(x, y, a):
    """The lift to safe Z 5 at the end of a contour."""
    return [(M(x, y, 5), {"A": a})]


def test_tangential_square_lifts_above_the_tolerance():
    ops = section(square)
    ops.apply_tangential_knife(30, 1, 5)
    got = list(zip(cmds(ops), a_values(ops)))[1:-1]
    corner = lambda x, y, a0, a1: [(L(x, y, 5), {"A": a0}), (L(x, y, 5), {"A": a1}), (L(x, y, 0), {"A": a1})]
    assert got == (travel(0, 0, 0.0) + [(L(10, 0), {"A": 0.0})] + corner(10, 0, 0, 90) +
                   [(L(10, 10), {"A": 90.0})] + corner(10, 10, 90, 180) + [(L(0, 10), {"A": 180.0})] +
                   corner(0, 10, 180, 270) + [(L(0, 0), {"A": 270.0})] + off(0, 0, 270.0))


def test_tangential_square_turns_in_place_within_the_tolerance():
    ops = section(square)
    ops.apply_tangential_knife(90, 1, 5)
    got = list(zip(cmds(ops), a_values(ops)))[1:-1]
    assert got == travel(0, 0, 0.0) + [
        (L(10, 0), {"A": 0.0}), (L(10, 0), {"A": 90.0}), (L(10, 10), {"A": 90.0}),
        (L(10, 10), {"A": 180.0}), (L(0, 10), {"A": 180.0}), (L(0, 10), {"A": 270.0}),
        (L(0, 0), {"A": 270.0})] + off(0, 0, 270.0)


def test_tangential_u_turn_turns_by_minus_180():
    ops = section(lambda o: (o.move_to(0, 0, 0), o.line_to(10, 0, 0), o.line_to(0, 0, 0)))
    ops.apply_tangential_knife(360, 1, 5)
    assert a_values(ops)[1:-1] == [{"A": 0.0}, {"A": 0.0}, {"A": 0.0}, {"A": -180.0}, {"A": -180.0}, {"A": -180.0}]


@pytest.mark.parametrize("radius, expected", [
    (5, travel(0, 0, 90.0) + [(A(-10, 0, -5, 0, False), {"A": 270.0})] + off(-10, 0, 270.0)),
    # Tighter than the tolerance: run at safe Z from the travel, and the blade stays up at the contour's end.
    (0.5, [(M(0, 0, 5), {"A": 90.0}), (A(-1, 0, -0.5, 0, False, 5), {"A": 270.0})]),
])
def test_tangential_half_circle(radius, expected):
    ops = section(lambda o: (o.move_to(0, 0, 0), o.arc_to(-2 * radius, 0, -radius, 0, False)))
    ops.apply_tangential_knife(30, 1, 5)
    assert list(zip(cmds(ops), a_values(ops)))[1:-1] == expected


@pytest.mark.parametrize("clockwise, turn", [(False, 360.0), (True, -360.0)])
def test_tangential_full_circle_turns_the_blade_a_full_turn(clockwise, turn):
    ops = section(lambda o: (o.move_to(5, 0, 0), o.arc_to(5, 0, -5, 0, clockwise)))
    ops.apply_tangential_knife(30, 1, 5)
    start = -90.0 if clockwise else 90.0
    assert list(zip(cmds(ops), a_values(ops)))[1:-1] == travel(5, 0, start) + [
        (A(5, 0, -5, 0, clockwise), {"A": start + turn})] + off(5, 0, start + turn)


def test_tangential_tight_arc_inside_a_contour_is_run_lifted_and_plunged_at_its_end():
    ops = section(lambda o: (o.move_to(0, 0, 0), o.line_to(0, 1, 0), o.arc_to(-1, 1, -0.5, 0, False),
                             o.line_to(-1, 0, 0)))
    ops.apply_tangential_knife(30, 1, 5)
    assert list(zip(cmds(ops), a_values(ops)))[1:-1] == travel(0, 0, 90.0) + [
        (L(0, 1), {"A": 90.0}), (L(0, 1, 5), {"A": 90.0}), (A(-1, 1, -0.5, 0, False, 5), {"A": 270.0}),
        (L(-1, 1), {"A": 270.0}), (L(-1, 0), {"A": 270.0})] + off(-1, 0, 270.0)


def test_tangential_knife_lowers_the_blade_after_the_contours_own_state_commands():
    ops = section(lambda o: (o.move_to(0, 0, -1), o.set_feed_rate(300), o.line_to(0, 10, -1)))
    ops.apply_tangential_knife(30, 1, 5)
    assert cmds(ops)[1:-1] == [M(0, 0, 5), ("SET_FEED_RATE",), L(0, 0, -1), L(0, 10, -1), M(0, 10, 5)]


def test_tangential_knife_keeps_the_height_of_a_contour_at_or_above_safe_z():
    ops = section(lambda o: (o.move_to(0, 0, 5), o.line_to(0, 10, 5)))
    ops.apply_tangential_knife(30, 1, 5)
    assert list(zip(cmds(ops), a_values(ops)))[1:-1] == [(M(0, 0, 5), {"A": 90.0}), (L(0, 10, 5), {"A": 90.0})]


def test_tangential_knife_replaces_other_axes_by_a():
    ops = section(lambda o: (o.move_to(0, 0, 0, extra={"B": 1.0}), o.line_to(0, 10, 0, extra={"C": 2.0, "B": 3})))
    ops.apply_tangential_knife(30, 1, 5)
    assert a_values(ops)[1:-1] == [{"A": 90.0}] * 4


def test_tangential_knife_keeps_scan_lines_and_other_sections():
    ops = section(lambda o: (o.move_to(0, 0, 0), o.line_to(5, 0, 0), o.scan_to(10, 0, 0, power_values=bytes(4))))
    outside = Ops()
    square(outside)
    for o in (ops, outside):
        before = cmds(o)
        o.apply_tangential_knife(30, 1, 5)
        assert cmds(o) == before and all(a is None for a in a_values(o))


def knife_cuts(ops):
    """(heading of travel, A) of every cutting move with XY travel, and the largest difference."""
    from gcode_reader import angle_off, direction_of_travel, read_moves
    # six decimals: the written coordinates do not turn the shortest pieces
    text = ops.to_gcode(GcodeDialectSpec(), {"gcode_precision": 6})["text"]
    moves = [m for m in read_moves(text) if m["kind"] != "G0"]
    pairs = [(direction_of_travel(m), m["end"][3]) for m in moves if direction_of_travel(m) is not None]
    return pairs, max(angle_off(h, a) for h, a in pairs)


def star(o):
    pts = [(20 * math.cos(math.radians(90 + 36 * k)) * (1 if k % 2 == 0 else 0.4),
            20 * math.sin(math.radians(90 + 36 * k)) * (1 if k % 2 == 0 else 0.4)) for k in range(10)]
    o.move_to(*pts[0], 0)
    for p in pts[1:] + pts[:1]:
        o.line_to(*p, 0)


def rounded_rectangle(o):
    # corners of radius 4: quarter circles as Béziers
    k = 4 * 0.5522847498
    o.move_to(4, 0, 0)
    o.line_to(26, 0, 0)
    o.bezier_to((26 + k, 0, 0), (30, 4 - k, 0), (30, 4, 0))
    o.line_to(30, 16, 0)
    o.bezier_to((30, 16 + k, 0), (26 + k, 20, 0), (26, 20, 0))
    o.line_to(4, 20, 0)
    o.quadratic_bezier_to((0, 20, 0), (0, 16, 0))
    o.line_to(0, 4, 0)
    o.arc_to(4, 0, 4, 0, False, 0)


def text_outline(o):
    g = text_to_geometry("Sg&", FontConfig("DejaVu Sans", 24.0))
    if len(g) == 0:
        pytest.skip("no DejaVu Sans font")
    o.extend(Ops.from_geometry(g))


@pytest.mark.parametrize("shape", [star, rounded_rectangle, text_outline])
def test_tangential_knife_heads_every_cut_along_its_travel(shape):
    ops = section(shape)
    ops.apply_tangential_knife(30, 0.1, 5)
    pairs, worst = knife_cuts(ops)
    assert len(pairs) >= 10 and worst <= 0.5


def test_tangential_knife_flattens_a_curve_at_the_encoders_tolerance():
    # a quarter circle of radius 10 as a cubic: the pieces of the encoder's own flattening, each headed
    curve = ("bezier_to", (5.5228, 0, 0), (10, 4.4772, 0), (10, 10, 0))
    ops = section(lambda o: (o.move_to(0, 0, 0), getattr(o, curve[0])(*curve[1:])))
    flat = Ops()
    flat.move_to(0, 0, 0)
    flat.bezier_to(*curve[1:])
    pieces = flat.linearize(1, (0, 0, 0)).to_dict()["commands"]
    ops.apply_tangential_knife(30, 1, 5)
    got = cmds(ops)[1:-1]
    lines = got[2:-1]
    ends = [L(*(r(v) for v in p["end"])) for p in pieces]
    # one line per piece, each but the first after a turn in place at its start
    assert len(ends) > 4
    assert [c for k, c in enumerate(lines) if k % 2 == 0] == ends
    assert [c for k, c in enumerate(lines) if k % 2 == 1] == ends[:-1]
    a = [v["A"] for v in a_values(ops)[3:-2]]
    heads = [math.degrees(math.atan2(q[2] - p[2], q[1] - p[1])) for p, q in zip([L(0, 0)] + ends, ends)]
    assert a[0::2] == pytest.approx(heads, abs=1e-6) and a[1::2] == pytest.approx(heads[1:], abs=1e-6)


def knife_rapids(text):
    """For each rapid of `text` read from a parked head: whether it starts below safe Z 5, whether it moves
    in XY and whether A turns during it."""
    from gcode_reader import read_moves
    return [(m["start"][2] < 5 - 1e-9, m["start"][:2] != m["end"][:2], m["start"][3] != m["end"][3])
            for m in read_moves(text, (0, 0, 10, 0)) if m["kind"] == "G0"]


def test_tangential_knife_travels_between_contours_at_the_safe_height():
    # five squares in a row: every travel leaves at safe Z, the blade turning only in the air
    def five(o):
        for k in range(5):
            o.move_to(12 * k, 0, -1)
            for p in [(10, 0), (10, 10), (0, 10), (0, 0)]:
                o.line_to(12 * k + p[0], p[1], -1)
    ops = section(five)
    ops.apply_tangential_knife(30, 1, 5)
    text = ops.to_gcode(GcodeDialectSpec(), {})["text"]
    lines = [line for line in text.split("\n") if line.startswith(("G0", "G1"))]
    rapids = knife_rapids(text)
    # a rapid from below safe Z is a lift alone: no XY, no turn
    assert len(rapids) == 10 and sum(low for low, _, _ in rapids) == 5
    assert not any(xy or turns for low, xy, turns in rapids if low)
    # the first rapid states the safe height; each travel begins with a lift alone
    assert lines[0].startswith("G0 ") and " Z5 " in lines[0] + " "
    lifts = [k for k, line in enumerate(lines) if line.startswith("G0 Z5")]
    assert len(lifts) == 5 and all(lines[k + 1].startswith("G0 X") for k in lifts[:-1])
    # and the blade goes down at each contour's start
    assert sum(1 for line in lines if line.startswith("G1 Z-1")) == 5 + 4 * 5 - 5


# ---- overscan ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("distance, pad", [(2, 20), (0.01, 1)])
def test_overscan_pads_a_scan_line(distance, pad):
    data = bytes(range(1, 101))
    ops = section(lambda o: (o.move_to(0, 0, 0), o.scan_to(10, 0, 0, power_values=data)), RF)
    ops.apply_overscan(distance)
    assert cmds(ops)[1:-1] == [M(-distance, 0), ("S", 10.0 + distance, 0.0, 0.0, bytes(pad) + data + bytes(pad))]


def test_overscan_keeps_the_axis_values_and_snapshots_of_a_scan_line():
    ops = section(lambda o: (o.set_power(0.3), o.move_to(0, 0, 0, extra={"A": 5.0}),
                             o.scan_to(10, 0, 0, power_values=bytes(10), extra={"A": 7.0})), RF)
    ops.apply_overscan(1)
    assert a_values(ops)[2:4] == [{"A": 5.0}, {"A": 7.0}]
    assert [s.power for s in states(ops)[2:4]] == [0.3, 0.3]


def test_overscan_runs_lines_up_and_out_at_zero_power():
    def build(o):
        o.move_to(0, 5, 0)
        o.line_to(4, 5, 0)
        o.line_to(10, 5, 0)
    ops = section(build, RF, before=lambda o: o.set_power(0.6))
    ops.apply_overscan(1)
    assert cmds(ops)[2:-1] == [M(-1, 5), P(0), L(0, 5), P(0.6), L(4, 5), L(10, 5), P(0), L(11, 5)]


@pytest.mark.parametrize("kind, build", [
    (RF, lambda o: (o.move_to(0, 0, 0), o.set_power(1), o.scan_to(10, 0, 0, power_values=bytes(5)))),
    (VO, lambda o: (o.move_to(0, 0, 0), o.scan_to(10, 0, 0, power_values=bytes(5)))),
], ids=["three-commands", "vector-section"])
def test_overscan_leaves_other_lines(kind, build):
    ops = section(build, kind)
    before = cmds(ops)
    ops.apply_overscan(2)
    assert cmds(ops) == before


def test_overscan_that_cannot_be_held_raises_memory_error_unchanged():
    ops = section(lambda o: (o.move_to(0, 0, 0), o.scan_to(10, 0, 0, power_values=bytes(10))), RF)
    before = cmds(ops)
    with pytest.raises(MemoryError):
        ops.apply_overscan(1e300)
    assert cmds(ops) == before and all(s is None for s in states(ops))


@pytest.mark.parametrize("shared", [False, True], ids=["own-list", "shared-list"])
def test_overscan_failing_on_a_later_line_puts_every_snapshot_back(shared):
    # Lines before the one that cannot be padded are rewritten first; the snapshots the walk attached
    # (over a set one and over none) are all put back, and a copy sharing the list is not touched.
    from kelvane.ops.state import State

    def build(o):
        o.set_power(0.5)
        o.move_to(0, 0, 0)
        o.scan_to(1e11, 0, 0, power_values=bytes(10))  # one byte of padding at each end
        o.move_to(0, 1, 0)
        o.scan_to(1e-9, 1, 0, power_values=bytes(10))  # 10^19 bytes at each end
    ops = section(build, RF)
    ops.set_state_at(3, State(power=0.25, feed_rate=700))
    other = ops.copy() if shared else None

    def snapshots(o):
        return [None if s is None else (s.power, s.feed_rate) for s in states(o)]
    before, before_states = cmds(ops), snapshots(ops)
    with pytest.raises(MemoryError):
        ops.apply_overscan(1e9)
    assert cmds(ops) == before and snapshots(ops) == before_states
    assert before_states[3] == (0.25, 700) and before_states[4] is None
    if shared:
        assert cmds(other) == before and snapshots(other) == before_states


# ---- multipass and bidirectional offset --------------------------------------------------------------------

@pytest.mark.parametrize("step", [0.5, -0.5])
def test_multipass_steps_down(step):
    ops = Ops()
    ops.move_to(0, 0, 1)
    ops.bezier_to((1, 1, 1), (2, 1, 1), (3, 0, 1))
    ops.apply_multipass(3, step)
    zs = [ops.inspect(i).end[2] for i in range(len(ops))]
    assert zs == [1, 1, 0.5, 0.5, 0, 0]
    assert ops.inspect(5).control1[2] == 0 and ops.last_move_to == (0, 0, 1)


def test_multipass_arguments():
    ops = Ops()
    ops.move_to(0, 0, 0)
    with raises_exact(OverflowError, "can't convert negative int to unsigned"):
        ops.apply_multipass(-1, 0.5)
    with raises_exact(TypeError, "argument 'passes': 'float' object cannot be interpreted as an integer"):
        ops.apply_multipass(2.0, 0.5)
    with raises_exact(TypeError, "argument 'z_step_down': must be real number, not str"):
        ops.apply_multipass(2, "x")
    ops = ops * 1000
    with pytest.raises(MemoryError):
        ops.apply_multipass(2**32 - 1, 0.5)
    assert len(ops) == 1000


@pytest.mark.parametrize("start, end, expected", [
    ((10, 1), (0, 1), [M(10.2, 1), P(0.5), ("S", 0.2, 1.0, 0.0, b"\x01\x02")]),
    ((0, 0), (10, 0), [M(0, 0), P(0.5), ("S", 10.0, 0.0, 0.0, b"\x01\x02")]),
    ((5, 0), (5, 10), [M(5, 0), P(0.5), ("S", 5.0, 10.0, 0.0, b"\x01\x02")]),
], ids=["right-to-left", "left-to-right", "vertical"])
def test_bidir_scan_offset(start, end, expected):
    ops = Ops()
    ops.move_to(*start, 0, extra={"A": 1.0})
    ops.set_power(0.5)
    ops.scan_to(*end, 0, power_values=bytes([1, 2]), extra={"A": 2.0})
    ops.apply_bidir_scan_offset(0.2)
    assert cmds(ops) == expected
    assert a_values(ops) == [{"A": 1.0}, None, {"A": 2.0}]


@pytest.mark.parametrize("call, message", [
    (lambda o: o.apply_lead_in_out("a", 1), "argument 'lead_in_mm': must be real number, not str"),
    (lambda o: o.apply_drag_knife(1, None), "argument 'swivel_angle_deg': must be real number, not NoneType"),
    (lambda o: o.apply_tangential_knife(1, 1, "z"), "argument 'safe_z': must be real number, not str"),
    (lambda o: o.apply_overscan([]), "argument 'distance_mm': must be real number, not list"),
    (lambda o: o.apply_bidir_scan_offset("x"), "argument 'offset_mm': must be real number, not str"),
])
def test_non_number_arguments(call, message):
    with raises_exact(TypeError, message):
        call(Ops())


# ---- in a batch ----------------------------------------------------------------------------------------------

def test_batch_runs_in_phase_order_with_four_reports():
    ops = section(lambda o: (o.move_to(10, 0, 0), o.scan_to(0, 0, 0, power_values=bytes([7]))), RF)
    reports = []
    ops.apply_transformers([BidirScanOffsetSpec(0.5), MultiPassSpec(2, 1.0), OverscanSpec(1.0),
                            LeadInOutSpec(1.0, 1.0)], lambda f, m: reports.append((f, m)))
    assert reports == [(0.0, "lead_in_out"), (0.25, "bidir_scan_offset"), (0.5, "multipass"), (0.75, "overscan")]
    # Offset, then repeated one step lower, then each line padded by one byte at each end.
    line = lambda z: [START, M(11.5, 0, z), ("S", -0.5, 0.0, float(z), b"\x00\x07\x00"), END]
    assert cmds(ops) == line(0) + line(-1)
