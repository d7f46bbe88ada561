import pytest

from kelvane import fstring
from kelvane.fstring import parse_include_directive, render_named, resolve_path_vars


@pytest.mark.parametrize(
    "template, vars, expected",
    [
        ("G1 X{x} Y{y}", {"x": "10.5", "y": "-2"}, "G1 X10.5 Y-2"),
        ("{x:.3f}", {"x": "1"}, "1.000"),
        ("{x:.0f}", {"x": "2.5"}, "2"),
        ("{x:.0f}", {"x": "3.5"}, "4"),
        ("{x:.2}", {"x": "0.125"}, "0.12"),
        ("{x:.2}", {"x": "0.375"}, "0.38"),
        ("{x:.1f}", {"x": "0.15"}, "0.1"),  # 0.15 is a little below the half in binary
        ("{x:.3f}", {"x": "-0"}, "-0.000"),
        ("{x:.3f}", {"x": "-0.0001"}, "-0.000"),
        ("{x:}", {"x": "5.0"}, "5"),
        ("{x}", {"x": "5.0"}, "5.0"),
        ("{x:d}", {"x": "-2.7"}, "-2"),
        ("{x:d}", {"x": "nan"}, "0"),
        ("{x:d}", {"x": "1e30"}, "9223372036854775807"),
        ("{x:d}", {"x": "-1e30"}, "-9223372036854775808"),
        ("{x:.3f}", {"x": "abc"}, "abc"),
        ("{x:.3f}", {"x": " 1"}, " 1"),
        ("{x:.3f}", {"x": "1 "}, "1 "),
        ("{x:.3f}", {"x": "nan(1)"}, "nan(1)"),
        ("{x:.3f}", {"x": "+1"}, "1.000"),
        ("{x:.3f}", {"x": "1."}, "1.000"),
        ("{x:.3f}", {"x": ".5"}, "0.500"),
        ("{x:.3f}", {"x": "."}, "."),
        ("{x:.3f}", {"x": "1e"}, "1e"),
        ("{x:.3f}", {"x": "0x10"}, "0x10"),
        ("{x:.2f}", {"x": "InFiNiTy"}, "inf"),
        ("{x:.2f}", {"x": "-inf"}, "-inf"),
        ("{x:.2f}", {"x": "NaN"}, "NaN"),
        ("{x:.3e}", {"x": "1234.5"}, "1234.5"),
        ("{x:.+2f}", {"x": "1"}, "1.00"),
        ("{x:.-2f}", {"x": "1"}, "1"),
        ("{x:.f}", {"x": "1.5"}, "1.5"),
        ("{x:.}", {"x": "1.5"}, "1.5"),
        ("{x:.+}", {"x": "1.5"}, "1.5"),
        ("{x:x}", {"x": "255"}, "255"),
        ("{x:}", {"x": "1e20"}, "100000000000000000000"),
        ("{x:}", {"x": "1e-7"}, "0.0000001"),
        ("{x:}", {"x": "-0"}, "-0"),
        ("{x:}", {"x": "1e999"}, "inf"),
        ("{x:.99999}", {"x": "0.5"}, "0.5"),  # beyond 65535 digits: the plain form
        ("{machine.name}", {"machine.name": "x"}, "{machine.name}"),
        ("{job.extents[0]:.2f}", {}, "{job.extents[0]:.2f}"),
        ("{unknown}", {}, "{unknown}"),
        ("a{x", {"x": "1"}, "a{x"),
        ("a}b", {}, "a}b"),
        ("{{x}}", {"x": "1"}, "{{x}}"),
        ("{x}{x}{y:.1f}", {"x": "a", "y": "2"}, "aa2.0"),
        ("", {}, ""),
        ("{}", {"": "e"}, "e"),
        ("{x:y:z}", {"x": "1"}, "1"),  # the spec is "y:z": unknown, plain form
    ],
)
def test_render_named(template, vars, expected):
    assert render_named(template, vars) == expected


def test_wide_precisions_are_exact():
    # The smallest denormal has 1074 decimals, the last ones ...5625: nothing is lost at that width.
    out = render_named("{x:.1074f}", {"x": "5e-324"})
    assert len(out) == 1076 and out.endswith("5625") and out.startswith("0.000")
    assert render_named("{x:.65535f}", {"x": "1"}) == "1." + "0" * 65535


@pytest.mark.parametrize(
    "template, vars, expected",
    [
        ("M{job.extents[0]}", {"job.extents[0]": "12"}, "M12"),
        ("M{job.extents[0]}", {}, "M{job.extents[0]}"),
        ("{name} {a.b}", {"name": "x", "a.b": "y"}, "{name} y"),
        ("{a.b:.2f}", {"a.b:.2f": "k"}, "k"),
        ("{a.b:.2f}", {"a.b": "k"}, "{a.b:.2f}"),
        ("{a.b", {"a.b": "k"}, "{a.b"),
        ("x{a[1]}y{a[1]}", {"a[1]": "-"}, "x-y-"),
    ],
)
def test_resolve_path_vars(template, vars, expected):
    assert resolve_path_vars(template, vars) == expected


@pytest.mark.parametrize(
    "line, expected",
    [
        ("  @include( Home )  ", "Home"),
        ("@include()", ""),
        ("\u2003@include(A)\u3000", "A"),
        ("@include(", None),
        ("@INCLUDE(Home)", None),
        ("@include (Home)", None),
        ("@include(Home) ;x", None),
        ("G1 X0", None),
    ],
)
def test_parse_include_directive(line, expected):
    assert parse_include_directive(line) == expected


def test_module():
    assert fstring.__doc__ is None
    assert fstring.__all__ == ["parse_include_directive", "render_named", "resolve_path_vars"]
    assert render_named.__doc__.startswith("Resolve named substitution variables in a template string.")
    assert resolve_path_vars.__doc__ == (
        "Resolve path-style placeholders (``{machine.name}``,\n``{job.extents[0]}``) using a flat dict. "
        "Unresolved placeholders\nare left verbatim.")
    assert parse_include_directive.__doc__ == (
        "Parse an ``@include(MacroName)`` directive, returning the macro\nname (stripped of whitespace) or "
        "``None`` if the line is not an\ninclude directive.")
    assert render_named.__text_signature__ == "(template, vars)"


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: render_named(1, {}), "template"),
        (lambda: render_named("x", {"a": 1}), "vars"),
        (lambda: render_named("x", {1: "a"}), "vars"),
        (lambda: render_named("x", [("a", "b")]), "vars"),
        (lambda: resolve_path_vars("x", {"a.b": None}), "path_vars"),
        (lambda: parse_include_directive(b"@include(x)"), "line"),
    ],
)
def test_argument_errors(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call()


def test_missing_argument():
    with pytest.raises(TypeError, match="missing required argument 'vars'"):
        render_named("x")


class _Opaque(str):
    """A str whose equality is identity: equal texts can be distinct keys of one dict."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        return self is other


@pytest.mark.parametrize(
    "template, vars, expected",
    [
        # Equal names: the first one's place, the last one's value, as when each is set in turn.
        ("{a}", {_Opaque("a"): "1", _Opaque("a"): "2"}, "2"),
        ("{a}", {"a": "1", _Opaque("a"): "2"}, "2"),
        ("{a}", {_Opaque("a"): "1", "a": "2"}, "2"),
        ("{a}{b}", {"b": "x", _Opaque("a"): "1", "a": "2", "c": "3"}, "2x"),
        # Templates that are not plain ASCII str.
        ("Ä{a:.1f}é", {"a": "0.25"}, "Ä0.2é"),
        (type("Text", (str,), {})("{a}"), {"a": "7"}, "7"),
    ],
)
def test_render_named_key_and_template_forms(template, vars, expected):
    assert render_named(template, vars) == expected


class _Dict(dict):
    """A dict subclass: its items are read through the general route, not in place."""


_TWELVE = " ".join("{v%d:.3f}" % i for i in range(12))


@pytest.mark.parametrize(
    "template, vars",
    [
        (_TWELVE, {f"v{i}": repr(1234.5678 + i * 0.001) for i in range(12)}),
        ("G1{x}{y}{z:.3f}{f:d}", {"x": " X1", "y": "", "z": "-0.0005", "f": "1e30"}),
        ("{a}{b}{a:.2}{missing}{a.b}{", {"a": "9.995", "b": "{a}", "a.b": "p"}),
        ("{k7}{k0}{k39:.1f}", {f"k{i}": str(i * 0.5) for i in range(40)}),
        ("{x}" * 20000, {"x": "abcdefgh"}),  # a text past the kept buffer, then small ones again
        ("{x:.3f} {y}", {"x": "2.5", "y": "é"}),  # a value that is not ASCII
        ("{ü}", {"ü": "1"}),
        ("{}{x}", {"": "e", "x": "nan"}),
        ("plain", {}),
    ],
)
def test_plain_ascii_items_render_as_through_the_general_route(template, vars):
    assert render_named(template, vars) == render_named(template, _Dict(vars))
    assert render_named(template, vars) == render_named(template, _Dict(vars))
