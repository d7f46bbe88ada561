"""A whole toolpath chain on 10^5 random line segments in a 500 x 500 mm field (3 * 10^4 in the default
run; KELVANE_BENCH_FULL=1 for 10^5, where vpype's linesort takes seconds), against vpype.

kelvane: a Geometry of the segments -> Ops.from_geometry placed in a vector-outline section ->
optimize_travel -> apply_lead_in_out -> to_gcode, the text written to a file.
vpype: a LineCollection of the same segments -> linesort -> vpype-gcode's gwrite with its built-in
"gcodemm" profile (which writes the file itself).

Each chain runs twice and its faster run counts; the row prints the end-to-end ratio, and the lines
below it each stage's time and share of its chain.
"""
import os
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")   # idle BLAS threads would spin beside both chains
import numpy as np  # noqa: E402

from harness import FULL, rounds, row  # noqa: E402
from kelvane.geo import Geometry
from kelvane.ops import Ops
from kelvane.ops.convert import GcodeDialectSpec
from kelvane.ops.types import SectionType

SEGMENTS = 100_000 if FULL else 30_000
CONTEXT = {"default_head_uid": "laser", "heads": [{"uid": "laser", "tool_number": 0, "max_power": 1000}]}
tmp = tempfile.mkdtemp()


def segments(n, seed=1):
    return np.random.default_rng(seed).uniform(0, 500, size=(n, 4))


def stages(steps, repeat=2):
    """Runs (name, fn) in order, each fn taking the previous result, `repeat` times; returns
    [(name, seconds)] of the fastest run (the first also pays for fresh pages from the system)."""
    runs = []
    for _ in range(rounds(repeat)):
        out, value = [], None
        for name, fn in steps:
            t0 = time.perf_counter()
            value = fn(value)
            out.append((name, time.perf_counter() - t0))
        runs.append(out)
    return min(runs, key=lambda r: sum(t for _, t in r))


def kelvane_chain(segs):
    def geometry(_):
        g = Geometry()
        for x0, y0, x1, y1 in segs.tolist():
            g.move_to(x0, y0)
            g.line_to(x1, y1)
        return g

    def from_geometry(g):
        ops = Ops()
        ops.set_power(0.8)
        ops.set_feed_rate(1500.0)
        ops.ops_section_start(SectionType.VECTOR_OUTLINE, "segments")
        ops.extend(Ops.from_geometry(g))
        ops.ops_section_end(SectionType.VECTOR_OUTLINE)
        return ops

    def optimize(ops):
        ops.optimize_travel()
        return ops

    def lead(ops):
        ops.apply_lead_in_out(0.5, 0.5)
        return ops

    def gcode(ops):
        text = ops.to_gcode(GcodeDialectSpec(), CONTEXT)["text"]
        with open(os.path.join(tmp, "kelvane.gcode"), "w") as f:
            f.write(text)
        return text

    return stages([("Geometry of the segments", geometry), ("from_geometry in a section", from_geometry),
                   ("optimize_travel", optimize), ("apply_lead_in_out", lead), ("to_gcode + write", gcode)])


def vpype_chain(segs, vpype, vpype_cli):
    def collection(_):
        doc = vpype.Document(page_size=(500.0, 500.0))   # the profile flips y within the page
        doc.add(vpype.LineCollection(list(segs[:, [0, 2]] + 1j * segs[:, [1, 3]])), 1)
        return doc

    def linesort(doc):
        return vpype_cli.execute("linesort", document=doc)

    def gwrite(doc):
        return vpype_cli.execute(f"gwrite --profile gcodemm {os.path.join(tmp, 'vpype.gcode')}", document=doc)

    return stages([("LineCollection", collection), ("linesort", linesort), ("gwrite gcodemm", gwrite)])


def print_shares(label, timed):
    total = sum(t for _, t in timed)
    for name, t in timed:
        print(f"{'':<6}{label:<8} {name:<30} {t * 1e3:10.1f} ms  {100 * t / total:5.1f} %")


def main():
    segs = segments(SEGMENTS)
    ours = kelvane_chain(segs)
    try:
        import vpype
        import vpype_cli
        import vpype_gcode  # noqa: F401  (registers gwrite)
    except ImportError:
        row(f"ops pipeline {SEGMENTS:,} segments", sum(t for _, t in ours))
        print("vpype / vpype-gcode not installed: bash scripts/setup.sh --bench")
        print_shares("kelvane", ours)
        return
    theirs = vpype_chain(segs, vpype, vpype_cli)
    row(f"ops pipeline {SEGMENTS:,} segments vs vpype", sum(t for _, t in ours), sum(t for _, t in theirs),
        "vpype linesort + gwrite", goal=">= 10x faster", unit="ms")
    print_shares("kelvane", ours)
    print_shares("vpype", theirs)


if __name__ == "__main__":
    main()
