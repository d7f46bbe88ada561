import copy
import inspect
import math
import pickle
import sys

import numpy as np
import pytest

import kelvane.geo
from kelvane.geo import Matrix

from conftest import raises_exact

NAN = float("nan")
INF = float("inf")

BAD_DATA = "Matrix data must be a Matrix, or a 3x3 or 4x4 sequence"
NOT_3X3 = "Matrix data must be a 3x3 sequence"
BAD_SHAPE = "Matrix data must be a 3x3 or 4x4 sequence"
SINGULAR = "Matrix is singular (zero scale) and cannot be inverted"


def rows(a, b, c, d, e, f):
    """Row-major 3x3 data of the affine matrix [[a, b, c], [d, e, f], [0, 0, 1]]."""
    return [[a, b, c], [d, e, f], [0.0, 0.0, 1.0]]


def approx_point(p, q, tol=1e-12):
    return abs(p[0] - q[0]) <= tol and abs(p[1] - q[1]) <= tol


# ---- the class itself ----------------------------------------------------------------------

def test_class_frame():
    assert Matrix.__module__ == "kelvane.geo"
    assert Matrix.__qualname__ == "Matrix"
    assert sys.modules["kelvane.geo"].Matrix is Matrix
    assert Matrix.__doc__ == (
        "A 3x3 affine transformation matrix for 2D graphics.\n\n"
        "Provides an object-oriented interface for matrix operations, including\n"
        "translations, rotations, and scaling.")
    assert str(inspect.signature(Matrix)) == "(data=None)"
    assert kelvane.geo.__all__[:2] == ["Geometry", "Matrix"]


def test_instances_are_immutable_and_unhashable():
    m = Matrix()
    with pytest.raises(AttributeError):
        m.x = 1
    with raises_exact(TypeError, "unhashable type: 'kelvane.geo.Matrix'"):
        hash(m)
    with pytest.raises(TypeError):
        {m}
    # Every "changing" method leaves the receiver alone.
    m.pre_translate(1, 2).post_rotate(30).set_translation(4, 5).pre_scale(2, 2, (1, 1))
    assert m.to_list() == rows(1, 0, 0, 0, 1, 0)


@pytest.mark.parametrize("name,sig", [
    ("pre_scale", "(sx, sy, center=None)"),
    ("transform_point", "(*args)"),
    ("is_close", "(other, tol=1e-06)"),
    ("has_zero_scale", "(tolerance=1e-06)"),
    ("__reduce_ex__", "(_protocol)"),
])
def test_method_signatures(name, sig):
    assert str(inspect.signature(getattr(Matrix(), name))) == sig


@pytest.mark.parametrize("name,doc", [
    ("pre_translate", "Apply a translation before this matrix's transformation."),
    ("post_translate", "Apply a translation after this matrix's transformation."),
    ("pre_scale", "Apply a scale before this matrix's transformation.\n\n:param sx: Scale factor for x-axis.\n"
                  ":param sy: Scale factor for y-axis.\n:param center: Optional center point to scale around."),
    ("post_rotate", "Apply a rotation after this matrix's transformation.\n\n"
                    ":param angle_deg: Rotation angle in degrees.\n"
                    ":param center: Optional center point to rotate around."),
    ("pre_shear", "Apply a shear before this matrix's transformation.\n\n:param shx: Shear factor for x-axis.\n"
                  ":param shy: Shear factor for y-axis.\n:param center: Optional center point to shear around."),
])
def test_composition_docstrings(name, doc):
    assert getattr(Matrix, name).__doc__ == doc


# ---- construction --------------------------------------------------------------------------

@pytest.mark.parametrize("data,expected", [
    (None, rows(1, 0, 0, 0, 1, 0)),
    ([[1, 0, 5], [0, 1, 6], [9, 9, 9]], rows(1, 0, 5, 0, 1, 6)),              # third row ignored
    (((2, 3, 4), (5, 6, 7), (0, 0, 1)), rows(2, 3, 4, 5, 6, 7)),
    ([[1, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 0], [0, 0, 0, 1]], rows(1, 0, 5, 0, 1, 6)),
    ([[1, 2, 7, 3], [4, 5, 8, 6, 99], [], [1]], rows(1, 2, 3, 4, 5, 6)),      # z, rows 3-4 ignored
    (np.array([[1.0, 2, 3], [4, 5, 6], [7, 8, 9]]), rows(1, 2, 3, 4, 5, 6)),
    (np.eye(4, dtype=np.float32) * 2, rows(2, 0, 0, 0, 2, 0)),
    ([[True, 0, 1], [0, 1, 2], [0, 0, 1]], rows(1, 0, 1, 0, 1, 2)),
])
def test_construction(data, expected):
    assert Matrix(data).to_list() == expected
    if data is not None:
        assert Matrix.from_list(data).to_list() == expected


def test_construction_by_keyword_and_copy():
    src = Matrix.compose(1, 2, 30, 2, 3, 10)
    assert Matrix(data=src).to_list() == src.to_list()
    assert Matrix(src) is not src
    assert Matrix() == Matrix.identity()
    with raises_exact(TypeError, "Matrix() takes at most 1 positional argument (2 given)"):
        Matrix(None, None)


@pytest.mark.parametrize("data,message", [
    ("abc", BAD_DATA),
    (b"abc", BAD_DATA),
    (5, BAD_DATA),
    ([1, 2, 3], BAD_DATA),
    ([["a", 0, 0], [0, 1, 0], [0, 0, 1]], BAD_DATA),
    ([[1, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 0], ["z"]], BAD_DATA),  # ignored rows must still be numbers
    ((r for r in [[1, 0, 0], [0, 1, 0], [0, 0, 1]]), BAD_DATA),
    ([[1, 0, 0], [0, 1], [0, 0, 1]], NOT_3X3),
    ([[1, 0, 0], [0, 1, 0], [0, 0, 1, 1]], NOT_3X3),
    ([[1, 0, 0, 5], [0, 1, 0], [0, 0, 1, 0], [0, 0, 0, 1]], BAD_SHAPE),
    ([[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 0]], BAD_SHAPE),
    ([[1, 0, 0, 0, 5], [0, 1, 0, 0, 6], [0, 0, 1, 0], [0, 0, 0, 1]], BAD_SHAPE),
    ([[1, 0], [0, 1]], BAD_SHAPE),
    ([], BAD_SHAPE),
    ([[0] * 4] * 5, BAD_SHAPE),
])
def test_construction_errors(data, message):
    with raises_exact(ValueError, message):
        Matrix(data)


@pytest.mark.parametrize("data,exc,message", [
    ("abc", TypeError, "argument 'data': expected a sequence, not str"),
    (5, TypeError, "argument 'data': 'int' object is not an instance of 'Sequence'"),
    ([[1, "x", 0]], TypeError, "argument 'data': must be real number, not str"),
    ([[1, 0], [0, 1], [0, 0]], ValueError, NOT_3X3),
    ([[1, 0, 0, 5], [0, 1, 0]] + [[0] * 4] * 2, ValueError, BAD_SHAPE),
])
def test_from_list_errors(data, exc, message):
    with raises_exact(exc, message):
        Matrix.from_list(data)


def test_from_list_refuses_a_matrix():
    with raises_exact(TypeError, "argument 'data': 'Matrix' object is not an instance of 'Sequence'"):
        Matrix.from_list(Matrix())


# ---- elementary matrices -------------------------------------------------------------------

def test_rotation_is_not_snapped():
    assert Matrix.rotation(90).to_list() == rows(6.123233995736766e-17, -1.0, 0, 1.0, 6.123233995736766e-17, 0)
    c, s = math.cos(math.radians(30)), math.sin(math.radians(30))
    assert Matrix.rotation(30).for_cairo() == pytest.approx((c, s, -s, c, 0, 0), abs=1e-16)


@pytest.mark.parametrize("m,point,expected", [
    (Matrix.translation(3, -4), (1, 1), (4, -3)),
    (Matrix.scale(2, 3), (1, 1), (2, 3)),
    (Matrix.scale(2, 3, (1, 1)), (1, 1), (1, 1)),
    (Matrix.scale(2, 3, (1, 1)), (2, 1), (3, 1)),
    (Matrix.shear(0.5, 0), (0, 2), (1, 2)),
    (Matrix.shear(0, 2), (1, 0), (1, 2)),
    (Matrix.shear(0.5, 0, (0, 2)), (0, 2), (0, 2)),
    (Matrix.rotation(90, (1, 1)), (2, 1), (1, 2)),
    (Matrix.rotation(-90), (1, 0), (0, -1)),
    (Matrix.flip_horizontal(), (3, 4), (-3, 4)),
    (Matrix.flip_horizontal((1, 0)), (3, 4), (-1, 4)),
    (Matrix.flip_vertical((0, 1)), (3, 4), (3, -2)),
    (Matrix.flip_vertical(center=None), (3, 4), (3, -4)),
])
def test_elementary_matrices(m, point, expected):
    assert approx_point(m.transform_point(point), expected)


# ---- composition order ---------------------------------------------------------------------

def test_pre_acts_after_and_post_acts_first():
    t = Matrix.translation(10, 0)
    pre = t.pre_rotate(90).transform_point(0, 0)
    assert pre[1] == 10.0 and abs(pre[0]) < 1e-15 and pre[0] != 0   # rounding of cos 90°
    assert t.post_rotate(90).transform_point(0, 0) == (10.0, 0.0)
    s = Matrix.scale(2, 2)
    assert s.pre_translate(1, 0).transform_point(1, 1) == (3.0, 2.0)
    assert s.post_translate(1, 0).transform_point(1, 1) == (4.0, 2.0)
    assert t.pre_scale(2, 3).transform_point(1, 1) == (22.0, 3.0)
    assert t.post_scale(2, 3).transform_point(1, 1) == (12.0, 3.0)
    assert t.pre_shear(1, 0).transform_point(0, 1) == (11.0, 1.0)
    assert t.post_shear(1, 0).transform_point(0, 1) == (11.0, 1.0)
    assert t.pre_shear(0, 1).transform_point(0, 0) == (10.0, 10.0)
    assert t.post_shear(0, 1).transform_point(0, 0) == (10.0, 0.0)


@pytest.mark.parametrize("method,args", [
    ("rotate", (37,)),
    ("scale", (2, -3)),
    ("shear", (0.5, 0.25)),
])
@pytest.mark.parametrize("center", [None, (3.0, -2.0)])
def test_pre_and_post_equal_the_products(method, args, center):
    base = Matrix.compose(1, 2, 20, 1.5, 0.5, 5)
    maker = {"rotate": Matrix.rotation, "scale": Matrix.scale, "shear": Matrix.shear}[method]
    x = maker(*args, center=center)
    assert getattr(base, "pre_" + method)(*args, center=center).to_list() == (x @ base).to_list()
    assert getattr(base, "post_" + method)(*args, center=center).to_list() == (base @ x).to_list()
    if center is not None:
        # The centre is a fixed point of the wrapped transform.
        assert approx_point(x.transform_point(center), center)


def test_matmul_order_and_operands():
    a, b = Matrix.translation(5, 0), Matrix.scale(2, 2)
    assert (a @ b).transform_point(1, 1) == (7.0, 2.0)      # b acts first
    assert (b @ a).transform_point(1, 1) == (12.0, 2.0)
    assert a.__matmul__(1) is NotImplemented
    assert a.__rmatmul__([[1, 0, 0]]) is NotImplemented
    with raises_exact(TypeError, "unsupported operand type(s) for @: 'kelvane.geo.Matrix' and 'list'"):
        a @ [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    with raises_exact(TypeError, "unsupported operand type(s) for @: 'int' and 'kelvane.geo.Matrix'"):
        1 @ a


# ---- compose and decompose -----------------------------------------------------------------

def test_compose_entries():
    assert Matrix.compose(5, 6, 0, 1, 1, 0) == Matrix.translation(5, 6)
    assert Matrix.compose(5, 6, 0, 1, 1, 0).to_list() == rows(1, 0, 5, 0, 1, 6)
    assert Matrix.compose(0, 0, 0, 1, 1, 45).get(0, 1) == 0.9999999999999999
    c, s, t = math.cos(math.radians(30)), math.sin(math.radians(30)), math.tan(math.radians(10))
    expected = rows(2 * c, 2 * c * t - 3 * s, 7, 2 * s, 2 * s * t + 3 * c, 8)
    got = Matrix.compose(7, 8, 30, 2, 3, 10).to_list()
    assert sum(got, []) == pytest.approx(sum(expected, []), rel=1e-15)
    product = (Matrix.translation(7, 8) @ Matrix.rotation(30) @ Matrix.scale(2, 3)
               @ Matrix([[1, t, 0], [0, 1, 0], [0, 0, 1]]))
    assert product == Matrix.compose(7, 8, 30, 2, 3, 10)


@pytest.mark.parametrize("values", [
    (1, 2, 30, 2, 3, 10),
    (-5, 0.5, -135, 0.25, 4, -40),
    (0, 0, 179, 1, -1, 0),          # a reflection: sy negative
    (3, 4, 90, 1e-3, 1e3, 60),
    (0, 0, 0, 1, 1, 0),
])
def test_decompose_recovers_compose(values):
    m = Matrix.compose(*values)
    got = m.decompose()
    assert got == pytest.approx(values, abs=1e-9)
    assert Matrix.compose(*got) == m
    assert m.get_scale() == pytest.approx(values[3:5])
    assert m.get_abs_scale() == pytest.approx((abs(values[3]), abs(values[4])))
    assert m.get_rotation() == pytest.approx(values[2])


def test_decompose_special_cases():
    tx, ty, angle, sx, sy, skew = Matrix.scale(-1, 1).decompose()
    assert (tx, ty, angle, sx, sy) == (0.0, 0.0, 180.0, 1.0, -1.0)
    assert abs(skew) < 1e-12
    # A zero x axis: sy is the length of the y axis and there is no skew.
    assert Matrix([[0, 3, 1], [0, 4, 2], [0, 0, 1]]).decompose() == (1.0, 2.0, 0.0, 0.0, 5.0, 0.0)
    assert Matrix([[0, 3, 1], [0, 4, 2], [0, 0, 1]]).get_y_axis_angle() == pytest.approx(math.degrees(math.atan2(4, 3)))


@pytest.mark.parametrize("m,det,flipped", [
    (Matrix(), 1.0, False),
    (Matrix.flip_vertical(), -1.0, True),
    (Matrix.flip_horizontal((5, 5)), -1.0, True),
    (Matrix.shear(1, 1), 0.0, False),       # zero determinant is not flipped
    (Matrix.scale(-2, -3), 6.0, False),
])
def test_determinant_and_flip(m, det, flipped):
    assert m.get_determinant_2x2() == det
    assert m.is_flipped() is flipped


def test_axis_angles():
    m = Matrix.rotation(30)
    assert m.get_x_axis_angle() == pytest.approx(30)
    assert m.get_y_axis_angle() == pytest.approx(120)
    assert Matrix.shear(1, 0).get_y_axis_angle() == 45.0


@pytest.mark.parametrize("m,tol,expected", [
    (Matrix(), 1e-6, False),
    (Matrix.scale(1e-7, 1), 1e-6, True),
    (Matrix.scale(1, -1e-7), 1e-6, True),
    (Matrix.scale(1e-7, 1), 1e-8, False),
    (Matrix.scale(0.5, 0.5), 0.5, False),    # strict
    (Matrix.shear(1, 1), 1e-6, True),
])
def test_has_zero_scale(m, tol, expected):
    assert m.has_zero_scale(tol) is expected
    if tol == 1e-6:
        assert m.has_zero_scale() is expected


# ---- inverse -------------------------------------------------------------------------------

@pytest.mark.parametrize("m", [
    Matrix.compose(1, 2, 30, 2, 3, 10),
    Matrix.flip_vertical((3, 3)),
    Matrix.scale(1e-6, 1e6),
])
def test_invert(m):
    inv = m.invert()
    assert (m @ inv).is_identity()
    assert (inv @ m).is_identity()
    p = m.transform_point(3.5, -1.25)
    assert approx_point(inv.transform_point(p), (3.5, -1.25), 1e-9)


@pytest.mark.parametrize("m", [
    Matrix.scale(0, 1),
    Matrix.scale(1, 0),
    Matrix.shear(1, 1),                 # sy is 0: the determinant is 0
    Matrix.scale(1e-13, 1),
    Matrix([[0, 0, 5], [0, 0, 6], [0, 0, 1]]),
])
def test_invert_singular(m):
    with raises_exact(ValueError, SINGULAR):
        m.invert()


# ---- equality ------------------------------------------------------------------------------

def test_equality_is_approximate():
    base = rows(1, 2, 3, 0, 5, 6)
    close = rows(1, 2, 3, 9e-7, 5, 6)
    far = rows(1, 2, 3, 1e-6, 5, 6)     # exactly 1e-6 away: the sum reaches 1e-12
    assert Matrix(base) == Matrix(close) and not (Matrix(base) != Matrix(close))
    assert Matrix(base) != Matrix(far) and not (Matrix(base) == Matrix(far))
    m = Matrix(base)
    assert m == m
    assert m != base and not (m == base)
    assert m.__eq__(base) is False
    assert m != None  # noqa: E711
    assert Matrix.scale(NAN, 1) != Matrix.scale(NAN, 1)


@pytest.mark.parametrize("op", ["__lt__", "__le__", "__gt__", "__ge__"])
def test_ordering_not_supported(op):
    assert getattr(Matrix(), op)(Matrix()) is NotImplemented
    with pytest.raises(TypeError):
        Matrix() < Matrix()


def test_is_close():
    a = Matrix.translation(1, 0)
    b = Matrix.translation(1 + 1e-4, 0)
    assert not a.is_close(a, 0)
    assert not a.is_close(b)
    assert a.is_close(b, 1e-3) and a.is_close(b, tol=1.00001e-4)
    assert not a.is_close(b, 1e-4 * 0.99999)
    assert a.is_close(Matrix.translation(1 + 1e-7, 0))
    with raises_exact(TypeError, "argument 'other': 'list' object is not an instance of 'Matrix'"):
        a.is_close(a.to_list())


def test_is_identity():
    assert Matrix().is_identity()
    assert Matrix.rotation(360).is_identity()
    assert Matrix.translation(9e-7, 0).is_identity()
    assert not Matrix.translation(1e-6, 0).is_identity()


# ---- access, views and copies --------------------------------------------------------------

def test_get():
    m = Matrix(rows(1, 2, 3, 4, 5, 6))
    assert [[m.get(r, c) for c in range(3)] for r in range(3)] == rows(1, 2, 3, 4, 5, 6)
    assert m.get(0, 2) == 3.0 and m.get(row=1, col=2) == 6.0


@pytest.mark.parametrize("row,col,exc,message", [
    (3, 0, IndexError, "index out of bounds"),
    (0, 3, IndexError, "column index out of bounds"),
    (3, 3, IndexError, "column index out of bounds"),
    (-1, 0, OverflowError, "can't convert negative int to unsigned"),
    (0.5, 0, TypeError, "argument 'row': 'float' object cannot be interpreted as an integer"),
])
def test_get_errors(row, col, exc, message):
    with raises_exact(exc, message):
        Matrix().get(row, col)


def test_list_numpy_and_component_views():
    m = Matrix(rows(1, 2, 3, 4, 5, 6))
    assert m.to_list() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [0.0, 0.0, 1.0]]
    assert m.to_4x4_list() == [[1.0, 2.0, 0.0, 3.0], [4.0, 5.0, 0.0, 6.0], [0.0, 0.0, 1.0, 0.0],
                               [0.0, 0.0, 0.0, 1.0]]
    a = m.to_numpy()
    assert a.dtype == np.float64 and a.shape == (3, 3) and a.tolist() == m.to_list()
    a4 = m.to_4x4_numpy()
    assert a4.dtype == np.float64 and a4.shape == (4, 4) and a4.tolist() == m.to_4x4_list()
    assert Matrix(a4) == m and Matrix(m.to_4x4_list()) == m
    assert m.for_cairo() == (1.0, 4.0, 2.0, 5.0, 3.0, 6.0)
    assert m.to_graphene() == (1.0, 4.0, 2.0, 5.0, 3.0, 6.0)
    assert m.get_translation() == (3.0, 6.0)
    assert m.set_translation(7, 8).to_list() == rows(1, 2, 7, 4, 5, 8)
    assert m.without_translation().to_list() == rows(1, 2, 0, 4, 5, 0)


def test_4x4_form_passes_z_through():
    m = Matrix.compose(1, 2, 30, 2, 3, 10)
    p = np.array([1.5, -2.0, 7.0, 1.0])
    out = m.to_4x4_numpy() @ p
    assert out[2] == 7.0 and out[3] == 1.0
    assert approx_point(out[:2], m.transform_point(1.5, -2.0))


def test_copies_and_pickling():
    m = Matrix.compose(1.25, -2, 33, 2, 0.5, 7)
    for c in (m.copy(), copy.copy(m), copy.deepcopy(m), m.__deepcopy__({})):
        assert type(c) is Matrix and c is not m and c.to_list() == m.to_list()
    fn, args = m.__reduce_ex__(2)
    assert fn == Matrix.from_list and args == (m.to_list(),)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(m, protocol))
        assert type(back) is Matrix and back.to_list() == m.to_list()
    with raises_exact(TypeError, "argument '_protocol': 'str' object cannot be interpreted as an integer"):
        m.__reduce_ex__("2")
    with raises_exact(OverflowError, "out of range integral type conversion attempted"):
        m.__reduce_ex__(2 ** 31)


# ---- text forms ----------------------------------------------------------------------------

def test_str_and_repr_of_identity():
    assert str(Matrix()) == ("[[  1.0000   0.0000   0.0000]\n"
                             " [  0.0000   1.0000   0.0000]\n"
                             " [ 0.0000   0.0000   1.0000]]")
    assert repr(Matrix()) == "Matrix([[1, 0, 0], [0, 1, 0], [0.0, 0.0, 1.0]])"


@pytest.mark.parametrize("values,text,rep", [
    ((0.5, -0.0, 1e-7, 1e22, -123.456789, 0.1),
     "[[  0.5000  -0.0000   0.0000]\n [10000000000000000000000.0000 -123.4568   0.1000]\n [ 0.0000   0.0000   1.0000]]",
     "Matrix([[0.5, -0, 0.0000001], [10000000000000000000000, -123.456789, 0.1], [0.0, 0.0, 1.0]])"),
    ((NAN, INF, -INF, 2.0 / 3, 1e-300, 123456.78125),
     "[[     NaN      inf     -inf]\n [  0.6667   0.0000 123456.7812]\n [ 0.0000   0.0000   1.0000]]",
     "Matrix([[NaN, inf, -inf], [0.6666666666666666, 0." + "0" * 299 + "1, 123456.78125], [0.0, 0.0, 1.0]])"),
])
def test_str_and_repr(values, text, rep):
    m = Matrix(rows(*values))
    assert str(m) == text
    assert repr(m) == rep


def test_repr_round_trips():
    m = Matrix.compose(0.1, 1 / 3, 17, math.pi, math.e, 3)
    inner = repr(m)[len("Matrix("):-1]
    assert Matrix(eval(inner)).to_list() == m.to_list()


def test_text_of_the_bottom_row_is_literal():
    # Data with a non-affine third row still prints and lists (0, 0, 1).
    m = Matrix([[1, 0, 0], [0, 1, 0], [7, 8, 9]])
    assert m.to_list()[2] == [0.0, 0.0, 1.0]
    assert repr(m).endswith("[0.0, 0.0, 1.0]])")


# ---- transforms ----------------------------------------------------------------------------

def test_transform_forms():
    m = Matrix.compose(1, 2, 30, 2, 3, 10)
    assert m.transform_point((1, 2)) == m.transform_point(1, 2)
    assert m.transform_vector((1, 2)) == m.transform_vector(1, 2)
    a, b, c, d, e, f = m.for_cairo()
    assert m.transform_point(1, 2) == (a * 1 + c * 2 + e, b * 1 + d * 2 + f)
    assert m.transform_vector(1, 2) == (a * 1 + c * 2, b * 1 + d * 2)
    assert m.transform_rectangle((0, 0, 2, 1)) == m.transform_rectangle(0, 0, 2, 1)
    assert Matrix.translation(5, 5).transform_vector(1, 2) == (1.0, 2.0)


def test_transform_rectangle():
    got = Matrix.rotation(90).transform_rectangle(0, 0, 2, 1)
    assert got == pytest.approx((-1, 0, 1, 2), abs=1e-15)
    assert Matrix.scale(-1, 2).transform_rectangle(1, 1, 2, 3) == (-3.0, 2.0, 2.0, 6.0)
    # NaN coordinates are skipped where another corner has a number.
    assert Matrix().transform_rectangle(0, 0, NAN, 1) == (0.0, 0.0, 0.0, 1.0)
    # A NaN in every corner stays: 0·NaN reaches the other axis too.
    assert all(math.isnan(v) for v in Matrix().transform_rectangle(NAN, 2, 1, 1))


@pytest.mark.parametrize("method,args,exc,message", [
    ("transform_point", (1, 2, 3), ValueError, "expected (x, y) or ((x, y),)"),
    ("transform_point", (), ValueError, "expected (x, y) or ((x, y),)"),
    ("transform_point", ([1, 2],), TypeError, "argument 'args': 'list' object is not an instance of 'tuple'"),
    ("transform_point", ((1, 2, 3),), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ("transform_point", ("a", 2), TypeError, "argument 'args': must be real number, not str"),
    ("transform_vector", (1,), TypeError, "argument 'args': 'int' object is not an instance of 'tuple'"),
    ("transform_vector", (1, 2, 3, 4), ValueError, "expected (vx, vy) or ((vx, vy),)"),
    ("transform_rectangle", (0, 0, 1), ValueError, "expected (x, y, w, h) or ((x, y, w, h),)"),
    ("transform_rectangle", ((0, 0, 1),), ValueError, "expected tuple of length 4, but got tuple of length 3"),
])
def test_transform_argument_errors(method, args, exc, message):
    with raises_exact(exc, message):
        getattr(Matrix(), method)(*args)


def test_transform_refuses_keywords():
    with raises_exact(TypeError, "transform_point() takes no keyword arguments"):
        Matrix().transform_point(x=1, y=2)


# ---- argument conversion -------------------------------------------------------------------

@pytest.mark.parametrize("call,exc,message", [
    (lambda: Matrix.rotation(10, 0), TypeError, "argument 'center': 'int' object is not iterable"),
    (lambda: Matrix.scale(1, 1, (0,)), ValueError, "expected a sequence of 2 or 3 floats"),
    (lambda: Matrix().pre_shear(1, 1, "ab"), TypeError, "argument 'center': must be real number, not str"),
    (lambda: Matrix.flip_horizontal(("a", 1)), TypeError, "argument 'center': must be real number, not str"),
    (lambda: Matrix.translation("1", 2), TypeError, "argument 'tx': must be real number, not str"),
    (lambda: Matrix.compose(0, 0, 0, 1, 1), TypeError, "compose() missing required argument 'skew_angle_deg' (pos 6)"),
    (lambda: Matrix().post_rotate(angle=3), TypeError, "'angle' is an invalid keyword argument for post_rotate()"),
    (lambda: Matrix.identity(1), TypeError, "identity() takes no arguments (1 given)"),
])
def test_argument_errors(call, exc, message):
    with raises_exact(exc, message):
        call()


def test_center_accepts_none_and_keywords():
    assert Matrix.rotation(90, None) == Matrix.rotation(90)
    assert Matrix.scale(2, 2, center=(1, 1)).transform_point(1, 1) == (1.0, 1.0)
    assert Matrix().post_scale(sx=2, sy=3, center=None).to_list() == rows(2, 0, 0, 0, 3, 0)
