"""SceneSpec and LayerConfig of kelvane.ops.convert: construction, attributes, equality, errors."""
import math
import operator

import numpy as np
import pytest

from kelvane.ops.convert import LayerConfig, SceneSpec
from conftest import raises_exact

IDENTITY = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]


def fields(c):
    return (c.rotary_enabled, c.rotary_diameter, c.axis_position, c.reverse)


def test_layer_config_defaults_keywords_and_read_only():
    assert fields(LayerConfig()) == (False, 0.0, 0.0, False)
    c = LayerConfig(True, 25, axis_position=3.5, reverse=True)
    assert fields(c) == (True, 25.0, 3.5, True)
    assert LayerConfig.__doc__.startswith("Per-layer rendering configuration for the scene encoder.")
    with pytest.raises(AttributeError):
        c.reverse = False


@pytest.mark.parametrize("kwargs, name", [({"rotary_enabled": 1}, "rotary_enabled"), ({"reverse": "yes"}, "reverse"),
                                          ({"rotary_diameter": "1"}, "rotary_diameter")])
def test_layer_config_argument_types(kwargs, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        LayerConfig(**kwargs)


def test_scene_spec_attributes():
    cfg = LayerConfig(True, 10.0)
    s = SceneSpec([[1, 2, 3, 4, 5], [5, 6]], {"b": cfg, "a": LayerConfig()})
    assert s.world_to_visual == [[1, 2, 3, 4], [5, 6, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]
    assert s.world_to_visual is not s.world_to_visual
    pairs = s.layer_configs
    assert [uid for uid, _ in pairs] == ["b", "a"] and pairs[0][1] == cfg
    assert isinstance(pairs[0], tuple) and isinstance(pairs[0][1], LayerConfig)
    assert SceneSpec.__doc__.startswith("Parameters for the 3D scene encoder.")
    assert SceneSpec.__dict__["layer_configs"].__doc__ == "Stored as a list of (uid, config) pairs for hash-free equality."
    # the matrix is kept as 32-bit floats
    assert SceneSpec([[0.1]], {}).world_to_visual[0][0] == float(np.float32(0.1))


def test_equality_rules():
    a, b = LayerConfig(True, 1.0), LayerConfig(False, 2.0)
    assert SceneSpec(IDENTITY, {"x": a, "y": b}) == SceneSpec(IDENTITY, {"x": a, "y": b})
    assert SceneSpec(IDENTITY, {"x": a, "y": b}) != SceneSpec(IDENTITY, {"y": b, "x": a})   # order matters
    assert SceneSpec(IDENTITY, {"x": a}) != SceneSpec(IDENTITY, {"x": a, "y": b})
    assert SceneSpec(IDENTITY, {"x": a}) != SceneSpec(IDENTITY, {"x": LayerConfig(True, 1.0, reverse=True)})
    assert SceneSpec(IDENTITY, {}) != SceneSpec([[1]], {})
    assert SceneSpec(IDENTITY, {}) == SceneSpec(IDENTITY[:3] + [[0, 0, 0, 1.0]], {})
    nan_spec = SceneSpec([[math.nan]], {})
    assert nan_spec != nan_spec and not (nan_spec == nan_spec)
    nan_cfg = LayerConfig(rotary_diameter=math.nan)
    assert nan_cfg != nan_cfg
    assert LayerConfig() == LayerConfig(False, 0.0, 0.0, False)
    for obj in (LayerConfig(), SceneSpec(IDENTITY, {})):
        assert obj.__eq__(42) is NotImplemented and obj != 42
        assert obj.__lt__(obj) is NotImplemented
        with pytest.raises(TypeError):
            operator.lt(obj, obj)
        with pytest.raises(TypeError):
            hash(obj)
    assert LayerConfig().__eq__(SceneSpec(IDENTITY, {})) is NotImplemented


@pytest.mark.parametrize("matrix, layers, exc, message", [
    (IDENTITY, [("a", LayerConfig())], TypeError, "argument 'layer_configs': 'list' object is not an instance of 'dict'"),
    (IDENTITY, {1: LayerConfig()}, TypeError, "argument 'layer_configs': 'int' object is not an instance of 'str'"),
    (IDENTITY, {"a": {}}, TypeError, "argument 'layer_configs': 'dict' object is not an instance of 'LayerConfig'"),
])
def test_scene_spec_argument_errors(matrix, layers, exc, message):
    with raises_exact(exc, message):
        SceneSpec(matrix, layers)


@pytest.mark.parametrize("matrix", [[[1, "x"]], [1, 2], "abcd"])
def test_scene_spec_matrix_rows_must_be_sequences_of_numbers(matrix):
    with pytest.raises(TypeError, match="argument 'world_to_visual'"):
        SceneSpec(matrix, {})


def test_a_dict_subclass_is_accepted():
    class D(dict):
        pass
    assert SceneSpec(IDENTITY, D(k=LayerConfig())).layer_configs[0][0] == "k"
