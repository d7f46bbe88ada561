"""Time estimates of an Ops: the per-command model, the walks and the cumulative index with its cache."""
import math

import pytest

from conftest import raises_exact
from kelvane.ops import Ops

DEFAULTS = (1000.0, 3000.0, 1000.0)


def one(build, *params):
    ops = Ops()
    build(ops)
    return ops.estimate_command_times(*params)


@pytest.mark.parametrize("build, params, expected", [
    (lambda o: o.move_to(10, 0), (), [0.25]),                       # v 50 mm/s, ramps 2.5 mm
    (lambda o: o.line_to(1, 0), (), [0.0766667]),                   # trapezoid at 1000 mm/min
    (lambda o: o.line_to(0.1, 0), (), [0.02]),                      # triangular: too short to reach v
    (lambda o: o.line_to(10, 0), (1000.0, 3000.0, 0.0), [0.6]),     # constant speed
    (lambda o: o.line_to(10, 0), (1000.0, 3000.0, -5.0), [0.6]),
    (lambda o: o.line_to(10, 0), (1000.0, 3000.0, math.nan), [0.6]),
    (lambda o: o.scan_to(6, 8), (1200.0, 3000.0, 0.0), [0.5]),
    (lambda o: (o.line_to(0, 0, 5), o.line_to(3, 4, 5)), (600.0, 3000.0, 0.0), [0.0, 0.5]),  # z never counts
    (lambda o: (o.dwell(500.0), o.custom("G4"), o.job_start()), (), [0.5, 0.0, 0.0]),
    (lambda o: (o.set_feed_rate(600), o.line_to(10, 0)), (1000.0, 3000.0, 0.0), [0.0, 1.0]),
    (lambda o: (o.set_rapid_rate(600), o.line_to(10, 0), o.move_to(20, 0)), (1000.0, 3000.0, 0.0),
     [0.0, 0.6, 1.0]),
    (lambda o: (o.set_power(1.0), o.line_to(10, 0)), (1000.0, 3000.0, 0.0), [0.0, 0.6]),
    (lambda o: o.line_to(10, 0), (0.0, 3000.0, 0.0), [math.inf]),
])
def test_command_durations(build, params, expected):
    assert one(build, *params) == pytest.approx(expected, rel=1e-6)


def arc_time(end, i, j, clockwise, start=(1.0, 0.0)):
    """Time at 60 mm/min (1 mm/s) without ramps: the arc's length in mm."""
    ops = Ops()
    ops.move_to(*start)
    ops.arc_to(*end, i, j, clockwise)
    return ops.estimate_command_times(60.0, 3000.0, 0.0)[1]


@pytest.mark.parametrize("end, clockwise, length", [
    ((1.0, 0.0), False, 2 * math.pi),         # end on start: a full circle
    ((1.0, 0.0), True, 2 * math.pi),
    ((0.0, 1.0), False, math.pi / 2),         # counter-clockwise quarter
    ((0.0, 1.0), True, 3 * math.pi / 2),      # clockwise between the same points
    ((-1.0, 0.0), True, math.pi),
    ((0.0, -1.0), True, math.pi / 2),
])
def test_arc_lengths(end, clockwise, length):
    assert arc_time(end, -1.0, 0.0, clockwise) == pytest.approx(length, rel=1e-12)


def test_arc_radius_from_the_start_only_and_degenerate_centre():
    # The radius is the start's distance to the centre; the end fixes the angle alone.
    assert arc_time((0.0, 5.0), -1.0, 0.0, False) == pytest.approx(math.pi / 2, rel=1e-12)
    ops = Ops()
    ops.move_to(1, 0)
    ops.arc_to(4, 4, 1e-10, 0.0)
    ops.line_to(4, 0)  # starts from the arc's end
    assert ops.estimate_command_times(60.0, 3000.0, 0.0)[1:] == [0.0, pytest.approx(4.0)]


def chords(p0, c1, c2, p3):
    poly = sum(math.dist(a, b) for a, b in ((p0, c1), (c1, c2), (c2, p3)))
    n = max(2, math.ceil(poly / 0.1))

    def at(s):
        u = 1 - s
        return tuple(u ** 3 * a + 3 * u * u * s * b + 3 * u * s * s * c + s ** 3 * d
                     for a, b, c, d in zip(p0, c1, c2, p3))
    pts = [at(k / n) for k in range(n + 1)]
    return sum(math.dist(a, b) for a, b in zip(pts, pts[1:]))


@pytest.mark.parametrize("c1, c2, end", [
    ((0.0, 10.0), (10.0, 10.0), (10.0, 0.0)),
    ((0.01, 0.0), (0.02, 0.01), (0.03, 0.0)),   # tiny: at least two chords
    ((1.0, 0.0), (2.0, 0.0), (3.0, 0.0)),
])
def test_bezier_chords(c1, c2, end):
    ops = Ops()
    ops.bezier_to((*c1, 0.0), (*c2, 0.0), (*end, 0.0))
    assert ops.estimate_command_times(60.0, 3000.0, 0.0) == [pytest.approx(chords((0, 0), c1, c2, end), rel=1e-12)]


def test_quadratic_is_raised_to_the_cubic():
    ops = Ops()
    ops.move_to(1, 1)
    ops.quadratic_bezier_to((5.0, 9.0, 0.0), (9.0, 1.0, 0.0))
    q, p0, p3 = (5.0, 9.0), (1.0, 1.0), (9.0, 1.0)
    c1 = tuple((a + 2 * b) / 3 for a, b in zip(p0, q))
    c2 = tuple((2 * b + c) / 3 for b, c in zip(q, p3))
    assert ops.estimate_command_times(60.0, 3000.0, 0.0)[1] == pytest.approx(chords(p0, c1, c2, p3), rel=1e-12)


def test_huge_curve_is_bounded():
    ops = Ops()
    ops.bezier_to((0.0, 1e300, 0.0), (1e300, 1e300, 0.0), (math.inf, 0.0, 0.0))
    ops.bezier_to((math.nan, 0.0, 0.0), (1.0, 1.0, 0.0), (2.0, 0.0, 0.0))
    assert len(ops.estimate_command_times()) == 2


def test_walks_agree():
    ops = Ops()
    ops.move_to(10, 0)
    ops.set_feed_rate(600)
    ops.line_to(10, 10)
    ops.arc_to(0, 10, -5, 0, False)
    ops.dwell(250.0)
    ops.scan_to(0, 0)
    times = ops.estimate_command_times()
    index = ops.build_cumulative_time_index()
    running, expected = 0.0, []
    for t in times:
        running += t
        expected.append(running)
    assert index == expected
    assert ops.estimate_time() == index[-1] == ops._cached_time
    assert index[1] == index[0]


def test_empty_ops():
    ops = Ops()
    assert ops.estimate_time() == 0.0 and ops.estimate_command_times() == []
    assert ops.build_cumulative_time_index() == [] and ops.find_index_at_time(5.0) == 0
    assert ops.get_cumulative_time_at(3) == 0.0


@pytest.fixture
def timed():
    """MoveTo 10 mm (0.25 s), two state commands, LineTo 1 mm."""
    ops = Ops()
    ops.move_to(10, 0)
    ops.set_power(0.5)
    ops.custom("M3")
    ops.line_to(11, 0)
    return ops


@pytest.mark.parametrize("t, idx", [
    (0.0, 0), (0.1, 0), (0.25, 2), (0.3, 2), (100.0, 3), (math.nan, 0), (-1.0, 0), (math.inf, 3),
])
def test_find_index_at_time(timed, t, idx):
    assert timed.find_index_at_time(t) == idx


def test_get_cumulative_time_at(timed):
    total = timed.estimate_time()
    assert [timed.get_cumulative_time_at(i) for i in (0, 1, 2, 3, 4, 100)] == [0.25, 0.25, 0.25, total, total, total]
    with raises_exact(OverflowError, "can't convert negative int to unsigned"):
        timed.get_cumulative_time_at(-1)


def test_cache_follows_changes_and_parameters(timed):
    assert (timed._time_dirty, timed._cached_time, timed._time_params) == (True, 0.0, None)
    timed.estimate_time()
    assert (timed._time_dirty, timed._cached_time, timed._time_params) == (True, 0.0, None)
    first = timed.build_cumulative_time_index(600.0)
    assert (timed._time_dirty, timed._cached_time, timed._time_params) == (False, first[-1], (600.0, 3000.0, 1000.0))
    timed.line_to(20, 0)
    assert timed._time_dirty is True and timed._time_params == (600.0, 3000.0, 1000.0)
    assert len(timed.build_cumulative_time_index(600.0)) == 5
    timed.get_cumulative_time_at(0, acceleration=500.0)
    assert timed._time_params == (1000.0, 3000.0, 500.0) and timed._time_dirty is False
    timed.find_index_at_time(0.0, math.nan)
    assert math.isnan(timed._time_params[0])


def test_set_power_leaves_the_mark_and_the_index_stays_right(timed):
    before = timed.estimate_time()
    timed.build_cumulative_time_index()
    timed.set_power(0.9)
    assert timed._time_dirty is False
    assert timed.estimate_time() == before
    index = timed.build_cumulative_time_index()
    assert len(index) == len(timed) == 5 and index[-1] == before


@pytest.mark.parametrize("change", [
    lambda o: o.set_feed_rate(100), lambda o: o.dwell(1.0), lambda o: o.job_end(), lambda o: o.clear(),
    lambda o: o.cap_power(0.5), lambda o: o.replace_all(Ops()), lambda o: o.state_block_end(),
    lambda o: o.apply_state(__import__("kelvane.ops.state", fromlist=["State"]).State(feed_rate=5)),
])
def test_changes_mark_the_cache(timed, change):
    timed.build_cumulative_time_index()
    change(timed)
    assert timed._time_dirty is True


def test_a_copy_carries_the_cache():
    ops = Ops()
    ops.move_to(10, 0)
    ops.build_cumulative_time_index(500.0)
    c = ops.copy()
    assert (c._time_dirty, c._cached_time, c._time_params) == (False, ops._cached_time, (500.0, 3000.0, 1000.0))
    derived = ops.extract_range(0, 1)
    assert (derived._time_dirty, derived._time_params) == (True, None)


def test_time_method_signatures():
    assert Ops.estimate_time.__text_signature__ == (
        "($self, default_feed_rate=1000.0, default_rapid_rate=3000.0, acceleration=1000.0)")
    assert Ops.find_index_at_time.__text_signature__ == (
        "($self, t, default_feed_rate=1000.0, default_rapid_rate=3000.0, acceleration=1000.0)")
    ops = Ops()
    ops.line_to(10, 0)
    assert ops.estimate_time(acceleration=0.0, default_feed_rate=600.0) == 1.0
    with raises_exact(TypeError, "argument 'acceleration': must be real number, not str"):
        ops.estimate_time(acceleration="fast")
