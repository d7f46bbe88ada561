"""Geometry simplification, curve fitting with progress, handle moves and filtering; and the kinds, result
types, state rules and signatures of the editing and analysis methods as a whole."""
import math
import sys

import pytest

from kelvane.geo import Arc, Bezier, Geometry, Line, Move
from tests.conftest import raises_exact


def kinds(g):
    return [type(c).__name__ for c in g.data]


def ends(g):
    return [tuple(round(v, 9) for v in c.end) for c in g.data]


def zigzag(n, amp=0.001):
    g = Geometry().move_to(0, 0)
    for i in range(1, n):
        g.line_to(i, amp * (i % 2))
    return g


def arc_run():
    """Lines along a half circle: fitting turns them into arcs."""
    g = Geometry().move_to(10, 0)
    for k in range(1, 33):
        a = math.pi * k / 32
        g.line_to(10 * math.cos(a), 10 * math.sin(a))
    return g


def curvy():
    return (Geometry().move_to(0, 0).line_to(5, 0).arc_to(15, 0, 5, 0).bezier_to(25, 0, 17, 4, 23, 4)
            .line_to(30, 0))


# ---- simplify -------------------------------------------------------------------------------------


@pytest.mark.parametrize("tolerance", [0.0, 0.5, 100.0, -3.0, math.nan])
def test_simplify_of_two_commands_is_unchanged(tolerance):
    g = Geometry().move_to(0, 0).line_to(5, 5)
    before = g.copy()
    assert g.simplify(tolerance) is g
    assert g == before


def test_simplify_drops_points_within_the_tolerance_and_keeps_the_fields():
    g = zigzag(11)
    g.last_move_to = (7.0, 8.0, 9.0)
    g.uniform_scalable = False
    assert g.simplify(0.01) is g
    assert ends(g) == [(0, 0, 0), (10, 0, 0)]
    assert g.last_move_to == (7.0, 8.0, 9.0) and g.uniform_scalable is False
    # below the noise nothing goes
    assert len(zigzag(11).simplify(0.0001)) == 11


# ---- fit_curves and fit_arcs ----------------------------------------------------------------------


def test_fit_curves_refits_arcs_and_keeps_the_fields():
    g = arc_run()
    g.last_move_to = (1.0, 2.0, 3.0)
    assert g.fit_curves(0.05) is g
    assert kinds(g)[0] == "Move" and "Arc" in kinds(g) and len(g) < 10
    assert g.last_move_to == (1.0, 2.0, 3.0)
    assert g.uniform_scalable is True   # arcs came in; the flag is not touched


@pytest.mark.parametrize("beziers, arcs, kept", [
    (True, True, {"Arc", "Bezier"}),
    (True, False, {"Bezier"}),
    (False, True, {"Arc"}),
    (False, False, set()),
])
def test_fit_curves_keeps_the_curves_it_is_told_to(beziers, arcs, kept):
    src = curvy()
    originals = {type(c).__name__: c for c in src.data if type(c).__name__ in ("Arc", "Bezier")}
    g = src.copy().fit_curves(0.01, beziers, arcs)
    for name, c in originals.items():
        same = [d for d in g.data if type(d) is type(c) and d.end == c.end
                and all(getattr(d, f) == getattr(c, f) for f in ("control1", "control2", "center_offset")
                        if hasattr(c, f))]
        assert bool(same) == (name in kept), name
    if not beziers:
        assert "Bezier" not in kinds(g)


def test_fit_arcs_refits_beziers_keeps_arcs_and_leaves_the_flag_true():
    g = Geometry().move_to(0, 0).bezier_to(20, 0, 5, 10, 15, 10)
    assert g.uniform_scalable is True
    assert g.fit_arcs(0.01) is g
    assert "Bezier" not in kinds(g) and "Arc" in kinds(g)
    assert g.uniform_scalable is True
    assert g.last_move_to == (0.0, 0.0, 0.0)


def test_progress_reports_ints_in_order_after_each_drawing_command():
    g = Geometry().move_to(0, 0).line_to(1, 0).line_to(2, 0).move_to(5, 5).line_to(6, 5)
    seen = []
    g.fit_curves(0.01, on_progress=lambda done, total: seen.append((done, total)) or "ignored")
    assert seen == [(2, 5), (3, 5), (5, 5)]
    assert all(type(v) is int for pair in seen for v in pair)


@pytest.mark.parametrize("on_progress", [None, 3, "f"])
def test_an_empty_geometry_is_returned_without_calls(on_progress):
    g = Geometry()
    if on_progress is None:
        assert g.fit_curves(0.1, on_progress=lambda *a: pytest.fail("called")) is g
    else:
        # a non-callable is refused before any work, on an empty geometry too
        with raises_exact(TypeError, f"argument 'on_progress': '{type(on_progress).__name__}' object is "
                                     "not callable or None"):
            g.fit_curves(0.1, on_progress=on_progress)
    assert len(g) == 0


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append((u.exc_type, str(u.exc_value))))
    return seen


def test_a_raising_callback_is_reported_and_the_whole_geometry_is_fitted(unraisable):
    calls = []

    def cb(done, total):
        calls.append(done)
        raise ValueError(f"at {done}")

    expected = arc_run().fit_curves(0.05)
    g = arc_run()
    assert g.fit_curves(0.05, on_progress=cb) is g
    assert g == expected
    assert calls == list(range(2, 34))
    assert unraisable == [(ValueError, f"at {k}") for k in range(2, 34)]


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_a_base_exception_stops_the_fitting_and_reaches_the_caller(exc, unraisable):
    calls = []

    def cb(done, total):
        calls.append(done)
        if done == 3:
            raise exc("stop")

    g = arc_run()
    before = g.copy()
    with raises_exact(exc, "stop"):
        g.fit_curves(0.05, on_progress=cb)
    assert calls == [2, 3]
    assert g == before
    assert unraisable == []
    g.line_to(0, 0)   # the borrow was given back


def test_a_callback_reads_the_old_value_and_cannot_change_it(unraisable):
    g = arc_run()
    before = g.copy()
    reads, refusals = [], []

    def cb(done, total):
        reads.append(len(g))
        try:
            g.line_to(99, 99)
        except RuntimeError as e:
            refusals.append(str(e))

    g.fit_curves(0.05, on_progress=cb)
    assert reads == [len(before)] * 32
    assert refusals == ["Already borrowed"] * 32
    assert g == before.copy().fit_curves(0.05)
    assert unraisable == []


def test_a_nested_fit_from_the_callback_is_refused_and_reported(unraisable):
    g = arc_run()
    expected = arc_run().fit_curves(0.05)
    g.fit_curves(0.05, on_progress=lambda d, t: g.fit_curves(0.05) if d == 2 else None)
    assert g == expected
    assert unraisable == [(RuntimeError, "Already borrowed")]


@pytest.mark.parametrize("call", [
    lambda g: g.simplify(0.0), lambda g: g.simplify(-1.0), lambda g: g.simplify(math.nan),
    lambda g: g.fit_curves(0.0, False, False), lambda g: g.fit_curves(-1.0, False, False),
    lambda g: g.fit_curves(math.nan, False, False), lambda g: g.fit_curves(math.inf, False, False),
    lambda g: g.fit_arcs(0.0), lambda g: g.fit_arcs(-1.0), lambda g: g.fit_arcs(math.nan),
])
def test_degenerate_tolerances_end_with_a_bounded_result(call):
    # flattening a curve at a step of zero is capped by the curve kernels (2**20 pieces a curve)
    g = curvy()
    g.extend(arc_run())
    assert call(g) is g
    assert 0 < len(g) <= 2 * 2 ** 20 + 100


# ---- move_handle ----------------------------------------------------------------------------------


def bez():
    return Geometry().move_to(0, 0).bezier_to(10, 0, 2, 3, 8, 3, c1z=1.0, c2z=2.0)


@pytest.mark.parametrize("handle, c1, c2", [
    (1, (5.0, 6.0, 1.0), (8.0, 3.0, 2.0)),
    (2, (2.0, 3.0, 1.0), (5.0, 6.0, 2.0)),
    (7, (2.0, 3.0, 1.0), (5.0, 6.0, 2.0)),
    (0, (2.0, 3.0, 1.0), (5.0, 6.0, 2.0)),
    (255, (2.0, 3.0, 1.0), (5.0, 6.0, 2.0)),
])
def test_move_handle_moves_one_control_in_xy(handle, c1, c2):
    g = bez()
    before = g.copy()
    out = g.move_handle(1, handle, 5, 6)
    assert type(out) is Geometry and out is not g
    c = out.data[1]
    assert (c.control1, c.control2, c.end) == (c1, c2, (10.0, 0.0, 0.0))
    assert g == before


@pytest.mark.parametrize("index", [0, 2, 99])
def test_move_handle_elsewhere_copies_the_commands(index):
    g = Geometry().move_to(0, 0).line_to(4, 0).arc_to(8, 0, 2, 0).move_to(3, 3)
    g.last_move_to = (0.0, 0.0, 0.0)
    out = g.move_handle(index, 1, 5, 6)
    assert [(type(c), c.end) for c in out.data] == [(type(c), c.end) for c in g.data]
    # made from the list: last_move_to from the last move, the flag from the arcs
    assert out.last_move_to == (3.0, 3.0, 0.0) and out.uniform_scalable is False
    assert g.move_handle(0, 1, 0, 0).last_move_to == (3.0, 3.0, 0.0)
    flag = bez()
    flag.uniform_scalable = False
    assert flag.move_handle(1, 1, 0, 0).uniform_scalable is True


# ---- filter ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("indices", [{0, 2, 99}, frozenset({2, 0}), {2, 0, 2 ** 64 - 1}])
def test_filter_keeps_the_positions_in_order(indices):
    g = Geometry().move_to(1, 1).line_to(2, 1).arc_to(3, 1, 0.5, 0).line_to(4, 4)
    g.last_move_to = (5.0, 5.0, 5.0)
    out = g.filter(indices)
    assert kinds(out) == ["Move", "Arc"] and ends(out) == [(1, 1, 0), (3, 1, 0)]
    assert out.last_move_to == (0.0, 0.0, 0.0) and out.uniform_scalable is True
    assert len(g) == 4


def test_filter_of_nothing_is_empty():
    assert len(bez().filter(set())) == 0 and len(Geometry().filter({0, 1})) == 0


@pytest.mark.parametrize("indices, exc, message", [
    ([0, 2], TypeError, "argument 'indices': 'list' object is not a set or frozenset"),
    ((0,), TypeError, "argument 'indices': 'tuple' object is not a set or frozenset"),
    ({0: 1}, TypeError, "argument 'indices': 'dict' object is not a set or frozenset"),
    ({0, -1}, OverflowError, None),
    ({0, "a"}, TypeError, None),
    ({0.5}, TypeError, None),
])
def test_filter_refuses(indices, exc, message):
    with pytest.raises(exc) as info:
        bez().filter(indices)
    assert type(info.value) is exc
    if message:
        assert str(info.value) == message


def test_filter_member_that_changes_the_set_is_refused():
    s = set()

    class Grower:
        def __index__(self):
            s.update(range(100, 200))
            return 0

        def __hash__(self):
            return 1

    s.add(Grower())
    s.add(1)
    with pytest.raises(RuntimeError):
        bez().filter(s)


# ---- bad arguments --------------------------------------------------------------------------------


@pytest.mark.parametrize("call, exc", [
    (lambda g: g.move_handle(-1, 1, 0, 0), OverflowError),
    (lambda g: g.move_handle(1, 256, 0, 0), OverflowError),
    (lambda g: g.move_handle(1, -1, 0, 0), OverflowError),
    (lambda g: g.fit_curves(0.1, 1), TypeError),
    (lambda g: g.fit_curves(0.1, True, 0), TypeError),
    (lambda g: g.fit_curves(0.1, arcs=None), TypeError),
    (lambda g: g.has_self_intersections(1), TypeError),
    (lambda g: g.matches([], 0.1), TypeError),
    (lambda g: g.simplify("0.1"), TypeError),
    (lambda g: g.fit_arcs(None), TypeError),
])
def test_bad_arguments_leave_the_geometry_alone(call, exc):
    g = bez()
    before = g.copy()
    with pytest.raises(exc) as info:
        call(g)
    assert type(info.value) is exc
    assert g == before


@pytest.mark.parametrize("call, name", [
    (lambda g: g.fit_curves(0.1, beziers=1), "beziers"),
    (lambda g: g.fit_curves(0.1, arcs=1), "arcs"),
    (lambda g: g.has_self_intersections(fail_on_t_junction=0), "fail_on_t_junction"),
    (lambda g: g.matches(5, 0.1), "other"),
    (lambda g: g.encloses("g"), "other"),
    (lambda g: g.intersects_with(None), "other"),
])
def test_type_errors_name_the_argument(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call(bez())


# ---- the methods as a whole -----------------------------------------------------------------------

SAME, NEW, QUERY = "same", "new", "query"
G, GI = "geometry", "(geometry, int)"

# name, arguments, text signature, kind, result shape
METHODS = [
    ("grow", (0.5,), "($self, amount)", SAME, G),
    ("cleanup", (0.01,), "($self, tolerance)", SAME, G),
    ("close_gaps", (), "($self, tolerance=None)", SAME, G),
    ("simplify", (0.01,), "($self, tolerance)", SAME, G),
    ("fit_curves", (0.01,), "($self, tolerance, beziers=True, arcs=True, on_progress=None)", SAME, G),
    ("fit_arcs", (0.01,), "($self, tolerance)", SAME, G),
    ("reverse_contour", (), "($self)", SAME, G),
    ("close_all_contours", (), "($self)", SAME, G),
    ("remove_inner_edges", (), "($self)", SAME, G),
    ("normalize_winding_orders", (), "($self)", SAME, G),
    ("filter_to_external_contours", (), "($self)", SAME, G),
    ("move_node", (1, 0.5, 0.5), "($self, index, x, y)", NEW, GI),
    ("delete_node", (1,), "($self, index)", NEW, GI),
    ("insert_node", (1, 0.5), "($self, index, t)", NEW, GI),
    ("set_segment_curve", (1, True), "($self, index, curve)", NEW, GI),
    ("move_handle", (1, 1, 0.0, 0.0), "($self, index, handle, x, y)", NEW, G),
    ("join_open_contours", (0.01,), "($self, tolerance)", NEW, GI),
    ("close_open_contours", (0.01,), "($self, tolerance)", NEW, GI),
    ("remove_duplicate_contours", (0.01,), "($self, tolerance)", NEW, GI),
    ("split_into_contours", (), "($self)", NEW, "list"),
    ("split_drawn_contours", (), "($self)", NEW, "list"),
    ("split_into_components", (), "($self)", NEW, "list"),
    ("split_inner_and_outer_contours", (), "($self)", NEW, "pair of lists"),
    ("get_valid_contours_data", (), "($self)", NEW, "dicts"),
    ("filter", ({0, 1},), "($self, indices)", NEW, G),
    ("matches", ("self", 0.01), "($self, other, tolerance)", QUERY, bool),
    ("encloses", ("self",), "($self, other)", QUERY, bool),
    ("intersects_with", ("self",), "($self, other)", QUERY, bool),
    ("has_self_intersections", (), "($self, fail_on_t_junction=False)", QUERY, bool),
]


def sample():
    """A square with a hole, both wound the wrong way, an open arc run, and odd fields."""
    g = Geometry().move_to(0, 0).line_to(0, 10).line_to(10, 10).line_to(10, 0).line_to(0, 0)
    g.move_to(3, 3).line_to(7, 3).line_to(7, 7).line_to(3, 7).line_to(3, 3)
    g.move_to(20, 0).arc_to(30, 0, 5, 0).bezier_to(40, 0, 32, 3, 38, 3)
    g.last_move_to = (7.0, 8.0, 9.0)
    g.uniform_scalable = False
    return g


def test_the_table_covers_every_editing_and_analysis_method():
    assert len(METHODS) == 29 and len({m[0] for m in METHODS}) == 29
    assert all(hasattr(Geometry, m[0]) for m in METHODS)


@pytest.mark.parametrize("name, args, signature, kind, shape", METHODS, ids=[m[0] for m in METHODS])
def test_kind_result_and_signature(name, args, signature, kind, shape):
    method = getattr(Geometry, name)
    assert method.__text_signature__ == signature
    doc = method.__doc__
    assert ":returns:" in doc and ":complexity:" in doc
    g = sample()
    before = g.copy()
    args = tuple(g.copy() if a == "self" else a for a in args)
    out = getattr(g, name)(*args)
    if kind == SAME:
        assert out is g
        return
    assert g == before
    if shape == G:
        assert type(out) is Geometry and out is not g
    elif shape == GI:
        assert type(out) is tuple and len(out) == 2
        assert type(out[0]) is Geometry and type(out[1]) is int
    elif shape == "list":
        assert type(out) is list and out and all(type(x) is Geometry for x in out)
    elif shape == "pair of lists":
        assert type(out) is tuple and len(out) == 2
        assert all(type(x) is list and all(type(y) is Geometry for y in x) for x in out)
    elif shape == "dicts":
        assert type(out) is list and out
        assert all(set(d) == {"geo", "vertices", "is_closed", "original_index"} for d in out)
    else:
        assert type(out) is bool


@pytest.mark.parametrize("name, args", [
    ("cleanup", (0.01,)), ("close_gaps", ()), ("close_gaps", (None,)), ("simplify", (0.01,)),
    ("fit_curves", (0.01,)), ("fit_arcs", (0.01,)),
])
def test_command_replacing_methods_keep_last_move_to_and_the_flag(name, args):
    for flag in (True, False):
        g = sample()
        g.uniform_scalable = flag
        getattr(g, name)(*args)
        assert g.last_move_to == (7.0, 8.0, 9.0) and g.uniform_scalable is flag


@pytest.mark.parametrize("name", ["normalize_winding_orders", "filter_to_external_contours"])
@pytest.mark.parametrize("with_arc", [False, True])
def test_regrouping_puts_last_move_to_at_the_origin_and_ands_the_contour_flags(name, with_arc):
    g = sample() if with_arc else sample().filter(set(range(10)))
    g.last_move_to = (7.0, 8.0, 9.0)
    g.uniform_scalable = False
    contours = g.split_into_contours()
    assert getattr(g, name)() is g
    assert g.last_move_to == (0.0, 0.0, 0.0)
    # the joined flag is the and of the contours' own flags, not the old flag of the whole
    assert g.uniform_scalable is all(c.uniform_scalable for c in contours)
