"""The CNC tool catalogue: enumeration members, parameter models and tools."""
import pytest

from kelvane.cnc.tool import Tool, ToolCategory, ToolMaterial, ToolModel


def end_mill(**params):
    return Tool("6mm EM", ToolCategory.END_MILL, ToolModel(**params), ToolMaterial.CARBIDE, 15.0)


# ---- enumerations -------------------------------------------------------------------------------------

@pytest.mark.parametrize("cls,names", [
    (ToolCategory, ["END_MILL", "BALL_NOSE", "BULL_NOSE", "CHAMFER", "DRILL", "PROBE", "VBIT", "SLITTING_SAW",
                    "REAMER", "TAP", "THREAD_MILL", "DOVETAIL"]),
    (ToolMaterial, ["CARBIDE", "HSS", "HSSE", "DIAMOND", "CBN", "CERAMIC"]),
])
def test_members_are_singletons_in_value_order(cls, names):
    for value, name in enumerate(names):
        member = getattr(cls, name)
        assert member is getattr(cls, name)
        assert int(member) == value
        assert repr(member) == f"{cls.__name__}.{name}"


def test_members_compare_only_within_their_class():
    tap = ToolCategory.TAP
    assert tap == ToolCategory.TAP and tap != ToolCategory.VBIT
    assert (tap == 9) is False and (tap != 9) is True
    assert ToolCategory.END_MILL != ToolMaterial.CARBIDE  # both have the value 0
    with pytest.raises(TypeError):
        tap < ToolCategory.VBIT
    with pytest.raises(TypeError):
        {tap}
    with pytest.raises(TypeError):
        ToolCategory()


def test_a_tool_returns_the_member_singletons():
    tool = end_mill(diameter=6)
    assert tool.category is ToolCategory.END_MILL and tool.material is ToolMaterial.CARBIDE


# ---- models -------------------------------------------------------------------------------------------

def test_model_parameters_sorted_by_name_and_equal_whatever_the_keyword_order():
    a, b = ToolModel(flute_count=3, diameter=6), ToolModel(diameter=6.0, flute_count=3.0)
    assert a == b and not (a != b)
    assert repr(a) == repr(b) == "ToolModel(diameter=6, flute_count=3)"
    assert list(a.get_parameters().items()) == [("diameter", 6.0), ("flute_count", 3.0)]
    assert a.get_parameters() is not a.get_parameters()
    assert repr(ToolModel()) == "ToolModel()"
    assert repr(ToolModel(corner_radius=0.25, b=1e20, a=-1e-7)) == \
        "ToolModel(a=-0.0000001, b=100000000000000000000, corner_radius=0.25)"


def test_model_lookups_default_to_zero_or_none():
    m = ToolModel(diameter=6, corner_radius=0.5)
    assert (m.diameter(), m.corner_radius(), m.cutting_edge_height()) == (6.0, 0.5, 0.0)
    assert m.get_parameter("flute_count") is None and m.get_parameter("diameter") == 6.0
    assert m.get_parameter("Diameter") is None


def test_model_equality_and_hashing():
    assert ToolModel(diameter=6) != ToolModel(diameter=6, flute_count=3)
    assert (ToolModel(diameter=6) == {"diameter": 6.0}) is False
    nan = ToolModel(diameter=float("nan"))
    assert nan != ToolModel(diameter=float("nan"))
    assert repr(nan).lower() == "toolmodel(diameter=nan)"
    with pytest.raises(TypeError):
        hash(ToolModel())
    with pytest.raises(TypeError):
        ToolModel() < ToolModel()


class Hostile:
    def __float__(self):
        raise ZeroDivisionError("from __float__")


@pytest.mark.parametrize("call,error,text", [
    (lambda: ToolModel(6.0), TypeError, "positional"),
    (lambda: ToolModel(diameter="6"), TypeError, "must be real number, not str"),
    (lambda: ToolModel(diameter=Hostile()), ZeroDivisionError, "from __float__"),
    (lambda: ToolModel().get_parameter(3), TypeError, "argument 'name': "),
])
def test_model_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call()


# ---- tools --------------------------------------------------------------------------------------------

def test_docstring_example_and_derived_values():
    tool = end_mill(diameter=6.0)
    assert repr(tool) == 'Tool(label="6mm EM", category=END_MILL, diameter=6)'
    assert (tool.label, tool.stickout, tool.coating) == ("6mm EM", 15.0, None)
    assert tool.diameter() == 6.0 and tool.default_stickout() == 3.0
    assert end_mill(cutting_edge_height=15).default_stickout() == 18.0
    assert repr(end_mill()) == 'Tool(label="6mm EM", category=END_MILL, diameter=0)'
    assert end_mill().diameter() == 0.0


def test_a_tool_keeps_its_own_copy_of_the_parameters():
    model = ToolModel(diameter=6, flute_count=3)
    tool = Tool("t", ToolCategory.DRILL, model, ToolMaterial.HSS, 10, coating="TiN")
    first, second = tool.model, tool.model
    assert first is not second and first == second == model and first is not model
    assert tool.coating == "TiN"


@pytest.mark.parametrize("label,shown", [
    ('say "hi"\\', r'"say \"hi\"\\"'),
    ("a\x00b\n", r'"a\0b\n"'),
    ("x\ud800y", r'"x\u{d800}y"'),
])
def test_labels_print_escaped_and_read_back_unchanged(label, shown):
    tool = Tool(label, ToolCategory.TAP, ToolModel(), ToolMaterial.HSS, 1)
    assert tool.label == label
    text = repr(tool)
    assert text == f"Tool(label={shown}, category=TAP, diameter=0)"
    text.encode("utf-8")  # nothing unprintable left in it


@pytest.mark.parametrize("args,name", [
    ((1, ToolCategory.TAP, ToolModel(), ToolMaterial.HSS, 1), "label"),
    (("t", 9, ToolModel(), ToolMaterial.HSS, 1), "category"),
    (("t", ToolCategory.TAP, {"diameter": 6}, ToolMaterial.HSS, 1), "model"),
    (("t", ToolCategory.TAP, ToolModel(), ToolCategory.TAP, 1), "material"),
    (("t", ToolCategory.TAP, ToolModel(), ToolMaterial.HSS, "1"), "stickout"),
    (("t", ToolCategory.TAP, ToolModel(), ToolMaterial.HSS, 1, 5), "coating"),
])
def test_tool_refuses_wrong_types_naming_the_parameter(args, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        Tool(*args)


def test_tools_compare_by_identity():
    a, b = end_mill(diameter=6), end_mill(diameter=6)
    assert a != b and a == a
    assert len({a, b}) == 2
