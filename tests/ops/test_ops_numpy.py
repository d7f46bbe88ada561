"""The array form of an Ops (to_numpy_arrays, from_numpy_arrays)."""
import json

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.ops import Ops
from kelvane.ops.axis import Axis
from test_ops_dict import EVERY_COMMAND_DICT, every_command

KEYS = ["types", "endpoints", "arc_data", "arc_map", "bezier_data", "bezier_map", "scanline_data",
        "scanline_indices", "scanline_map", "state_marker_json_bytes", "extra_axes_json"]


def f32(v):
    return float(np.float32(v))


def test_writing_every_type():
    a = every_command().to_numpy_arrays()
    assert list(a) == KEYS
    dtypes = ["int32", "float32", "float32", "int32", "float32", "int32", "uint8", "int32", "int32", "uint8", "uint8"]
    assert [str(a[k].dtype) for k in KEYS] == dtypes
    assert a["types"].tolist() == [1, 2, 3, 4, 6, 7, 5, 10, 11, 12, 15, 16, 17, 18, 20, 21, 22, 23, 30,
                                   100, 102, 104, 106, 107, 108, 108, 109, 105, 103, 101]
    assert a["endpoints"].shape == (30, 3)
    assert a["endpoints"][:6].tolist() == [[1, 2, 3], [4, 5, 6], [7, 8, 9], [1, 1, 0], [7, 8, 9], [1, 1, 1]]
    assert not a["endpoints"][6:].any()
    assert a["arc_data"].tolist() == [[-1.0, 0.5, 0.0]]
    assert a["bezier_data"].tolist() == [[1, 2, 3, 4, 5, 6], [0.5, 0.25, 0, 0, 0, 0]]
    assert a["scanline_data"].tolist() == [0, 7, 255]
    assert a["scanline_indices"].tolist() == [[0, 3]]
    minus = [-1] * 30
    assert a["arc_map"].tolist() == minus[:2] + [0] + minus[3:]
    assert a["bezier_map"].tolist() == minus[:4] + [0, 1] + minus[6:]
    assert a["scanline_map"].tolist() == minus[:3] + [0] + minus[4:]
    # The JSON is exactly what json.dumps writes, entries in index order.
    states = {str(i): c for i, c in enumerate(EVERY_COMMAND_DICT["commands"]) if i >= 6}
    assert a["state_marker_json_bytes"].tobytes() == json.dumps(states).encode()
    assert a["extra_axes_json"].tobytes() == b'{"0": {"A": 1.5, "U": -2.0}, "1": {}, "4": {"B": 0.25}}'
    for k in ("state_marker_json_bytes", "extra_axes_json"):
        assert not a[k].flags.writeable
    assert "\\u00e9" in a["state_marker_json_bytes"].tobytes().decode()  # non-ASCII escaped


def test_writing_rounds_to_float32():
    o = Ops()
    o.move_to(0.1, 1e40, -0.3)
    o.arc_to(1, 1, 0.1, 0.2, True)
    o.bezier_to((0.1, 0.2, 0.3), (0.4, 0.5, 0.6), (0.7, 0.8, 0.9))
    a = o.to_numpy_arrays()
    assert a["endpoints"][0].tolist() == [f32(0.1), float("inf"), f32(-0.3)]
    assert a["arc_data"].tolist() == [[f32(0.1), f32(0.2), 1.0]]
    back = Ops.from_numpy_arrays(a)
    assert back.endpoint(0) == (f32(0.1), float("inf"), f32(-0.3))
    assert back.arc_params(1) == (f32(0.1), f32(0.2), True)
    assert back.bezier_params(2) == ((f32(0.1), f32(0.2), f32(0.3)), (f32(0.4), f32(0.5), f32(0.6)))


def test_empty_sequence():
    a = Ops().to_numpy_arrays()
    assert list(a) == KEYS[:-1]
    assert [a[k].shape for k in KEYS[:-1]] == [(0,), (0, 3), (0, 3), (0,), (0, 6), (0,), (0,), (0, 2), (0,), (2,)]
    assert a["state_marker_json_bytes"].tobytes() == b"{}"
    assert len(Ops.from_numpy_arrays(a)) == 0


def test_round_trip_keeps_everything_and_empty_extra_axes():
    back = Ops.from_numpy_arrays(every_command().to_numpy_arrays())
    assert back.to_dict() == EVERY_COMMAND_DICT
    assert back.extra_axes(1) == {} and back.extra_axes(2) is None


@pytest.mark.parametrize("build, expected", [
    (lambda o: (o.move_to(1, 2, 3), o.line_to(4, 4, 4)), (1.0, 2.0, 3.0)),
    (lambda o: o.line_to(4, 4, 4), (0.0, 0.0, 0.0)),
])
def test_last_move_to_is_the_last_move_read(build, expected):
    o = Ops()
    build(o)
    o.last_move_to = (9, 9, 9)
    assert Ops.from_numpy_arrays(o.to_numpy_arrays()).last_move_to == expected


def arrays_of(build):
    o = Ops()
    build(o)
    return o.to_numpy_arrays()


def one_of_each(o):
    o.move_to(1, 1, 1)
    o.set_power(0.5)
    o.arc_to(2, 2, 1, 0, True)
    o.scan_to(3, 3, 0, [1, 2, 3])
    o.bezier_to((1, 0, 0), (2, 0, 0), (3, 0, 0))
    o.quadratic_bezier_to((1, 1, 0), (2, 2, 0), extra={"A": 1.0})


@pytest.mark.parametrize("change", [
    lambda a: {k: (v.astype(np.float64) if v.dtype == np.float32 else v) for k, v in a.items()},
    lambda a: {k: (v.astype(np.int64) if v.dtype == np.int32 else v) for k, v in a.items()},
    lambda a: {k: (v.astype(">" + v.dtype.str[1:]) if v.dtype.itemsize > 1 else v) for k, v in a.items()},
    lambda a: {k: (np.asfortranarray(v) if v.ndim == 2 else v) for k, v in a.items()},
    lambda a: {k: (np.repeat(v, 2, axis=0)[::2] if v.ndim else v) for k, v in a.items()},
    lambda a: {k: (v.astype(object) if v.dtype.kind in "if" and k != "scanline_data" else v) for k, v in a.items()},
    lambda a: {**a, "endpoints": a["endpoints"].astype(np.int16), "arc_data": a["arc_data"].astype(np.float16)},
], ids=["float64", "int64", "big-endian", "fortran", "strided", "object", "int16-float16"])
def test_every_road_reads_the_same(change):
    a = arrays_of(one_of_each)
    want = Ops.from_numpy_arrays(a).to_dict()
    assert Ops.from_numpy_arrays(change(a)).to_dict() == want


def test_optional_and_required_keys():
    a = arrays_of(lambda o: (o.move_to(1, 1, 1), o.set_power(0.5), o.line_to(2, 2, 2)))
    del a["bezier_data"], a["bezier_map"]
    assert len(Ops.from_numpy_arrays(a)) == 3
    del a["state_marker_json_bytes"]
    assert Ops.from_numpy_arrays(a).to_dict()["commands"] == [
        {"type": "MOVE_TO", "end": (1.0, 1.0, 1.0)}, {"type": "LINE_TO", "end": (2.0, 2.0, 2.0)}]
    for key in ["types", "endpoints", "arc_data", "arc_map", "scanline_data", "scanline_indices", "scanline_map"]:
        b = dict(a)
        del b[key]
        with raises_exact(KeyError, f"\"missing '{key}'\""):
            Ops.from_numpy_arrays(b)


def test_a_state_entry_takes_precedence_over_the_code():
    a = arrays_of(lambda o: (o.set_power(0.25), o.line_to(1, 1, 1)))
    a["types"] = np.array([8, 2], dtype=np.int32)
    assert Ops.from_numpy_arrays(a).to_dict()["commands"][0] == {"type": "SET_POWER", "power": 0.25}


@pytest.mark.parametrize("code", [8, 257, -1, 2**31 - 1, 99])
def test_codes_that_are_no_command_type(code):
    a = arrays_of(lambda o: o.line_to(1, 1, 1))
    a["types"] = np.array([code], dtype=np.int64)
    with raises_exact(ValueError, f"No discriminant in enum `CommandType` matches the value `{code}`"):
        Ops.from_numpy_arrays(a)


def test_codes_outside_int32_overflow_and_float_codes_are_refused():
    a = arrays_of(lambda o: o.line_to(1, 1, 1))
    a["types"] = np.array([2**31], dtype=np.int64)
    with pytest.raises(OverflowError):
        Ops.from_numpy_arrays(a)
    # Codes are read through tolist: floats are no integers.
    a["types"] = np.array([2.0])
    with pytest.raises(TypeError):
        Ops.from_numpy_arrays(a)


@pytest.mark.parametrize("key, value, got", [
    ("types", [2], "list"),
    ("types", 5, "int"),
    ("state_marker_json_bytes", b"{}", "bytes"),
    ("extra_axes_json", "{}", "str"),
    ("endpoints", [(1.0, 1.0, 1.0)], "tuple"),       # a row without tolist
    ("arc_data", {0: [1, 2, 3]}, "list"),
])
def test_values_that_are_no_arrays_are_refused_naming_the_argument(key, value, got):
    a = arrays_of(one_of_each)
    a["arc_map"] = a["arc_map"].astype(np.int64)
    a[key] = value
    with raises_exact(TypeError, f"argument 'arrays': '{key}' must be a numpy array, not '{got}'"):
        Ops.from_numpy_arrays(a)


def test_a_state_code_without_an_entry_appends_nothing():
    a = arrays_of(lambda o: o.line_to(1, 1, 1))
    a["types"] = np.array([2, 10, 100], dtype=np.int32)
    a["endpoints"] = np.zeros((3, 3), np.float32)
    assert len(Ops.from_numpy_arrays(a)) == 1


def test_arc_flag_and_empty_scan_rows():
    a = arrays_of(lambda o: (o.arc_to(1, 1, 1, 0, False), o.scan_to(2, 2, 0, [5, 6])))
    a["arc_data"][0, 2] = 0.5
    a["scanline_indices"][0] = (1, 1)
    back = Ops.from_numpy_arrays(a)
    assert back.arc_params(0)[2] is True
    assert back.scanline_data(1) == b""
    a["scanline_indices"][0] = (1, 2)
    assert Ops.from_numpy_arrays(a).scanline_data(1) == b"\x06"


def set_item(key, index, value):
    def change(a):
        a[key] = a[key].copy()
        a[key][index] = value
    return change


@pytest.mark.parametrize("change, exc, message", [
    # Negative rows and offsets would read from the end of the arrays.
    (set_item("arc_map", 2, -1), IndexError, "negative row -1 in 'arc_map' at position 2"),
    (set_item("bezier_map", 5, -2), IndexError, "negative row -2 in 'bezier_map' at position 5"),
    (set_item("scanline_map", 3, -1), IndexError, "negative row -1 in 'scanline_map' at position 3"),
    (set_item("scanline_indices", (0, 0), -1), IndexError, "negative offset -1 in 'scanline_indices' row 0"),
    (set_item("scanline_indices", 0, (2, 1)), ValueError, "'scanline_indices' row 0 ends at 1 before its start 2"),
    # Out of bounds, as NumPy says it.
    (set_item("arc_map", 2, 1), IndexError, "index 1 is out of bounds for axis 0 with size 1"),
    (set_item("scanline_indices", 0, (1, 9)), IndexError, "index 3 is out of bounds for axis 0 with size 3"),
    (set_item("scanline_indices", 0, (7, 9)), IndexError, "index 7 is out of bounds for axis 0 with size 3"),
    (lambda a: a.update(endpoints=a["endpoints"][:2]), IndexError, "index 2 is out of bounds for axis 0 with size 2"),
    (lambda a: a.update(bezier_map=np.zeros(2, np.int32)), IndexError, "index 4 is out of bounds for axis 0 with size 2"),
    # Rows with too few values.
    (lambda a: a.update(endpoints=a["endpoints"][:, :2]), ValueError, "'endpoints' row 0 has 2 values, needs 3"),
    (lambda a: a.update(arc_data=a["arc_data"][:, :2]), ValueError, "'arc_data' row 0 has 2 values, needs 3"),
    (lambda a: a.update(bezier_data=a["bezier_data"][:, :5]), ValueError, "'bezier_data' row 0 has 5 values, needs 6"),
    (lambda a: a.update(scanline_indices=a["scanline_indices"][:, :1]), ValueError,
     "'scanline_indices' row 0 has 1 values, needs 2"),
    (lambda a: a.update(endpoints=a["endpoints"][:, :2].astype(object)), ValueError,
     "'endpoints' row 0 has 2 values, needs 3"),
    # Entries.
    (lambda a: a.update(state_marker_json_bytes=np.frombuffer(b'{"1": 5}', np.uint8)), TypeError,
     "'int' object is not an instance of 'dict'"),
    (lambda a: a.update(state_marker_json_bytes=np.frombuffer(b'{"1": {"type": "SET_POWER"}}', np.uint8)), KeyError,
     "\"missing 'power'\""),
    (lambda a: a.update(state_marker_json_bytes=np.frombuffer(b'[]', np.uint8)), TypeError,
     "'list' object is not an instance of 'dict'"),
    (lambda a: a.update(state_marker_json_bytes=np.frombuffer(b'\xff{}', np.uint8)), ValueError,
     "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"),
    (lambda a: a.update(extra_axes_json=np.frombuffer(b'{"5": {"a": 1}}', np.uint8)), ValueError,
     "unknown axis label: a"),
    (lambda a: a.update(extra_axes_json=np.frombuffer(b'{"5": []}', np.uint8)), TypeError,
     "'list' object is not an instance of 'dict'"),
    (set_item("arc_map", 2, 2**31), OverflowError, None),
    (lambda a: a.update(arc_map=a["arc_map"].astype(np.float64)), TypeError, None),
])
def test_reader_errors(change, exc, message):
    a = arrays_of(one_of_each)
    a["arc_map"] = a["arc_map"].astype(np.int64)
    change(a)
    with pytest.raises(exc) as info:
        Ops.from_numpy_arrays(a)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message


def test_json_that_does_not_parse_raises_the_json_error():
    a = arrays_of(one_of_each)
    a["state_marker_json_bytes"] = np.frombuffer(b"{", np.uint8)
    with pytest.raises(json.JSONDecodeError):
        Ops.from_numpy_arrays(a)


def test_entries_are_found_only_under_their_decimal_index():
    a = arrays_of(lambda o: (o.line_to(1, 1, 1), o.line_to(2, 2, 2)))
    a["extra_axes_json"] = np.frombuffer(b'{"01": {"A": 1}, "1": {"B": 2}, "x": {"C": 3}, "7": {"U": 4}}', np.uint8)
    back = Ops.from_numpy_arrays(a)
    assert back.extra_axes(0) is None and back.extra_axes(1) == {Axis.B: 2.0}


@pytest.mark.parametrize("arrays, message", [
    ([], "argument 'arrays': 'list' object is not an instance of 'dict'"),
    (None, "argument 'arrays': 'NoneType' object is not an instance of 'dict'"),
])
def test_from_numpy_arrays_requires_a_dict(arrays, message):
    with raises_exact(TypeError, message):
        Ops.from_numpy_arrays(arrays)


def test_an_array_read_in_place_cannot_be_resized_by_a_conversion():
    a = arrays_of(lambda o: (o.line_to(1, 1, 1), o.arc_to(2, 2, 1, 0, True)))
    arc_data = a["arc_data"].copy()

    class Shrinks:
        def __float__(self):
            arc_data.resize((0, 3), refcheck=False)
            return 1.0

    a["arc_data"] = arc_data
    a["endpoints"] = np.array([[Shrinks(), 1, 1], [2, 2, 0]], dtype=object)
    with pytest.raises(ValueError, match="cannot resize"):
        Ops.from_numpy_arrays(a)
