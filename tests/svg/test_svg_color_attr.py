import copy
import pickle
import sys

import pytest

from kelvane.svg.color import ColorAttr

MEMBERS = [
    ("FILL", 0, "fill"),
    ("STROKE", 1, "stroke"),
    ("FILL_ELSE_STROKE", 2, "fill_else_stroke"),
    ("ANY", 3, "any"),
]


@pytest.mark.parametrize("name,number,text", MEMBERS)
def test_member_texts_and_numbers(name, number, text):
    m = getattr(ColorAttr, name)
    assert m is getattr(ColorAttr, name)
    assert type(m) is ColorAttr
    assert str(m) == text
    assert m.value == text
    assert m.name == name
    assert repr(m) == "ColorAttr." + name
    assert int(m) == number


@pytest.mark.parametrize("name", [n for n, _, _ in MEMBERS])
def test_copies_and_pickles_give_the_member_itself(name):
    m = getattr(ColorAttr, name)
    assert copy.deepcopy(m) is m
    assert copy.copy(m) is m
    assert copy.deepcopy({"k": [m]})["k"][0] is m
    for proto in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(m, proto)) is m
    fn, args = m.__reduce__()
    assert fn is getattr
    assert args == (ColorAttr, name)


def test_identity_equality_and_hash():
    assert ColorAttr.FILL == ColorAttr.FILL
    assert ColorAttr.FILL != ColorAttr.STROKE
    assert ColorAttr.FILL != 0 and ColorAttr.FILL != "fill"
    assert hash(ColorAttr.ANY) == object.__hash__(ColorAttr.ANY)
    assert len({ColorAttr.FILL, ColorAttr.FILL, ColorAttr.ANY}) == 2


def test_no_constructor():
    with pytest.raises(TypeError):
        ColorAttr()
    with pytest.raises(TypeError):
        ColorAttr(0)


def test_docs():
    assert ColorAttr.__doc__ == (
        "Which color attribute of a shape determines its color bucket.\n\n"
        "``FILL_ELSE_STROKE`` uses the fill color when present, otherwise the\n"
        "stroke color. ``ANY`` buckets a shape by both its fill and its stroke\n"
        "when they differ, producing two layers (one per color).")
    assert ColorAttr.__reduce__.__doc__ == (
        "Reconstruct from ``getattr(ColorAttr, name)`` so members can be\n"
        "pickled and deep-copied (e.g. inside a serializable spec).")
    assert ColorAttr.__reduce__.__text_signature__ == "($self)"
    assert ColorAttr.__deepcopy__.__doc__ == "Enum members are singletons: copying returns the canonical member."
    assert ColorAttr.__deepcopy__.__text_signature__ == "($self, _memo)"
    assert ColorAttr.name.__doc__ is None and ColorAttr.value.__doc__ is None


def test_module_registration():
    import kelvane.svg
    mod = sys.modules["kelvane.svg.color"]
    assert kelvane.svg.color is mod
    assert mod.__doc__ == (
        "SVG color attribute selection.\n\n"
        "Selects which color attribute (fill, stroke, fill-else-stroke, or any)\n"
        "determines the color bucket of a shape.\n")
    assert mod.ColorAttr is ColorAttr
