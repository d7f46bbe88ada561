"""SVG colours: the import by colour and the colour filter against svgelements and lxml.

On the generated document of bench_svg_document.py (20,000 shapes, 1,000 `use` elements):
  by colour  svg_string_to_geometries_by_color under FILL and ANY against svgelements
             SVG.parse(reify=True) with the shapes turned into Paths grouped by fill (goal >= 20x faster).
  filter     filter_svg_by_color against lxml: parse, select the shapes of other colours with XPath,
             remove them, tostring (not byte-exact, but the same work) (goal faster).
  fan-out    the filter on a document whose `use` references fan out (each level refers twice to the
             next), and the plain recursion through nested `use` elements, in Python, on a small
             instance of the same shape for comparison: its work doubles per level (12 levels in the
             default run, 14 with KELVANE_BENCH_FULL=1).
Run: PYTHONPATH=build/dev python3 bench/bench_svg_color.py
"""
import io
from collections import defaultdict

import svgelements
from lxml import etree

from bench_svg_document import make_document
from harness import FULL, best, row
from kelvane.svg import filter_svg_by_color, svg_string_to_geometries_by_color
from kelvane.svg.color import ColorAttr

SVG_NS = "http://www.w3.org/2000/svg"


def svgelements_by_fill(text):
    buckets = defaultdict(list)
    for e in svgelements.SVG.parse(io.StringIO(text), reify=True).elements():
        if isinstance(e, svgelements.Shape):
            p = svgelements.Path(e)
            buckets[str(e.fill)].append(list(p.segments()))
    return buckets


def lxml_filter(text, key):
    root = etree.fromstring(text.encode())
    shapes = root.xpath(
        "//svg:*[local-name()='path' or local-name()='rect' or local-name()='circle' or local-name()='ellipse'"
        " or local-name()='line' or local-name()='polygon' or local-name()='polyline'][not(@fill=$k)]"
        "[not(ancestor::svg:defs)]", namespaces={"svg": SVG_NS}, k=key)
    for s in shapes:
        s.getparent().remove(s)
    return etree.tostring(root)


def fan_out_document(levels):
    out = [f'<svg xmlns="{SVG_NS}" xmlns:xlink="http://www.w3.org/1999/xlink"><defs>']
    for i in range(levels):
        out.append(f'<g id="L{i}"><use href="#L{i + 1}"/><use href="#L{i + 1}"/></g>')
    out.append(f'<path id="L{levels}" fill="blue" d="M 0 0 L 1 1"/></defs>')
    out.append('<use href="#L0"/>' * 50 + "</svg>")
    return "".join(out)


def plain_recursion_filter(text, key):
    """The recursion of the filter's reference check, walking every expansion anew."""
    root = etree.fromstring(text.encode())
    ids = {e.get("id"): e for e in root.iter() if e.get("id")}

    def matches(e, expanding):
        name = etree.QName(e).localname
        if name == "use":
            ref = e.get("href", "").lstrip("#")
            if not ref or ref in expanding or ref not in ids:
                return False
            return matches(ids[ref], expanding | {ref})
        if name == "path" and e.get("fill") == key:
            return True
        return any(matches(c, expanding) for c in e if etree.QName(c).localname not in ("defs", "symbol"))

    return [matches(ids[u.get("href")[1:]], {u.get("href")[1:]}) for u in root if etree.QName(u).localname == "use"]


def main():
    text = make_document()
    peer = best(lambda: svgelements_by_fill(text), repeat=1)
    for attr in (ColorAttr.FILL, ColorAttr.ANY):
        ours = best(lambda: svg_string_to_geometries_by_color(text, color_attr=attr))
        row(f"by colour {attr.name}", ours, peer, "svgelements by fill", goal=">= 20x faster")
    ours = best(lambda: filter_svg_by_color(text, "#123456"))
    peer = best(lambda: lxml_filter(text, "#123456"))
    row("filter_svg_by_color", ours, peer, "lxml xpath+remove", goal="faster")
    big = fan_out_document(60)  # 2**60 expansions for the plain recursion
    ours = best(lambda: filter_svg_by_color(big, "#ff0000"))
    levels = 14 if FULL else 12
    small = fan_out_document(levels)
    peer = best(lambda: plain_recursion_filter(small, "#ff0000"), repeat=1)
    row("filter use fan-out (60 levels)", ours, peer, f"plain recursion, {levels} levels")


if __name__ == "__main__":
    main()
