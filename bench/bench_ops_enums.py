"""The command model's small Python classes against their pure-Python equivalents.

Prints, from one run (ratio kelvane / peer; goal: at most 0.5 each):
  1. 10**6 Axis unions, iterations and `in` tests against enum.IntFlag;
  2. 10**6 category(ct) calls with member reads against an enum.Enum lookup table;
  3. 10**6 State(power=..., feed_rate=...) constructions with property reads against a
     dataclasses.dataclass(slots=True).
The default run makes 2 * 10**5 of each (per-call costs, so the ratios stay); KELVANE_BENCH_FULL=1 10**6.
"""
import dataclasses
import enum

from kelvane.ops.axis import Axis
from kelvane.ops.state import State
from kelvane.ops.types import CommandType, category
from harness import FULL, best, row

N = 1_000_000 if FULL else 200_000


class PyAxis(enum.IntFlag):
    X = 1
    Y = 2
    Z = 4
    A = 8
    B = 16
    C = 32
    U = 64


class PyCategory(enum.Enum):
    MOVING = 0
    STATE = 1
    MARKER = 2


PyCommandType = enum.Enum("PyCommandType", [(m.name, m.value) for m in vars(CommandType).values()
                                            if isinstance(m, CommandType)])
PY_CATEGORY = {t: (PyCategory.MARKER if t.value >= 100 else
                   PyCategory.MOVING if t.value <= 7 and t.value != 5 else PyCategory.STATE)
               for t in PyCommandType}


def py_category(ct):
    return PY_CATEGORY[ct]


@dataclasses.dataclass(slots=True)
class PyState:
    power: float = 0.0
    feed_rate: int | None = None
    rapid_rate: int | None = None
    active_head_uid: str | None = None
    frequency: int | None = None
    pulse_width: float | None = None
    dwell_ms: float | None = None
    spindle_rpm: int | None = None
    coolant: object = None
    air_assist: object = None
    head_coolant: object = None
    power_mode: object = None


def axis_loop(x, y, z):
    def run():
        hits = 0
        for _ in range(N):
            s = x | y
            for a in s:
                hits += a in s
            hits += z in s
        return hits
    return run


def category_loop(ct, category_fn):
    def run():
        total = 0
        for _ in range(N):
            c = category_fn(ct)
            total += c.value + len(c.name)
        return total
    return run


def state_loop(cls):
    def run():
        total = 0.0
        for i in range(N):
            s = cls(power=0.5, feed_rate=i)
            total += s.power + s.feed_rate
            if s.coolant is not None:
                total += 1
        return total
    return run


def main():
    ours = best(axis_loop(Axis.X, Axis.Y, Axis.Z), repeat=3)
    peer = best(axis_loop(PyAxis.X, PyAxis.Y, PyAxis.Z), repeat=3)
    row(f"Axis union + iteration + in, {N:,}", ours, peer, "enum.IntFlag", "ratio <= 0.5")

    ours = best(category_loop(CommandType.DWELL, category), repeat=3)
    peer = best(category_loop(PyCommandType.DWELL, py_category), repeat=3)
    row(f"category(ct) + value/name reads, {N:,}", ours, peer, "enum.Enum table", "ratio <= 0.5")

    ours = best(state_loop(State), repeat=3)
    peer = best(state_loop(PyState), repeat=3)
    row(f"State(power, feed_rate) + reads, {N:,}", ours, peer, "dataclass(slots=True)", "ratio <= 0.5")


if __name__ == "__main__":
    main()
