import math

import numpy as np
import pytest

from kelvane.ops import Ops
from kelvane.ops.transform.mesh_correction import MeshCorrectionSpec
from tests.conftest import raises_exact


def lift(z_offset):
    """A mesh correction that raises everything by z_offset (a flat 1 x 1 grid of height 0)."""
    return MeshCorrectionSpec(0, 0, 1, 1, np.zeros((1, 1)), z_offset)


def line_ops():
    ops = Ops()
    ops.move_to(0, 0, 0)
    ops.line_to(10, 0, 0)
    return ops


def zs(ops):
    return [ops.inspect(i).end[2] for i in range(len(ops))]


class Progress:
    """Records (fraction, message) reports and is_cancelled() questions; cancels at question `cancel_at`."""

    def __init__(self, cancel_at=None, answer=True):
        self.reports, self.questions = [], 0
        self.cancel_at, self.answer = cancel_at, answer

    def __call__(self, fraction, message):
        self.reports.append((fraction, message))

    def is_cancelled(self):
        self.questions += 1
        return self.answer if self.questions == self.cancel_at else False


# ---- batches ----------------------------------------------------------------------------------------

def test_empty_batch_calls_nothing():
    ops, progress = line_ops(), Progress(cancel_at=1)
    assert ops.apply_transformers([], progress) is None
    assert progress.reports == [] and progress.questions == 0 and zs(ops) == [0, 0]


def test_batch_reports_each_transformer_before_it_runs():
    # On an empty Ops the mesh corrections report nothing of their own: only the batch's reports remain.
    progress = Progress()
    Ops().apply_transformers((lift(1), lift(2), lift(3), lift(4)), progress)
    assert progress.reports == [(0.0, "mesh_correction"), (0.25, "mesh_correction"), (0.5, "mesh_correction"),
                                (0.75, "mesh_correction")]
    assert progress.questions == 8  # one per transformer, one inside each mesh correction


def test_batch_applies_in_order_and_accepts_any_sequence():
    ops = line_ops()
    ops.apply_transformers((lift(1), lift(10)))
    assert zs(ops) == [11, 11]


def test_a_non_spec_in_the_batch_raises_before_anything_runs():
    ops, progress = line_ops(), Progress()
    with raises_exact(TypeError, "Unknown transformer spec type: str"):
        ops.apply_transformers([lift(1), "smooth"], progress)
    assert zs(ops) == [0, 0] and progress.reports == [] and progress.questions == 0


@pytest.mark.parametrize("cancel_at, expected_z", [
    (1, [0, 0]),    # before the first transformer
    (2, [0, 0]),    # the first mesh correction's own question
    (3, [1, 1]),    # before the second
    (4, [1, 1]),    # the second's own question: the last transformer of the batch
])
def test_cancellation_raises_and_keeps_what_ran(cancel_at, expected_z):
    ops, progress = line_ops(), Progress(cancel_at=cancel_at)
    with raises_exact(RuntimeError, "apply_transformers cancelled"):
        ops.apply_transformers([lift(1), lift(10)], progress)
    assert zs(ops) == expected_z
    assert progress.questions == cancel_at  # nothing asked after the cancellation


def test_a_numpy_true_cancels():
    with raises_exact(RuntimeError, "apply_transformers cancelled"):
        line_ops().apply_transformers([lift(1)], Progress(cancel_at=1, answer=np.True_))


# ---- progress callables -------------------------------------------------------------------------------

class Raising:
    def __init__(self):
        self.calls = 0

    def __call__(self, fraction, message):
        self.calls += 1
        raise ValueError("boom")

    def is_cancelled(self):
        raise RuntimeError("boom")


@pytest.mark.parametrize("make", [
    lambda: (lambda fraction, message: None),           # no is_cancelled at all
    lambda: Progress(cancel_at=1, answer=1),            # not a boolean
    lambda: Progress(cancel_at=1, answer="yes"),
    lambda: Progress(cancel_at=1, answer=np.int64(1)),
    lambda: Raising(),                                  # every call raises
], ids=["plain-function", "int", "text", "numpy-int", "raising"])
def test_progress_callables_that_never_cancel(make):
    ops, progress = line_ops(), make()
    ops.apply_transformers([lift(1), lift(2)], progress)
    assert zs(ops) == [3, 3]


def test_raising_callable_is_still_called_for_every_report():
    progress = Raising()
    Ops().apply_transformers([lift(1), lift(2), lift(3)], progress)
    assert progress.calls == 3


class Interrupting(Progress):
    """Raises KeyboardInterrupt at the first report with the given fraction, and counts later calls."""

    def __init__(self, fraction):
        super().__init__()
        self.fraction = fraction
        self.after = 0

    def __call__(self, fraction, message):
        if "interrupted" in self.reports:
            self.after += 1
        self.reports.append((fraction, message))
        if fraction == self.fraction and "interrupted" not in self.reports:
            self.reports.append("interrupted")
            raise KeyboardInterrupt

    def is_cancelled(self):
        if "interrupted" in self.reports:
            self.after += 1
        return super().is_cancelled()


def test_keyboard_interrupt_at_the_second_batch_report_stops_at_the_next_question_and_is_raised():
    ops, progress = Ops(), Interrupting(fraction=1 / 3)
    ops.move_to(0, 0, 0)
    with pytest.raises(KeyboardInterrupt):
        ops.apply_transformers([lift(1), lift(10), lift(100)], progress)
    # The first correction ran (with its own reports); the second was reported, then stopped at its own
    # cancellation question without asking Python; the third was neither reported nor applied.
    assert progress.reports == [(0.0, "mesh_correction"), (0.0, "mesh_correction"), (1.0, "mesh_correction"),
                                (1 / 3, "mesh_correction"), "interrupted"]
    assert zs(ops) == [1]
    assert progress.after == 0 and progress.questions == 3


def test_keyboard_interrupt_in_the_last_report_still_surfaces():
    # Raised at the batch's last report: that transformer is interrupted at its own question, and the
    # KeyboardInterrupt replaces the cancellation error.
    ops, progress = Ops(), Interrupting(fraction=0.0)
    with pytest.raises(KeyboardInterrupt):
        ops.apply_transformers([lift(1)], progress)


def test_keyboard_interrupt_in_is_cancelled_replaces_the_cancellation_error():
    class Ctrl:
        def __init__(self):
            self.calls = 0

        def __call__(self, fraction, message):
            self.calls += 1

        def is_cancelled(self):
            self.calls += 1
            raise KeyboardInterrupt

    ops, progress = line_ops(), Ctrl()
    with pytest.raises(KeyboardInterrupt):
        ops.apply_transformers([lift(1), lift(2)], progress)
    assert progress.calls == 1 and zs(ops) == [0, 0]


def test_a_progress_callable_cannot_reenter_the_ops_it_watches():
    ops = line_ops()
    seen = []

    def progress(fraction, message):
        try:
            ops.line_to(0, 0, 0)
        except RuntimeError as e:
            seen.append(str(e))

    ops.apply_transformers([lift(1)], progress)
    assert seen and set(seen) == {"Already borrowed"}
    assert zs(ops) == [1, 1]


# ---- Ops.mesh_correction ------------------------------------------------------------------------

GRID = (0.0, 0.0, 10.0, 10.0, np.array([[0.0, 10.0], [20.0, 30.0]]))


@pytest.mark.parametrize("x, y, z", [
    (5, 5, 15.0),
    (10, 0, 10.0),
    (0, 10, 20.0),
    (100, 100, 30.0),   # clamped to the far corner
    (-50, 0, 0.0),      # the first column, not an extrapolation
    (-50, 10, 20.0),
    (2.5, -7, 2.5),
])
def test_bilinear_sampling_with_edge_clamping(x, y, z):
    ops = Ops()
    ops.line_to(x, y, 1.0)
    ops.mesh_correction(*GRID, z_offset=0.5)
    assert ops.inspect(0).end == (float(x), float(y), 1.0 + z + 0.5)


def test_one_by_one_grid_raises_everything():
    ops = Ops()
    for p in [(0, 0), (1e6, -3), (-7, 5)]:
        ops.line_to(*p, 0.0)
    ops.mesh_correction(100, 100, 0.0, math.nan, np.array([[2.0]]), 0.5)
    assert zs(ops) == [2.5, 2.5, 2.5]


def test_mesh_correction_leaves_state_nan_ends_and_copies_alone():
    ops = Ops()
    ops.move_to(5, 5, 0)
    ops.set_power(0.5)
    ops.arc_to(10, 0, 5, 0, True, 0)
    ops.line_to(math.nan, 5, 0)
    copy = ops.copy()
    ops.mesh_correction(*GRID)
    assert ops.inspect(0).end[2] == 15.0
    assert ops.inspect(1).power == 0.5
    arc = ops.inspect(2)
    assert arc.end == (10.0, 0.0, 10.0) and arc.center_offset == (5.0, 0.0) and arc.clockwise is True
    assert ops.inspect(3).end[2] == 0.0
    assert ops.last_move_to == (5.0, 5.0, 15.0)
    assert copy.inspect(0).end[2] == 0.0 and copy.last_move_to == (5.0, 5.0, 0.0)


@pytest.mark.parametrize("dx, message", [
    (0.0, "dx must be positive and finite"),
    (math.nan, "dx must be positive and finite"),
])
def test_mesh_correction_errors_leave_the_receiver_unchanged(dx, message):
    ops = line_ops()
    with raises_exact(ValueError, "invalid command: " + message):
        ops.mesh_correction(0, 0, dx, 10, np.zeros((2, 2)))
    assert zs(ops) == [0, 0]
    with raises_exact(ValueError, "invalid command: x0, y0 and z_offset must be finite"):
        ops.mesh_correction(0, 0, 1, 1, np.zeros((2, 2)), math.inf)


def test_mesh_correction_reads_fortran_ordered_heights():
    heights = np.asfortranarray([[0.0, 10.0], [20.0, 30.0]])
    a, b = Ops(), Ops()
    for o in (a, b):
        o.line_to(5, 2, 0)
    a.mesh_correction(0, 0, 10, 10, heights)
    b.mesh_correction(0, 0, 10, 10, np.ascontiguousarray(heights))
    assert zs(a) == zs(b) == [0.8 * 0 + 0.2 * 20 + 0.5 * 10]
