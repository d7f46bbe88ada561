import math
import os
import subprocess
import sys

import numpy as np
import pytest

import kelvane.ops.transform as transform
from kelvane.ops import Ops
from kelvane.ops.transform import ExecutionPhase, is_position_sensitive
from kelvane.ops.transform.bidir_scan_offset import BidirScanOffsetSpec
from kelvane.ops.transform.clip import CropSpec
from kelvane.ops.transform.drag_knife import DragKnifeSpec
from kelvane.ops.transform.lead_in_out import LeadInOutSpec
from kelvane.ops.transform.merge_lines import MergeLinesSpec
from kelvane.ops.transform.merge_scanlines import MergeScanlinesSpec
from kelvane.ops.transform.mesh_correction import MeshCorrectionSpec
from kelvane.ops.transform.multipass import MultiPassSpec
from kelvane.ops.transform.optimize import OptimizeSpec
from kelvane.ops.transform.overscan import OverscanSpec
from kelvane.ops.transform.smooth import SmoothSpec
from kelvane.ops.transform.tabs import TabsSpec
from kelvane.ops.transform.tangential_knife import TangentialKnifeSpec
from tests.conftest import raises_exact

SUBMODULES = ["bidir_scan_offset", "clip", "drag_knife", "lead_in_out", "link", "merge_lines", "merge_scanlines",
              "mesh_correction", "multipass", "optimize", "overscan", "smooth", "tabs", "tangential_knife"]

# (submodule, class, constructor arguments, the fields in order)
SPECS = [
    ("smooth", SmoothSpec, (5, 30.0), ["amount", "corner_angle_threshold"]),
    ("optimize", OptimizeSpec, (True, False, ["a"]),
     ["allow_flip", "preserve_first", "preserve_order", "merge_scanlines", "best_start_point", "prefer_corners"]),
    ("merge_lines", MergeLinesSpec, (0.1,), ["tolerance"]),
    ("merge_scanlines", MergeScanlinesSpec, (1, 2, 3, 4, 5),
     ["acceleration", "cut_speed", "rapid_speed", "max_gap_mm", "tolerance"]),
    ("lead_in_out", LeadInOutSpec, (1, 2), ["lead_in_mm", "lead_out_mm"]),
    ("clip", CropSpec, (0.3, 0.0, [[(0, 0), (1, 0), (1, 1)]]), ["tolerance", "offset", "regions"]),
    ("tabs", TabsSpec, (0.5, 0.8, [(1, 2, 3)]), ["tab_power", "original_power", "clips"]),
    ("drag_knife", DragKnifeSpec, (0.25, 20), ["offset_mm", "swivel_angle_deg"]),
    ("tangential_knife", TangentialKnifeSpec, (5, 1, 3), ["angle_tolerance_deg", "radius_tolerance_mm", "safe_z"]),
    ("overscan", OverscanSpec, (1.0,), ["distance_mm"]),
    ("multipass", MultiPassSpec, (3, 0.5), ["passes", "z_step_down"]),
    ("bidir_scan_offset", BidirScanOffsetSpec, (0.0,), ["offset_mm"]),
    ("mesh_correction", MeshCorrectionSpec, (0, 0, 10, 10, np.zeros((2, 3))),
     ["x0", "y0", "dx", "dy", "heights", "z_offset"]),
]


# ---- module tree ------------------------------------------------------------------------------------

def test_transform_module_tree():
    assert transform.__name__ == "transform"
    assert transform.__doc__ is None
    assert sys.modules["kelvane.ops.transform"] is transform
    assert transform.__all__ == ["ExecutionPhase", "is_position_sensitive"] + SUBMODULES
    for name in SUBMODULES:
        sub = getattr(transform, name)
        assert sub.__name__ == name and sub.__doc__ is None
        assert sys.modules[f"kelvane.ops.transform.{name}"] is sub
    assert transform.link.__all__ == ["link_passes", "find_pass_entry", "find_pass_exit", "LinkStrategy"]


@pytest.mark.parametrize("sub, cls, args, fields", SPECS, ids=[s[1].__name__ for s in SPECS])
def test_each_spec_lives_in_its_own_submodule(sub, cls, args, fields):
    module = getattr(transform, sub)
    # The optimize module also holds the function that runs the optimisation directly.
    assert module.__all__ == [cls.__name__] + (["optimize_travel"] if sub == "optimize" else [])
    assert cls.__module__ == f"kelvane.ops.transform.{sub}"
    assert not hasattr(transform, cls.__name__)
    spec = cls(*args)
    assert repr(spec).startswith(f"<kelvane.ops.transform.{sub}.{cls.__name__} object at 0x")
    # Keywords in declaration order build the same record; attributes are read-only.
    assert cls(**dict(zip(fields, args))) == spec
    for f in fields:
        with pytest.raises(AttributeError):
            setattr(spec, f, getattr(spec, f))
    with pytest.raises(TypeError, match="unhashable"):
        hash(spec)
    with pytest.raises(TypeError):
        spec < spec


def test_docstrings_are_verbatim():
    assert TabsSpec.__doc__.startswith("Parameters for the ``Tabs`` transformer.\n\nThe ``clips`` are pre-scaled")
    assert TabsSpec.__doc__.endswith("otherwise the gap\nmode is used.")
    assert OptimizeSpec.__text_signature__ == ("(allow_flip, preserve_first, preserve_order, merge_scanlines=None, "
                                               "best_start_point=False, prefer_corners=False)")
    assert OptimizeSpec.prefer_corners.__doc__ == ("With *best_start_point*, restrict the candidate start vertices\n"
                                                   "of a closed path to its corners.")
    assert MeshCorrectionSpec.heights.__doc__ == "The probed heights as a ``(ny, nx)`` float64 array."
    assert is_position_sensitive.__text_signature__ == "(ob)"
    assert is_position_sensitive.__doc__.endswith(":param spec: A transformer spec pyclass instance (e.g.\n"
                                                  "    ``CropSpec``, ``SmoothSpec``).")
    assert ExecutionPhase.__doc__ == ("Execution phase of a transformer.\n\nPhases are applied in this order: "
                                      "``GEOMETRY_REFINEMENT`` first,\nthen ``PATH_INTERRUPTION``, then "
                                      "``POST_PROCESSING``.")


# ---- conversions ------------------------------------------------------------------------------------

@pytest.mark.parametrize("build, exc, message", [
    (lambda: SmoothSpec(-1, 0), OverflowError, "can't convert negative int to unsigned"),
    (lambda: MultiPassSpec(2 ** 32, 0), OverflowError, "out of range integral type conversion attempted"),
    (lambda: SmoothSpec(1.5, 0), TypeError, "argument 'amount': 'float' object cannot be interpreted as an integer"),
    (lambda: OptimizeSpec(1, False, []), TypeError, "argument 'allow_flip': 'int' object is not an instance of 'bool'"),
    (lambda: OptimizeSpec(True, False, [], None, 0), TypeError,
     "argument 'best_start_point': 'int' object is not an instance of 'bool'"),
    (lambda: OptimizeSpec(True, False, "ab"), TypeError, "argument 'preserve_order': expected a sequence, not str"),
    (lambda: OptimizeSpec(True, False, [1]), TypeError,
     "argument 'preserve_order': 'int' object is not an instance of 'str'"),
    (lambda: OptimizeSpec(True, False, [], OverscanSpec(1)), TypeError,
     "argument 'merge_scanlines': 'OverscanSpec' object is not an instance of 'MergeScanlinesSpec'"),
    (lambda: CropSpec(0, 0, "ab"), TypeError, "argument 'regions': expected a sequence, not str"),
    (lambda: CropSpec(0, 0, [[0]]), TypeError, "argument 'regions': 'int' object is not iterable"),
    (lambda: CropSpec(0, 0, [[(0,)]]), ValueError, "expected a sequence of 2 or 3 floats"),
    (lambda: TabsSpec(0, 0, [(1, 2)]), ValueError, "expected tuple of length 3, but got tuple of length 2"),
    (lambda: TabsSpec(0, 0, [[1, 2, 3]]), TypeError, "argument 'clips': 'list' object is not an instance of 'tuple'"),
    (lambda: MergeLinesSpec("0.1"), TypeError, "argument 'tolerance': must be real number, not str"),
    (lambda: LeadInOutSpec(1), TypeError, "LeadInOutSpec() missing required argument 'lead_out_mm' (pos 2)"),
])
def test_bad_arguments(build, exc, message):
    with raises_exact(exc, message):
        build()


def test_accepted_forms():
    assert SmoothSpec(0, 1).amount == 0
    assert MultiPassSpec(0, 1).passes == 0  # stored as given
    assert OptimizeSpec(np.True_, np.False_, ("a", "b")).allow_flip is True
    assert MergeLinesSpec(np.float32(0.5)).tolerance == 0.5
    assert TabsSpec(0, 0, ((1, 2, 3),)).clips == [(1.0, 2.0, 3.0)]


def test_attributes_are_fresh_values():
    crop = CropSpec(0.3, 0.0, [[(0, 0), (1, 0), (1, 1)]])
    regions = crop.regions
    assert regions == [[(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]]
    assert all(type(v) is float for p in regions[0] for v in p)
    regions[0].append((5.0, 5.0))
    assert crop.regions is not regions and len(crop.regions[0]) == 3
    nested = MergeScanlinesSpec(1, 2, 3, 4, 5)
    opt = OptimizeSpec(True, False, ["x"], nested)
    assert opt.merge_scanlines == nested and opt.merge_scanlines is not opt.merge_scanlines
    assert OptimizeSpec(True, False, ["x"]).merge_scanlines is None
    opt.preserve_order.append("y")
    assert opt.preserve_order == ["x"]
    assert type(SmoothSpec(5, 1).amount) is int and type(MultiPassSpec(2, 1).z_step_down) is float


# ---- equality -----------------------------------------------------------------------------------------

NAN = float("nan")


@pytest.mark.parametrize("a, b, equal", [
    (OptimizeSpec(True, False, ["a"]), OptimizeSpec(True, False, ["a"], None, False, False), True),
    (OptimizeSpec(True, False, ["a"]), OptimizeSpec(True, False, ["a"], MergeScanlinesSpec(1, 2, 3, 4, 5)), False),
    (OptimizeSpec(True, False, ["a"]), OptimizeSpec(True, False, ["a", "b"]), False),
    (MergeLinesSpec(0.1), MergeLinesSpec(0.1), True),
    (MergeLinesSpec(0.0), MergeLinesSpec(-0.0), True),
    (MergeLinesSpec(NAN), MergeLinesSpec(NAN), False),
    (MergeLinesSpec(1.0), OverscanSpec(1.0), False),
    (CropSpec(0, 0, []), CropSpec(0, 0, [[]]), False),
    (CropSpec(0, 1, [[(0, 0)]]), CropSpec(0, 2, [[(0, 0)]]), False),  # the unused offset still counts
    (TabsSpec(0, 0, [(1, 2, 3)]), TabsSpec(0, 0, [(1, 2, 3.5)]), False),
    (MeshCorrectionSpec(0, 0, 1, 1, np.zeros((2, 3))), MeshCorrectionSpec(0, 0, 1, 1, np.zeros((3, 2))), False),
    (MeshCorrectionSpec(0, 0, 1, 1, np.ones((2, 2))), MeshCorrectionSpec(0, 0, 1, 1, np.ones((2, 2)), 0.0), True),
])
def test_value_equality(a, b, equal):
    assert (a == b) is equal and (a != b) is (not equal)
    assert (b == a) is equal


def test_nan_spec_is_not_equal_to_itself_and_other_classes_fall_back_to_identity():
    spec = MergeLinesSpec(NAN)
    assert spec != spec and not (spec == spec)
    smooth = SmoothSpec(1, 2)
    assert smooth.__eq__(3) is NotImplemented and smooth.__lt__(smooth) is NotImplemented
    assert smooth != 3 and smooth != ExecutionPhase.POST_PROCESSING


# ---- mesh correction spec --------------------------------------------------------------------------

def test_mesh_spec_grid_shape_and_heights_round_trip():
    heights = np.arange(6, dtype=np.float64).reshape(2, 3)
    spec = MeshCorrectionSpec(0, 0, 10, 10, heights)
    out = spec.heights
    assert out.shape == (2, 3) and out.dtype == np.float64 and out.flags.c_contiguous
    np.testing.assert_array_equal(out, heights)
    out[0, 0] = 99
    assert spec.heights[0, 0] == 0.0 and spec.heights is not spec.heights
    heights[0, 1] = 50  # read, not kept
    assert spec.heights[0, 1] == 1.0
    assert spec.z_offset == 0.0


@pytest.mark.parametrize("layout", [
    lambda a: np.asfortranarray(a),
    lambda a: np.ascontiguousarray(a.T).T,
    lambda a: np.repeat(np.repeat(a, 2, axis=0), 3, axis=1)[::2, ::3],
    lambda a: a[::-1][::-1],
])
def test_any_layout_gives_the_row_major_record(layout):
    base = np.random.default_rng(3).random((37, 45))
    view = layout(base)
    np.testing.assert_array_equal(view, base)
    assert MeshCorrectionSpec(0, 0, 1, 1, view) == MeshCorrectionSpec(0, 0, 1, 1, base)
    np.testing.assert_array_equal(MeshCorrectionSpec(0, 0, 1, 1, view).heights, base)


def grid(values, dx=10.0, dy=10.0, x0=0.0, y0=0.0, z_offset=0.0):
    return (x0, y0, dx, dy, np.asarray(values, dtype=np.float64), z_offset)


MESH_ERRORS = [
    (grid(np.zeros((0, 3))), "mesh grid must have at least one row and one column"),
    (grid(np.zeros((2, 0))), "mesh grid must have at least one row and one column"),
    (grid(np.zeros((2, 2)), dx=0.0), "dx must be positive and finite"),
    (grid(np.zeros((2, 2)), dx=-1.0), "dx must be positive and finite"),
    (grid(np.zeros((2, 2)), dx=math.inf), "dx must be positive and finite"),
    (grid(np.zeros((2, 2)), dy=NAN), "dy must be positive and finite"),
    (grid(np.zeros((2, 2)), dx=0.0, dy=0.0), "dx must be positive and finite"),
    (grid(np.zeros((2, 2)), x0=math.inf), "x0, y0 and z_offset must be finite"),
    (grid(np.zeros((1, 1)), y0=NAN), "x0, y0 and z_offset must be finite"),
    (grid(np.zeros((2, 2)), z_offset=-math.inf), "x0, y0 and z_offset must be finite"),
    (grid([[0, 1, 2], [3, NAN, math.inf]]), "height at flat index 4 is not finite"),
    (grid([[0, 1], [2, 3]], dx=0.0, x0=NAN), "dx must be positive and finite"),
]


@pytest.mark.parametrize("args, message", MESH_ERRORS)
def test_mesh_validation_messages(args, message):
    with raises_exact(ValueError, "invalid command: " + message):
        MeshCorrectionSpec(*args)


@pytest.mark.parametrize("args", [grid(np.zeros((2, 1)), dx=0.0), grid(np.zeros((1, 2)), dy=NAN),
                                  grid([[2.0]], dx=-5, dy=math.inf)])
def test_single_rows_and_columns_need_no_spacing(args):
    MeshCorrectionSpec(*args)


@pytest.mark.parametrize("heights, got", [
    (np.zeros((2, 2), np.float32), "an array of 2 dimension(s) and dtype numpy.float32"),
    (np.zeros((2, 2), np.int64), "an array of 2 dimension(s) and dtype numpy.int64"),
    (np.zeros(4), "an array of 1 dimension(s) and dtype numpy.float64"),
    (np.zeros((1, 2, 2)), "an array of 3 dimension(s) and dtype numpy.float64"),
    ([[0.0, 1.0]], "list"),
])
def test_heights_must_be_a_2d_float64_array(heights, got):
    message = "argument 'heights': expected a 2-D float64 numpy.ndarray, got " + got
    with raises_exact(TypeError, message):
        MeshCorrectionSpec(0, 0, 1, 1, heights)
    ops = Ops()
    ops.line_to(1, 1, 0)
    with raises_exact(TypeError, message):
        ops.mesh_correction(0, 0, 1, 1, heights)


# ---- ExecutionPhase ---------------------------------------------------------------------------------

def test_execution_phase_members():
    members = [ExecutionPhase.GEOMETRY_REFINEMENT, ExecutionPhase.PATH_INTERRUPTION, ExecutionPhase.POST_PROCESSING]
    assert [int(m) for m in members] == [0, 1, 2]
    assert repr(ExecutionPhase.PATH_INTERRUPTION) == "ExecutionPhase.PATH_INTERRUPTION"
    assert str(ExecutionPhase.POST_PROCESSING) == "ExecutionPhase.POST_PROCESSING"
    assert ExecutionPhase.POST_PROCESSING is ExecutionPhase.POST_PROCESSING
    assert ExecutionPhase.GEOMETRY_REFINEMENT != 0 and not (ExecutionPhase.GEOMETRY_REFINEMENT == 0)
    assert ExecutionPhase.GEOMETRY_REFINEMENT == ExecutionPhase.GEOMETRY_REFINEMENT
    assert ExecutionPhase.GEOMETRY_REFINEMENT != ExecutionPhase.PATH_INTERRUPTION
    assert len({*members, *members}) == 3
    assert not hasattr(ExecutionPhase.POST_PROCESSING, "name")
    assert not hasattr(ExecutionPhase.POST_PROCESSING, "value")
    with pytest.raises(TypeError):
        ExecutionPhase()
    with pytest.raises(TypeError):
        ExecutionPhase.GEOMETRY_REFINEMENT < ExecutionPhase.POST_PROCESSING
    with pytest.raises((TypeError, AttributeError)):
        ExecutionPhase.GEOMETRY_REFINEMENT = 5


def test_execution_phase_hash_is_siphash13_of_the_value():
    # CPython hashes bytes with SipHash-1-3 under the zero key when PYTHONHASHSEED is 0.
    code = ("from kelvane.ops.transform import ExecutionPhase as P\n"
            "for m in (P.GEOMETRY_REFINEMENT, P.PATH_INTERRUPTION, P.POST_PROCESSING):\n"
            "    assert hash(m) == hash(int(m).to_bytes(8, 'little')), m\n"
            "print('ok')\n")
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "ok", out.stderr


# ---- spec objects into transformers ----------------------------------------------------------------

class BrokenQualname(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name")
        return super().__getattribute__(name)


class Opaque(metaclass=BrokenQualname):
    pass


@pytest.mark.parametrize("ob, name", [
    (3, "int"),
    (ExecutionPhase.POST_PROCESSING, "ExecutionPhase"),
    (None, "NoneType"),
    (Ops(), "Ops"),
    (Opaque(), ""),
], ids=["int", "phase", "none", "ops", "broken-qualname"])
def test_unknown_spec_type_texts(ob, name):
    ops = Ops()
    ops.line_to(1, 1, 1)
    with raises_exact(TypeError, "Unknown transformer spec type: " + name):
        ops.apply_transformers([MeshCorrectionSpec(*grid([[1.0]])), ob])
    assert ops.inspect(0).end == (1.0, 1.0, 1.0)  # the first spec has not run


@pytest.mark.parametrize("ob, expected", [
    (CropSpec(0.1, 0, []), True),
    (SmoothSpec(1, 2), False),
    (MeshCorrectionSpec(*grid([[1.0]])), False),
    (None, False),
    ("crop", False),
    (CropSpec, False),
    (Opaque(), False),
], ids=["crop", "smooth", "mesh", "none", "text", "class", "broken-qualname"])
def test_is_position_sensitive(ob, expected):
    assert is_position_sensitive(ob) is expected
    assert is_position_sensitive(ob=ob) is expected
