"""The parameter objects of the preview encoders: VertexSpec and TextureSpec."""
import math
import operator

import pytest

from kelvane.ops.convert import Encoder, TextureSpec, VertexSpec
from conftest import raises_exact

ORDERINGS = [operator.lt, operator.le, operator.gt, operator.ge]


def test_vertex_spec_is_one_value():
    a, b = VertexSpec(), VertexSpec()
    assert a._tag is True
    assert a == b and not (a != b)
    assert VertexSpec.__doc__ == "Parameters for the vertex-array encoder."
    assert VertexSpec.__text_signature__ == "()"
    with pytest.raises(AttributeError):
        a._tag = False
    with pytest.raises(TypeError):
        VertexSpec(1)
    with pytest.raises(TypeError):
        hash(a)


@pytest.mark.parametrize("make", [VertexSpec, lambda: TextureSpec(4, 3, (1.0, 2.0), (0.0, 0.0))])
def test_specs_compare_only_for_equality_with_their_own_class(make):
    a = make()
    for op in ORDERINGS:
        with pytest.raises(TypeError):
            op(a, make())
    assert a.__eq__(1) is NotImplemented and a.__ne__(None) is NotImplemented
    assert a.__lt__(make()) is NotImplemented
    assert a != 1 and not (a == "x")
    assert VertexSpec() != TextureSpec(4, 3, (1.0, 2.0), (0.0, 0.0))


def test_texture_spec_attributes():
    t = TextureSpec(40, 20, (10, 12.5), (-1, 2))
    assert (t.width_px, t.height_px, t.px_per_mm, t.origin_mm) == (40, 20, (10.0, 12.5), (-1.0, 2.0))
    assert type(t.px_per_mm) is tuple and type(t.px_per_mm[0]) is float
    assert TextureSpec.__doc__ == "Parameters for the texture encoder."
    assert TextureSpec.__text_signature__ == "(width_px, height_px, px_per_mm, origin_mm)"
    for name in ("width_px", "height_px", "px_per_mm", "origin_mm"):
        with pytest.raises(AttributeError):
            setattr(t, name, getattr(t, name))


NAN = math.nan


@pytest.mark.parametrize("other, equal", [
    (TextureSpec(40, 20, (10.0, 10.0), (0.0, -0.0)), True),   # -0.0 == 0.0
    (TextureSpec(41, 20, (10.0, 10.0), (0.0, 0.0)), False),
    (TextureSpec(40, 21, (10.0, 10.0), (0.0, 0.0)), False),
    (TextureSpec(40, 20, (10.0, 10.5), (0.0, 0.0)), False),
    (TextureSpec(40, 20, (10.0, 10.0), (0.25, 0.0)), False),
])
def test_texture_spec_equality(other, equal):
    base = TextureSpec(40, 20, (10, 10), (0, 0))
    assert (base == other) is equal and (base != other) is (not equal)


def test_texture_spec_nan_is_unequal_even_to_itself():
    t = TextureSpec(1, 1, (NAN, 1.0), (0.0, 0.0))
    assert t != t and not (t == t)


@pytest.mark.parametrize("w, h", [(-1, 5), (5, -1), (2**32, 1), (1, 2**32)])
def test_texture_spec_sizes_must_fit_32_unsigned_bits(w, h):
    with pytest.raises(OverflowError):
        TextureSpec(w, h, (1.0, 1.0), (0.0, 0.0))


@pytest.mark.parametrize("w, h, ok", [
    (65536, 32767, True),          # 2^31 − 65536 pixels
    (46340, 46341, True),          # 2147441940
    (65536, 32768, False),         # 2^31
    (46341, 46341, False),
    (4294967295, 2, False),
    (4294967295, 0, True),         # empty
    (0, 4294967295, True),
])
def test_texture_spec_pixel_count_below_2_to_31(w, h, ok):
    if ok:
        assert TextureSpec(w, h, (1.0, 1.0), (0.0, 0.0)).width_px == w
    else:
        with raises_exact(ValueError, f"texture too large: {w}x{h}"):
            TextureSpec(w, h, (1.0, 1.0), (0.0, 0.0))


@pytest.mark.parametrize("args, name", [
    (("4", 3, (1, 1), (0, 0)), "width_px"),
    ((4, 3.0, (1, 1), (0, 0)), "height_px"),
    ((4, 3, [1, 1], (0, 0)), "px_per_mm"),
    ((4, 3, (1, 1), (0, "0")), "origin_mm"),
])
def test_texture_spec_argument_types(args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        TextureSpec(*args)


def test_texture_spec_pairs_need_two_numbers():
    with pytest.raises(ValueError):
        TextureSpec(4, 3, (1.0, 1.0, 1.0), (0.0, 0.0))


def test_encoders_print_their_specs():
    assert repr(Encoder(VertexSpec())).startswith("Encoder(<kelvane.ops.convert.VertexSpec object")
    assert repr(Encoder(TextureSpec(1, 1, (1, 1), (0, 0)))).startswith("Encoder(<kelvane.ops.convert.TextureSpec")
