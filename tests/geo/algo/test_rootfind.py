import math

import pytest

from kelvane.geo.algo import rootfind


def counting(f):
    calls = []

    def g(x):
        calls.append(x)
        return f(x)

    g.calls = calls
    return g


def cube(x):
    return x**3 - 2 * x - 5


ROOT = 2.0945514815423265


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: rootfind.bisect(lambda x: x, -1, 1, 1e-9, 50), (0.0, "Converged", 1)),
        (lambda: rootfind.bisect(lambda x: x - 1, 1, 3, 1e-9, 50), (1.0, "Converged", 0)),
        (lambda: rootfind.bisect(lambda x: x - 3, 1, 3, 1e-9, 50), (3.0, "Converged", 0)),
        (lambda: rootfind.bisect(cube, 2, 3, 1e-9, 0), (2.5, "MaxIter", 0)),
        (lambda: rootfind.bisect_tracked(cube, 2, 3, 1e-9, 0), (2.0, "MaxIter", 0, [])),
        (lambda: rootfind.solve_secant(cube, 2, 3, 1e-9, 0), (3.0, "MaxIter", 0)),
        (lambda: rootfind.solve_illinois(cube, 2, 3, 1e-9, 0), (2.5, "MaxIter", 0)),
        (lambda: rootfind.solve_illinois_tracked(cube, 2, 3, 1e-9, 0), (2.5, "MaxIter", 0, [])),
        # The secant form's zero at x0 reports 0 iterations, the tracked form 1.
        (lambda: rootfind.solve_secant(lambda x: x, 0, 1, 1e-9, 5), (0.0, "Converged", 0)),
        (lambda: rootfind.solve_secant_tracked(lambda x: x, 0, 1, 1e-9, 5), (0.0, "Converged", 1, [0.0, 1.0])),
        # Equal values at x0 and x1: degenerate step after one evaluation, root x1.
        (lambda: rootfind.solve_secant(lambda x: x * x, -1, 1, 1e-9, 5), (1.0, "Diverged", 1)),
    ],
)
def test_fixed_results(call, expected):
    assert call() == expected


@pytest.mark.parametrize(
    "finder",
    [rootfind.bisect, rootfind.solve_illinois, rootfind.solve_secant],
)
def test_converges(finder):
    root, status, n = finder(cube, 2, 3, 1e-12, 200)
    assert status == "Converged" and abs(root - ROOT) < 1e-9 and n > 0


def test_no_bracket_makes_no_further_calls():
    f = counting(lambda x: x * x + 1)
    r = rootfind.bisect(f, -1, 1, 1e-9, 10)
    assert math.isnan(r[0]) and r[1:] == ("NoBracket", 0) and f.calls == [-1, 1]
    assert rootfind.solve_illinois(f, -1, 1, 1e-9, 10)[1:] == ("NoBracket", 0)


def test_sign_bits_count():
    # -0.0 and +1.0 differ in sign but -0.0 == 0 is tested first.
    assert rootfind.bisect(lambda x: -0.0 if x < 0 else 1.0, -1, 1, 1e-9, 5) == (-1.0, "Converged", 0)


def test_reversed_interval_stops_at_first_midpoint():
    assert rootfind.bisect(lambda x: x - 0.3, 1, -1, 1e-9, 50) == (0.0, "Converged", 1)


def test_tracked_histories():
    f = counting(cube)
    root, status, n, hist = rootfind.bisect_tracked(f, 2, 3, 1e-3, 100)
    assert status == "Converged" and hist == f.calls[2:] and len(hist) == n
    f = counting(cube)
    root, status, n, hist = rootfind.solve_illinois_tracked(f, 2, 3, 1e-12, 100)
    assert hist == f.calls[2:] and status == "Converged"
    root, status, n, hist = rootfind.solve_secant_tracked(cube, 2, 3, 1e-12, 100)
    assert hist[:2] == [2.0, 3.0] and hist[-1] == root and len(hist) == n + 2
    # On MaxIter bisect_tracked reports the end that kept the sign of f(lo).
    root, status, n, hist = rootfind.bisect_tracked(cube, 2, 3, 0.0, 3)
    assert (status, n, hist) == ("MaxIter", 3, [2.5, 2.25, 2.125])
    assert root == 2.0


def test_illinois_never_halves_fb():
    # Convex increasing f on [0, 2]: every false-position point lands left of the root and replaces lo,
    # so each step uses the unchanged f(hi).
    seen = []
    fb = math.exp(2) - 3

    def f(x):
        seen.append(x)
        return math.exp(x) - 3

    _, status, n, hist = rootfind.solve_illinois_tracked(f, 0, 2, 1e-12, 100)
    xa, fa = 0.0, f(0.0)
    for x in hist:
        assert x == 2 - (2 - xa) * fb / (fb - fa)
        xa, fa = x, math.exp(x) - 3


def test_illinois_halves_fa_after_two_b_replacements():
    hist = rootfind.solve_illinois_tracked(lambda x: math.exp(-x) - 0.5, 0, 5, 1e-14, 100)[3]
    xa, xb = 0.0, 5.0
    fa, fb = 0.5, math.exp(-5) - 0.5
    side = None
    for x in hist:
        assert x == xb - (xb - xa) * fb / (fb - fa)
        fx = math.exp(-x) - 0.5
        if math.copysign(1, fx) == math.copysign(1, fa):
            xa, fa, side = x, fx, "a"
        else:
            xb, fb = x, fx
            if side == "b":
                fa *= 0.5
            side = "b"


@pytest.mark.parametrize("finder", [rootfind.bisect, rootfind.solve_secant, rootfind.solve_illinois])
def test_none_results_diverge(finder):
    assert finder(lambda x: None, 0, 1, 1e-9, 10)[1] == "Diverged"


def test_bracket_grid():
    f = counting(lambda x: x - 0.3)
    assert rootfind.bracket_grid(f, 0.0, 1.0)[1:] == ("Converged", 7)
    assert f.calls == [0.0, -1.0, -0.6, -0.2, 0.2, 0.6, 1.0]
    # Sign changes between +0.2/+0.6 and +0.6/+1: the first pair is interpolated.
    root, status, n = rootfind.bracket_grid(lambda x: {0.2: 1.0, 0.6: -1.0, 1.0: 1.0}.get(round(x, 6), 2.0), 0, 1)
    assert (root, status, n) == (pytest.approx(0.4), "Converged", 7)
    # No sign change: least |y|, leftmost on ties; NaN samples skipped; all NaN gives NaN.
    assert rootfind.bracket_grid(lambda x: abs(x) + 1, 0, 1) == (0.0, "NoBracket", 7)
    assert rootfind.bracket_grid(lambda x: 1.0, 0, 1) == (-1.0, "NoBracket", 7)
    assert rootfind.bracket_grid(lambda x: float("nan") if x < 0.5 else x, 0, 1) == (0.6, "NoBracket", 7)
    root, status, n = rootfind.bracket_grid(lambda x: float("nan"), 0, 1)
    assert math.isnan(root) and (status, n) == ("NoBracket", 7)
    # A None sample breaks every pair it is in.
    assert rootfind.bracket_grid(lambda x: None if x == 0 else x, 0, 1)[1] == "NoBracket"


def test_callable_exception_stops_the_search():
    calls = []

    class Stop(Exception):
        pass

    def f(x):
        calls.append(x)
        if len(calls) == 3:
            raise Stop("halt")
        return x - 0.1

    with pytest.raises(Stop, match="halt"):
        rootfind.bisect(f, -1, 1, 1e-12, 100)
    assert len(calls) == 3
    with pytest.raises(Stop):
        calls.clear()
        rootfind.bracket_grid(f, 0, 1)


@pytest.mark.parametrize(
    "args, exc, text",
    [
        ((lambda x: x, "a", 1, 1e-9, 10), TypeError, "argument 'lo'"),
        ((lambda x: x, 0, 1, 1e-9, -1), OverflowError, ""),
        ((lambda x: x, 0, 1, 1e-9, 1.5), TypeError, "argument 'max_iter'"),
    ],
)
def test_bad_arguments(args, exc, text):
    with pytest.raises(exc) as info:
        rootfind.bisect(*args)
    assert text in str(info.value)
    assert type(info.value) is exc


def test_secant_argument_names():
    with pytest.raises(TypeError, match="argument 'x1'"):
        rootfind.solve_secant(lambda x: x, 0, None, 1e-9, 10)
