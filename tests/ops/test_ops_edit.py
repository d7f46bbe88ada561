"""Editing an Ops: whole sequences, single commands from another sequence, operators, power capping
and state propagation, with the borrow rules of a second Ops argument."""
import math

import pytest

from conftest import raises_exact, sanitized
from kelvane.ops import Ops
from kelvane.ops.state import CoolantMode, State


def types_of(ops):
    return [ops.command_type(i).name for i in range(len(ops))]


def path(*points, start=(0.0, 0.0)):
    ops = Ops()
    ops.move_to(*start)
    for p in points:
        ops.line_to(*p)
    return ops


@pytest.fixture
def mixed():
    """JobStart, SetPower 0.8, MoveTo, ScanTo (200, 100, 30), SetPower 0.3, LineTo, JobEnd."""
    ops = Ops()
    ops.job_start()
    ops.set_power(0.8)
    ops.move_to(1, 2, 3)
    ops.scan_to(5, 2, power_values=bytes([200, 100, 30]))
    ops.set_power(0.3)
    ops.line_to(6, 6)
    ops.job_end()
    return ops


# ---- whole sequences -------------------------------------------------------------------------------

def test_extend_appends_copies_and_keeps_last_move_to():
    a, b = path((1, 1), start=(5, 5)), path((3, 3), start=(2, 2))
    a.extend(b)
    assert types_of(a) == ["MOVE_TO", "LINE_TO", "MOVE_TO", "LINE_TO"]
    assert a.last_move_to == (5.0, 5.0, 0.0) and len(b) == 2
    a.extend(None)
    assert len(a) == 4


def test_extend_with_an_empty_sequence_leaves_the_stale_mark():
    a = path((1, 1))
    a.build_cumulative_time_index()
    a.extend(Ops())
    assert a._time_dirty is False
    a.extend(path())
    assert a._time_dirty is True


def test_replace_with_takes_last_move_to_and_replace_all_does_not():
    a, src = path((1, 1), start=(9, 9)), path((4, 4), (5, 5), start=(2, 3))
    a.replace_all(src)
    assert len(a) == 3 and a.last_move_to == (9.0, 9.0, 0.0)
    a.replace_with(path(start=(7, 8)))
    assert len(a) == 1 and a.last_move_to == (7.0, 8.0, 0.0)


@pytest.mark.parametrize("edit, expected_a", [
    (lambda a, b: a.extend(b), 4),
    (lambda a, b: a.replace_all(b), 2),
    (lambda a, b: a.replace_with(b), 2),
])
def test_edits_with_a_copy_that_shares_the_list(edit, expected_a):
    a = path((1, 1))
    b = a.copy()
    edit(a, b)
    assert len(a) == expected_a and len(b) == 2
    a.line_to(9, 9)
    assert len(b) == 2 and b.endpoint(-1) == (1.0, 1.0, 0.0)


def test_clear_keeps_last_move_to_and_leaves_copies():
    a = path((1, 1), start=(3, 4))
    b = a.copy()
    a.clear()
    assert len(a) == 0 and a.last_move_to == (3.0, 4.0, 0.0) and len(b) == 2


def test_add_and_multiply(mixed):
    two = path()
    two.line_to(1, 0)
    total = mixed + two
    assert len(total) == len(mixed) + 2 and total.last_move_to == (0.0, 0.0, 0.0)
    assert types_of(total)[-2:] == ["MOVE_TO", "LINE_TO"]
    tripled = two * 3
    assert types_of(tripled) == ["MOVE_TO", "LINE_TO"] * 3 and tripled.last_move_to == (0.0, 0.0, 0.0)
    assert len(two * 0) == 0 and len(Ops() * 5) == 0 and len(two * 1) == 2
    assert len(two + Ops()) == 2 and len(Ops() + two) == 2 and len(two + two) == 4
    assert len(two) == 2


@pytest.mark.parametrize("expr", [
    lambda o: o + 1, lambda o: 1 + o, lambda o: o + [o], lambda o: 3 * o, lambda o: o * -1, lambda o: o * 2.0,
    lambda o: o * "2", lambda o: o * o, lambda o: o * (2 ** 64),
])
def test_operators_refuse_other_operands(expr):
    with pytest.raises(TypeError):
        expr(path((1, 1)))


@pytest.mark.parametrize("count", [2 ** 63, 2 ** 62, 2 ** 60])
def test_multiply_overflow_is_memory_error(count):
    with pytest.raises(MemoryError):
        path((1, 1)) * count


@sanitized
def test_multiply_beyond_memory_is_memory_error():
    with pytest.raises(MemoryError):
        path() * (2 ** 40)


@pytest.mark.parametrize("start, end, expected", [
    (2, 2, []), (3, 1, []), (0, 8, []), (1, 3, ["SET_POWER", "MOVE_TO"]),
    (0, 7, ["JOB_START", "SET_POWER", "MOVE_TO", "SCAN_LINE", "SET_POWER", "LINE_TO", "JOB_END"]),
])
def test_extract_range(mixed, start, end, expected):
    part = mixed.extract_range(start, end)
    assert types_of(part) == expected and part.last_move_to == (0.0, 0.0, 0.0)
    assert len(mixed) == 7


def test_without_state(mixed):
    bare = mixed.without_state()
    assert types_of(bare) == ["JOB_START", "MOVE_TO", "SCAN_LINE", "LINE_TO", "JOB_END"]
    assert bare.last_move_to == (0.0, 0.0, 0.0) and mixed.last_move_to == (1.0, 2.0, 3.0)


@pytest.mark.parametrize("args, exc, message", [
    ((-1, 2), OverflowError, "can't convert negative int to unsigned"),
    ((0, -2), OverflowError, "can't convert negative int to unsigned"),
    ((0.0, 2), TypeError, "argument 'start': 'float' object cannot be interpreted as an integer"),
])
def test_extract_range_argument_errors(args, exc, message):
    with raises_exact(exc, message):
        path((1, 1)).extract_range(*args)


# ---- single commands -------------------------------------------------------------------------------

@pytest.mark.parametrize("method", ["copy_command_from", "transfer_command_from"])
def test_copy_and_transfer_command(method, mixed):
    target = Ops()
    for i in range(len(mixed)):
        getattr(target, method)(mixed, i)
    assert types_of(target) == types_of(mixed) and len(mixed) == 7
    assert target.last_move_to == (0.0, 0.0, 0.0)
    assert target.scanline_data(3) == bytes([200, 100, 30])


@pytest.mark.parametrize("method", ["copy_command_from", "transfer_command_from"])
def test_copy_command_index_errors_touch_nothing(method, mixed):
    target = path((1, 1))
    shared = target.copy()
    target.build_cumulative_time_index()
    with raises_exact(IndexError, "index out of range"):
        getattr(target, method)(mixed, 7)
    with raises_exact(IndexError, "index out of range"):
        getattr(target, method)(Ops(), 0)
    with raises_exact(OverflowError, "can't convert negative int to unsigned"):
        getattr(target, method)(mixed, -1)
    with raises_exact(TypeError, "argument 'source': 'list' object is not an instance of 'Ops'"):
        getattr(target, method)([], 0)
    assert len(target) == 2 and target._time_dirty is False and len(shared) == 2


@pytest.mark.parametrize("call", [
    lambda o: o.extend(o), lambda o: o.replace_all(o), lambda o: o.replace_with(o),
    lambda o: o.copy_command_from(o, 0), lambda o: o.transfer_command_from(o, 0),
])
def test_the_receiver_as_its_own_source(call):
    ops = path((1, 1))
    with raises_exact(RuntimeError, "Already mutably borrowed"):
        call(ops)
    assert len(ops) == 2
    ops.line_to(2, 2)  # the borrows were released
    assert len(ops) == 3


@pytest.mark.parametrize("call, message", [
    (lambda o: o.extend(5), "argument 'other': 'int' object is not an instance of 'Ops'"),
    (lambda o: o.replace_all(None), "argument 'source': 'NoneType' object is not an instance of 'Ops'"),
    (lambda o: o.set_state_at(0, {}), "argument 'state': 'dict' object is not an instance of 'State'"),
    (lambda o: o.set_state_on_moving(1), "argument 'state': 'int' object is not an instance of 'State'"),
])
def test_argument_type_errors(call, message):
    with raises_exact(TypeError, message):
        call(path((1, 1)))


# ---- power capping ---------------------------------------------------------------------------------

@pytest.mark.parametrize("cap, powers, scan", [
    (0.5, [0.5, 0.3], [128, 100, 30]),
    (2.0, [0.8, 0.3], [200, 100, 30]),
    (1.0, [0.8, 0.3], [200, 100, 30]),
    (-1.0, [0.0, 0.0], [0, 0, 0]),
    (0.1, [0.1, 0.1], [26, 26, 26]),
    (math.nan, [0.8, 0.3], [0, 0, 0]),
])
def test_cap_power(mixed, cap, powers, scan):
    before = mixed.copy()
    assert mixed.cap_power(cap) is None
    assert [mixed.power(1), mixed.power(4)] == powers
    assert list(mixed.scanline_data(3)) == scan
    assert list(before.scanline_data(3)) == [200, 100, 30] and before.power(1) == 0.8


def test_cap_power_nan_and_negative_values():
    ops = Ops()
    ops.set_power(math.nan)
    ops.set_power(-0.5)
    ops.cap_power(0.4)
    assert ops.power(0) == 0.4 and ops.power(1) == -0.5
    ops.cap_power(-1.0)
    assert ops.power(1) == -0.5


def test_cap_power_leaves_bytes_shared_with_another_command_unchanged(mixed):
    other = Ops()
    other.copy_command_from(mixed, 3)
    other.cap_power(0.2)
    assert list(other.scanline_data(0)) == [51, 51, 30]
    assert list(mixed.scanline_data(3)) == [200, 100, 30]


def test_cap_power_marks_the_time_cache_and_keeps_snapshots(mixed):
    mixed.preload_state()
    mixed.build_cumulative_time_index()
    mixed.cap_power(0.5)
    assert mixed._time_dirty is True
    assert mixed.state(3).power == 0.8


# ---- state propagation -----------------------------------------------------------------------------

def test_preload_state():
    ops = Ops()
    ops.set_power(0.5)
    ops.move_to(0, 0)
    ops.set_feed_rate(1000)
    ops.line_to(1, 0)
    ops.job_end()
    ops.build_cumulative_time_index()
    ops.preload_state()
    assert ops._time_dirty is False
    assert (ops.state(1).power, ops.state(1).feed_rate) == (0.5, None)
    assert (ops.state(3).power, ops.state(3).feed_rate) == (0.5, 1000)
    assert ops.state(0) is None and ops.state(2) is None and ops.state(4) is None


def test_preload_state_leaves_copies_without_snapshots():
    ops = path((1, 1))
    keep = ops.copy()
    ops.preload_state()
    assert ops.state(1) is not None and keep.state(1) is None


def test_set_state_on_moving_replaces_snapshots():
    ops = Ops()
    ops.set_power(0.5)
    ops.move_to(0, 0)
    ops.line_to(1, 0)
    ops.preload_state()
    ops.set_state_on_moving(State(power=0.9, coolant=CoolantMode.FLOOD))
    assert [ops.state(i).power for i in (1, 2)] == [0.9, 0.9]
    assert ops.state(1).coolant == CoolantMode.FLOOD and ops.state(0) is None


def test_set_state_at_any_command_and_out_of_range():
    ops = path((1, 1))
    ops.set_power(0.2)
    ops.build_cumulative_time_index()
    ops.set_state_at(2, State(power=0.4))
    assert ops.state(2).power == 0.4 and ops._time_dirty is False
    with raises_exact(IndexError, "index out of range"):
        ops.set_state_at(3, State())
    with raises_exact(OverflowError, "can't convert negative int to unsigned"):
        ops.set_state_at(-1, State())


def test_state_at_includes_the_command_itself():
    ops = Ops()
    ops.move_to(0, 0)
    ops.set_feed_rate(900)
    ops.set_head("h1")
    ops.custom("M8")
    ops.set_power(0.25)
    assert ops.state_at(0).feed_rate is None
    s = ops.state_at(1)
    assert (s.feed_rate, s.active_head_uid, s.power) == (900, None, 0.0)
    s = ops.state_at(4)
    assert (s.feed_rate, s.active_head_uid, s.power) == (900, "h1", 0.25)
    ops.set_state_at(0, State(power=0.9))  # snapshots are never read
    assert ops.state_at(0).power == 0.0

