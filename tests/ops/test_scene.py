"""Ops.compile_scene_3d: render groups, playback offsets, layer records and the result classes."""
import math

import numpy as np
import pytest

import kelvane.ops as kops
from kelvane.compressed_array import CompressedArray
from kelvane.geo.algo.cylindrical import transform_to_cylinder
from kelvane.ops import CompiledScene3D, LayerInfo, Ops, VertexGroup
from conftest import raises_exact

IDENTITY = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
FLOATS = ("powered_verts", "powered_attrib", "travel_verts", "zero_power_verts", "overlay_positions",
          "overlay_attrib")
OFFSETS = {"powered_cmd_offsets": "powered_verts", "travel_cmd_offsets": "travel_verts",
           "overlay_cmd_offsets": "overlay_positions"}


def compile_(ops, layers=None, matrix=IDENTITY):
    return ops.compile_scene_3d(matrix, layers or {})


def arr(group, name):
    return getattr(group, name).to_numpy()


def verts(group, name):
    return arr(group, name).reshape(-1, 3)


def only_group(scene):
    assert len(scene.groups) == 1
    return scene.groups[0]


def rotary(d=20.0, reverse=False, axis_position=0.0):
    return {"rotary_enabled": True, "rotary_diameter": d, "reverse": reverse, "axis_position": axis_position}


def check_offsets(scene, n_commands):
    """Every offset sequence starts at 0, never decreases and ends at its sequence's vertex count."""
    for g in scene.groups:
        for off_name, seq in OFFSETS.items():
            off = getattr(g, off_name)
            assert off.dtype == np.int32 and off.shape == (n_commands + 1,)
            assert off[0] == 0 and np.all(np.diff(off) >= 0), off_name
            assert off[-1] == arr(g, seq).size // 3, off_name


# ---- flat compilation --------------------------------------------------------------------------


def test_empty_ops_gives_an_empty_scene():
    s = compile_(Ops())
    assert s.groups == [] and s.layer_infos == [] and s.laser_uid_order == []


def test_identity_cut_and_travel_with_lift():
    ops = Ops()
    ops.set_power(1.0)
    ops.line_to(10, 5, 0)   # first command: drawn from the origin
    ops.move_to(0, 0, 0)
    ops.move_to(10, 5, 0)
    g = only_group(compile_(ops))
    assert not g.is_rotary
    np.testing.assert_array_equal(arr(g, "powered_verts"), np.float32([0, 0, 0, 10, 5, 0]))
    np.testing.assert_array_equal(arr(g, "powered_attrib"), np.float32([1, 0, 0, 1] * 2))
    np.testing.assert_array_equal(arr(g, "travel_verts"),
                                  np.float32([10, 5, 0.01, 0, 0, 0.01, 0, 0, 0.01, 10, 5, 0.01]))
    assert g.powered_cmd_offsets.tolist() == [0, 0, 2, 2, 2]
    assert g.travel_cmd_offsets.tolist() == [0, 0, 0, 2, 4]


def test_a_first_move_draws_no_travel():
    ops = Ops()
    ops.move_to(3, 4, 0)
    ops.move_to(5, 6, 0)
    g = only_group(compile_(ops))
    np.testing.assert_array_equal(arr(g, "travel_verts"), np.float32([3, 4, 0.01, 5, 6, 0.01]))
    assert g.travel_cmd_offsets.tolist() == [0, 0, 2]


def test_power_sorts_segments_into_powered_and_zero_power():
    ops = Ops()
    ops.set_power(0.0)
    ops.line_to(1, 0, 0)
    ops.set_power(0.5)
    ops.line_to(2, 0, 0)
    g = only_group(compile_(ops))
    np.testing.assert_array_equal(arr(g, "zero_power_verts"), np.float32([0, 0, 0.01, 1, 0, 0.01]))
    np.testing.assert_array_equal(arr(g, "powered_verts"), np.float32([1, 0, 0, 2, 0, 0]))
    np.testing.assert_array_equal(arr(g, "powered_attrib"), np.float32([0.5, 0, 0, 1] * 2))
    assert g.powered_cmd_offsets.tolist() == [0, 0, 0, 0, 2]


def test_heads_in_first_use_order_give_laser_indices():
    ops = Ops()
    ops.set_power(1.0)
    for x, head in enumerate("ABA", start=1):
        ops.set_head(head)
        ops.line_to(x, 0, 0)
    s = compile_(ops)
    assert s.laser_uid_order == ["A", "B"]
    assert arr(s.groups[0], "powered_attrib").reshape(-1, 4)[:, 1].tolist() == [0, 0, 1, 1, 0, 0]


def test_scan_line_runs_and_overlay():
    ops = Ops()
    ops.set_head("L1")
    ops.scan_to(4, 0, 0, bytes([0, 0, 255, 255]))     # first moving command: no overlay
    ops.scan_to(8, 0, 0, bytes([51, 51, 0, 102]))
    g = only_group(compile_(ops))
    np.testing.assert_allclose(verts(g, "zero_power_verts"),
                               [[0, 0, 0.01], [2, 0, 0.01], [6, 0, 0.01], [7, 0, 0.01]])
    np.testing.assert_allclose(verts(g, "overlay_positions"), [[4, 0, 0], [6, 0, 0], [7, 0, 0], [8, 0, 0]])
    np.testing.assert_allclose(arr(g, "overlay_attrib").reshape(-1, 4),
                               [[0.2, 0, 0, 1]] * 2 + [[0.4, 0, 0, 1]] * 2, rtol=1e-6)
    assert g.overlay_cmd_offsets.tolist() == [0, 0, 0, 4]
    assert g.powered_cmd_offsets.tolist() == [0, 0, 0, 0]


def test_rotary_coordinate_taken_from_a_before_y():
    ops = Ops()
    ops.set_power(1.0)
    ops.line_to(1, 2, 3, {"Y": 7.0, "A": 9.0})
    ops.line_to(4, 5, 6, {"Y": 8.0})
    g = only_group(compile_(ops))
    np.testing.assert_array_equal(verts(g, "powered_verts"), [[0, 0, 0], [1, 9, 3], [1, 9, 3], [4, 8, 6]])


def test_arc_is_flattened_from_the_previous_end():
    ops = Ops()
    ops.move_to(10, 0, 0)
    ops.set_power(1.0)
    ops.arc_to(-10, 0, -10, 0, clockwise=False)   # half circle about the origin
    ops.line_to(-10, -5, 0)
    g = only_group(compile_(ops))
    v = verts(g, "powered_verts")
    radii = np.hypot(v[:-2, 0], v[:-2, 1])
    np.testing.assert_allclose(radii, 10, rtol=1e-6)
    assert v[0].tolist() == [10, 0, 0] and np.all(v[1:-2:2, 1] >= 0)    # counter-clockwise: upper half
    np.testing.assert_allclose(v[-3], [-10, 0, 0], atol=1e-5)
    np.testing.assert_allclose(v[-2:], [[-10, 0, 0], [-10, -5, 0]], atol=1e-5)
    pieces = len(v) // 2 - 1
    assert pieces == math.ceil(10 * math.pi / 0.1)
    assert g.powered_cmd_offsets.tolist() == [0, 0, 0, 2 * pieces, 2 * pieces + 2]


def test_quadratic_curve_is_drawn_as_its_cubic_and_moves_the_pen():
    def build(curve):
        ops = Ops()
        ops.move_to(1, 1, 0)
        ops.set_power(1.0)
        curve(ops)
        ops.line_to(9, 0, 0)
        return compile_(ops)

    q = build(lambda o: o.quadratic_bezier_to((4, 7, 0), (7, 1, 0)))
    c = build(lambda o: o.bezier_to((1 + 2 / 3 * 3, 1 + 2 / 3 * 6, 0), (7 - 2 / 3 * 3, 1 + 2 / 3 * 6, 0), (7, 1, 0)))
    gq, gc = q.groups[0], c.groups[0]
    np.testing.assert_array_equal(arr(gq, "powered_verts"), arr(gc, "powered_verts"))
    assert gq.powered_cmd_offsets.tolist() == gc.powered_cmd_offsets.tolist()
    v = verts(gq, "powered_verts")
    assert len(v) > 4
    np.testing.assert_allclose(v[-2], [7, 1, 0], atol=1e-6)   # the next line starts at the curve's end


@pytest.mark.parametrize("matrix, expect", [
    (IDENTITY, [[1, 2, 3]]),
    ([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]], [[1, 2, 3]]),               # three rows: the same
    ([[2, 0, 0, 1, 99], [0, 0, 1, 0], [0, -1, 0, 5], [7, 7, 7, 7]], [[3, 3, 3]]),  # fifth entry, fourth row unused
    ([[0.1, 0, 0, 0], [0, 0.1, 0, 0], [0, 0, 0.1, 0]],                       # float32 arithmetic
     [[np.float32(0.1) * np.float32(1), np.float32(0.1) * np.float32(2), np.float32(0.1) * np.float32(3)]]),
])
def test_world_transform_applies_to_flat_vertices_in_float32(matrix, expect):
    ops = Ops()
    ops.set_power(1.0)
    ops.move_to(1, 2, 3)
    ops.line_to(1, 2, 3)
    g = only_group(compile_(ops, matrix=matrix))
    np.testing.assert_array_equal(verts(g, "powered_verts"), np.float32(expect * 2))


# ---- layers -----------------------------------------------------------------------------------


def test_layer_infos():
    ops = Ops()
    ops.layer_start("missing")          # 0
    ops.set_head("H")                   # 1
    ops.scan_to(1, 0, 0, bytes([9]))     # 2
    ops.layer_end("missing")            # 3
    ops.layer_start("conf")             # 4
    ops.line_to(2, 0, 0)                # 5
    ops.layer_end("conf")               # 6
    ops.layer_start("open")             # 7, never closed
    ops.line_to(3, 0, 0)
    cfg = {"conf": {"rotary_enabled": False, "rotary_diameter": 12.5, "axis_position": 3.0, "reverse": True}}
    s = compile_(ops, cfg)
    assert len(s.layer_infos) == 2
    a, b = s.layer_infos
    assert (a.cmd_start, a.cmd_end, a.activation_cmd_idx) == (1, 3, 3)
    assert (a.diameter, a.axis_position, a.reverse, a.is_rotary) == (0.0, 0.0, False, False)
    assert (a.has_scanlines, a.scanline_laser) == (True, "H")
    assert (b.cmd_start, b.cmd_end, b.activation_cmd_idx) == (5, 6, 6)
    assert (b.diameter, b.axis_position, b.reverse, b.is_rotary) == (12.5, 3.0, True, False)
    assert (b.has_scanlines, b.scanline_laser) == (False, "")
    assert len(s.groups) == 1 and not s.groups[0].is_rotary


def test_rotary_layer_without_diameter_is_not_wrapped_and_its_curves_have_y_zero():
    ops = Ops()
    ops.layer_start("r")
    ops.set_power(1.0)
    ops.line_to(1, 30, 0)
    ops.bezier_to((2, 40, 0), (3, 50, 0), (4, 60, 0))
    ops.layer_end("r")
    s = compile_(ops, {"r": rotary(d=0.0)})
    g = only_group(s)
    assert g.is_rotary and s.layer_infos[0].is_rotary
    v = verts(g, "powered_verts")
    np.testing.assert_array_equal(v[:2], [[0, 0, 0], [1, 30, 0]])
    assert np.all(v[2:, 1] == 0) and v[-1, 0] == 4


def test_rotary_lines_are_wrapped_without_the_world_transform():
    ops = Ops()
    ops.move_to(0, 0, 0)
    ops.layer_start("r")
    ops.set_power(1.0)
    ops.line_to(5, 0, 1, {"A": 0.0})
    ops.line_to(5, 0, 1, {"A": 90.0})
    ops.layer_end("r")
    scale = [[2, 0, 0, 0], [0, 2, 0, 0], [0, 0, 2, 0]]
    s = compile_(ops, {"r": rotary(d=20.0)}, matrix=scale)
    g = only_group(s)
    assert g.is_rotary
    flat = np.float32([[0, 0, 0], [5, 0, 1], [5, 0, 1], [5, 90, 1]])
    want, attrib, cum = transform_to_cylinder(flat, 20.0, np.float32([[1, 0, 0, 1]] * 4), True, 0.05)
    np.testing.assert_array_equal(verts(g, "powered_verts"), want)
    np.testing.assert_array_equal(arr(g, "powered_attrib").reshape(-1, 4), attrib)
    r = 10 + 1 + 0.05
    np.testing.assert_allclose(verts(g, "powered_verts")[-1], [5, r, 0], atol=1e-5)
    assert g.powered_cmd_offsets.tolist() == [0, 0, 0, 0, 2 * cum[1], 2 * cum[2], 2 * cum[2]]


@pytest.mark.parametrize("reverse", [False, True])
def test_rotary_arc_is_flattened_unrolled_and_ends_at_its_angle(reverse):
    ops = Ops()
    ops.layer_start("r")
    ops.move_to(0, 0, 0, {"A": 0.0})
    ops.set_power(1.0)
    ops.arc_to(10, 0, 5, 0, clockwise=True, z=0.0, extra={"A": 90.0})
    ops.layer_end("r")
    g = only_group(compile_(ops, {"r": rotary(d=20.0, reverse=reverse)}))
    v = verts(g, "powered_verts")
    np.testing.assert_allclose(np.hypot(v[:, 1], v[:, 2]), 10.05, rtol=1e-5)
    np.testing.assert_allclose(v[0], [0, 0, 10.05], atol=1e-4)
    np.testing.assert_allclose(v[-1], [10, 10.05, 0], atol=1e-4)   # 90 degrees, either direction


def test_second_rotary_layer_offsets_follow_the_first_layers_wrapping():
    ops = Ops()
    ops.set_power(1.0)
    for name, x in (("r1", 1), ("r2", 2)):
        ops.layer_start(name)
        ops.line_to(x, 0, 0, {"A": 0.0})
        ops.line_to(x, 0, 0, {"A": 180.0})
        ops.layer_end(name)
    s = compile_(ops, {"r1": rotary(d=20.0), "r2": rotary(d=40.0)})
    g = only_group(s)
    _, _, c1 = transform_to_cylinder(np.float32([[0, 0, 0], [1, 0, 0], [1, 0, 0], [1, 180, 0]]), 20.0, None, True)
    _, _, c2 = transform_to_cylinder(np.float32([[1, 180, 0], [2, 0, 0], [2, 0, 0], [2, 180, 0]]), 40.0, None, True)
    first = 2 * int(c1[-1])
    assert c1[-1] > 2 and c2[-1] > 2
    assert g.powered_cmd_offsets.tolist() == [0, 0, 0, 2 * c1[1], first, first, first,
                                              first + 2 * c2[1], first + 2 * c2[2], first + 2 * c2[2]]
    check_offsets(s, len(ops))


def test_rotary_work_outside_closed_ranges_is_left_out_of_arrays_and_offsets():
    ops = Ops()
    ops.set_power(1.0)
    ops.layer_start("r")
    ops.line_to(1, 0, 0, {"A": 0.0})
    ops.line_to(1, 0, 0, {"A": 90.0})
    ops.layer_end("r")
    ops.line_to(2, 0, 0)             # still the rotary group, after its range closed
    ops.move_to(3, 0, 0)
    ops.layer_start("zero")          # rotary without a diameter: nothing to wrap
    ops.line_to(4, 0, 0)
    ops.layer_end("zero")
    ops.layer_start("r")             # a range left open
    ops.line_to(5, 0, 0)
    s = compile_(ops, {"r": rotary(d=20.0), "zero": rotary(d=0.0)})
    g = only_group(s)
    _, _, cum = transform_to_cylinder(np.float32([[0, 0, 0], [1, 0, 0], [1, 0, 0], [1, 90, 0]]), 20.0, None, True)
    total = 2 * int(cum[-1])
    assert arr(g, "powered_verts").size == 3 * total
    assert arr(g, "travel_verts").size == 0 and arr(g, "zero_power_verts").size == 0
    assert g.powered_cmd_offsets[4:].tolist() == [total] * (len(ops) - 3)
    check_offsets(s, len(ops))


def mixed_job():
    ops = Ops()
    ops.set_head("a")
    ops.move_to(0, 0, 0)
    ops.set_power(0.7)
    ops.line_to(10, 0, 0)
    ops.arc_to(10, 10, 0, 5, clockwise=False)
    ops.quadratic_bezier_to((5, 15, 0), (0, 10, 0))
    ops.set_power(0.0)
    ops.line_to(0, 0, 0)
    ops.layer_start("rot")
    ops.set_head("b")
    ops.move_to(0, 0, 0, {"A": 0.0})
    ops.set_power(0.5)
    ops.line_to(5, 0, 0, {"A": 270.0})
    ops.bezier_to((6, 10, 0), (7, 20, 0), (8, 0, 0), {"A": 45.0})
    ops.scan_to(9, 0, 0, bytes([0, 10, 10, 200, 0, 0]), {"A": 90.0})
    ops.move_to(0, 0, 0, {"A": 10.0})
    ops.layer_end("rot")
    ops.line_to(3, 3, 0)                   # rotary work outside the closed range
    ops.layer_start("flat")
    ops.scan_to(20, 0, 0, bytes([5, 5, 0, 9]))
    ops.layer_end("flat")
    return ops


@pytest.mark.parametrize("layers", [{}, {"rot": rotary(d=25.0)}, {"rot": rotary(d=25.0, reverse=True)},
                                    {"rot": rotary(d=0.0)}])
def test_offsets_never_exceed_their_sequences(layers):
    ops = mixed_job()
    s = compile_(ops, layers)
    assert len(s.groups) == (2 if layers else 1)
    check_offsets(s, len(ops))
    for g in s.groups:
        assert arr(g, "powered_attrib").size == arr(g, "powered_verts").size // 3 * 4
        assert arr(g, "overlay_attrib").size == arr(g, "overlay_positions").size // 3 * 4
    assert s.laser_uid_order == ["a", "b"]


# ---- Python forms -------------------------------------------------------------------------------


def test_result_objects():
    s = compile_(mixed_job(), {"rot": rotary(d=25.0)})
    assert isinstance(s, CompiledScene3D)
    assert s.groups is not s.groups and s.groups[0] is s.groups[0]
    assert s.layer_infos is not s.layer_infos and s.layer_infos[1] is s.layer_infos[1]
    assert s.laser_uid_order is not s.laser_uid_order and s.laser_uid_order[0] is s.laser_uid_order[0]
    flat, rot = s.groups
    assert isinstance(flat, VertexGroup) and not flat.is_rotary and rot.is_rotary
    assert all(isinstance(i, LayerInfo) for i in s.layer_infos)
    for name in FLOATS:
        a = getattr(flat, name)
        assert isinstance(a, CompressedArray) and a is getattr(flat, name)
        n = a.to_numpy()
        assert n.dtype == np.float32 and n.ndim == 1 and a.uncompressed_size == 4 * n.size
    for name in OFFSETS:
        o = getattr(flat, name)
        assert o is getattr(flat, name) and o.ndim == 1 and o.dtype == np.int32
        assert not o.flags.owndata and type(o.base).__name__ == "PyCapsule"   # the engine's buffer
    for cls in (CompiledScene3D, VertexGroup, LayerInfo):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        flat.is_rotary = True


def test_class_docs_and_registration():
    assert CompiledScene3D.__doc__ == "Top-level output of :meth:`Ops.compile_scene_3d`."
    assert LayerInfo.__doc__ == "One layer's metadata from compilation."
    assert VertexGroup.__doc__.startswith("One rendering group (flat or rotary) with all vertex & overlay buffers.\n\n")
    assert "CompressedArray" in VertexGroup.__doc__
    assert kops.__all__[-4:] == ["OpsSectionRange", "VertexGroup", "LayerInfo", "CompiledScene3D"]
    assert Ops.compile_scene_3d.__text_signature__ == "($self, world_to_visual, layer_configs)"


def test_large_scene_buffers_are_compressed():
    ops = Ops()
    ops.set_power(1.0)
    for i in range(2000):
        ops.line_to(i % 7, i % 3, 0)
    a = compile_(ops).groups[0].powered_verts
    assert a.uncompressed_size == 2000 * 6 * 4 and a.compressed_size < a.uncompressed_size


@pytest.mark.parametrize("entry, want", [
    ({}, (False, 0.0, 0.0, False)),
    ({"rotary_enabled": 1, "reverse": 1}, (False, 0.0, 0.0, False)),        # only a bool sets a flag
    ({"rotary_enabled": True, "rotary_diameter": "x", "axis_position": None}, (True, 0.0, 0.0, False)),
    ({"rotary_enabled": False, "rotary_diameter": 8, "axis_position": 2.5, "reverse": True, "other": 1},
     (False, 8.0, 2.5, True)),
    ({"rotary_diameter": 10 ** 400}, (False, 0.0, 0.0, False)),              # overflow: the default
])
def test_layer_dict_keys_take_defaults(entry, want):
    ops = Ops()
    ops.layer_start("L")
    ops.layer_end("L")
    info = compile_(ops, {"L": entry}).layer_infos[0]
    assert (info.is_rotary, info.diameter, info.axis_position, info.reverse) == want


def test_argument_errors():
    ops = Ops()
    # layer_configs is checked before world_to_visual is read
    with raises_exact(TypeError, "argument 'layer_configs': 'list' object is not an instance of 'dict'"):
        ops.compile_scene_3d("not a matrix", [])
    with raises_exact(TypeError, "'int' object is not an instance of 'dict'"):
        ops.compile_scene_3d(IDENTITY, {"L": 3})
    with raises_exact(TypeError, "'int' object is not an instance of 'str'"):
        ops.compile_scene_3d(IDENTITY, {1: {}})
    with pytest.raises(TypeError) as e:
        ops.compile_scene_3d([[1, "x", 0, 0]], {})
    assert "argument" not in str(e.value)
    with pytest.raises(TypeError):
        ops.compile_scene_3d([1, 2, 3], {})


def test_a_layer_dict_that_fails_a_lookup_propagates():
    class Key(str):
        def __hash__(self):
            return hash("rotary_enabled")

        def __eq__(self, other):
            raise RuntimeError("lookup")

    with raises_exact(RuntimeError, "lookup"):
        Ops().compile_scene_3d(IDENTITY, {"L": {Key("k"): 1}})


def test_receiver_is_held_for_reading_while_arguments_convert():
    ops = Ops()
    ops.line_to(1, 0, 0)

    class Diameter:
        def __float__(self):
            ops.clear()          # an in-place call on the receiver meanwhile
            return 5.0

    with raises_exact(RuntimeError, "Already borrowed"):
        ops.compile_scene_3d(IDENTITY, {"L": {"rotary_diameter": Diameter()}})
    assert len(ops) == 1


@pytest.mark.parametrize("reverse", [False, True])
@pytest.mark.parametrize("clockwise", [False, True])
def test_rotary_arc_matches_its_unrolled_flattening_rolled_back_and_wrapped(reverse, clockwise):
    d = 20.0
    h = d * math.pi / 360 * (-1 if reverse else 1)      # mm of circumference per degree
    ops = Ops()
    ops.layer_start("r")
    ops.move_to(1, 0, 0, {"A": 0.0})
    ops.set_power(1.0)
    ops.arc_to(1, 3, 0, 45, clockwise=clockwise, z=0.5, extra={"A": 90.0})   # y and offset j in degrees
    ops.layer_end("r")
    g = only_group(compile_(ops, {"r": rotary(d=d, reverse=reverse)}))

    flat = Ops()                                        # the same arc unrolled to mm
    flat.move_to(1, 0, 0)
    flat.arc_to(1, 90 * h, 0, 45 * h, clockwise=clockwise, z=0.5)
    pts = [(0.0, 0.0, 0.0)] + [tuple(c["end"]) for c in flat.linearize(1, (1, 0, 0)).to_dict()["commands"]]
    pts[0] = (1.0, 0.0, 0.0)
    p = np.array(pts)
    p[:, 1] = p[:, 1] / (d * math.pi) * 360 * (-1 if reverse else 1)   # back to degrees
    seg = np.empty((len(p) - 1, 2, 3))
    seg[:, 0], seg[:, 1] = p[:-1], p[1:]
    want, _, cum = transform_to_cylinder(seg.reshape(-1, 3).astype(np.float32), d, None, True, 0.05)
    np.testing.assert_allclose(verts(g, "powered_verts"), want, atol=1e-5)
    assert g.powered_cmd_offsets.tolist()[-2:] == [2 * int(cum[-1])] * 2


@pytest.mark.parametrize("curve", [
    lambda o: o.bezier_to((2, 30, 0), (4, 60, 0), (6, 0, 0), {"A": 90.0}),
    lambda o: o.quadratic_bezier_to((3, 45, 0), (6, 0, 0), {"A": 90.0}),
])
def test_rotary_curve_controls_are_unrolled_with_the_end(curve):
    # Controls on the chord in unrolled coordinates: the curve is one straight piece before wrapping.
    ops = Ops()
    ops.layer_start("r")
    ops.move_to(0, 0, 0, {"A": 0.0})
    ops.set_power(1.0)
    curve(ops)
    ops.layer_end("r")
    g = only_group(compile_(ops, {"r": rotary(d=20.0)}))
    want, _, _ = transform_to_cylinder(np.float32([[0, 0, 0], [6, 90, 0]]), 20.0, None, True, 0.05)
    np.testing.assert_allclose(verts(g, "powered_verts"), want, atol=1e-5)
