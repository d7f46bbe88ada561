"""The tool pose and the frontier engagement search."""
import math

import pytest

from kelvane.ops.cut.search import ToolPose, search_frontier_engagement
from kelvane.ops.part import StockRegion
from kelvane.ops.part.cleared_area import ClearedArea

REGION = StockRegion([(0.0, 0.0), (40.0, 0.0), (40.0, 40.0), (0.0, 40.0)])
INF = float("inf")


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def search(cleared, start, radius=3.0, step_length=0.6, advance=3.0, lo=0.0, hi=INF, region=REGION):
    return search_frontier_engagement(cleared, region, start, radius, step_length, advance, lo, hi)


def close(pose, pos, heading):
    return pose is not None and pose.pos == pytest.approx(pos, abs=1e-6) and \
        math.remainder(pose.heading - heading, 2 * math.pi) == pytest.approx(0.0, abs=1e-9)


def test_tool_pose():
    p = ToolPose((1.0, 2.0, -3.0), 0.5)
    assert (p.pos, p.heading, repr(p)) == ((1.0, 2.0, -3.0), 0.5, "ToolPose(pos=(1.000,2.000,-3.000), heading=0.500)")
    with pytest.raises(TypeError, match="argument 'pos'"):
        ToolPose(1.0, 0.0)
    assert ToolPose([1.0, 2.0], 0.0).pos == (1.0, 2.0, 0.0)  # a point is any 2- or 3-sequence
    with pytest.raises(AttributeError):
        p.heading = 1.0


def test_nothing_cleared_gives_none():
    assert search(ClearedArea(), ToolPose((5.0, 5.0, 0.0), 0.0)) is None


@pytest.mark.parametrize("heading, pos, walk_heading", [
    (0.0, (20.0, 10.0, -2.0), math.pi / 2),   # along the storage order of the outline: forward
    (math.pi, (10.0, 20.0, -2.0), 0.0),       # against it: backward
])
def test_walk_direction_on_a_counter_clockwise_frontier(heading, pos, walk_heading):
    # The seed's nearest vertex (10, 10) is never probed; the first vertex along the walk accepts.
    r = search(ClearedArea([square(10.0, 10.0, 20.0, 20.0)]), ToolPose((11.0, 9.5, -2.0), heading))
    assert close(r, pos, walk_heading), r


def test_walk_direction_on_a_clockwise_frontier():
    # A hole in the cleared area is a clockwise frontier ring; the same heading walks it backward.
    annulus = ClearedArea([square(5.0, 5.0, 35.0, 35.0), square(15.0, 15.0, 25.0, 25.0)[::-1]])
    r = search(annulus, ToolPose((16.0, 15.5, 0.0), math.pi / 2))
    assert close(r, (25.0, 15.0, 0.0), math.pi / 2), r
    r = search(annulus, ToolPose((16.0, 15.5, 0.0), -math.pi / 2))
    assert close(r, (15.0, 25.0, 0.0), 0.0), r


def test_inset_moves_the_vertex_inward_against_its_normal():
    r = search(ClearedArea([square(10.0, 10.0, 20.0, 20.0)]), ToolPose((11.0, 9.5, 0.0), 0.0), advance=1.0)
    # The outward normal at the corner (20, 10) points to (1, -1) / sqrt 2: two mm inward along it.
    d = 2.0 / math.sqrt(2.0)
    assert close(r, (20.0 - d, 10.0 + d, 0.0), math.pi / 2), r


def test_cut_limits_and_the_envelope_fallback():
    cleared = ClearedArea([square(10.0, 10.0, 20.0, 20.0)])
    start = ToolPose((11.0, 9.5, 1.0), 0.0)
    # The probe at the corner steps along the frontier edge: it cuts something, though far from a full crescent.
    walk = search(cleared, start, lo=0.01, hi=INF)
    assert close(walk, (20.0, 10.0, 1.0), math.pi / 2)
    # Limits the frontier probes never meet: the envelope's edges are sampled, without an inset.
    crescent = cleared.cut_area((100.0, 100.0), (100.6, 100.0), 3.0)
    r = search(cleared, start, lo=0.99 * crescent, hi=INF)
    assert r is not None and r.pos[2] == 1.0
    x, y = r.pos[0], r.pos[1]
    assert min(abs(x - 3.0), abs(x - 37.0), abs(y - 3.0), abs(y - 37.0)) < 1e-6
    assert search(cleared, start, lo=2 * crescent, hi=INF) is None
    assert search(cleared, start, lo=1.0, hi=0.5) is None


def test_repeated_searches_follow_changes_of_the_cleared_area():
    cleared = ClearedArea([square(10.0, 10.0, 20.0, 20.0)])
    start = ToolPose((11.0, 9.5, 0.0), 0.0)
    assert close(search(cleared, start), (20.0, 10.0, 0.0), math.pi / 2)
    cleared.cut([square(20.0, 10.0, 30.0, 20.0)])
    r = search(cleared, start)
    assert close(r, (30.0, 10.0, 0.0), math.pi / 2), r
    assert repr(r) == repr(search(ClearedArea(cleared.fragments()), start))
    # Another region with the same fragments: the envelope clips the frontier differently.
    small = StockRegion(square(0.0, 0.0, 25.0, 40.0))
    r = search(cleared, start, region=small)
    assert r is not None and r.pos[0] <= 22.0 + 1e-6


@pytest.mark.parametrize("step_length", [0.0, -1.0, math.nan, math.inf])
def test_bad_step_length_is_a_value_error(step_length):
    with pytest.raises(ValueError, match="step_length"):
        search(ClearedArea([square(10.0, 10.0, 20.0, 20.0)]), ToolPose((0.0, 0.0, 0.0), 0.0), step_length=step_length)


@pytest.mark.parametrize("step_length, radius, least", [(1e-5, 3.0, "0.0003"), (5e-324, 3.0, "0.0003"),
                                                        (5e-5, 0.1, "0.0001")])
def test_a_step_too_short_to_make_progress_is_refused(step_length, radius, least):
    # 1e-5 held the interpreter lock for 11 s sampling the envelope, 1e-6 for 53 s.
    with pytest.raises(ValueError, match=rf"^step_length must be at least {least} for a tool of radius {radius} \(got "):
        search(ClearedArea([square(10.0, 10.0, 20.0, 20.0)]), ToolPose((0.0, 0.0, 0.0), 0.0), radius=radius,
               step_length=step_length)
    # The least step itself is taken.
    assert search(ClearedArea([square(10.0, 10.0, 20.0, 20.0)]), ToolPose((0.0, 0.0, 0.0), 0.0), radius=radius,
                  step_length=float(least)) is not None


@pytest.mark.parametrize("args, name", [
    ((ClearedArea(), REGION, (0.0, 0.0, 0.0), 3.0, 0.6, 1.5, 0.0, 1.0), "start"),
    ((REGION, REGION, ToolPose((0.0, 0.0, 0.0), 0.0), 3.0, 0.6, 1.5, 0.0, 1.0), "cleared"),
    ((ClearedArea(), ClearedArea(), ToolPose((0.0, 0.0, 0.0), 0.0), 3.0, 0.6, 1.5, 0.0, 1.0), "region"),
])
def test_argument_types(args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        search_frontier_engagement(*args)


def test_non_finite_numbers_never_crash():
    cleared = ClearedArea([square(10.0, 10.0, 20.0, 20.0)])
    for start, radius, advance in [(ToolPose((math.nan, 0.0, 0.0), 0.0), 3.0, 1.0),
                                   (ToolPose((11.0, 9.5, 0.0), math.inf), 3.0, 1.0),
                                   (ToolPose((11.0, 9.5, 0.0), 0.0), math.nan, 1.0),
                                   (ToolPose((11.0, 9.5, 0.0), 0.0), 3.0, math.nan)]:
        search(cleared, start, radius=radius, advance=advance)
