"""Bad tool and height values, and pocket rings with coordinates that are not finite, are refused where
they enter, with one ValueError text per rule."""
import math

import pytest

from conftest import raises_exact
from kelvane.cnc.plan import Plan
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.cnc.plan.entry import plan_entry
from kelvane.ops.assembly.adaptive import AdaptiveClearingSpec, adaptive_clearing
from kelvane.ops.assembly.profile import ProfileSpec, profile_inner, profile_outer
from kelvane.ops.feature.narrow import analyze_pocket
from kelvane.ops.feature.ramp import find_ramp_carrier
from kelvane.ops.feature.region import find_regions
from kelvane.ops.part import Part, StockRegion

POCKET = [(0, 0), (40, 0), (40, 30), (0, 30)]


def pocket():
    return Part.from_polygons(POCKET, [], (40.0, 30.0), initial=[[(18, 13), (22, 13), (22, 17), (18, 17)]])


def outer(part, **kw):
    args = dict(tool_radius=3.0, step_over=1.5, step_length=0.6, target_z=-5.0, safe_z=2.0, wall_margin=0.0,
                cut_feed_rate=1000, cut_power=0.0)
    args.update(kw)
    return profile_outer(part, **args)


ENTRIES = {
    "plan_clearing": lambda **kw: plan_clearing(pocket(), **kw),
    "plan_entry": lambda **kw: plan_entry(POCKET, (20, 15), 15.0, **kw),
    "adaptive_clearing": lambda **kw: adaptive_clearing(pocket(), **kw),
    "AdaptiveClearingSpec": lambda **kw: AdaptiveClearingSpec(**kw),
    "profile_inner": lambda **kw: profile_inner(pocket(), **kw),
    "profile_outer": lambda **kw: outer(pocket(), **kw),
    "ProfileSpec": lambda **kw: ProfileSpec(**kw),
}
RADIUS = [({"tool_radius": -2.0}, "tool_radius must be positive (got -2.0)"),
          ({"tool_radius": 0.0}, "tool_radius must be positive (got 0.0)"),
          ({"tool_radius": -math.inf}, None)]
STEP_OVER = [({"step_over": 0.0}, "step_over must be positive (got 0.0)"),
             ({"step_over": -1.0}, "step_over must be positive (got -1.0)"),
             ({"step_over": 6.5}, "step_over must not exceed the tool diameter 6.0 (got 6.5)"),
             ({"step_over": 2.5, "tool_radius": 1.0}, "step_over must not exceed the tool diameter 2.0 (got 2.5)")]
HEIGHTS = [({"target_z": 2.0}, "target_z must be below safe_z 2.0 (got 2.0)"),
           ({"target_z": 1.0, "safe_z": -1.0}, "target_z must be below safe_z -1.0 (got 1.0)")]

CASES = []
for name in ENTRIES:
    rules = RADIUS + HEIGHTS
    if name in ("plan_clearing", "adaptive_clearing", "AdaptiveClearingSpec"):
        rules = RADIUS + STEP_OVER + HEIGHTS
    for kw, text in rules:
        if kw == {"tool_radius": -math.inf}:
            # where infinities are refused as such, that text comes first
            text = {"plan_clearing": "tool_radius must be finite",
                    "adaptive_clearing": "tool_radius must be finite (got -inf)",
                    "AdaptiveClearingSpec": "tool_radius must be finite (got -inf)",
                    "profile_inner": "degenerate geometry: tool_radius must be finite",
                    "profile_outer": "degenerate geometry: tool_radius must be finite"}.get(
                name, "tool_radius must be positive (got -inf)")
        CASES.append(pytest.param(name, kw, text, id=f"{name}-{'-'.join(f'{k}={v}' for k, v in kw.items())}"))


@pytest.mark.parametrize("entry, kw, text", CASES)
def test_bad_tool_and_heights_are_refused_where_they_enter(entry, kw, text):
    error = RuntimeError if text.startswith("degenerate geometry: ") else ValueError
    with raises_exact(error, text):
        ENTRIES[entry](**kw)


@pytest.mark.parametrize("entry", ["profile_inner", "profile_outer", "adaptive_clearing"])
def test_a_refused_run_leaves_the_part_as_it_was(entry):
    part = pocket()
    before = part.cleared.total_area()
    run = {"profile_inner": profile_inner, "profile_outer": outer, "adaptive_clearing": adaptive_clearing}[entry]
    with pytest.raises(ValueError):
        run(part, tool_radius=-2.0)
    assert part.cleared.total_area() == before


@pytest.mark.parametrize("step_over", [1e-9, 6.0])
def test_the_bounds_themselves_are_accepted(step_over):
    assert plan_clearing(pocket(), step_over=step_over).steps
    assert AdaptiveClearingSpec(step_over=step_over).step_over == step_over
    assert plan_entry(POCKET, (20, 15), 15.0, step_over=step_over)


# A pocket ring with a NaN or an infinity has no inside: an island given so was dropped by the
# finders (a NaN island gave the region of the pocket without it) and carried into the part, where
# clearing cut through it.  Every door of a pocket's rings refuses it, naming the argument and the point.
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
@pytest.mark.parametrize("call, argument, where", [
    (lambda b, i: analyze_pocket(b, i), "polygon", "holes"),
    (lambda b, i: find_regions(b, i), "boundary", "islands"),
    (lambda b, i: find_ramp_carrier(b, i), "boundary", "islands"),
    (lambda b, i: Part.from_polygons(b, i, (100.0, 60.0)), "boundary", "islands"),
    (lambda b, i: StockRegion(b, i), "boundary", "islands"),
    (lambda b, i: Plan(b, i), "pocket_boundary", "islands"),
    (lambda b, i: plan_entry(b, (50, 30), 10.0, i), "region_polygon", "islands"),
])
def test_rings_with_coordinates_that_are_not_finite_are_refused(call, argument, where, value):
    outline, island = [(0.0, 0.0), (100.0, 0.0), (100.0, 60.0), (0.0, 60.0)], [(40.0, 20.0), (60.0, 20.0), (60.0, 40.0), (40.0, 40.0)]
    call(outline, [island])  # the valid pocket passes
    bad = island[:2] + [(island[2][0], value)] + island[3:]
    with raises_exact(ValueError, f"argument '{where}': ring 0, point 2 is not finite: ({island[2][0]!r}, {value!r})"):
        call(outline, [bad])
    bad_outline = [(value, 0.0)] + outline[1:]
    with raises_exact(ValueError, f"argument '{argument}': point 0 is not finite: ({value!r}, 0.0)"):
        call(bad_outline, [island])
