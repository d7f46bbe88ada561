import math
import sys

import pytest

from conftest import raises_exact
import kelvane.svg.length as length
from kelvane.svg.length import parse_svg_length, svg_length_to_mm, svg_length_to_px


@pytest.mark.parametrize("text,value,unit", [
    ("10mm", 10, "mm"), ("10 mm", 10, "mm"), ("  10mm  ", 10, "mm"), ("600", 600, "px"), ("", 0, "px"),
    ("   ", 0, "px"), (".5in", 0.5, "in"), ("-3cm", -3, "cm"), ("+4", 4, "px"), ("10MM", 10, "MM"),
    ("50%", 50, "%"), ("5.", 5, "px"),
    # one exponent belongs to the number; font units keep their letters
    ("1e3mm", 1000, "mm"), ("2.5E-1in", 0.25, "in"), ("1e+2", 100, "px"), ("1em", 1, "em"), ("2ex", 2, "ex"),
    ("1e", 1, "e"), ("1e-", 1, "e-"), ("1e+x", 1, "e+x"), ("1e3e3", 1000, "e3"), ("1e-400in", 0, "in"),
    # Unicode white space, trimmed by whole characters
    ("\u00a010mm\u3000", 10, "mm"), ("\u2003 7 \u2009pt\u205f\u0085", 7, "pt"), ("3\u00a0", 3, "px"),
    ("3mm\u00b5", 3, "mm\u00b5"), ("3\u00e9", 3, "\u00e9"),
])
def test_parse(text, value, unit):
    v, u = parse_svg_length(text)
    assert (v, u) == (value, unit) and type(v) is float


@pytest.mark.parametrize("text,mm,px", [
    ("2.5in", 63.5, 240.0), ("2.5inch", 63.5, 240.0), ("72pt", 25.4, 96.0), ("6pc", 25.399999999999995, 96.0),
    ("1m", 1000.0, 96 * 1.0 / 0.0254), ("1dm", 100.0, 96 * 1.0 / 0.254), ("3cm", 30.0, 96 * 3.0 / 2.54),
    ("25.4mm", 25.4, 96 * 25.4 / 25.4), ("96", 25.399999999999995, 96.0), ("50%", 13.229166666666666, 50.0),
    ("10MM", 10 * 25.4 / 96, 10.0), ("1e3mm", 1000.0, 96 * 1000.0 / 25.4),
])
def test_unit_table(text, mm, px):
    assert svg_length_to_mm(text) == mm
    assert svg_length_to_px(text) == px


def test_dpi_applies_to_pixels_only_where_the_table_says():
    assert svg_length_to_mm("30", 72) == 30 * 25.4 / 72
    assert svg_length_to_px("1in", dpi=300) == 300.0
    assert svg_length_to_mm("1in", 300) == 25.4 and svg_length_to_px("30", 300) == 30.0


@pytest.mark.parametrize("text,message", [
    ("mm", "failed to parse SVG: invalid SVG length: mm"),
    (" mm ", "failed to parse SVG: invalid SVG length:  mm "),
    ("e3", "failed to parse SVG: invalid SVG length: e3"),
    ("--5", "failed to parse SVG: invalid SVG length value: --5"),
    ("1.2.3", "failed to parse SVG: invalid SVG length value: 1.2.3"),
    (".", "failed to parse SVG: invalid SVG length value: ."),
    ("-px", "failed to parse SVG: invalid SVG length value: -px"),
    ("1-2mm", "failed to parse SVG: invalid SVG length value: 1-2mm"),
    ("1e400mm", "failed to parse SVG: invalid SVG length value: 1e400mm"),
])
def test_parse_errors(text, message):
    for f in (parse_svg_length, svg_length_to_mm, svg_length_to_px):
        with raises_exact(ValueError, message):
            f(text)


@pytest.mark.parametrize("dpi", [0, -0.0, -96, math.nan, math.inf, -math.inf])
def test_dpi_must_be_positive_and_finite(dpi):
    for f in (svg_length_to_mm, svg_length_to_px):
        with raises_exact(ValueError, "dpi must be a positive finite number"):
            f("10", dpi)


def test_argument_types():
    with raises_exact(TypeError, "argument 'length_str': 'int' object is not an instance of 'str'"):
        parse_svg_length(10)
    with raises_exact(TypeError, "argument 'length_str': 'bytes' object is not an instance of 'str'"):
        svg_length_to_mm(b"10mm")
    with pytest.raises(TypeError, match="dpi"):
        svg_length_to_px("10", "96")
    with pytest.raises(UnicodeEncodeError):
        svg_length_to_px("10\udc00")


def test_module():
    assert length.__doc__ == ("SVG length parsing and unit conversion.\n\nParses SVG length strings such as "
                              "'10mm' or '2.5in' and converts\nbetween millimetres, pixels and other CSS units.\n")
    assert length.__all__ == ["parse_svg_length", "svg_length_to_mm", "svg_length_to_px"]
    assert sys.modules["kelvane.svg.length"] is length
    assert svg_length_to_mm.__text_signature__ == "(length_str, dpi=96.0)"
