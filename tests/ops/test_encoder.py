"""The encoder objects of kelvane.ops.convert: EncodeOutput, Encoder, GcodeSpec, PythonEncoder."""
import numpy as np
import pytest

import kelvane.ops.convert as convert
from kelvane.ops.convert import EncodeOutput, Encoder, GcodeDialectSpec, GcodeSpec, PythonEncoder
from conftest import raises_exact


ALL_CLASSES = ["EncodeOutput", "GcodeDialectSpec", "Encoder", "GcodeSpec", "VertexSpec", "SceneSpec", "LayerConfig",
               "TextureSpec", "ViewSpec", "PythonEncoder"]


def test_class_order():
    names = [n for n in convert.__all__ if n != "view"]
    assert names == ALL_CLASSES


@pytest.mark.parametrize("ranges, owners", [
    ([(0, 1), (1, 2)], [0, 1, -5]),
    (bytearray(np.array([[0, 1], [1, 2]], "<i4").tobytes()), bytearray(np.array([0, 1, -5], "<i4").tobytes())),
])
def test_machine_code_from_lists_or_bytearrays(ranges, owners):
    out = EncodeOutput.MachineCode("G0\nG1\nG1\n", ranges, owners)
    assert out.variant == "MachineCode" and out.text == "G0\nG1\nG1\n"
    assert repr(out) == "EncodeOutput.MachineCode"
    assert np.frombuffer(out.op_to_machine_code, np.int32).reshape(-1, 2).tolist() == [[0, 1], [1, 2]]
    assert np.frombuffer(out.machine_code_to_op, np.int32).tolist() == [0, 1, -1]
    assert out.width_px is None and out.height_px is None and out.power_texture is None and out.repr is None
    # each read is a new bytearray
    assert out.machine_code_to_op is not out.machine_code_to_op


@pytest.mark.parametrize("ranges, owners, message", [
    (bytearray(7), [], "op_to_machine_code bytearray length must be a multiple of 8"),
    ([], bytearray(6), "machine_code_to_op bytearray length must be a multiple of 4"),
])
def test_machine_code_bytearray_lengths(ranges, owners, message):
    with raises_exact(ValueError, message):
        EncodeOutput.MachineCode("", ranges, owners)


def test_encode_output_has_no_public_constructor():
    with pytest.raises(TypeError):
        EncodeOutput()


def test_encoder_holds_any_spec_and_prints_it():
    assert repr(Encoder(42)) == "Encoder(42)"
    spec = GcodeSpec(GcodeDialectSpec(), "{}")
    assert repr(Encoder(spec)).startswith("Encoder(<kelvane.ops.convert.GcodeSpec object")


def test_gcode_spec_argument_errors():
    with raises_exact(TypeError, "argument 'dialect': 'int' object is not an instance of 'GcodeDialectSpec'"):
        GcodeSpec(1, "{}")
    with pytest.raises(TypeError, match="argument 'context_json'"):
        GcodeSpec(GcodeDialectSpec(), 1)


def test_python_encoder_repr_and_name_type():
    assert repr(PythonEncoder(print, 'a"b')) == 'PythonEncoder("a\\"b")'
    with pytest.raises(TypeError, match="argument 'name'"):
        PythonEncoder(print, 3)
