"""CNC stage records built from Python against a frozen dataclass holding a NumPy matrix.

One run times 100,000 `AggregateInput(key, matrix)` constructions from nested tuples, each followed by
one read of `placement_matrix` (a new list of four lists of floats).  The peer is what a host would
write without the records: a frozen `dataclasses` class that stores `numpy.array(matrix, dtype=float)`
and returns `.tolist()`; both check the 4x4 shape (NumPy by the array's shape).  Also printed: the time
per record, and how the time grows from 10^4 to 10^6 records (an exponent near 1 means no per-object
collector cost: the records hold no Python objects).

Goal: ratio kelvane / peer at most 1/3; at most 3 us per record and read; growth exponent at most 1.05.
"""
import dataclasses
import gc
import math

import numpy as np
from kelvane.cnc.execution.specs import AggregateInput

from harness import best, row

N = 100_000
MATRIX = ((1.0, 0.0, 0.0, 10.0), (0.0, 1.0, 0.0, 20.0), (0.0, 0.0, 1.0, 0.0), (0.0, 0.0, 0.0, 1.0))


@dataclasses.dataclass(frozen=True)
class PyInput:
    source_key: str
    placement_matrix: np.ndarray
    uid: str = ""
    target_dimensions: tuple = (0.0, 0.0)

    @classmethod
    def make(cls, key, matrix):
        m = np.array(matrix, dtype=float)
        if m.shape != (4, 4):
            raise ValueError("expected a 4x4 matrix")
        return cls(key, m)

    def matrix(self):
        return self.placement_matrix.tolist()


def ours(n):
    keys = [f"step-{i}" for i in range(n)]
    def run():
        out = []
        for k in keys:
            r = AggregateInput(k, MATRIX)
            r.placement_matrix
            out.append(r)
        return out
    return run


def peer(n):
    keys = [f"step-{i}" for i in range(n)]
    def run():
        out = []
        for k in keys:
            r = PyInput.make(k, MATRIX)
            r.matrix()
            out.append(r)
        return out
    return run


def main():
    t_ours, t_peer = best(ours(N)), best(peer(N))
    row(f"{N:,} AggregateInput + placement_matrix read", t_ours, t_peer, "frozen dataclass + numpy",
        goal="ratio <= 0.333")
    row("  per record and read", t_ours / N, unit="us", goal="<= 3 us")
    # Growth with the collector on, the records kept alive as a host's node list keeps them.
    gc.enable()
    small, large = 10_000, 1_000_000
    t_small, t_large = best(ours(small)), best(ours(large), repeat=2)
    exponent = math.log(t_large / t_small) / math.log(large / small)
    print(f"{'  growth exponent 10^4 -> 10^6 records':<46} {exponent:10.3f}        (goal: <= 1.05)")


if __name__ == "__main__":
    main()
