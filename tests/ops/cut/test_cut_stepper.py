"""The engagement stepper: the target rate, its records, and one step on small cleared areas."""
import math

import pytest

from kelvane.ops.assembly.adaptive import target_area_per_distance
from kelvane.ops.cut.stepper import StepperOptions, StepResult, StepStatus, step
from kelvane.ops.part import StockRegion
from kelvane.ops.part.cleared_area import ClearedArea

R, S = 3.0, 0.6
TAU = target_area_per_distance(R, 1.5, S)
BOX = [[(-40.0, -40.0), (40.0, -40.0), (40.0, 40.0), (-40.0, 40.0)]]
BELOW = [(-50.0, -50.0), (50.0, -50.0), (50.0, 0.0), (-50.0, 0.0)]  # cleared y < 0
ABOVE = [(-50.0, 0.0), (50.0, 0.0), (50.0, 50.0), (-50.0, 50.0)]  # cleared y > 0
CRESCENT = math.pi * R * R - 2 * R * R * math.acos(S / (2 * R)) + (S / 2) * math.sqrt(4 * R * R - S * S)


def opts(tau=TAU, md=0.5, area=BOX, **kw):
    return StepperOptions(tau, S, R, md, area, **kw)


@pytest.mark.parametrize("radius, advance, step_length, expected", [
    (3.0, 1.5, 0.6, 1.494992473083324),
    (3.0, 0.0, 0.6, 0.0),
    (3.0, -1.0, 0.6, 0.0),
    (3.0, 3.0, 0.6, 2.994992473083324),
    (3.0, 6.0, 0.6, 5.989984946166653),
    (3.0, 1.5, 6.0, 0.9212772739565676),
    (0.0, 1.5, 0.6, 1.5),
    (3.0, 1.5, 0.0, 1.5),
    (-1.0, -2.0, 0.6, 0.0),
])
def test_target_area_per_distance(radius, advance, step_length, expected):
    assert target_area_per_distance(radius, advance, step_length) == expected


def test_status_texts_and_identity():
    made = [StepStatus.ok(), StepStatus.boundary_hit(), StepStatus.lost_engagement(), StepStatus.no_convergence()]
    assert [repr(s) for s in made] == ["Ok", "BoundaryHit", "LostEngagement", "NoConvergence"]
    assert StepStatus.ok() != StepStatus.ok()
    for cls in (StepStatus, StepResult):
        with pytest.raises(TypeError):
            cls()


def test_options_defaults_repr_and_properties():
    o = StepperOptions(1.5, 0.6, 3.0, 0.5, [])
    assert (o.angle_min, o.angle_max, o.dir_sign) == (-0.7853981633974483, 0.7853981633974483, 0.0)
    o = StepperOptions(1.495, 0.6, 3.0, math.pi / 4, [], dir_sign=1.0)
    assert repr(o) == ("StepperOptions(target_apd=1.4950, step_len=0.600, R=3.0, max_def=0.79, "
                       "angle_min=-0.785, angle_max=0.785, dir_sign=+1.0)")
    o.valid_area = [[(0, 0), (1, 0), (1, 1)]]
    assert o.valid_area == [[(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]]
    assert o.valid_area is not o.valid_area
    o.dir_sign = -1
    assert "dir_sign=-1.0" in repr(o)
    with pytest.raises(TypeError, match="cannot delete"):
        del o.radius
    assert StepperOptions.radius.__doc__ == "Disk radius in mm."


def test_empty_valid_area_rejects_every_trial():
    for area in ([], [[(0.0, 0.0), (50.0, 0.0)]]):  # rings under three points admit nothing
        r = step(ClearedArea([BELOW]), (0.0, -1.5), 7.0, 0.0, opts(area=area))
        assert (r.iters, r.next, r.cut_area, repr(r.status)) == (20, (0.0, -1.5), 0.0, "LostEngagement")
        assert r.heading == pytest.approx(7.0 - 2 * math.pi)


def test_cleared_neighbourhood_stops_at_the_fourth_iteration():
    r = step(ClearedArea([[(-50.0, -50.0), (50.0, -50.0), (50.0, 50.0), (-50.0, 50.0)]]), (0.0, 0.0), 0.0, 0.0, opts())
    assert (r.iters, repr(r.status), r.cut_area) == (4, "LostEngagement", 0.0)


def straight_area(cleared, pos, angle):
    return cleared.cut_area(pos, (pos[0] + S * math.cos(angle), pos[1] + S * math.sin(angle)), R)


def test_predicted_angle_meeting_the_target_converges_at_once():
    cleared = ClearedArea([BELOW])
    a = straight_area(cleared, (0.0, -1.5), 0.1)
    r = step(cleared, (0.0, -1.5), 0.0, 0.1, opts(tau=a / S))
    assert (r.iters, r.iteration_angle, repr(r.status)) == (1, 0.1, "Ok")
    assert r.cut_area == a
    # A predicted angle beyond the deflection is clamped to it.
    a = straight_area(cleared, (0.0, -1.5), 0.5)
    r = step(cleared, (0.0, -1.5), 0.0, 2.0, opts(tau=a / S))
    assert (r.iters, r.iteration_angle) == (1, 0.5)


def test_steering_finds_the_target_and_reports_the_step():
    r = step(ClearedArea([BELOW]), (0.0, -1.5), 0.0, 0.0, opts())
    assert repr(r.status) == "Ok"
    assert abs(r.cut_area / S - TAU) < 0.01 * TAU
    assert r.next == pytest.approx((S * math.cos(r.iteration_angle), -1.5 + S * math.sin(r.iteration_angle)))
    assert r.heading == pytest.approx(r.iteration_angle)
    assert 1 <= r.iters < 20


def test_over_engagement_is_lost_however_close_the_error():
    # Nothing cleared: every step cuts the full crescent, and a target of exactly that converges at once.
    r = step(ClearedArea(), (0.0, 0.0), 0.0, 0.0, opts(tau=CRESCENT / S))
    assert (r.iters, repr(r.status)) == (1, "LostEngagement")
    assert r.cut_area == pytest.approx(CRESCENT)


def test_band_between_085_and_095_needs_convergence():
    # A thin cleared band below the disk leaves about 0.9 of the crescent for the straight step.
    cleared = ClearedArea([[(-50.0, -50.0), (50.0, -50.0), (50.0, -2.2), (-50.0, -2.2)]])
    a = straight_area(cleared, (0.0, 0.0), 0.0)
    assert 0.85 * CRESCENT < a <= 0.95 * CRESCENT
    r = step(cleared, (0.0, 0.0), 0.0, 0.0, opts(tau=a / S, md=0.0))
    assert (r.iters, repr(r.status)) == (1, "Ok")
    # The same trial without convergence: max_deflection 0 makes every later trial a duplicate.
    r = step(cleared, (0.0, 0.0), 0.0, 0.0, opts(tau=1.05 * a / S, md=0.0))
    assert (r.iters, repr(r.status), r.cut_area) == (6, "LostEngagement", a)


def test_zero_deflection_stops_on_duplicates():
    r = step(ClearedArea([BELOW]), (0.0, -1.5), 0.0, 0.3, opts(tau=2 * TAU, md=0.0))
    assert (r.iters, r.iteration_angle, r.next) == (6, 0.0, (S, -1.5))


@pytest.mark.parametrize("cleared, pos, dir_sign, status", [
    (BELOW, (0.0, -1.5), 0.0, "Ok"),              # material on the left of the step
    (BELOW, (0.0, -1.5), 1.0, "Ok"),              # clockwise: the left is the right side
    (BELOW, (0.0, -1.5), -1.0, "LostEngagement"),  # counter-clockwise: all of it on the wrong side
    (ABOVE, (0.0, 1.5), -1.0, "Ok"),              # material on the right
    (ABOVE, (0.0, 1.5), 1.0, "LostEngagement"),
    (ABOVE, (0.0, 1.5), 2.5, "LostEngagement"),    # only the sign counts
])
def test_cut_direction_bias(cleared, pos, dir_sign, status):
    r = step(ClearedArea([cleared]), pos, 0.0, 0.0, opts(dir_sign=dir_sign))
    assert repr(r.status) == status


def test_direction_scan_finds_material_behind_a_cleared_strip():
    # The first two steps in any direction cut nothing; material begins a little further on.
    cleared = ClearedArea([[(-50.0, -50.0), (4.0, -50.0), (4.0, 50.0), (-50.0, 50.0)]])
    r = step(cleared, (0.0, 0.0), 0.0, 0.0, opts(md=0.4))
    assert (repr(r.status), r.iters, r.cut_area) == ("Ok", 4, 0.0)  # cut_area stays that of the solver's best
    assert r.iteration_angle in (0.0, 0.2, -0.2, 0.4, -0.4)
    assert r.next == pytest.approx((S * math.cos(r.iteration_angle), S * math.sin(r.iteration_angle)))
    # Nothing within six steps: the status found before the scan stays.
    far = ClearedArea([[(-50.0, -50.0), (7.5, -50.0), (7.5, 50.0), (-50.0, 50.0)]])
    assert repr(step(far, (0.0, 0.0), 0.0, 0.0, opts(md=0.4)).status) == "LostEngagement"


@pytest.mark.parametrize("md", [-0.1, math.nan])
def test_bad_deflection_is_an_internal_error(md):
    with pytest.raises(RuntimeError, match=r"^internal error: .*min .*max "):
        step(ClearedArea([BELOW]), (0.0, -1.5), 0.0, 0.0, opts(md=md))


def test_bounds_out_of_order_fail_only_when_the_scan_runs():
    everything = ClearedArea([[(-50.0, -50.0), (50.0, -50.0), (50.0, 50.0), (-50.0, 50.0)]])
    o = opts(angle_min=0.5, angle_max=-0.5)
    with pytest.raises(RuntimeError, match=r"^internal error: .*angle_min 0\.5.*angle_max -0\.5"):
        step(everything, (0.0, 0.0), 0.0, 0.0, o)
    assert repr(step(ClearedArea(), (0.0, 0.0), 0.0, 0.0, o).status) == "LostEngagement"


@pytest.mark.parametrize("field, value", [
    ("step_length", 0.0), ("step_length", -0.6), ("step_length", math.inf), ("step_length", math.nan),
    ("radius", 0.0), ("radius", -3.0), ("radius", math.inf), ("radius", math.nan),
])
def test_bad_lengths_are_value_errors(field, value):
    o = opts()
    setattr(o, field, value)
    with pytest.raises(ValueError, match=field):
        step(ClearedArea([BELOW]), (0.0, -1.5), 0.0, 0.0, o)


@pytest.mark.parametrize("args, name", [
    ((ClearedArea(), 0.0, 0.0, 0.0, opts()), "pos"),
    ((StockRegion([(0, 0), (1, 0), (1, 1)]), (0.0, 0.0), 0.0, 0.0, opts()), "cleared"),
    ((ClearedArea(), (0.0, 0.0), 0.0, 0.0, "opts"), "opts"),
])
def test_argument_types(args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        step(*args)


def test_non_finite_numbers_never_crash():
    cleared = ClearedArea([BELOW])
    for pos, heading, predicted in [((math.nan, 0.0), 0.0, 0.0), ((0.0, -1.5), math.inf, 0.0),
                                    ((0.0, -1.5), 0.0, math.nan), ((math.inf, 0.0), 0.0, math.inf)]:
        r = step(cleared, pos, heading, predicted, opts())
        assert not math.isnan(r.iteration_angle)
    for o in (opts(tau=math.nan), opts(tau=math.inf), opts(dir_sign=math.nan), opts(md=math.inf)):
        step(cleared, (0.0, -1.5), 0.0, 0.0, o)


def test_step_leaves_the_cleared_area_unchanged():
    cleared = ClearedArea([BELOW])
    before = cleared.fragments()
    step(cleared, (0.0, -1.5), 0.0, 0.0, opts())
    assert cleared.fragments() == before


def island_grown_by_r(cy, n=720):
    """A clockwise ring (a hole of the valid area): a point island at (S / 2, cy) grown by the radius."""
    return [(S / 2 + R * math.cos(-2 * math.pi * k / n), cy + R * math.sin(-2 * math.pi * k / n)) for k in range(n)]


@pytest.mark.parametrize("cy, taken", [
    (-1.5 + 2.99, False),   # the chord's middle 0.01 inside the grown island: a gouge of 0.01 mm
    (-1.5 + 2.996, True),   # 0.004 inside: within the valid area's own chord tolerance (0.002 r)
    (-1.5 + 3.2, True),     # clear of it
])
def test_a_step_whose_chord_cuts_into_a_grown_island_is_not_taken(cy, taken):
    # Both ends of the straight step lie outside the grown island; only its chord can come nearer.
    hole = island_grown_by_r(cy)
    end = (S, -1.5)
    assert all(math.dist(p, (S / 2, cy)) >= R - 1e-9 for p in [(0.0, -1.5), end])
    r = step(ClearedArea([BELOW]), (0.0, -1.5), 0.0, 0.0, opts(tau=2 * TAU, md=0.0, area=BOX + [hole]))
    assert (r.next == end) is taken
    if not taken:
        assert (r.next, repr(r.status)) == ((0.0, -1.5), "LostEngagement")
