import math

import pytest

from kelvane.ops import Ops
from kelvane.ops.transform.link import LinkStrategy, find_pass_entry, find_pass_exit, link_passes
from kelvane.ops.types import CommandType
from tests.conftest import raises_exact


def commands(ops):
    """(type name, end) per command; state commands as (name, None)."""
    out = []
    for i in range(len(ops)):
        info = ops.inspect(i)
        out.append((ops.command_type(i).name, info.end))
    return out


def cut(start, end, leading_state=False):
    p = Ops()
    if leading_state:
        p.set_power(0.5)
    p.move_to(*start)
    p.line_to(*end)
    return p


def state_only(power=0.3):
    p = Ops()
    p.set_power(power)
    p.set_feed_rate(100)
    return p


MOVE = "MOVE_TO"


def test_retract_and_stay_down_between_two_passes():
    first, second = cut((0, 0, -1), (10, 0, -1)), cut((20, 0, 0), (30, 0, 0))
    linked = link_passes([first, second], 5.0, "retract")
    assert commands(linked) == [(MOVE, (0.0, 0.0, -1.0)), ("LINE_TO", (10.0, 0.0, -1.0)),
                                (MOVE, (10.0, 0.0, 5.0)), (MOVE, (20.0, 0.0, 5.0)), (MOVE, (20.0, 0.0, 0.0)),
                                (MOVE, (20.0, 0.0, 0.0)), ("LINE_TO", (30.0, 0.0, 0.0))]
    down = link_passes([first, second], 5.0, LinkStrategy.STAY_DOWN)
    assert commands(down)[2:4] == [(MOVE, (20.0, 0.0, 0.0)), (MOVE, (20.0, 0.0, 0.0))]
    assert len(down) == 5
    # The passes are unchanged.
    assert len(first) == 2 and len(second) == 2


@pytest.mark.parametrize("entry, links", [
    ((0, 0, -2), [(0.0, 0.0, 1.0), (0.0, 0.0, -2.0)]),                # same XY: lift and plunge
    ((0, 0, 1), [(0.0, 0.0, 1.0)]),                                    # same XY at safe Z: only the lift
    ((1e-12, -1e-12, 1 - 2 ** -40), [(0.0, 0.0, 1.0)]),                # differences of at most 1e-12 are equal
    ((4e-12, 0, 1), [(0.0, 0.0, 1.0), (4e-12, 0.0, 1.0)]),
    ((20, 5, 3), [(0.0, 0.0, 1.0), (20.0, 5.0, 1.0), (20.0, 5.0, 3.0)]),
    ((math.nan, 0, math.nan), [(0.0, 0.0, 1.0)]),                      # a NaN difference counts as equal
])
def test_retract_moves(entry, links):
    first = cut((5, 5, 0), (0, 0, 0))
    second = Ops()
    second.move_to(*entry)
    linked = link_passes([first, second], 1.0, "retract")
    assert [e for _, e in commands(linked)[2:-1]] == links


def test_entry_without_a_move_is_the_end_of_the_first_cut():
    second = Ops()
    second.set_power(1.0)
    second.line_to(3, 4, 0)
    assert find_pass_entry(second) == (3.0, 4.0, 0.0)
    linked = link_passes([cut((0, 0, 0), (1, 0, 0)), second], 2.0, "stay_down")
    assert commands(linked)[2] == (MOVE, (3.0, 4.0, 0.0))


def test_exit_is_a_trailing_park_move():
    p = cut((0, 0, 0), (1, 0, 0))
    p.move_to(50, 50, 10)
    p.set_power(0)
    assert find_pass_exit(p) == (50.0, 50.0, 10.0)


@pytest.mark.parametrize("fn", [find_pass_entry, find_pass_exit])
def test_points_of_passes_without_a_move(fn):
    assert fn(Ops()) is None
    assert fn(state_only()) is None
    with raises_exact(TypeError, "argument 'ops': 'list' object is not an instance of 'Ops'"):
        fn([])


def test_empty_and_single_pass():
    assert len(link_passes([], 0.0, "retract")) == 0
    single = cut((1, 2, 3), (4, 5, 6), leading_state=True)
    assert commands(link_passes([single], 9.0, "retract")) == commands(single)


def test_a_state_only_pass_stays_in_its_place():
    first, middle, last = cut((0, 0, 0), (10, 0, 0)), state_only(), cut((20, 0, 0), (30, 0, 0))
    linked = link_passes([first, middle, last], 5.0, "retract")
    types = [t for t, _ in commands(linked)]
    # The state-only pass follows the first pass unchanged; the third is linked from the first's exit,
    # its link after the state commands.
    assert types == [MOVE, "LINE_TO", "SET_POWER", "SET_FEED_RATE", MOVE, MOVE, MOVE, MOVE, "LINE_TO"]
    assert [e for _, e in commands(linked)[4:7]] == [(10.0, 0.0, 5.0), (20.0, 0.0, 5.0), (20.0, 0.0, 0.0)]
    # A state-only pass at the end is kept too.
    tail = link_passes([first, state_only(0.9)], 5.0, "retract")
    assert [t for t, _ in commands(tail)] == [MOVE, "LINE_TO", "SET_POWER", "SET_FEED_RATE"]
    assert tail.inspect(2).power == 0.9


def test_a_first_pass_without_moves_is_followed_by_every_later_pass():
    passes = [state_only(), cut((1, 0, 0), (2, 0, 0)), cut((5, 0, 0), (6, 0, 0))]
    linked = link_passes(passes, 3.0, "retract")
    types = [t for t, _ in commands(linked)]
    # The first moving pass is appended without a link; the next is linked as usual.
    assert types == ["SET_POWER", "SET_FEED_RATE", MOVE, "LINE_TO", MOVE, MOVE, MOVE, MOVE, "LINE_TO"]
    assert [e for _, e in commands(linked)[4:7]] == [(2.0, 0.0, 3.0), (5.0, 0.0, 3.0), (5.0, 0.0, 0.0)]


def test_the_link_moves_are_plain_moves():
    linked = link_passes([cut((0, 0, 0), (1, 0, 0)), cut((5, 0, 0), (6, 0, 0))], 3.0, "retract")
    assert all(linked.command_type(i) == CommandType.MOVE_TO for i in range(2, 5))
    assert all(linked.inspect(i).extra_axes is None and linked.inspect(i).state is None for i in range(2, 5))


@pytest.mark.parametrize("text, stay_down", [("retract", False), ("Retract", False), ("stay_down", True),
                                             ("StayDown", True)])
def test_strategy_texts(text, stay_down):
    linked = link_passes([cut((0, 0, 0), (1, 0, 0)), cut((5, 0, 0), (6, 0, 0))], 3.0, text)
    assert len(linked) == (5 if stay_down else 7)


def test_link_strategy_class():
    assert LinkStrategy.RETRACT == "retract" and type(LinkStrategy.RETRACT) is str
    assert LinkStrategy.STAY_DOWN == "stay_down"
    with pytest.raises(TypeError):
        LinkStrategy()


@pytest.mark.parametrize("text", ["Stay_Down", "RETRACT", "STAY_DOWN", "stay-down", ""])
def test_unknown_strategy_is_refused_before_the_passes_are_read(text):
    message = f"unknown LinkStrategy: '{text}'; expected 'retract' or 'stay_down'"
    with raises_exact(ValueError, message):
        link_passes([Ops()], 0.0, text)
    with raises_exact(ValueError, message):
        link_passes("not a list", 0.0, text)


@pytest.mark.parametrize("passes, safe_z, strategy, exc, message", [
    ((Ops(),), 0.0, "retract", TypeError, "argument 'passes': 'tuple' object is not an instance of 'list'"),
    ([Ops(), 3], 0.0, "retract", TypeError, "'int' object is not an instance of 'Ops'"),
    ([], "x", "retract", TypeError, "argument 'safe_z': must be real number, not str"),
    ([], 0.0, 3, TypeError, "argument 'strategy': 'int' object is not an instance of 'str'"),
])
def test_bad_arguments(passes, safe_z, strategy, exc, message):
    with raises_exact(exc, message):
        link_passes(passes, safe_z, strategy)


def test_a_pass_in_use_for_writing_cannot_be_read():
    p = cut((0, 0, 0), (1, 0, 0))
    seen = []

    class Sneaky:
        def __call__(self, fraction, message):
            try:
                link_passes([p], 0.0, "retract")
            except RuntimeError as e:
                seen.append(str(e))

    import numpy as np
    from kelvane.ops.transform.mesh_correction import MeshCorrectionSpec
    p.apply_transformers([MeshCorrectionSpec(0, 0, 1, 1, np.zeros((1, 1)))], Sneaky())
    assert seen and set(seen) == {"Already mutably borrowed"}
