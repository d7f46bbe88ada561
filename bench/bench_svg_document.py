"""SVG documents: the flat import and the metadata reader against svgelements and lxml.

One generated document of about 10 MB: 20,000 shapes (paths with curves, rects, circles, polylines)
inside nested transformed groups, and 1,000 `use` elements referring to shapes in `defs`.
Rows, each measured in this run:
  import     svg_string_to_geometries against svgelements SVG.parse(reify=True) with every shape turned
             into a Path and its segments walked (goal >= 20x faster), and against lxml.etree.fromstring
             of the same text, parsing only, a floor (goal within 1.5x of it).
  metadata   extract_svg_metadata against lxml.etree.fromstring(text).get("width") (goal faster).
Run: PYTHONPATH=build/dev python3 bench/bench_svg_document.py
"""
import io
import random

import svgelements
from lxml import etree

from kelvane.svg import svg_string_to_geometries
from kelvane.svg.metadata import extract_svg_metadata
from harness import best, row

N_SHAPES = 20_000
N_USES = 1_000


def make_document(seed=1):
    rng = random.Random(seed)

    def n():
        return f"{rng.uniform(-100, 100):.3f}"

    def path():
        parts = [f"M {n()} {n()}"]
        for _ in range(rng.randint(20, 60)):
            c = rng.choice("LCQSA")
            if c == "L":
                parts.append(f"L {n()} {n()}")
            elif c == "C":
                parts.append(f"C {n()} {n()} {n()} {n()} {n()} {n()}")
            elif c in "QS":
                parts.append(f"{c} {n()} {n()} {n()} {n()}")
            else:
                parts.append(f"A {rng.uniform(1, 50):.2f} {rng.uniform(1, 50):.2f} {rng.uniform(0, 90):.1f} "
                             f"{rng.randint(0, 1)} {rng.randint(0, 1)} {n()} {n()}")
        return f'<path id="s{{}}" fill="#123456" stroke="none" d="{" ".join(parts)} Z"/>'

    def shape(k):
        kind = k % 4
        if kind == 0:
            return path().format(k)
        if kind == 1:
            return f'<rect id="s{k}" x="{n()}" y="{n()}" width="{rng.uniform(1, 50):.2f}" height="{rng.uniform(1, 50):.2f}"/>'
        if kind == 2:
            return f'<circle id="s{k}" cx="{n()}" cy="{n()}" r="{rng.uniform(1, 50):.2f}"/>'
        pts = " ".join(f"{n()},{n()}" for _ in range(rng.randint(10, 40)))
        return f'<polyline id="s{k}" points="{pts}"/>'

    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
           'xmlns:xlink="http://www.w3.org/1999/xlink" width="500mm" height="400mm" viewBox="0 0 500 400">\n',
           "<defs>" + "".join(shape(-1 - d) for d in range(50)) + "</defs>\n"]
    k = 0
    while k < N_SHAPES:
        depth = rng.randint(1, 4)
        for _ in range(depth):
            out.append(f'<g transform="translate({n()},{n()}) rotate({rng.uniform(0, 360):.1f}) scale(0.9)">')
        for _ in range(rng.randint(5, 40)):
            if k >= N_SHAPES:
                break
            out.append(shape(k) + "\n")
            k += 1
        out.append("</g>" * depth + "\n")
    for u in range(N_USES):
        out.append(f'<use xlink:href="#s-{1 + u % 50}" x="{n()}" y="{n()}"/>\n')
    out.append("</svg>\n")
    return "".join(out)


def svgelements_walk(text):
    count = 0
    for element in svgelements.SVG.parse(io.StringIO(text), reify=True).elements():
        if isinstance(element, svgelements.Shape):
            for segment in svgelements.Path(element).segments():
                count += 1
    return count


def main():
    text = make_document()
    data = text.encode()
    print(f"document: {len(data) / 1e6:.1f} MB, {N_SHAPES} shapes, {N_USES} use elements; "
          f"{len(svg_string_to_geometries(text))} geometries imported")
    ours = best(lambda: svg_string_to_geometries(text))
    peer = best(lambda: svgelements_walk(text), repeat=1)
    row("import vs svgelements (reify, segments)", ours, peer, "svgelements", goal=">= 20x faster")
    floor = best(lambda: etree.fromstring(data, etree.XMLParser(huge_tree=True)))
    row("import vs lxml.etree.fromstring (parse only)", ours, floor, "lxml fromstring", goal="ratio <= 1.5")
    meta = best(lambda: extract_svg_metadata(text))
    peer_meta = best(lambda: etree.fromstring(data, etree.XMLParser(huge_tree=True)).get("width"))
    row("extract_svg_metadata vs lxml get('width')", meta, peer_meta, "lxml fromstring.get", goal="ratio < 1")


if __name__ == "__main__":
    main()
