"""G-code encoding: Ops.to_gcode against vpype-gcode's gwrite and a plain Python f-string writer.

A laser job of 10^4 paths of 100 points (10^6 segments, every tenth a clockwise arc through the next
point) with feed and power is encoded by each, timed for the text alone in memory (kelvane's lines per
second are printed with its goal); writing each text to a file with the same f.write is timed and printed
separately.  The f-string writer writes the same lines with every number at 3 decimals (kelvane drops
trailing zeros, so its text is shorter); vpype-gcode has no arcs and writes the arc segments as straight
lines; its text is gwrite's own function writing into an in-memory stream (the command minus its command
line and file), and a further row times gwrite as its users run it, vpype_cli writing the file.  The
default run times gwrite (and kelvane beside it) on the job's first 2,000 paths (2*10^5 segments),
KELVANE_BENCH_FULL=1 on the whole job.  Then to_gcode of an empty Ops with a 2 MB context against
json.loads(json.dumps(ctx)).
"""
import io
import json
import os
import tempfile

import numpy as np

from harness import FULL, best, interleaved, row
from kelvane.ops import Ops
from kelvane.ops.convert import GcodeDialectSpec

POLYLINES, POINTS = 10_000, 100
# gwrite takes about 10 s on the whole job: the default run gives it the first 2,000 paths.
VPYPE_POLYLINES = POLYLINES if FULL else 2_000
rng = np.random.default_rng(7)
paths = np.cumsum(rng.uniform(-1, 1, size=(POLYLINES, POINTS, 2)), axis=1) + rng.uniform(0, 300, (POLYLINES, 1, 2))
paths = np.round(paths, 3)

DIALECT = GcodeDialectSpec(set_speed="", preamble=["G21", "G90"], postscript=["M5", "M2"])
CONTEXT = {"default_head_uid": "laser", "heads": [{"uid": "laser", "tool_number": 0, "max_power": 1000}]}


def is_arc(k):
    """Whether segment k of a path (1-based) is an arc: a half circle on the chord, centre at its middle."""
    return k % 10 == 5


def job(polylines):
    ops = Ops()
    ops.job_start()
    ops.set_feed_rate(1500)
    ops.set_power(0.6)
    for p in polylines.tolist():
        ops.move_to(p[0][0], p[0][1], 0.0)
        for k in range(1, POINTS):
            (px, py), (x, y) = p[k - 1], p[k]
            if is_arc(k):
                ops.arc_to(x, y, (x - px) / 2, (y - py) / 2, True, 0.0)
            else:
                ops.line_to(x, y, 0.0)
    ops.job_end()
    return ops


ops = job(paths)

tmp = tempfile.mkdtemp()


def kelvane_text(job_ops=ops):
    return job_ops.to_gcode(DIALECT, CONTEXT)["text"]


def python_text():
    out = ["G21", "G90"]
    for p in paths.tolist():
        out.append("M5")
        out.append(f"G0 X{p[0][0]:.3f} Y{p[0][1]:.3f}")
        out.append("M4 S600")
        for k in range(1, POINTS):
            (px, py), (x, y) = p[k - 1], p[k]
            if is_arc(k):
                out.append(f"G2 X{x:.3f} Y{y:.3f} I{(x - px) / 2:.3f} J{(y - py) / 2:.3f} F1500 S600")
            else:
                out.append(f"G1 X{x:.3f} Y{y:.3f} F1500 S600")
    out += ["M5", "M2"]
    return "\n".join(out) + "\n"


def write_file(name, text):
    with open(os.path.join(tmp, name), "w") as f:
        f.write(text)


class NamedStringIO(io.StringIO):
    """An in-memory text stream with the name gwrite reads from its output file."""
    name = "memory.gcode"


def vpype_setup(polylines):
    """gwrite's text in memory and gwrite run from vpype_cli onto a file, or None without vpype-gcode."""
    try:
        import vpype
        import vpype_cli
        from vpype_gcode.gwrite import gwrite
    except ImportError:
        return None
    cfg = os.path.join(tmp, "gwrite.toml")
    with open(cfg, "w") as f:
        f.write('[gwrite.kelvane]\nunit = "mm"\ndocument_start = "G21\\nG90\\n"\ndocument_end = "M5\\nM2\\n"\n'
                'segment_first = "M5\\nG0 X{x:.3f} Y{y:.3f}\\nM4 S600\\n"\n'
                'segment = "G1 X{x:.3f} Y{y:.3f} F1500 S600\\n"\n')
    vpype.config_manager.load_config_file(cfg)
    doc = vpype.Document()
    doc.add(vpype.LineCollection([p[:, 0] + 1j * p[:, 1] for p in polylines]), 1)
    out = os.path.join(tmp, "v.gcode")
    write = gwrite.callback.__wrapped__  # the command's function: document, output stream, profile, defaults

    def text():
        stream = NamedStringIO()
        write(doc, stream, "kelvane", ())
        return stream.getvalue()
    return text, lambda: vpype_cli.execute(f"gwrite --profile kelvane {out}", document=doc)


def mb(text):
    return f"{len(text) / 1e6:.1f} MB"


# Lines are counted once, outside the timed runs (the peers count nothing).
text = kelvane_text()
lines = text.count("\n")
ours, peer = interleaved([kelvane_text, python_text], 5)
py_text = python_text()
print(f"{'to_gcode 10^6-segment job, the text':<46} {lines / ours / 1e6:.2f} M lines/s (goal: >= 12 M lines/s)")
row("to_gcode 10^6 segments vs Python f-strings", ours, peer, "f-string writer", "<= 0.05")
ours_write, peer_write = interleaved([lambda: write_file("k.gcode", text), lambda: write_file("p.gcode", py_text)], 5)
row(f"file write, {mb(text)} vs {mb(py_text)} of text", ours_write, peer_write, "the f-string writer's text")
print(f"{'to_gcode 10^6-segment job, text + file write':<46} {lines / (ours + ours_write) / 1e6:.2f} M lines/s")
vp = vpype_setup(paths[:VPYPE_POLYLINES])
if vp is None:
    print("vpype-gcode not installed: bash scripts/setup.sh --bench")
else:
    vp_text, vp_file = vp
    sub = ops if VPYPE_POLYLINES == POLYLINES else job(paths[:VPYPE_POLYLINES])
    size = "10^6" if VPYPE_POLYLINES == POLYLINES else "2*10^5"
    sub_text, peer_text = kelvane_text(sub), vp_text()  # also the untimed first call of each
    ours, peer = interleaved([lambda: kelvane_text(sub), vp_text], 3)
    row(f"to_gcode {size} segments vs vpype gwrite", ours, peer, "vpype-gcode gwrite, memory", "<= 0.1")
    ours_write, peer_write = interleaved([lambda: write_file("ks.gcode", sub_text),
                                          lambda: write_file("vs.gcode", peer_text)], 5)
    row(f"file write, {mb(sub_text)} vs {mb(peer_text)} of text", ours_write, peer_write, "gwrite's text")
    ours, peer = interleaved([lambda: write_file("ks.gcode", kelvane_text(sub)), vp_file], 3)
    row(f"to_gcode {size} segments + file write", ours, peer, "vpype_cli gwrite to a file")

# A 2 MB context: 5,000 layers of path variables and 1,000 macros, encoding nothing.
big = dict(CONTEXT)
big["layer_path_vars"] = {f"layer-{i}": {f"layer.v{k}": f"value-{i}-{k}" * 3 for k in range(8)} for i in range(5000)}
big["macros"] = {"all_macros": {f"m{i}": {"name": f"m{i}", "code": [f"; macro line {k} of {i}" * 2 for k in range(20)]}
                                for i in range(1000)}}
size = len(json.dumps(big))
empty = Ops()
row(f"to_gcode empty Ops, {size / 1e6:.1f} MB context", best(lambda: empty.to_gcode(DIALECT, big), 5),
    best(lambda: json.loads(json.dumps(big)), 5), "json.loads(json.dumps)", "<= 1.3")
