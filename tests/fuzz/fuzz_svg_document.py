"""Random SVG documents through the flat import and the metadata reader (outside CI).

Documents come from a small grammar of SVG elements with hostile attribute values, then byte-level
mutations.  Every call must return (a list of Geometry, a Geometry, an SvgMetadata) or raise ValueError
with one of the import's own messages; a crash kills the process, and the input being tried is always
written to build/fuzz/svg_document_current.svg first, so it survives.  Inputs worth keeping go to
tests/data/svg_document_fuzz, which tests/svg/test_svg_document_fuzz.py replays.
Usage: PYTHONPATH=build/dev python3 tests/fuzz/fuzz_svg_document.py [SECONDS] [SEED]
"""
import os
import pathlib
import random
import sys
import time

import kelvane.svg as svg
from kelvane.geo import Geometry
from kelvane.svg.metadata import SvgMetadata, extract_svg_metadata

NAMES = ["svg", "g", "path", "rect", "circle", "ellipse", "line", "polyline", "polygon", "use", "defs", "symbol",
         "clipPath", "text", "svg:path", "a:rect", "Path", "x"]
ATTRS = ["d", "x", "y", "width", "height", "rx", "ry", "r", "cx", "cy", "x1", "y1", "x2", "y2", "points", "id",
         "href", "xlink:href", "transform", "display", "visibility", "viewBox", "style", "xmlns", "xmlns:svg"]
VALUES = ["", "0", "-0", "1", "-1", "10px", "1e308", "-1e308", "1e-320", "inf", "-inf", "nan", "NaN", "+5", " 1",
          "none", "hidden", "collapse", "#a", "##a", "a", "#", "M 0 0 L 1 1", "M 1e308 1e308 A 1 1 0 1 1 -1e308 0",
          "m", "M0,0 C 1 2 3 4 5 6 S 1 1 2 2 Q 1 1 3 3 T 9 9 Z z", "0,0 1,1 2", "matrix(0 0 0 0 0 0)",
          "scale(0)", "rotate(90 1e308 1)", "translate(nan)", "skewX(90)", "0 0 1 1", "&amp;", "&lt;", "\u00e9",
          "\u4e2d"]
IDS = ["a", "b", "c"]


def value(rng):
    if rng.random() < 0.2:
        return "".join(rng.choice("0123456789.-+eE ,MLCZAmlz#a") for _ in range(rng.randint(0, 20)))
    return rng.choice(VALUES)


def element(rng, depth):
    name = rng.choice(NAMES)
    attrs = []
    for _ in range(rng.randint(0, 5)):
        a = rng.choice(ATTRS)
        v = rng.choice(IDS) if a == "id" else ("#" + rng.choice(IDS) if "href" in a and rng.random() < 0.7 else value(rng))
        attrs.append(f'{a}="{v.replace(chr(34), "&quot;").replace("&", "&amp;") if "&" not in v else v}"')
    head = f"<{name}{''.join(' ' + a for a in attrs)}"
    if depth > 6 or rng.random() < 0.4:
        return head + "/>"
    children = "".join(element(rng, depth + 1) for _ in range(rng.randint(0, 4)))
    return f"{head}>{children}</{name}>"


def mutate(rng, text):
    b = bytearray(text.encode())
    for _ in range(rng.randint(1, 4)):
        if not b:
            break
        i = rng.randrange(len(b))
        op = rng.random()
        if op < 0.4:
            del b[i:i + rng.randint(1, 8)]
        elif op < 0.7:
            b[i:i] = rng.choice([b"<", b">", b"/", b'"', b"<!DOCTYPE a [<!ENTITY e 'x'>]>", b"&e;", b"<![CDATA[x]]>",
                                 b"<!--", b"-->", b"\x00", b"<?pi?>"])
        else:
            j = rng.randrange(len(b))
            b[i], b[j] = b[j], b[i]
    return b.decode("utf-8", errors="replace")


def check(text):
    """The first broken property of `text`, or None."""
    for f in (svg.svg_string_to_geometries, svg.svg_string_to_geometry):
        for scales in ((1.0, 1.0), (-3.0, 1e-300)):
            try:
                r = f(text, *scales)
            except ValueError as e:
                m = str(e)
                if not (m.startswith("failed to parse SVG: ") or m == "SVG use expansion limit exceeded"):
                    return f"{f.__name__}: unexpected message {m!r}"
                continue
            if f is svg.svg_string_to_geometry:
                if type(r) is not Geometry or r.last_move_to != (0.0, 0.0, 0.0):
                    return "merge: not a Geometry at the origin"
            elif type(r) is not list or not all(type(g) is Geometry for g in r):
                return "flat import: not a list of Geometry"
    try:
        m = extract_svg_metadata(text)
    except ValueError as e:
        if not str(e).startswith("failed to parse SVG: "):
            return f"metadata: unexpected message {e}"
    else:
        if type(m) is not SvgMetadata or not repr(m).startswith("SvgMetadata(width="):
            return "metadata: bad record"
    return None


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    out = pathlib.Path("build/fuzz")
    out.mkdir(parents=True, exist_ok=True)
    current = out / "svg_document_current.svg"
    end, runs = time.monotonic() + seconds, 0
    while time.monotonic() < end:
        text = "<svg>" + "".join(element(rng, 0) for _ in range(rng.randint(0, 5))) + "</svg>"
        if rng.random() < 0.5:
            text = mutate(rng, text)
        current.write_text(text, encoding="utf-8", errors="surrogatepass")
        fault = check(text)
        if fault:
            print(fault, repr(text))
            sys.exit(1)
        runs += 1
    os.remove(current)
    print(f"{runs} documents, no fault")


if __name__ == "__main__":
    main()
