"""Font text: outline geometry of a 1,000-character string against matplotlib TextPath, and the advance
width of 10,000 strings against Pillow ImageFont.getlength.

Cold is the first call in a fresh interpreter (font lookup and loading included, imports excluded); warm is
the best of repeated calls afterwards.  Prints kelvane time, peer time and the ratio (kelvane / peer).
"""
import os
import subprocess
import sys
import time
from harness import per_call, row

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
WORDS = "the quick brown fox jumps over a lazy dog while Kelvane cuts 0123456789 parts".split()
LONG = (" ".join(WORDS) * 20)[:1000]
STRINGS = [f"{WORDS[i % len(WORDS)]} {i} {WORDS[(i * 7) % len(WORDS)]}" for i in range(10_000)]


def make_case(name):
    """Returns the callable of one case (setup done, nothing measured yet)."""
    if name == "kelvane-geometry":
        from kelvane.geo.shape.text import FontConfig, text_to_geometry
        fc = FontConfig("DejaVu Sans", 10.0)
        return lambda: text_to_geometry(LONG, fc)
    if name == "matplotlib-textpath":
        from matplotlib.font_manager import FontProperties
        from matplotlib.textpath import TextPath
        prop = FontProperties(family="DejaVu Sans")
        return lambda: TextPath((0, 0), LONG, size=10, prop=prop)
    if name == "kelvane-width":
        from kelvane.geo.shape.text import FontConfig
        fc = FontConfig("DejaVu Sans", 10.0)
        width = fc.get_text_width
        return lambda: [width(s) for s in STRINGS]
    if name == "pillow-getlength":
        from PIL import ImageFont
        def run():
            font = ImageFont.truetype(DEJAVU, 40)  # part of the cold cost: Pillow must open the file
            getlength = font.getlength
            return [getlength(s) for s in STRINGS]
        return run
    if name == "pillow-getlength-open":
        from PIL import ImageFont
        getlength = ImageFont.truetype(DEJAVU, 40).getlength
        return lambda: [getlength(s) for s in STRINGS]
    raise ValueError(name)


def cold(name):
    out = subprocess.check_output([sys.executable, __file__, "--cold", name], env=os.environ)
    return float(out)


def warm(name, number):
    fn = make_case(name)
    fn()
    return per_call(fn, number)


def main():
    row("text_to_geometry 1,000 chars, cold", cold("kelvane-geometry"), cold("matplotlib-textpath"), "TextPath")
    row("text_to_geometry 1,000 chars, warm", warm("kelvane-geometry", 20), warm("matplotlib-textpath", 20),
        "TextPath")
    row("get_text_width 10,000 strings, cold", cold("kelvane-width"), cold("pillow-getlength"), "getlength")
    row("get_text_width 10,000 strings, warm", warm("kelvane-width", 5), warm("pillow-getlength-open", 5),
        "getlength")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--cold":
        fn = make_case(sys.argv[2])
        t0 = time.perf_counter()
        fn()
        print(time.perf_counter() - t0)
    else:
        main()
