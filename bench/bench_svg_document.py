"""SVG documents: the flat import and the metadata reader against svgelements and lxml.

One generated document of about 10 MB: 20,000 shapes (paths with curves, rects, circles, polylines)
inside nested transformed groups, and 1,000 `use` elements referring to shapes in `defs`.
Rows, each measured in this run:
  import     svg_string_to_geometries against svgelements SVG.parse(reify=True) with every shape turned
             into a Path and its segments walked (goal >= 20x faster), and against lxml.etree.fromstring
             of the same text, parsing only, a floor (goal within 1.5x of it).
  metadata   extract_svg_metadata against lxml.etree.fromstring(text).get("width") (goal faster).
  icons      the scalable icons of the Tango and Adwaita themes (Debian's tango-icon-theme and
             adwaita-icon-theme, installed by scripts/setup.sh --bench): the total path length of each
             file as imported against an independent flattening of the same text by svgelements
             (reify=True, so its transforms are applied to the segments; elliptical arcs measured by its
             own arc length, cubic and quadratic segments as 20 chords at t = i/20, which is how the
             import flattens them).  Our arcs and Bézier pieces are measured exactly (arc length, fine
             sampling).  Both read the same prepared text: the root's width, height and viewBox removed
             (the import maps user units only), and the elements neither side draws as plain shapes
             (clip paths, masks, patterns, markers, gradients, text, images, styles, and elements hidden
             by display or visibility, also inside style) dropped.  Goal: no file differs by more than
             1e-3 relative; the time row is the import against svgelements' parse and segment walk.
             The default run takes every fifth file (in path order); KELVANE_BENCH_FULL=1 takes all.
Run: PYTHONPATH=build/dev python3 bench/bench_svg_document.py
"""
import glob
import io
import math
import random

import svgelements
from lxml import etree

from kelvane.svg import svg_string_to_geometries
from kelvane.svg.metadata import extract_svg_metadata
from harness import FULL, best, row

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


ICON_GLOBS = ["/usr/share/icons/Tango/scalable/**/*.svg", "/usr/share/icons/Adwaita/**/*.svg"]
NOT_DRAWN = {"clipPath", "mask", "pattern", "marker", "metadata", "title", "desc", "filter", "linearGradient",
             "radialGradient", "style", "script", "foreignObject", "text", "image", "switch"}


def prepared_icon(path):
    root = etree.parse(path, etree.XMLParser(huge_tree=True, resolve_entities=False)).getroot()
    for a in ("width", "height", "viewBox", "preserveAspectRatio"):
        root.attrib.pop(a, None)
    for el in list(root.iter()):
        if not isinstance(el.tag, str) or el.getparent() is None:
            continue
        style = (el.get("style") or "").replace(" ", "")
        if (etree.QName(el).localname in NOT_DRAWN or "display:none" in style or el.get("display") == "none"
                or "visibility:hidden" in style or el.get("visibility") in ("hidden", "collapse")):
            el.getparent().remove(el)
    return etree.tostring(root, encoding="unicode")


def imported_length(geometries):
    """Drawn length of the imported geometries: lines and arcs exactly, Béziers by 200 samples."""
    total = 0.0
    for g in geometries:
        cur = (0.0, 0.0)
        for c in g.to_dict()["commands"]:
            kind, x, y = c[0], c[1], c[2]
            if kind == "L":
                total += math.hypot(x - cur[0], y - cur[1])
            elif kind == "A":
                ox, oy, clockwise = c[4], c[5], c[9] < 0
                cx, cy = cur[0] + ox, cur[1] + oy
                d = math.atan2(y - cy, x - cx) - math.atan2(cur[1] - cy, cur[0] - cx)
                if clockwise:
                    while d >= 0:
                        d -= 2 * math.pi
                else:
                    while d <= 0:
                        d += 2 * math.pi
                total += math.hypot(ox, oy) * abs(d)
            elif kind == "B":
                p = (cur, (c[4], c[5]), (c[7], c[8]), (x, y))
                prev = cur
                for i in range(1, 201):
                    t, u = i / 200, 1 - i / 200
                    q = tuple(u * u * u * p[0][k] + 3 * u * u * t * p[1][k] + 3 * u * t * t * p[2][k] +
                              t * t * t * p[3][k] for k in range(2))
                    total += math.hypot(q[0] - prev[0], q[1] - prev[1])
                    prev = q
            cur = (x, y)
    return total


def svgelements_length(text):
    total = 0.0
    for element in svgelements.SVG.parse(io.StringIO(text), reify=True).elements():
        if not isinstance(element, svgelements.Shape):
            continue
        for seg in svgelements.Path(element).segments():
            if isinstance(seg, svgelements.Move):
                continue
            if isinstance(seg, (svgelements.CubicBezier, svgelements.QuadraticBezier)):
                prev = seg.start
                for i in range(1, 21):
                    q = seg.point(i / 20)
                    total += math.hypot(q[0] - prev[0], q[1] - prev[1])
                    prev = q
            elif isinstance(seg, svgelements.Arc):
                total += seg.length(error=1e-9)
            else:
                total += seg.length()
    return total


def icons():
    files = sorted(f for g in ICON_GLOBS for f in glob.glob(g, recursive=True))
    if not files:
        print("icons: skipped (no Tango or Adwaita icons; scripts/setup.sh --bench installs them)")
        return
    if not FULL:
        files = files[::5]
    texts = [prepared_icon(f) for f in files]
    worst, beyond = (0.0, ""), 0
    for f, t in zip(files, texts):
        ours, peer = imported_length(svg_string_to_geometries(t)), svgelements_length(t)
        rel = abs(ours - peer) / peer if peer else (0.0 if ours == 0 else math.inf)
        beyond += rel > 1e-3
        worst = max(worst, (rel, f))
    ours_t = best(lambda: [svg_string_to_geometries(t) for t in texts], repeat=1)
    peer_t = best(lambda: [svgelements_walk(t) for t in texts], repeat=1)
    row(f"import {len(files)} icons vs svgelements", ours_t, peer_t, "svgelements", goal=">= 20x faster")
    print(f"    total path length: max relative difference {worst[0]:.2e} ({worst[1].rsplit('/', 1)[-1]}), "
          f"{beyond} of {len(files)} files beyond 1e-3 (goal: none)")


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
    icons()


if __name__ == "__main__":
    main()
