"""The kelvane.ops module tree: short names, dotted sys.modules keys, __all__ orders, docstrings and the
__module__ of every class."""
import importlib
import subprocess
import sys

import pytest

import kelvane
import kelvane.ops as ops

SUBMODULES = ["types", "axis", "state"]
LATER_LAYERS = ["cut", "part", "transform", "assembly", "material", "convert", "feature"]
CLASSES = ["Ops", "CommandInfo", "OpsSection", "OpsSectionRange", "VertexGroup", "LayerInfo", "CompiledScene3D"]
SCENE_CLASSES = CLASSES[4:]
TRANSFORM_CHILDREN = ["bidir_scan_offset", "clip", "drag_knife", "lead_in_out", "link", "merge_lines",
                      "merge_scanlines", "mesh_correction", "multipass", "optimize", "overscan", "smooth", "tabs",
                      "tangential_knife"]

OPS_DOC = (
    "Command sequence (Ops) manipulation for CNC motion control.\n\nOps is a container of ordered commands (move, "
    "line, arc, bezier, state\nchanges like power/feed) that defines a complete machining job. It supports "
    "building sequences programmatically (move_to,\nline_to, arc_to, etc.), transforming them (translate, rotate, "
    "scale,\ntransform with 4x4 matrices), clipping to rectangles or regions,\nlinearizing curves, estimating "
    "processing time, and serializing to\ndict or numpy arrays for persistence.\n\nThe module also provides "
    "command-type enumerations (CommandType,\nCommandCategory, SectionType), machine State tracking (power, feed,"
    "\ncoolant, air_assist, head_coolant, power_mode, frequency), and an\nAxis bitflag for multi-axis machines.\n")
TYPES_DOC = (
    "Core enumerations for the Ops command system.\n\nCommandType — identifies each command in a sequence (MoveTo, "
    "LineTo,\nArcTo, BezierTo, SetPower, SetFeedRate, JobStart, etc.).\n\nCommandCategory — classifies commands as "
    "MOVING (changes tool position),\nSTATE (changes machine parameters), or MARKER (structural job boundaries)."
    "\n\nSectionType — distinguishes between VECTOR_OUTLINE and RASTER_FILL sections\nwhen an Ops sequence is split "
    "into logical portions.\n\nRasterMode — identifies the power-application strategy for raster sections:\n"
    "VARIABLE_POWER (per-pixel 8-bit), CONSTANT_POWER (uniform),\nDEPTH_MAP (stepped Z levels), or DITHER (binary "
    "dithered mask).\n")
STATE_DOC = (
    "Machine state tracking for CNC milling.\n\nTracks the current or intended machine state at any point in a "
    "command\nsequence, including power level (0.0–1.0), coolant mode, air assist,\nhead coolant, feed rate and "
    "rapid rate, active head UID, pulse\nfrequency, and pulse width. State objects are used by Ops to associate\n"
    "machine parameters with moving commands and to detect rapid (non-power)\nstate changes.\n")
AXIS_DOC = (
    "Axis bitflag for multi-axis machines.\n\nRepresents a single axis or combination of axes (X, Y, Z, A, B, C, "
    "U).\nAxis values can be combined using bitwise operators (|, &, ^, ~) to\nrepresent multiple axes at once, "
    "useful when specifying which axes\nparticipate in a coordinated move or transformation.\n")

# module: (__all__, __doc__)
TREE = {
    "kelvane.ops": (SUBMODULES + LATER_LAYERS + CLASSES, OPS_DOC),
    "kelvane.ops.types": (["CommandType", "CommandCategory", "SectionType", "RasterMode", "StateBlock", "category"],
                          TYPES_DOC),
    "kelvane.ops.axis": (["Axis"], AXIS_DOC),
    "kelvane.ops.state": (["State", "CoolantMode", "AirAssistMode", "HeadCoolantMode", "PowerMode"], STATE_DOC),
    "kelvane.ops.transform": (["ExecutionPhase", "is_position_sensitive"] + TRANSFORM_CHILDREN, None),
    **{f"kelvane.ops.transform.{c}": (None, None) for c in TRANSFORM_CHILDREN},
}


def walk(mod, dotted):
    yield dotted, mod
    for name in sorted(vars(mod)):
        child = vars(mod)[name]
        if type(child) is type(kelvane) and not name.startswith("__"):
            yield from walk(child, f"{dotted}.{name}")


TREE_MODULES = dict(walk(ops, "kelvane.ops"))


@pytest.mark.parametrize("dotted", sorted(TREE_MODULES))
def test_every_module_has_its_short_name_and_its_dotted_key(dotted):
    mod = TREE_MODULES[dotted]
    assert mod.__name__ == dotted.rsplit(".", 1)[1]
    assert sys.modules[dotted] is mod
    # each module is listed in its parent's __all__ under its short name, and every listed name exists
    parent = TREE_MODULES.get(dotted.rsplit(".", 1)[0], kelvane)
    assert mod.__name__ in parent.__all__
    assert [n for n in getattr(mod, "__all__", []) if not hasattr(mod, n)] == []


@pytest.mark.parametrize("dotted", list(TREE))
def test_all_and_docstring(dotted):
    names, doc = TREE[dotted]
    mod = sys.modules[dotted]
    assert mod.__doc__ == doc
    if names is None:
        return
    if dotted == "kelvane.ops" and not all(hasattr(ops, n) for n in SCENE_CLASSES):
        assert ops.__all__ == [n for n in names if n not in SCENE_CLASSES]
        pytest.skip("not built yet")
    assert mod.__all__ == names


def test_the_ops_tree_has_every_module_of_the_registration():
    assert set(TREE) <= set(TREE_MODULES)
    assert [m for m in SUBMODULES + LATER_LAYERS if f"kelvane.ops.{m}" not in TREE_MODULES] == []
    assert kelvane.__all__.index("ops") >= 0 and kelvane.ops is ops


def test_category_is_a_function_and_state_block_lives_in_types_only():
    assert callable(ops.types.category) and not isinstance(ops.types.category, type)
    assert not hasattr(ops, "StateBlock")
    assert isinstance(ops.types.StateBlock, type)


def every_class():
    for dotted, mod in TREE_MODULES.items():
        for name in sorted(vars(mod)):
            v = vars(mod)[name]
            if isinstance(v, type) and not name.startswith("_"):
                yield f"{dotted}.{name}", v


@pytest.mark.parametrize("where, cls", list(every_class()), ids=[w for w, _ in every_class()])
def test_every_class_is_found_again_through_its_module(where, cls):
    assert getattr(importlib.import_module(cls.__module__), cls.__name__) is cls


def test_dotted_imports_need_no_search():
    code = ("import sys, kelvane\n"
            "sys.meta_path[:] = []\n"
            "import kelvane.ops.types, kelvane.ops.axis, kelvane.ops.state, kelvane.ops.transform.smooth\n"
            "from kelvane.ops.state import State\n"
            "from kelvane.ops.types import *\n"
            "from kelvane.ops.axis import Axis\n"
            "from kelvane.ops import *\n"
            "print(State.__module__, CommandType.__module__, Axis.__module__, category.__module__, Ops.__module__)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["kelvane.ops.state", "kelvane.ops.types", "kelvane.ops.axis",
                                  "kelvane.ops.types", "kelvane.ops"]
