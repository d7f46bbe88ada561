import operator

import pytest

from conftest import raises_exact
from kelvane.ops.axis import Axis

SINGLES = [("X", 1), ("Y", 2), ("Z", 4), ("A", 8), ("B", 16), ("C", 32), ("U", 64)]


def every_set():
    out = Axis.X & Axis.Y
    sets = [out]
    for v in range(1, 128):
        s = Axis.X & Axis.Y
        for letter, bit in SINGLES:
            if v & bit:
                s = s | getattr(Axis, letter)
        sets.append(s)
    return sets


@pytest.mark.parametrize("letter,value", SINGLES)
def test_single_axes(letter, value):
    a = getattr(Axis, letter)
    assert (a.value, a.label, a.name) == (value, letter, letter)
    assert repr(a) == str(a) == f"Axis.{letter}"
    assert hash(a) == value
    assert Axis.from_name(letter) == a and Axis.from_name(name=letter) == a
    assert a.assert_single_axis() is None
    assert list(a) == [a]


@pytest.mark.parametrize("expr,value,label", [
    (lambda: Axis.X | Axis.Y, 3, "Axis(X | Y)"),
    (lambda: Axis.X & Axis.Y, 0, "Axis(0x0)"),
    (lambda: ~Axis.X, 126, "Axis(Y | Z | A | B | C | U)"),
    (lambda: ~(Axis.X & Axis.Y), 127, "Axis(X | Y | Z | A | B | C | U)"),
    (lambda: (Axis.X | Axis.U) ^ Axis.X, 64, "U"),
    (lambda: (Axis.A | Axis.C) ^ (Axis.C | Axis.Z), 12, "Axis(Z | A)"),
    (lambda: (Axis.Z | Axis.B) & ~Axis.B, 4, "Z"),
])
def test_set_operations(expr, value, label):
    a = expr()
    assert type(a) is Axis
    assert (a.value, a.label, a.name) == (value, label, label)
    assert repr(a) == f"Axis.{label}"
    assert bool(a) is (value != 0)
    assert hash(a) == value


def test_complement_is_an_involution_within_seven_bits():
    for s in every_set():
        assert (~~s) == s
        assert 0 <= (~s).value <= 127
        assert (~s).value == 127 - s.value


def test_iteration_in_bit_order():
    assert [a.value for a in Axis.Z | Axis.X] == [1, 4]
    assert list(Axis.X & Axis.Y) == []
    assert [a.label for a in ~(Axis.X & Axis.Y)] == ["X", "Y", "Z", "A", "B", "C", "U"]
    for s in every_set():
        assert sum(a.value for a in s) == s.value


def test_membership_through_iteration():
    both = Axis.X | Axis.Y
    assert Axis.X in both
    assert Axis.Z not in both
    assert 1 not in both


def test_equal_sets_share_dict_keys():
    d = {Axis.X | Axis.Y: "xy"}
    assert d[Axis.Y | Axis.X] == "xy"
    assert Axis.B == Axis.from_name("B") and Axis.B is not Axis.from_name("B")


@pytest.mark.parametrize("op", [operator.or_, operator.and_, operator.xor])
@pytest.mark.parametrize("other", [1, None, "X", 1.0])
def test_operators_refuse_other_operands(op, other):
    with pytest.raises(TypeError):
        op(Axis.X, other)
    with pytest.raises(TypeError):
        op(other, Axis.X)


@pytest.mark.parametrize("other", [1, "X", None])
def test_no_equality_or_ordering_with_other_objects(other):
    assert Axis.X != other and not (Axis.X == other)
    with pytest.raises(TypeError):
        Axis.X < Axis.Y
    with pytest.raises(TypeError):
        Axis.X <= Axis.X


@pytest.mark.parametrize("text", ["x", "XY", "", " X", "X ", "W", "u", "Axis.X"])
def test_from_name_refusals(text):
    with raises_exact(ValueError, f"unknown axis name: {text}"):
        Axis.from_name(text)


@pytest.mark.parametrize("bad", [1, None, Axis.X])
def test_from_name_needs_text(bad):
    with raises_exact(TypeError, f"argument 'name': '{type(bad).__name__}' object is not an instance of 'str'"):
        Axis.from_name(bad)


@pytest.mark.parametrize("expr,value", [(lambda: Axis.X & Axis.Y, 0), (lambda: Axis.X | Axis.Y, 3),
                                        (lambda: ~(Axis.X & Axis.Y), 127)])
def test_assert_single_axis_refuses(expr, value):
    with raises_exact(ValueError, f"AxisRepr({value}) combines multiple axes, expected a single axis"):
        expr().assert_single_axis()


def test_class_surface():
    assert Axis.__module__ == "kelvane.ops.axis"
    assert Axis.__doc__.startswith("Represents a single axis or a combination of axes (X, Y, Z, A, B, C, U).")
    with pytest.raises(TypeError):
        Axis()
    with pytest.raises(TypeError):
        Axis(1)
    with pytest.raises(AttributeError):
        Axis.X.value = 2
    with pytest.raises(AttributeError):
        Axis.X.label = "Y"
