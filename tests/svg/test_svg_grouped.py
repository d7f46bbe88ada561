"""Imports grouped by colour and by layer: bucket keys and their order, use content, layers, merges."""
import pytest

import kelvane.svg as svg
from kelvane.svg.color import ColorAttr
from tests.conftest import raises_exact


def doc(body, **root):
    extra = "".join(f' {a}="{v}"' for a, v in root.items())
    return f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"{extra}>{body}</svg>'


def mark(k, **attrs):
    extra = "".join(f' {a.replace("_", "-")}="{v}"' for a, v in attrs.items())
    return f'<path d="M {k} 0 L {k} 1"{extra}/>'


def marks(pairs):
    """Each key with the start x of its geometries (the fixtures mark each shape by its first x)."""
    return [(k, [g.to_dict()["commands"][0][1] for g in gs]) for k, gs in pairs]


def by_color(text, attr=None, **kw):
    if attr is not None:
        kw["color_attr"] = attr
    return marks(svg.svg_string_to_geometries_by_color(text, **kw))


@pytest.mark.parametrize("body,attr,expected", [
    (mark(1, fill="red") + mark(2, fill="#0000FF") + mark(3), None,
     [("#0000ff", [2]), ("#ff0000", [1]), ("_no_color", [3])]),
    (mark(1, stroke="red"), None, [("_no_color", [1])]),
    (mark(1, fill="red"), ColorAttr.STROKE, [("_no_color", [1])]),
    (mark(1, fill="red", stroke="blue"), ColorAttr.ANY, [("#0000ff", [1]), ("#ff0000", [1])]),
    (mark(1, fill="none", stroke="blue"), ColorAttr.FILL_ELSE_STROKE, [("#0000ff", [1])]),
    (f'<g>{mark(1, fill="red")}</g>{mark(2)}<g fill="red">{mark(3)}</g>', None,
     [("#ff0000", [1, 3]), ("_no_color", [2])]),
    ('<path d="garbage" fill="red"/>', None, []),
    ('<path fill="red"/>' + mark(2), None, [("_no_color", [2])]),
    # use content takes its paint where it is defined, not from the use
    (f'<defs>{mark(5, id="p")}</defs><use href="#p" fill="red" x="1"/>', None,
     [("_no_color", [6])]),
    (f'<defs><g fill="lime">{mark(5, id="p")}</g></defs>'
     f'{mark(1, fill="lime")}<use xlink:href="#p"/>', None, [("#00ff00", [1, 5])]),
    (f'<g display="none">{mark(1, fill="red")}</g>{mark(2, fill="red")}', None, [("#ff0000", [2])]),
])
def test_import_by_color_buckets(body, attr, expected):
    assert by_color(doc(body), attr) == expected


def test_by_color_scales_and_merged_form():
    text = doc(f'<g transform="translate(10 0)">{mark(1, fill="red")}</g>{mark(2, fill="red")}{mark(3)}')
    assert by_color(text, scale_x=2.0) == [("#ff0000", [5.5, 1.0]), ("_no_color", [1.5])]
    lists = svg.svg_string_to_geometries_by_color(text, color_attr=ColorAttr.ANY)
    merged = svg.svg_string_to_geometry_by_color(text, color_attr=ColorAttr.ANY)
    assert [k for k, _ in merged] == [k for k, _ in lists]
    for (_, parts), (_, one) in zip(lists, merged):
        assert one.to_dict()["commands"] == [c for g in parts for c in g.to_dict()["commands"]]


@pytest.mark.parametrize("body,expected", [
    (f'<g id="a">{mark(1)}</g>{mark(9)}<g id="b">{mark(2)}{mark(3)}</g>', [("a", [1]), ("b", [2, 3])]),
    (f'<g id="">{mark(1)}</g><g>{mark(2)}</g><g id="e"/><g id="h" display="none">{mark(3)}</g>', []),
    (f'<g id="a">{mark(1)}</g><g id="a">{mark(2)}</g>', [("a", [1]), ("a", [2])]),
    (f'<g id="a"><g id="inner">{mark(1)}</g>{mark(2)}</g>', [("a", [1, 2])]),
    (f'<g id="t" transform="translate(10 0)">{mark(1)}</g>', [("t", [11])]),
    (f'<defs>{mark(4, id="p")}</defs><g id="a"><use href="#p"/></g>'
     f'<g id="b"><use href="#p"/></g>', [("a", [4]), ("b", [4])]),
    (f'<rect id="r" width="1" height="1"/><svg:g xmlns:svg="http://www.w3.org/2000/svg" id="q">{mark(1)}</svg:g>'
     f'<G id="x">{mark(2)}</G>', [("q", [1])]),
])
def test_import_by_layer(body, expected):
    got = marks(svg.svg_string_to_geometries_by_layer(doc(body)))
    assert got == expected
    merged = svg.svg_string_to_geometry_by_layer(doc(body))
    assert [(k, [g.to_dict()["commands"][0][1]]) for k, g in merged] == [(k, v[:1]) for k, v in expected]


def test_root_transform_and_hidden_test_do_not_apply_to_layers():
    text = doc(f'<g id="a">{mark(1)}</g>', transform="translate(10 0)", display="none")
    assert marks(svg.svg_string_to_geometries_by_layer(text)) == [("a", [1])]
    text = doc(f'<g id="a">{mark(1)}</g>', transform="translate(10 0)")
    assert [g.to_dict()["commands"][0][1] for g in svg.svg_string_to_geometries(text)] == [11]


FUNCS = [svg.svg_string_to_geometries_by_color, svg.svg_string_to_geometry_by_color,
         svg.svg_string_to_geometries_by_layer, svg.svg_string_to_geometry_by_layer]


@pytest.mark.parametrize("fn", FUNCS)
@pytest.mark.parametrize("text", ["<svg>", "", "not xml"])
def test_malformed_xml_is_a_value_error(fn, text):
    with pytest.raises(ValueError, match=r"^failed to parse SVG: "):
        fn(text)


@pytest.mark.parametrize("fn", FUNCS)
def test_svg_str_must_be_str(fn):
    with raises_exact(TypeError, "argument 'svg_str': 'bytes' object is not an instance of 'str'"):
        fn(b"<svg/>")


@pytest.mark.parametrize("fn", FUNCS[:2])
@pytest.mark.parametrize("bad", ["fill", 0, None])
def test_color_attr_must_be_a_member(fn, bad):
    with pytest.raises(TypeError, match="color_attr"):
        fn("<svg/>", color_attr=bad)


@pytest.mark.parametrize("fn,sig", [
    (FUNCS[0], "(svg_str, scale_x=1.0, scale_y=1.0, color_attr=..., tolerance=0.01)"),
    (FUNCS[1], "(svg_str, scale_x=1.0, scale_y=1.0, color_attr=..., tolerance=0.01)"),
    (FUNCS[2], "(svg_str, scale_x=1.0, scale_y=1.0, tolerance=0.01, include_hidden=False)"),
    (FUNCS[3], "(svg_str, scale_x=1.0, scale_y=1.0, tolerance=0.01, include_hidden=False)"),
])
def test_text_signatures(fn, sig):
    assert fn.__text_signature__ == sig


# Inkscape's layers: groups marked as layers, a hidden one hidden through its style.
INKSCAPE_LAYERS = doc(
    f'<g id="layer1" inkscape:groupmode="layer" inkscape:label="Cut">{mark(1)}</g>'
    f'<g id="layer2" inkscape:groupmode="layer" style="display:none">{mark(2)}{mark(3)}</g>'
    f'<g id="layer3" style="fill:none">{mark(4)}<g style="display:none">{mark(5)}</g></g>'
    f'<g id="layer4" visibility="hidden">{mark(6, style="display:none")}</g>',
    **{"xmlns:inkscape": "http://www.inkscape.org/namespaces/inkscape"})


def test_hidden_layers_are_left_out_or_marked_on_request():
    assert marks(svg.svg_string_to_geometries_by_layer(INKSCAPE_LAYERS)) == [("layer1", [1]), ("layer3", [4])]
    assert [s for g in svg.svg_string_to_geometries(INKSCAPE_LAYERS) for s in [g.to_dict()["commands"][0][1]]] == [1, 4]
    every = svg.svg_string_to_geometries_by_layer(INKSCAPE_LAYERS, include_hidden=True)
    # Hidden content inside a layer stays out; a layer with nothing left to draw is left out as before.
    assert [(k, [g.to_dict()["commands"][0][1] for g in gs], hidden) for k, gs, hidden in every] == [
        ("layer1", [1], False), ("layer2", [2, 3], True), ("layer3", [4], False)]
    merged = svg.svg_string_to_geometry_by_layer(INKSCAPE_LAYERS, include_hidden=True)
    assert [(k, len(g), hidden) for k, g, hidden in merged] == [("layer1", 2, False), ("layer2", 4, True),
                                                               ("layer3", 2, False)]
    with pytest.raises(TypeError, match="include_hidden"):
        svg.svg_string_to_geometries_by_layer(INKSCAPE_LAYERS, include_hidden=1)
