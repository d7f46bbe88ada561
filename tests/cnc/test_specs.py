"""The stage records of kelvane.cnc.execution.specs: defaults, shapes, copies and refusals."""
import inspect
import re

import numpy as np
import pytest

import kelvane.cnc.execution.specs as S
from kelvane.ops.convert import Encoder, GcodeDialectSpec, GcodeSpec
from kelvane.ops.state import AirAssistMode, PowerMode
from kelvane.ops.transform.overscan import OverscanSpec

M = S.Marker
EYE = ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1))
EYE_ROWS = [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]]


def transform(**kw):
    args = dict(source_key="k", linearize_curves=True, world_to_machine=EYE, default_wcs_offset=(0, 0, 0),
                layer_wcs_offsets=[], reverse_z=False, rotary_mappings=[])
    args.update(kw)
    return S.MachineTransformSpec(**args)


def rotary(**kw):
    args = dict(layer_uid="L1", diameter=40, gear_ratio=1, reverse=False, axis_position_3d=(0, 0, 0),
                cylinder_dir=(1, 0, 0), rotary_axis="A", replaced_axis="Y", mm_per_rotation=0)
    args.update(kw)
    return S.RotaryMappingSpec(**args)


def test_module_lists_the_classes_in_order():
    assert S.__all__ == ["AggregateOutput", "ComputePayload", "Marker", "MachineParams", "AggregateSpec", "LinkMode",
                         "AggregateGroup", "AggregateInput", "EncodeSpec", "MachineTransformSpec",
                         "RotaryMappingSpec"]
    assert S.__doc__ == "CNC execution spec types."


@pytest.mark.parametrize("cls,signature", [
    (S.ComputePayload, "(assembler, transformers=Ellipsis, state_source_keys=Ellipsis, power=0.0, cut_speed=0, "
                       "head_uid=None, air_assist=None, profile=False, wavelength_nm=0.0, max_power_watts=0.0, "
                       "spot_size_mm=Ellipsis, scan_speed_mm_per_s=100.0, power_mode=None)"),
    (S.AggregateSpec, "(wrap_start, groups, wrap_end, machine, transformers=Ellipsis)"),
    (S.AggregateGroup, "(start_markers, inputs, end_markers, link_mode=None)"),
    (S.AggregateInput, "(source_key, placement_matrix, uid='', target_dimensions=Ellipsis)"),
    (S.MachineParams, "(default_feed_rate=0.0, default_rapid_rate=0.0, acceleration=0.0)"),
    (M.JobStart, "(_tag)"),
    (M.WorkpieceEnd, "(uid, _tag)"),
    (S.EncodeSpec, "(source_key, encoder)"),
    (S.RotaryMappingSpec, "(layer_uid, diameter, gear_ratio, reverse, axis_position_3d, cylinder_dir, "
                          "rotary_axis, replaced_axis, mm_per_rotation)"),
])
def test_text_signatures(cls, signature):
    assert str(inspect.signature(cls)) == signature


def test_link_mode_class_methods():
    assert S.LinkMode.none.__text_signature__ == "($cls)"
    assert S.LinkMode.sequential.__text_signature__ == "($cls, safe_z)"
    none, seq = S.LinkMode.none(), S.LinkMode.sequential(-2.5)
    assert (none.tag, none.safe_z, seq.tag, seq.safe_z) == ("none", 0.0, "sequential", -2.5)
    with pytest.raises(TypeError):
        S.LinkMode()


# ---- ComputePayload -----------------------------------------------------------------------------------

def test_payload_from_an_assembler_alone_reads_the_defaults():
    asm = object()
    p = S.ComputePayload(asm)
    assert p.assembler is asm
    assert (p.transformers, p.state_source_keys, p.power, p.cut_speed, p.head_uid, p.air_assist, p.profile,
            p.wavelength_nm, p.max_power_watts, p.spot_size_mm, p.scan_speed_mm_per_s, p.power_mode) == \
        ([], [], 0.0, 0, None, None, False, 0.0, 0.0, (0.1, 0.1), 100.0, None)


def test_payload_lists_are_its_own():
    a, b = S.ComputePayload(1), S.ComputePayload(2)
    a.transformers.append("x")
    a.state_source_keys.append("k")
    assert a.transformers == [] and a.state_source_keys == [] and b.transformers == []
    t = OverscanSpec(1.0)
    keys = ["a"]
    c = S.ComputePayload(1, [t], keys)
    keys.append("b")
    assert c.transformers[0] is t and c.state_source_keys == ["a"]
    assert c.transformers is not c.transformers


def test_payload_enumerations_are_stored_as_values():
    p = S.ComputePayload(1, air_assist=AirAssistMode.ON, power_mode=PowerMode.CONSTANT)
    first, second = p.air_assist, p.air_assist
    assert first == AirAssistMode.ON and first is not second
    assert p.power_mode == PowerMode.CONSTANT
    p.air_assist = None
    p.power_mode = None
    assert p.air_assist is None and p.power_mode is None


@pytest.mark.parametrize("attr,value,error,text", [
    ("spot_size_mm", [0.2, 0.2], TypeError, "argument 'spot_size_mm': "),
    ("spot_size_mm", (0.2,), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    ("cut_speed", 2 ** 31, OverflowError, None),
    ("cut_speed", 1.5, TypeError, "argument 'cut_speed': "),
    ("power", "1", TypeError, "argument 'power': "),
    ("profile", 1, TypeError, "argument 'profile': "),
    ("head_uid", 3, TypeError, "argument 'head_uid': "),
    ("air_assist", PowerMode.DYNAMIC, TypeError, "argument 'value': "),
    ("power_mode", AirAssistMode.ON, TypeError, "argument 'value': "),
    ("state_source_keys", "abc", TypeError, "argument 'state_source_keys': "),
    ("state_source_keys", ["a", 1], TypeError, "argument 'state_source_keys': "),
    ("transformers", "abc", TypeError, "argument 'transformers': "),
])
def test_a_failed_assignment_keeps_the_old_value(attr, value, error, text):
    p = S.ComputePayload(1, [OverscanSpec(1.0)], ["k"], 0.5, 7, "h", AirAssistMode.ON, True, 1.0, 2.0,
                         (0.3, 0.4), 5.0, PowerMode.DYNAMIC)
    before = getattr(p, attr)
    with pytest.raises(error, match=text):
        setattr(p, attr, value)
    assert getattr(p, attr) == before


def test_payload_setters_take_their_forms():
    p = S.ComputePayload(1)
    p.cut_speed = -5
    p.power = 1
    p.profile = np.bool_(True)
    p.spot_size_mm = (0, 0.2)
    p.state_source_keys = ("a", "b")
    p.head_uid = "laser"
    p.head_uid = None
    assert (p.cut_speed, p.power, p.profile, p.spot_size_mm, p.state_source_keys, p.head_uid) == \
        (-5, 1.0, True, (0.0, 0.2), ["a", "b"], None)
    with pytest.raises(AttributeError):
        p.assembler = 2
    with pytest.raises(TypeError):
        del p.power


# ---- aggregate records --------------------------------------------------------------------------------

def test_marker_variants():
    job, layer = M.JobStart(False), M.LayerStart("L1", True)
    assert isinstance(job, M) and isinstance(layer, M) and not isinstance(job, M.LayerStart)
    assert job._tag is False and layer.uid == "L1"
    assert [M.JobStart.__qualname__, M.WorkpieceEnd.__qualname__] == ["Marker.JobStart", "Marker.WorkpieceEnd"]
    assert M.JobEnd.__match_args__ == ("_tag",) and M.LayerEnd.__match_args__ == ("uid", "_tag")
    match layer:
        case M.LayerStart(uid, tag):
            assert (uid, tag) == ("L1", True)
        case _:
            pytest.fail("no match")
    with pytest.raises(TypeError):
        M()
    with pytest.raises(TypeError, match="argument 'uid': "):
        M.WorkpieceStart(1, True)


def test_input_defaults_and_matrix_forms():
    i = S.AggregateInput("k", EYE)
    assert (i.source_key, i.uid, i.target_dimensions) == ("k", "", (0.0, 0.0))
    assert i.placement_matrix == EYE_ROWS and i.placement_matrix is not i.placement_matrix
    assert S.AggregateInput("k", np.eye(4), "u", (10, 20)).target_dimensions == (10.0, 20.0)


@pytest.mark.parametrize("matrix,text", [
    ([[1, 0, 0, 0]] * 3, "expected a sequence of length 4 (got 3)"),
    ([[1, 0, 0]] * 4, "expected a sequence of length 4 (got 3)"),
    ([[1, 0, 0, 0, 0]] * 4, "expected a sequence of length 4 (got 5)"),
])
def test_matrix_shape_errors(matrix, text):
    with pytest.raises(ValueError, match=text.replace("(", r"\(").replace(")", r"\)")):
        S.AggregateInput("k", matrix)


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("call, text", [
    (lambda: S.AggregateInput("k", [[1, 0, 0, NAN], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]),
     "AggregateInput: non-finite value in placement_matrix"),
    (lambda: S.AggregateInput("k", np.full((4, 4), INF)), "AggregateInput: non-finite value in placement_matrix"),
    (lambda: S.AggregateInput("k", EYE, "", (10.0, NAN)), "AggregateInput: non-finite value in target_dimensions"),
    (lambda: S.LinkMode.sequential(INF), "LinkMode.sequential: non-finite value in safe_z"),
    (lambda: S.LinkMode.sequential(NAN), "LinkMode.sequential: non-finite value in safe_z"),
    (lambda: S.MachineParams(default_feed_rate=NAN), "MachineParams: non-finite value in default_feed_rate"),
    (lambda: S.MachineParams(acceleration=-INF), "MachineParams: non-finite value in acceleration"),
])
def test_non_finite_numbers_are_refused_where_the_aggregate_records_are_built(call, text):
    # They were taken, and the G-code of the job read "G0 XNaN" and "G0 Zinf".
    with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
        call()


@pytest.mark.parametrize("call,text", [
    (lambda: S.AggregateInput("k", "abcd"), "argument 'placement_matrix': "),
    (lambda: S.AggregateInput("k", [["a"] * 4] * 4), "argument 'placement_matrix': "),
    (lambda: S.AggregateInput("k", EYE, "", [1, 2]), "argument 'target_dimensions': "),
    (lambda: S.AggregateGroup([], [1], []), "argument 'inputs': "),
    (lambda: S.AggregateGroup(["x"], [], []), "argument 'start_markers': "),
    (lambda: S.AggregateGroup([], [], [], link_mode=2.0), "argument 'link_mode': "),
    (lambda: S.AggregateGroup("abc", [], []), "argument 'start_markers': "),
    (lambda: S.AggregateSpec([], [S.AggregateInput("k", EYE)], [], S.MachineParams()), "argument 'groups': "),
    (lambda: S.AggregateSpec([], [], [], None), "argument 'machine': "),
    (lambda: S.AggregateSpec([], [], []), "missing required argument 'machine'"),
])
def test_aggregate_type_errors_name_the_parameter(call, text):
    with pytest.raises(TypeError, match=text):
        call()


def test_groups_and_specs_hold_value_copies():
    inp = S.AggregateInput("k", EYE, "u", (1, 2))
    g = S.AggregateGroup([M.LayerStart("L", False)], [inp], [M.LayerEnd("L", True)])
    assert g.link_mode.tag == "none" and g.link_mode.safe_z == 0.0
    read = g.inputs
    assert read is not g.inputs and read[0] is not inp
    assert (read[0].source_key, read[0].uid, read[0].target_dimensions) == ("k", "u", (1.0, 2.0))
    assert g.start_markers[0]._tag is False and g.end_markers[0].uid == "L"
    spec = S.AggregateSpec([M.JobStart(True)], [g], [M.JobEnd(True)], S.MachineParams(1, 2, 3))
    first, second = spec.groups, spec.groups
    assert first is not second and first[0] is not second[0] and first[0] is not g
    assert first[0].inputs[0].placement_matrix == EYE_ROWS
    assert (spec.machine.default_feed_rate, spec.machine.default_rapid_rate, spec.machine.acceleration) == (1, 2, 3)
    assert isinstance(spec.wrap_start[0], M.JobStart) and isinstance(spec.wrap_end[0], M.JobEnd)


def test_spec_transformers_are_held_and_replaceable():
    t, unknown = OverscanSpec(1.0), object()
    spec = S.AggregateSpec([], [], [], S.MachineParams(), [t, unknown])
    assert spec.transformers[0] is t and spec.transformers[1] is unknown
    spec.transformers = (t,)
    assert spec.transformers == [t]
    with pytest.raises(TypeError, match="argument 'transformers': "):
        spec.transformers = "abc"
    assert spec.transformers == [t]
    assert S.AggregateSpec([], [], [], S.MachineParams()).transformers == []


def test_records_compare_by_identity():
    a, b = S.MachineParams(), S.MachineParams()
    assert a != b and len({a, b}) == 2


# ---- encode and machine-transform records -------------------------------------------------------------

def test_machine_transform_defaults_and_read_forms():
    for extra in ({}, {"default_transformers": None, "layer_transformers": None},
                  {"default_transformers": [], "layer_transformers": []}):
        mt = transform(**extra)
        assert mt.default_transformers == [] and mt.layer_transformers == []
    mt = transform(world_to_machine=EYE, layer_wcs_offsets=[("L1", [0, 0, 1])], default_wcs_offset=(1, 2, 3))
    assert mt.world_to_machine == EYE_ROWS
    assert mt.default_wcs_offset == [1.0, 2.0, 3.0]
    assert mt.layer_wcs_offsets == [("L1", [0.0, 0.0, 1.0])]
    assert (mt.source_key, mt.linearize_curves, mt.reverse_z) == ("k", True, False)


def test_machine_transform_keeps_its_objects():
    r, t = rotary(replaced_axis=None), OverscanSpec(2.0)
    mt = transform(rotary_mappings=[r], default_transformers=[t], layer_transformers=[("L1", [t, object()])])
    assert mt.rotary_mappings[0] is r and mt.rotary_mappings is not mt.rotary_mappings
    assert mt.default_transformers[0] is t
    (uid, items), = mt.layer_transformers
    assert uid == "L1" and items[0] is t
    assert r.replaced_axis is None and r.mm_per_rotation == 0.0
    assert r.axis_position_3d == [0.0, 0.0, 0.0] and r.cylinder_dir == [1.0, 0.0, 0.0]


@pytest.mark.parametrize("kw,error,text", [
    ({"default_wcs_offset": (0, 0, 0, 0)}, ValueError, r"expected a sequence of length 3 \(got 4\)"),
    ({"world_to_machine": EYE[:3]}, ValueError, r"expected a sequence of length 4 \(got 3\)"),
    ({"layer_wcs_offsets": [["L1", [0, 0, 0]]]}, TypeError, "argument 'layer_wcs_offsets': "),
    ({"layer_wcs_offsets": [("L1",)]}, ValueError, "expected tuple of length 2, but got tuple of length 1"),
    ({"layer_wcs_offsets": [("L1", [0, 0])]}, ValueError, r"expected a sequence of length 3 \(got 2\)"),
    ({"layer_transformers": [["L1", []]]}, TypeError, "argument 'layer_transformers': "),
    ({"rotary_mappings": [1]}, TypeError, "argument 'rotary_mappings': "),
    ({"rotary_mappings": "A"}, TypeError, "argument 'rotary_mappings': "),
    ({"linearize_curves": 1}, TypeError, "argument 'linearize_curves': "),
])
def test_machine_transform_refusals(kw, error, text):
    with pytest.raises(error, match=text):
        transform(**kw)


def test_encode_spec_holds_its_encoder():
    enc = Encoder(GcodeSpec(GcodeDialectSpec(), "{}"))
    spec = S.EncodeSpec("k", enc)
    assert spec.encoder is enc and spec.source_key == "k"
    with pytest.raises(TypeError, match="argument 'encoder': "):
        S.EncodeSpec("k", GcodeSpec(GcodeDialectSpec(), "{}"))


def test_rotary_refusals():
    with pytest.raises(TypeError, match="argument 'replaced_axis': "):
        rotary(replaced_axis=1)
    with pytest.raises(ValueError, match=r"expected a sequence of length 3 \(got 2\)"):
        rotary(cylinder_dir=(1, 0))


HOSTILE = r'''
import kelvane.cnc.execution.specs as S

class Raises:
    def __float__(self):
        raise ZeroDivisionError("float")
    def __index__(self):
        raise ZeroDivisionError("index")

class Clears:
    """A number whose conversion empties the list that holds it."""
    def __init__(self, box):
        self.box = box
    def __float__(self):
        self.box.clear()
        [bytearray(b"\xff" * 64) for _ in range(1000)]
        return 1.0

p = S.ComputePayload(1, cut_speed=7, spot_size_mm=(0.3, 0.4))
for attr, value in [("cut_speed", Raises()), ("spot_size_mm", (Raises(), 1.0)), ("power", Raises())]:
    try:
        setattr(p, attr, value)
    except ZeroDivisionError:
        pass
print(p.cut_speed, p.spot_size_mm, p.power)
row = [1.0, 0.0, 0.0, 0.0]
row[1] = Clears(row)
try:
    S.AggregateInput("k", [row, [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
except ValueError as e:
    print(e)
'''


def test_hostile_numbers_raise_their_own_errors_and_keep_the_old_values():
    import subprocess
    import sys
    r = subprocess.run([sys.executable, "-c", HOSTILE], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.splitlines() == ["7 (0.3, 0.4) 0.0", "expected a sequence of length 4 (got 2)"]
