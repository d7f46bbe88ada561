"""The root metadata reader and its record class."""
import math

import pytest

import kelvane.svg.metadata as md
from kelvane.svg.metadata import SvgMetadata, extract_svg_metadata
from tests.conftest import raises_exact


def read(attrs):
    return extract_svg_metadata(f'<svg xmlns="http://www.w3.org/2000/svg" {attrs}><g width="1"/></svg>')


def fields(m):
    return m.width, m.height, m.width_unit, m.height_unit, m.viewbox


@pytest.mark.parametrize("attrs, want", [
    ('width="100mm" height="50mm" viewBox="0 0 100 50"', (100.0, 50.0, "mm", "mm", (0.0, 0.0, 100.0, 50.0))),
    ("", (None, None, "px", "px", None)),
    ('width="" height=" 7 in "', (0.0, 7.0, "px", "in", None)),
    ('width="800"', (800.0, None, "px", "px", None)),
    ('viewBox="0,0,100,50"', (None, None, "px", "px", None)),
    ('viewBox="0 0 100 50 7"', (None, None, "px", "px", None)),
    ('viewBox="0 0 abc 100 50"', (None, None, "px", "px", (0.0, 0.0, 100.0, 50.0))),
    ('viewBox=" -1\t+2e1\n.5 5. 10px"', (None, None, "px", "px", (-1.0, 20.0, 0.5, 5.0))),
    ('viewbox="0 0 1 1"', (None, None, "px", "px", None)),
    ('s:viewBox="1 2 3 4" viewBox="0 0 1 1" xmlns:s="urn:s"', (None, None, "px", "px", (1.0, 2.0, 3.0, 4.0))),
    ('width="5MM" x:width="1in" xmlns:x="urn:x"', (5.0, None, "MM", "px", None)),
])
def test_fields(attrs, want):
    assert fields(read(attrs)) == want


def test_prefixed_root_and_conversions():
    m = extract_svg_metadata('<svg:svg xmlns:svg="http://www.w3.org/2000/svg" width="800" height="2.5in"/>')
    assert m.width_mm() == 211.66666666666666 and m.width_mm(72.0) == 282.22222222222223
    assert m.width_px() == 800.0 and m.height_mm() == 63.5 and m.height_px(dpi=96) == 240.0
    m = read('width="100mm"')
    assert m.width_px() == 100 * 96 / 25.4
    assert m.height_mm() is None and m.height_px() is None


@pytest.mark.parametrize("dpi", [0, -1, math.inf, math.nan])
def test_conversions_refuse_a_bad_resolution(dpi):
    m = read('width="1in"')
    for f in (m.width_mm, m.width_px, m.height_mm, m.height_px):
        with raises_exact(ValueError, "dpi must be a positive finite number"):
            f(dpi)


@pytest.mark.parametrize("text, message", [
    ("<html/>", "root element is not <svg>"),
    ("<svgx/>", "root element is not <svg>"),
    ("<SVG/>", "root element is not <svg>"),
    ('<svg width="abc" height="--5"/>', "invalid SVG length: abc"),
    ('<svg width="1mm" height="--5"/>', "invalid SVG length value: --5"),
    ('<svg width="mm"/>', "invalid SVG length: mm"),
    ("", "No document element found at byte 0"),
    ("<svg><g></svg>", "Start-end tags mismatch at byte 10"),
])
def test_refusals(text, message):
    with raises_exact(ValueError, "failed to parse SVG: " + message):
        extract_svg_metadata(text)


def test_bad_arguments():
    with raises_exact(TypeError, "argument 'svg_str': 'bytes' object is not an instance of 'str'"):
        extract_svg_metadata(b"<svg/>")
    with raises_exact(TypeError, "argument 'dpi': must be real number, not str"):
        read('width="1in"').width_mm("96")
    with raises_exact(TypeError, "argument 'dpi': must be real number, not NoneType"):
        read("").height_px(None)
    with raises_exact(TypeError, "cannot create 'kelvane.svg.metadata.SvgMetadata' instances"):
        SvgMetadata()


@pytest.mark.parametrize("attrs, want", [
    ('width="100mm" height="50mm" viewBox="0 0 100 50"',
     'SvgMetadata(width=Some(100.0), height=Some(50.0), width_unit="mm", height_unit="mm", '
     'viewbox=Some((0.0, 0.0, 100.0, 50.0)))'),
    ("", 'SvgMetadata(width=None, height=None, width_unit="px", height_unit="px", viewbox=None)'),
    ('width="1e16" height="15000000000000000" viewBox="-0 0.0001 0.00001 9999999999999998"',
     'SvgMetadata(width=Some(1e16), height=Some(1.5e16), width_unit="px", height_unit="px", '
     'viewbox=Some((-0.0, 0.0001, 1e-5, 9999999999999998.0)))'),
    ('width="0.1a&quot;b\\c" height="-2.5&#9;&#1;&#127;u&#10;"',
     'SvgMetadata(width=Some(0.1), height=Some(-2.5), width_unit="a\\"b\\\\c", '
     'height_unit="\\u{1}\\u{7f}u", viewbox=None)'),
    ('width="1x&#13;y\u00e9"', 'SvgMetadata(width=Some(1.0), height=None, width_unit="x\\ry\u00e9", '
     'height_unit="px", viewbox=None)'),
    ('width="1&#9;x"', 'SvgMetadata(width=Some(1.0), height=None, width_unit="x", height_unit="px", viewbox=None)'),
    ('width="1x&#9;y"', 'SvgMetadata(width=Some(1.0), height=None, width_unit="x\\ty", height_unit="px", '
     'viewbox=None)'),
    ('viewBox="nan inf -inf 1e300"',
     'SvgMetadata(width=None, height=None, width_unit="px", height_unit="px", viewbox=Some((NaN, inf, -inf, 1e300)))'),
])
def test_repr(attrs, want):
    assert repr(read(attrs)) == want


def test_comparison():
    a, b = read('width="1mm" viewBox="0 0 1 1"'), read('width="1mm" viewBox="0 0 1 1"')
    assert a == b and not a != b and a is not b
    for other in ('width="1mm"', 'width="1MM" viewBox="0 0 1 1"', 'width="1mm" height="0" viewBox="0 0 1 1"',
                  'width="2mm" viewBox="0 0 1 1"', 'width="1mm" viewBox="0 0 1 2"'):
        assert a != read(other) and not a == read(other)
    nan = read('viewBox="nan 0 1 1"')
    assert nan != nan and not nan == nan
    assert (a == 1) is False and (a != "x") is True and a.__eq__(1) is NotImplemented
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        with raises_exact(TypeError, "not implemented"):
            getattr(a, op)(b)
    assert a.__lt__(1) is NotImplemented
    with pytest.raises(TypeError):
        hash(a)


def test_module_and_class_texts():
    assert md.__doc__ == ("SVG metadata extraction.\n\nExtracts width, height, units and viewBox values from the "
                          "root\n<svg> element of an SVG document.\n")
    assert md.__all__ == ["SvgMetadata", "extract_svg_metadata"]
    assert SvgMetadata.__doc__ == ("SVG document metadata extracted from an SVG string.\n\nProvides width, height, "
                                   "units and viewBox values parsed from the\nroot ``<svg>`` element.")
    assert extract_svg_metadata.__text_signature__ == "(svg_str)"
    # Its doc says how the imports' units, scales and y axis relate to the document's size.
    assert extract_svg_metadata.__doc__.startswith("The size the document gives itself")
    assert "pass 1 / that as scale_x and scale_y" in extract_svg_metadata.__doc__
    assert "y axis, which points down" in extract_svg_metadata.__doc__
    m = read('width="1mm"')
    for name in ("width", "height", "width_unit", "height_unit", "viewbox"):
        with pytest.raises(AttributeError):
            setattr(m, name, 1)
    assert m.width_mm.__text_signature__ == "($self, dpi=96.0)"
