import pytest

from conftest import raises_exact
from kelvane.ops.types import CommandCategory, CommandType, RasterMode, SectionType, category

COMMAND_TYPES = [
    ("MOVE_TO", 1, "MOVING"), ("LINE_TO", 2, "MOVING"), ("ARC_TO", 3, "MOVING"), ("SCAN_LINE", 4, "MOVING"),
    ("DWELL", 5, "STATE"), ("BEZIER_TO", 6, "MOVING"), ("QUADRATIC_BEZIER_TO", 7, "MOVING"),
    ("SET_POWER", 10, "STATE"), ("SET_FEED_RATE", 11, "STATE"), ("SET_RAPID_RATE", 12, "STATE"),
    ("SET_HEAD", 15, "STATE"), ("SET_FREQUENCY", 16, "STATE"), ("SET_PULSE_WIDTH", 17, "STATE"),
    ("SET_SPINDLE_RPM", 18, "STATE"), ("SET_COOLANT", 20, "STATE"), ("SET_AIR_ASSIST", 21, "STATE"),
    ("SET_HEAD_COOLANT", 22, "STATE"), ("SET_POWER_MODE", 23, "STATE"), ("CUSTOM", 30, "STATE"),
    ("JOB_START", 100, "MARKER"), ("JOB_END", 101, "MARKER"), ("LAYER_START", 102, "MARKER"),
    ("LAYER_END", 103, "MARKER"), ("WORKPIECE_START", 104, "MARKER"), ("WORKPIECE_END", 105, "MARKER"),
    ("OPS_SECTION_START", 106, "MARKER"), ("OPS_SECTION_END", 107, "MARKER"),
    ("STATE_BLOCK_START", 108, "MARKER"), ("STATE_BLOCK_END", 109, "MARKER"),
]

MEMBERS = [(CommandType, n, v) for n, v, _ in COMMAND_TYPES] + [
    (CommandCategory, "MOVING", 0), (CommandCategory, "STATE", 1), (CommandCategory, "MARKER", 2),
    (SectionType, "VECTOR_OUTLINE", 0), (SectionType, "RASTER_FILL", 1),
    (RasterMode, "VARIABLE_POWER", 1), (RasterMode, "CONSTANT_POWER", 2), (RasterMode, "DEPTH_MAP", 3),
    (RasterMode, "DITHER", 4),
]
CLASSES = [CommandType, CommandCategory, SectionType, RasterMode]


def test_command_types_in_table_order():
    members = [k for k, v in vars(CommandType).items() if isinstance(v, CommandType)]
    assert members == [n for n, _, _ in COMMAND_TYPES]


@pytest.mark.parametrize("cls,name,value", MEMBERS)
def test_member_value_name_repr(cls, name, value):
    m = getattr(cls, name)
    assert (m.value, m.name) == (value, name)
    assert repr(m) == str(m) == f"{cls.__name__}.{name}"


@pytest.mark.parametrize("name,value,cat", COMMAND_TYPES)
def test_category_follows_the_code(name, value, cat):
    got = category(getattr(CommandType, name))
    assert type(got) is CommandCategory
    assert got == getattr(CommandCategory, cat)
    assert category(ct=getattr(CommandType, name)) == got


@pytest.mark.parametrize("bad", [1, None, "MOVE_TO", CommandCategory.MOVING])
def test_category_refuses_other_objects(bad):
    with raises_exact(TypeError, f"argument 'ct': '{type(bad).__name__}' object is not an instance of 'CommandType'"):
        category(bad)


def test_category_signature_only():
    assert category.__text_signature__ == "(ct)"


@pytest.mark.parametrize("a,b,equal", [
    (CommandType.MOVE_TO, category(CommandType.MOVE_TO), False),
    (CommandCategory.MOVING, SectionType.VECTOR_OUTLINE, False),
    (RasterMode.VARIABLE_POWER, CommandType.MOVE_TO, False),
    (CommandType.MOVE_TO, 1, False),
    (SectionType.VECTOR_OUTLINE, 0, False),
    (CommandType.SCAN_LINE, CommandType.SCAN_LINE, True),
    (category(CommandType.LINE_TO), category(CommandType.ARC_TO), True),
    (CommandType.SET_POWER, CommandType.SET_FEED_RATE, False),
])
def test_equality_only_within_the_class(a, b, equal):
    assert (a == b) is equal and (a != b) is (not equal)
    assert (b == a) is equal and (b != a) is (not equal)


def test_new_objects_compare_by_value():
    a, b = category(CommandType.DWELL), category(CommandType.CUSTOM)
    assert a is not b and a == b == CommandCategory.STATE


@pytest.mark.parametrize("cls", CLASSES)
def test_no_construction_ordering_hashing_or_assignment(cls):
    m = next(v for v in vars(cls).values() if isinstance(v, cls))
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls(m.value)
    with pytest.raises(TypeError):
        m < m
    with pytest.raises(TypeError):
        m >= m
    with pytest.raises(TypeError):
        hash(m)
    with pytest.raises(TypeError):
        {m}
    with pytest.raises(AttributeError):
        m.value = 3
    with pytest.raises(AttributeError):
        m.name = "X"
    with pytest.raises(TypeError):
        setattr(cls, m.name, 5)  # the members are fixed
    assert cls.__module__ == "kelvane.ops.types"
    assert "constant time" in type(m).value.__doc__ and "constant time" in type(m).name.__doc__


def test_class_docstrings():
    assert CommandType.__doc__ == (
        "Enumeration of all command types in an Ops sequence.\n\nEach constant represents a specific operation "
        "command such as\n``MOVE_TO``, ``LINE_TO``, ``ARC_TO``, ``SET_POWER``, etc.")
    assert CommandCategory.__doc__.startswith("Represents the category of a command: ``MOVING``, ``STATE``, or")
    assert CommandCategory.__doc__.endswith("- **MARKER**: Structural markers (JobStart/End, LayerStart/End, etc.)")
    assert SectionType.__doc__ == (
        "The type of an operations section: ``VECTOR_OUTLINE`` or ``RASTER_FILL``.\n\nSections divide an Ops "
        "sequence into vector and raster portions.")
    assert RasterMode.__doc__.endswith("- ``DITHER``: binary dithered mask scan at constant power")


def test_raster_mode_has_no_zero_member():
    assert [m.value for m in vars(RasterMode).values() if isinstance(m, RasterMode)] == [1, 2, 3, 4]
