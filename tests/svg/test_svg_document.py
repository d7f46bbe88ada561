"""Flat import of SVG documents: the walk rules, `use` expansion, the merge and the refusals."""
import math
import subprocess
import sys

import pytest

import kelvane.svg as svg
from kelvane.geo import Geometry
from tests.conftest import raises_exact


def ends(g):
    return [tuple(c[1:3]) for c in g.to_dict()["commands"]]


def starts(text, **kw):
    """The start x of every imported geometry: the fixtures mark each shape by its first coordinate."""
    return [ends(g)[0][0] for g in svg.svg_string_to_geometries(text, **kw)]


def doc(body):
    return f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">{body}</svg>'


def mark(k, **attrs):
    extra = "".join(f' {a.replace("_", "-")}="{v}"' for a, v in attrs.items())
    return f'<path d="M {k} 0 L {k} 1"{extra}/>'


def test_transforms_compose_and_points_divide_by_the_scales():
    text = doc('<g transform="translate(10,0)"><path transform="scale(2)" d="M 1 0 L 10 10"/></g>')
    assert ends(svg.svg_string_to_geometries(text)[0]) == [(12.0, 0.0), (30.0, 20.0)]
    g, = svg.svg_string_to_geometries(doc('<path d="M 10 10 L 20 -8"/>'), 2, scale_y=4)
    assert ends(g) == [(5.0, 2.5), (10.0, -2.0)]
    assert all(c[3] == 0.0 for c in g.to_dict()["commands"])


@pytest.mark.parametrize("body, want", [
    (f'<g display="none">{mark(1)}<g display="inline">{mark(2)}</g></g>{mark(3)}', [3]),
    # A style declaration counts as the attribute and outranks it (CSS: case ignored, !important allowed).
    (f'<g style="display:none">{mark(1)}</g>{mark(2, style="fill:red; Display : NONE")}', []),
    (f'<g style="visibility:hidden">{mark(1)}</g>{mark(2, style="visibility:collapse !important")}', []),
    (f'<g display="none" style="display:inline">{mark(1)}</g>{mark(2, visibility="hidden", style="visibility:visible")}',
     [1, 2]),
    (f'<g style="display;display:none">{mark(1)}</g>{mark(2, style="display:none!")}', [1, 2]),
    (f'<g display="None">{mark(1)}</g>{mark(2, display=" none")}', [1, 2]),
    (f'<g visibility="hidden">{mark(1, visibility="visible")}</g>{mark(2, visibility="collapse")}', []),
    (f'{mark(1, visibility="Hidden")}{mark(2, visibility="visible")}', [1, 2]),
    # The first display decides, and visibility is still read after a display other than none.
    (f'<path d="M 1 0 L 1 1" display="inline" display="none"/>{mark(2, display="block", visibility="hidden")}', [1]),
    (f'<g svg:display="none" xmlns:svg="urn:x">{mark(1)}</g>', []),
    (f'<defs>{mark(1)}</defs><symbol>{mark(2)}</symbol><g><defs>{mark(3)}</defs>{mark(4)}</g>', [4]),
    # Clip paths, masks, patterns and markers are never drawn as shapes of their own, in defs or not.
    (f'<clipPath id="c">{mark(1)}</clipPath><mask>{mark(2)}</mask><defs><clipPath>{mark(3)}</clipPath></defs>'
     f'<g><pattern>{mark(4)}</pattern><marker>{mark(5)}</marker>{mark(6)}</g>', [6]),
    (f'<clipPath id="c">{mark(1, id="r")}</clipPath><use href="#r" x="1"/><use href="#c" x="2"/>', [2]),
    (f'<svg x="50" width="3">{mark(1)}</svg><svg transform="translate(5)">{mark(1)}</svg>', [1, 6]),
    (f'<text>{mark(1)}</text><Path d="M 2 0 L 2 1"/><rect width="1" height="1" x="3">{mark(4)}</rect>', [1, 3, 4]),
    (f'{mark(1)}<path d="L 5 5"/><path d="x"/><path/>{mark(2)}<circle r="0"/><rect width="1"/>{mark(3)}', [1, 2, 3]),
])
def test_walk_rules(body, want):
    assert starts(doc(body)) == want


def test_any_root_is_walked_and_subpaths_keep_their_order():
    assert starts('<g transform="translate(1)"><path d="M 0 0 L 1 1 M 5 0 L 6 1"/></g>') == [1, 6]
    assert starts('<path d="M 7 0 L 1 1"/>') == [7]
    assert starts('<x:path xmlns:x="urn:x" x:d="M 3 0 L 1 1" d="M 4 0 L 1 1"/>') == [3]


@pytest.mark.parametrize("body, want", [
    # x, y offset, then the target's own transform.
    ('<defs><path id="a" transform="scale(2)" d="M 1 1 L 2 2"/></defs><use href="#a" x="10" y="5"/>', [(12, 7), (14, 9)]),
    ('<defs><path id="a" d="M 1 1 L 2 2"/></defs><use href="#a" x="10px" y="+5"/>', [(1, 6), (2, 7)]),
    ('<defs><path id="a" d="M 1 1 L 2 2"/></defs><use href="#a" x=" 3" y="1e1" transform="translate(100)"/>',
     [(101, 11), (102, 12)]),
    ('<symbol id="s"><path transform="translate(1)" d="M 1 1 L 2 2"/></symbol><use xlink:href="##s" x="3"/>',
     [(5, 1), (6, 2)]),
])
def test_use_offsets_and_targets(body, want):
    g, = svg.svg_string_to_geometries(doc(body))
    assert ends(g) == want


@pytest.mark.parametrize("body, want", [
    (f'<defs>{mark(1, id="a")}</defs><use href="#a"/><use href="a" x="1"/>', [1, 2]),
    (f'{mark(1, id="a")}<use href="#b" x="5"/><use href="#a" href="#b" x="5"/><use xlink:href="#a" href="#b" x="2"/>',
     [1, 6, 3]),
    (f'{mark(1, id="a")}<use/><use href=""/><use href="#"/><use HREF="#a"/><use href="#A"/>', [1]),
    (f'<g id="a">{mark(1)}<use href="#a" x="10"/>{mark(2)}</g>', [1, 11, 12, 2]),
    (f'<g id="a"><use href="#b" x="10"/></g><g id="b">{mark(1)}<use href="#a" x="100"/></g>', [11, 1, 111]),
    ('<use id="u" href="#u" x="1"/>', []),
    (f'<use href="#a" x="5"><path d="M 9 0 L 1 1"/></use><g id="a" display="none">{mark(1)}</g>', []),
    (f'<g display="none"><use href="#a" x="5"/></g>{mark(1, id="a")}', [1]),
    (f'<defs><g id="a">{mark(1)}<symbol>{mark(2)}</symbol><defs>{mark(3)}</defs></g></defs><use href="#a"/>', [1]),
    (f'<defs>{mark(1, id="a")}{mark(2, id="a")}</defs><use href="#a"/>', [1]),
    (f'<g>{mark(1)}<use href="#a" x="10"/>{mark(2)}</g><defs>{mark(5, id="a")}</defs>{mark(3)}', [1, 15, 2, 3]),
])
def test_use_resolution_expansion_and_order(body, want):
    assert starts(doc(body)) == want


def test_the_root_is_a_use_target():
    assert starts('<svg id="r"><path d="M 1 0 L 1 1"/><use href="#r" x="10"/></svg>') == [1, 11]


def test_merge_keeps_the_origin_and_ands_the_flags():
    text = doc('<path d="M 1 2 L 3 4 Z"/><path d="M 5 6 L 7 8"/>')
    parts = svg.svg_string_to_geometries(text)
    assert [p.last_move_to for p in parts] == [(1.0, 2.0, 0.0), (5.0, 6.0, 0.0)]
    merged = svg.svg_string_to_geometry(text)
    assert type(merged) is Geometry
    assert merged.to_dict() == {"last_move_to": [0.0, 0.0, 0.0], "uniform_scalable": True,
                                "commands": sum((p.to_dict()["commands"] for p in parts), [])}
    with_arc = svg.svg_string_to_geometry(doc('<path d="M 0 0 L 1 1"/><circle r="2"/><path d="M 5 5 L 6 6"/>'))
    assert with_arc.uniform_scalable is False
    assert ends(with_arc)[-1] == (6.0, 6.0)


@pytest.mark.parametrize("text", ["", " ", " \t\r\n "])
def test_blank_text_imports_nothing(text):
    assert svg.svg_string_to_geometries(text) == []
    g = svg.svg_string_to_geometry(text, 3.0, 4.0)
    assert g.to_dict() == {"last_move_to": [0.0, 0.0, 0.0], "uniform_scalable": True, "commands": []}


@pytest.mark.parametrize("text, message", [
    ("\u00a0", "Text outside the root element at byte 0"),  # no-break space is not XML white space
    ("not xml", "Text outside the root element at byte 0"),
    ("<svg><path d='M 0 0 L 1 1'/>", "Start-end tags mismatch at byte 27"),
    ("<svg/><svg/>", "More than one root element at byte 6"),
    ("<svg a='1' a=2/>", "Error parsing element attribute at byte 13"),
    ("<!-- only a comment -->", "No document element found at byte 23"),
])
def test_text_that_is_not_xml_is_refused(text, message):
    from kelvane.svg.metadata import extract_svg_metadata
    for f in (svg.svg_string_to_geometries, svg.svg_string_to_geometry, extract_svg_metadata):
        with raises_exact(ValueError, "failed to parse SVG: " + message):
            f(text)


@pytest.mark.parametrize("args, kwargs, exc, message", [
    ((b"<svg/>",), {}, TypeError, "argument 'svg_str': 'bytes' object is not an instance of 'str'"),
    ((None,), {}, TypeError, "argument 'svg_str': 'NoneType' object is not an instance of 'str'"),
    (("<svg/>", "1"), {}, TypeError, "argument 'scale_x': must be real number, not str"),
    (("<svg/>",), {"scale_y": None}, TypeError, "argument 'scale_y': must be real number, not NoneType"),
    (("<svg/>", 0), {}, ValueError, "scale_x and scale_y must be finite and non-zero"),
    (("", 1, float("nan")), {}, ValueError, "scale_x and scale_y must be finite and non-zero"),
    (("not xml", float("inf")), {}, ValueError, "scale_x and scale_y must be finite and non-zero"),
])
def test_bad_arguments(args, kwargs, exc, message):
    for f in (svg.svg_string_to_geometries, svg.svg_string_to_geometry):
        with raises_exact(exc, message):
            f(*args, **kwargs)


def test_signatures_and_members():
    sig = "(svg_str, scale_x=1.0, scale_y=1.0, tolerance=0.01)"
    assert svg.svg_string_to_geometries.__text_signature__ == svg.svg_string_to_geometry.__text_signature__ == sig
    for f in (svg.svg_string_to_geometries, svg.svg_string_to_geometry):
        assert f.__doc__.startswith("Import an SVG document as one Geometry")
        assert "\n:param scale_x: The divisor of every x: a user-unit x becomes x / scale_x" in f.__doc__
    names = [n for n in vars(svg) if not n.startswith("__")]
    assert names.index("svg_string_to_geometries") < names.index("svg_string_to_geometry") < names.index(
        "parse_svg_path_data")
    assert names.index("length") < names.index("metadata") < names.index("transform")


# ---- the XML layer seen through the imports ---------------------------------------------------------------

LAUGHS = ('<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY lol "lol">'
          + "".join(f'<!ENTITY lol{k} "{("&lol%s;" % (k - 1 or "")) * 10}">' for k in range(1, 10))
          + ']><svg width="&lol9;"><path d="&lol9;"/><path d="M 1 0 L 1 1"/></svg>')
EXTERNAL = ('<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY x SYSTEM "file:///etc/hostname"> <!ENTITY w "10mm">'
            '<!ELEMENT svg ANY>]><svg width="&x;" height="&w;"><path d="M 1 0 L 1 1"/>&x;</svg>')


EMPTY_LAUGHS = ('<!DOCTYPE svg [<!ENTITY e "">'
                + "".join(f'<!ENTITY e{k} "{("&e%s;" % (k - 1 or "")) * 30}">' for k in range(1, 8))
                + ']><svg>&e7;<path d="M 1 0 L 1 1"/></svg>')
LOOP = '<!DOCTYPE svg [<!ENTITY a "x&b;"><!ENTITY b "&c;"><!ENTITY c "&a;">]><svg>&a;</svg>'
TOO_LARGE = "failed to parse SVG: entity expansion passes 16 times the document's length or 64 MiB"


@pytest.mark.parametrize("text, error", [
    (LAUGHS, TOO_LARGE),
    (EMPTY_LAUGHS, TOO_LARGE),  # references followed count, not only bytes written
    ('<!DOCTYPE svg [<!ENTITY big "' + "x" * 200 + '">]><svg id="' + "&big;" * 40 + '"/>', TOO_LARGE),
    (LOOP, "failed to parse SVG: entity 'a' refers to itself"),
])
def test_entity_expansion_is_bounded(text, error):
    from kelvane.svg.metadata import extract_svg_metadata
    for f in (svg.svg_string_to_geometries, extract_svg_metadata, svg.svg_string_to_geometries_by_layer,
              lambda t: svg.filter_svg_by_color(t, "#ff0000")):
        with raises_exact(ValueError, error):
            f(text)


def test_external_entities_are_never_read_and_stay_as_written():
    from kelvane.svg.metadata import extract_svg_metadata
    assert starts(EXTERNAL) == [1]
    with raises_exact(ValueError, "failed to parse SVG: invalid SVG length: &x;"):
        extract_svg_metadata(EXTERNAL)
    no_width = extract_svg_metadata(EXTERNAL.replace('width="&x;" ', ""))
    assert (no_width.height, no_width.height_unit) == (10.0, "mm")  # the internal one beside it is expanded


# As some drawing programs write them: namespaces, a style, a transform and shapes given as entities.
ENTITIES = ('<?xml version="1.0"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "svg11.dtd" ['
            '<!ENTITY ns_svg "http://www.w3.org/2000/svg"><!ENTITY red "fill:#ff0000">'
            '<!ENTITY shift "translate(10,0)"><!ENTITY shapes \'<rect width="2" height="3" style="&red;"/>\'>'
            '<!ENTITY q \'"\'><!ENTITY num "&#52;"><!ENTITY red "fill:#0000ff"><!ENTITY % p "ignored">]>'
            '<svg xmlns="&ns_svg;"><g transform="&shift;" id="a&q;b">&shapes;</g>'
            '<path d="M &num; 0 L 1 1"/><!-- &shapes; --><![CDATA[&shapes;]]></svg>')


def test_internal_entities_are_expanded():
    assert starts(ENTITIES) == [10, 4]  # the rect translated, the path's x given by a character reference
    [(key, [rect])] = svg.svg_string_to_geometries_by_color(ENTITIES)[:1]
    assert key == "#ff0000" and len(rect) == 5  # the first declaration binds
    assert [k for k, _ in svg.svg_string_to_geometries_by_color(ENTITIES)] == ["#ff0000", "_no_color"]
    # The filter cuts shapes that entities brought, from the text with its entities expanded.
    out = svg.filter_svg_by_color(ENTITIES, "#00ff00")
    assert "<rect" not in out.split("]>", 1)[1].split("<!--")[0] and 'id="a&quot;b"' in out
    assert out.endswith("<!-- &shapes; --><![CDATA[&shapes;]]></svg>")


def test_a_deep_chain_of_entities_is_expanded_without_recursion():
    n = 100_000
    chain = "".join(f'<!ENTITY e{k} "&e{k + 1};">' for k in range(n)) + f'<!ENTITY e{n} "M 3 0 L 1 1">'
    assert starts(f'<!DOCTYPE svg [{chain}]><svg><path d="&e0;"/></svg>') == [3]


def test_predefined_entities_and_character_references_are_replaced():
    assert starts(doc('<path d="M&#32;4 0 L 1 1&#x20;"/><path d="M 5 0 L 1 1" id="&lt;&amp;"/>'
                      '<use href="#&lt;&amp;" x="1"/>')) == [4, 5, 6]


def test_the_text_is_read_as_utf8_whatever_its_declaration_says():
    text = ('<?xml version="1.0" encoding="ISO-8859-1"?><svg width="2\u00e9" id="\u00e9\u4e2d">'
            '<path id="\u00e9" d="M 1 0 L 1 1"/><use href="#\u00e9" x="1"/></svg>')
    from kelvane.svg.metadata import extract_svg_metadata
    assert extract_svg_metadata(text).width_unit == "\u00e9"
    assert starts(text) == [1, 2]


CHILD = r"""
import sys
import kelvane.svg as svg
from kelvane.svg.metadata import extract_svg_metadata
n = 100_000
deep = "<svg>" + "<g transform='translate(1)'>" * n + "<path d='M 0 0 L 1 1'/>" + "</g>" * n + "</svg>"
g, = svg.svg_string_to_geometries(deep)
assert g.to_dict()["commands"][0][1] == n, g.to_dict()
assert extract_svg_metadata(deep).width is None
chain = "<svg><defs><path id='u0' d='M 0 0 L 1 1'/>" + "".join(
    f"<g id='u{k}'><use href='#u{k - 1}' x='1'/></g>" for k in range(1, n)) + f"</defs><use href='#u{n - 1}'/></svg>"
g, = svg.svg_string_to_geometries(chain)
assert g.to_dict()["commands"][0][1] == n - 1
print("ok")
"""


def test_deep_documents_import_without_native_recursion():
    r = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0 and r.stdout == "ok\n", r.stderr[-2000:]


def fan_out(levels, width=10, leaf='<g id="f0"/>'):
    groups = "".join(f'<g id="f{k}">' + f'<use href="#f{k - 1}"/>' * width + "</g>" for k in range(1, levels + 1))
    return f"<svg><defs>{leaf}{groups}</defs><use href='#f{levels}'/></svg>"


def test_use_fan_out_stops_at_the_expansion_cap():
    text = fan_out(12, width=8)  # 8**12 expansions in under 2 kB
    assert len(text) < 2000
    for f in (svg.svg_string_to_geometries, svg.svg_string_to_geometry):
        with raises_exact(ValueError, "SVG use expansion limit exceeded"):
            f(text)
    # A shape drawn at every leaf is cut at the cap as well, before the output grows.
    with raises_exact(ValueError, "SVG use expansion limit exceeded"):
        svg.svg_string_to_geometries(fan_out(7, leaf='<path id="f0" d="M 0 0 L 1 1"/>'))
    # Below the cap the same structure draws every copy.
    assert len(svg.svg_string_to_geometries(fan_out(4, leaf='<path id="f0" d="M 0 0 L 1 1"/>'))) == 10 ** 4


# ---- shapes under transforms --------------------------------------------------------------------------

def outline(g, step=0.01):
    """The points of `g` flattened finely, as (x, y)."""
    flat = g.copy().linearize(step)
    return [tuple(c[1:3]) for c in flat.to_dict()["commands"]]


def box(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


@pytest.mark.parametrize("shape, transform, want_box, want_area", [
    # r = 5 at (10, 10) under scale(2, 1): the ellipse of radii 10 and 5.
    ('<circle cx="10" cy="10" r="5"/>', "scale(2,1)", (10, 5, 30, 15), math.pi * 50),
    ('<path d="M 10 5 A 5 5 0 1 1 10 15 A 5 5 0 1 1 10 5 Z"/>', "scale(2,1)", (10, 5, 30, 15), math.pi * 50),
    ('<ellipse cx="10" cy="10" rx="5" ry="5"/>', "matrix(2 0 0 1 0 0)", (10, 5, 30, 15), math.pi * 50),
    # A 20 x 10 rect with corners of 2 stays inside its mapped box: (0, 0)-(40, 10).
    ('<rect width="20" height="10" rx="2"/>', "scale(2,1)", (0, 0, 40, 10), 2 * (200 - (4 - math.pi) * 4)),
    # A skew keeps the area and moves the circle's top and bottom sideways.
    ('<circle cx="0" cy="0" r="5"/>', "skewX(45)", (-5 * math.sqrt(2), -5, 5 * math.sqrt(2), 5), math.pi * 25),
    # A similarity keeps a circle: rotation, uniform scale, mirror.
    ('<circle cx="0" cy="0" r="5"/>', "rotate(30) scale(-2,2)", (-10, -10, 10, 10), math.pi * 100),
])
def test_circular_arcs_follow_the_transform(shape, transform, want_box, want_area):
    g = svg.svg_string_to_geometry(doc(f'<g transform="{transform}">{shape}</g>'))
    assert box(outline(g)) == pytest.approx(want_box, abs=1e-3)
    assert abs(g.area()) == pytest.approx(want_area, rel=1e-3)


def test_circular_arcs_follow_the_scales_of_the_import():
    g = svg.svg_string_to_geometry(doc('<circle cx="10" cy="10" r="5"/>'), 0.5, 1)
    assert box(outline(g)) == pytest.approx((10, 5, 30, 15), abs=1e-3)


@pytest.mark.parametrize("attrs", ['r="5"', 'cx="10" cy="10" r="5"', 'rx="5"', 'ry="5"', 'rx="5" ry="0"',
                                   'rx="-5" ry="5"', 'rx="5" ry="5mm"', 'rx="auto" ry="5"'])
def test_an_ellipse_without_two_positive_radii_draws_nothing(attrs):
    text = doc(f'<g id="layer"><ellipse {attrs} fill="red"/></g>')
    assert svg.svg_string_to_geometries(text) == []
    assert svg.svg_string_to_geometries_by_color(text) == []
    assert svg.svg_string_to_geometries_by_layer(text) == []


@pytest.mark.parametrize("body", [
    '<path transform="scale(1e200) scale(1e200)" d="M 1 1 L 2 2"/>',
    '<g transform="matrix(1e308 0 0 1e308 0 0) scale(10)"><path d="M 1 1 L 2 2"/><circle r="3"/></g>',
    '<path transform="translate(1e308) translate(1e308)" d="M 1 1 L 2 2"/>',
    '<g transform="scale(1e300)"><path transform="scale(1e-300) scale(1e300)" d="M 1 1 L 2 2"/></g>',
    '<defs><path id="p" d="M 1 1 L 2 2"/></defs><use href="#p" x="1e308" transform="scale(10)"/>',
    '<path transform="scale(10)" d="M 1e308 0 L 2 2"/>',
    '<path d="M 0 0 A 1e308 1e308 0 0 1 1e308 1e308"/><rect width="1e308" height="1e308" rx="1e308"/>',
])
def test_transforms_that_overflow_draw_nothing(body):
    text = doc(body + '<path d="M 7 7 L 8 8"/>')
    for scales in [(1, 1), (1e-300, 1)]:
        parts = svg.svg_string_to_geometries(text, *scales)
        coords = [v for g in parts for c in g.to_dict()["commands"] for v in c[1:] if isinstance(v, float)]
        assert all(math.isfinite(v) for v in coords)
        buckets = svg.svg_string_to_geometries_by_color(text, *scales)
        assert all(math.isfinite(v) for _, gs in buckets for g in gs for c in g.to_dict()["commands"]
                   for v in c[1:] if isinstance(v, float))
    assert [ends(g)[0] for g in svg.svg_string_to_geometries(text)][-1] == (7.0, 7.0)
