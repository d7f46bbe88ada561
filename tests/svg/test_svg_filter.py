"""The colour filter of SVG text: byte-exact splicing, the keep and remove rules, agreement with the import."""
import random

import pytest

import kelvane.svg as svg
from kelvane.svg.color import ColorAttr
from tests.conftest import raises_exact

NS = 'xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'

RED = '<path d="M 1 0 L 1 1" fill="red"/>'
BLUE = '<path d="M 2 0 L 2 1" fill="#00f"/>'
BOTH = '<rect width="1" height="1" fill="blue" stroke="red"/>'
PLAIN = '<circle r="1"/>'


def doc(body):
    return f"<svg {NS}>{body}</svg>"


@pytest.mark.parametrize("body,key,attr,expected", [
    (RED + BLUE, "#ff0000", None, RED),
    (RED + BLUE, "#0000ff", None, BLUE),
    (RED + BLUE + PLAIN, "_no_color", ColorAttr.FILL, PLAIN),
    ('<path fill="none"/><path fill="url(#g) red"/>' + RED, "_no_color", ColorAttr.FILL,
     '<path fill="none"/><path fill="url(#g) red"/>'),
    (RED + BLUE, "#FF0000", None, ""),
    (BOTH, "#ff0000", None, BOTH),
    (BOTH, "#0000ff", None, BOTH),
    (BOTH, "#ff0000", ColorAttr.FILL, ""),
    (BOTH, "#ff0000", ColorAttr.STROKE, BOTH),
    ('<path fill="blue" display="none"/><g visibility="hidden">' + BLUE + "</g>", "#ff0000", None,
     '<path fill="blue" display="none"/><g visibility="hidden">' + BLUE + "</g>"),
    # what style hides stays, and so does what clip paths, masks, patterns and markers hold
    ('<g style="display:none">' + BLUE + "</g>", "#ff0000", None, '<g style="display:none">' + BLUE + "</g>"),
    ('<clipPath id="c">' + BLUE + '</clipPath><mask>' + BLUE + '</mask><pattern>' + BLUE + '</pattern><marker>'
     + BLUE + '</marker>', "#ff0000", None,
     '<clipPath id="c">' + BLUE + '</clipPath><mask>' + BLUE + '</mask><pattern>' + BLUE + '</pattern><marker>'
     + BLUE + '</marker>'),
    # defs content stays; a use is judged by what its target holds
    ('<defs><path id="r" fill="red"/></defs><use href="#r"/>', "#ff0000", None,
     '<defs><path id="r" fill="red"/></defs><use href="#r"/>'),
    ('<defs><path id="r" fill="red"/></defs><use href="#r"/>', "#0000ff", None, '<defs><path id="r" fill="red"/></defs>'),
    ('<use href="#nothing"/>', "#0000ff", None, '<use href="#nothing"/>'),
    ('<use/>', "#0000ff", None, '<use/>'),
    ('<defs><path id="h" fill="red" display="none"/></defs><use href="#h"/>', "#ff0000", None,
     '<defs><path id="h" fill="red" display="none"/></defs>'),
    # a use's paint does not reach its target, and a cycle of references never removes by itself
    ('<defs><path id="p"/></defs><use href="#p" fill="red"/>', "#ff0000", None, '<defs><path id="p"/></defs>'),
    ('<g id="a"><use href="#b"/></g><g id="b"><use href="#a"/></g>', "#ff0000", None,
     '<g id="a"></g><g id="b"></g>'),
    ('<g id="a"><use href="#a"/>' + RED + '</g>', "#ff0000", None, '<g id="a"><use href="#a"/>' + RED + '</g>'),
    ('<symbol id="s">' + RED + '</symbol><use href="#s"/>', "#ff0000", None,
     '<symbol id="s">' + RED + '</symbol><use href="#s"/>'),
    ("<g>\n  " + BLUE + "\n  " + BLUE + "\n</g>", "#ff0000", None, "<g>\n  \n  \n</g>"),
    ('<path fill="blue"><title>t</title><desc/></path>' + RED, "#ff0000", None, RED),
])
def test_filter_rules(body, key, attr, expected):
    kw = {} if attr is None else {"color_attr": attr}
    assert svg.filter_svg_by_color(doc(body), key, **kw) == doc(expected)


def test_everything_else_stays_byte_for_byte():
    head = ('<?xml version="1.0" encoding="UTF-8"?>\r\n'
            '<!DOCTYPE svg [\r\n  <!ENTITY e "a>b">\r\n  <!-- ]> -->\r\n  <?pi ]> ?>\r\n]>\r\n')
    text = (head + f"<svg {NS}>\r\n<!-- <path fill='blue'/> -->\r\n"
            '<g data-x="a>b/>c" data-y=\'/>\'>\r\n\t<text>héllo → ✓</text>\r\n'
            f"\t{BLUE}\r\n\t{RED}\r\n\t<path fill='blue' d=\"M0 0\">\r\n\t\t<title>ü</title>\r\n\t</path>\r\n</g>"
            "<![CDATA[ <path fill='blue'/> ]]>\r\n<?tail x?></svg>\r\n<!-- end -->")
    want = (head + f"<svg {NS}>\r\n<!-- <path fill='blue'/> -->\r\n"
            '<g data-x="a>b/>c" data-y=\'/>\'>\r\n\t<text>héllo → ✓</text>\r\n'
            f"\t\r\n\t{RED}\r\n\t\r\n</g>"
            "<![CDATA[ <path fill='blue'/> ]]>\r\n<?tail x?></svg>\r\n<!-- end -->")
    assert svg.filter_svg_by_color(text, "#ff0000") == want
    assert svg.filter_svg_by_color(text, "#ff0000", ColorAttr.FILL) == want


def test_root_shape_is_judged_too():
    assert svg.filter_svg_by_color('<path fill="red"/>', "#0000ff") == ""


def _random_document(rng, n):
    colors = ["red", "#00f", "none", "url(#g)", "currentColor", "inherit", None, "rgb(0,128,0)"]
    ids = [f"i{k}" for k in range(n)]
    parts = []

    def paint():
        attrs = ""
        for prop in ("fill", "stroke", "color"):
            c = rng.choice(colors)
            if c is not None and rng.random() < 0.5:
                attrs += f' {prop}="{c}"' if rng.random() < 0.7 else f' style="{prop}:{c}"'
        if rng.random() < 0.1:
            attrs += ' display="none"'
        return attrs

    def element(depth, k):
        r = rng.random()
        ident = f' id="{ids[k % n]}"' if rng.random() < 0.5 else ""
        if depth > 3 or r < 0.45:
            d = rng.choice(['d="M 0 0 L 1 1"', 'd="garbage"', ""])
            return f'<path{ident} {d}{paint()}/>'
        if r < 0.6:
            return f'<use{ident} href="#{rng.choice(ids)}"{paint()}/>'
        tag = rng.choice(["g", "g", "g", "defs", "symbol"])
        kids = "".join(element(depth + 1, k * 3 + j) for j in range(rng.randint(0, 3)))
        return f"<{tag}{ident}{paint()}>{kids}</{tag}>"

    for k in range(rng.randint(1, 5)):
        parts.append(element(0, k))
    return doc("".join(parts))


@pytest.mark.parametrize("attr", [ColorAttr.FILL, ColorAttr.STROKE, ColorAttr.FILL_ELSE_STROKE, ColorAttr.ANY])
def test_filter_keeps_what_the_import_files_under_the_key(attr):
    # Documents without use: the shapes with usable geometry that survive the filter for a key are
    # exactly those the import files under it.
    rng = random.Random(7 + int(attr))
    for _ in range(150):
        text = _random_document(rng, 6).replace("<use", "<path")
        buckets = svg.svg_string_to_geometries_by_color(text, color_attr=attr)
        for key in {k for k, _ in buckets} | {"#ff0000", "_no_color"}:
            kept = svg.filter_svg_by_color(text, key, attr)
            flat = [g.to_dict()["commands"] for g in svg.svg_string_to_geometries(kept)]
            filed = [g.to_dict()["commands"] for k, gs in buckets if k == key for g in gs]
            assert flat == filed, (text, key)


@pytest.mark.parametrize("args,message", [
    ((b"<svg/>", "#ff0000"), "argument 'svg_str': 'bytes' object is not an instance of 'str'"),
    (("<svg/>", 5), "argument 'color_key': 'int' object is not an instance of 'str'"),
])
def test_argument_types(args, message):
    with raises_exact(TypeError, message):
        svg.filter_svg_by_color(*args)


@pytest.mark.parametrize("bad", ["any", 3, None])
def test_color_attr_must_be_a_member(bad):
    with pytest.raises(TypeError, match="color_attr"):
        svg.filter_svg_by_color("<svg/>", "#ff0000", bad)


@pytest.mark.parametrize("text", ["<svg>", "", "<svg></g>"])
def test_malformed_xml(text):
    with pytest.raises(ValueError, match="^failed to parse SVG: "):
        svg.filter_svg_by_color(text, "#ff0000")


def test_signature():
    assert svg.filter_svg_by_color.__text_signature__ == "(svg_str, color_key, color_attr=...)"
