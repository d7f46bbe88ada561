import subprocess
import sys

import kelvane
import kelvane.ops as ops

SUBMODULES = ["types", "axis", "state"]


def test_module_names_and_sys_modules_keys():
    assert ops.__name__ == "ops"
    assert sys.modules["kelvane.ops"] is ops
    for name in SUBMODULES:
        m = getattr(ops, name)
        assert m.__name__ == name
        assert sys.modules[f"kelvane.ops.{name}"] is m


def test_all_lists():
    assert ops.types.__all__[:4] == ["CommandType", "CommandCategory", "SectionType", "RasterMode"]
    assert ops.types.__all__[-1] == "category"
    assert ops.state.__all__ == ["State", "CoolantMode", "AirAssistMode", "HeadCoolantMode", "PowerMode"]
    assert ops.axis.__all__ == ["Axis"]
    assert ops.__all__[:10] == ["types", "axis", "state", "cut", "part", "transform", "assembly", "material",
                                "convert", "feature"]
    for name in ops.__all__:
        assert hasattr(ops, name)


def test_category_is_a_function_and_state_block_not_in_ops():
    assert callable(ops.types.category) and not isinstance(ops.types.category, type)
    assert not hasattr(ops, "StateBlock")


def test_docstrings():
    assert ops.__doc__.startswith("Command sequence (Ops) manipulation for CNC motion control.\n\n")
    assert ops.__doc__.endswith("Axis bitflag for multi-axis machines.\n")
    assert ops.types.__doc__.startswith("Core enumerations for the Ops command system.\n\nCommandType — ")
    assert ops.state.__doc__.startswith("Machine state tracking for CNC milling.\n\n")
    assert "power level (0.0–1.0)" in ops.state.__doc__
    assert ops.axis.__doc__.startswith("Axis bitflag for multi-axis machines.\n\n")


def test_dotted_imports_need_no_search():
    code = ("import sys, kelvane\n"
            "sys.meta_path[:] = []\n"
            "import kelvane.ops.types, kelvane.ops.axis, kelvane.ops.state\n"
            "from kelvane.ops.state import State\n"
            "from kelvane.ops.types import *\n"
            "from kelvane.ops.axis import Axis\n"
            "print(State.__module__, CommandType.__module__, Axis.__module__, category.__module__)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["kelvane.ops.state", "kelvane.ops.types", "kelvane.ops.axis",
                                  "kelvane.ops.types"]


def test_classes_import_from_their_module():
    import importlib
    for cls in (ops.types.CommandType, ops.types.CommandCategory, ops.types.SectionType, ops.types.RasterMode,
                ops.state.State, ops.state.PowerMode, ops.state.CoolantMode, ops.state.AirAssistMode,
                ops.state.HeadCoolantMode, ops.axis.Axis):
        assert getattr(importlib.import_module(cls.__module__), cls.__name__) is cls
