"""The top README: its quick starts run as printed, and its module table names every module."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import kelvane
from gcode_reader import angle_off, cuts, direction_of_travel, first_motion_words, read_moves, words

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text(encoding="utf-8")

# As Inkscape writes a 100 x 60 mm page drawn in CSS pixels: a rect 10 mm from the left and top edges,
# a circle, and a layer it hides through the layer's style.
DRAWING = """<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
     width="100mm" height="60mm" viewBox="0 0 377.95276 226.77165">
  <g inkscape:groupmode="layer" id="layer1" inkscape:label="Cut">
    <rect x="37.795276" y="37.795276" width="113.38583" height="75.590551"/>
    <circle cx="264.56693" cy="113.38583" r="56.692913"/>
  </g>
  <g inkscape:groupmode="layer" id="layer2" inkscape:label="Notes" style="display:none">
    <rect x="300" y="200" width="500" height="500"/>
  </g>
</svg>
"""


def run_code(code, cwd):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_quick_start_runs_as_printed(tmp_path):
    code = re.search(r"## Quick start\n.*?```python\n(.*?)```", README, re.S).group(1)
    (tmp_path / "drawing.svg").write_text(DRAWING)
    run_code(code, tmp_path)
    lines = (tmp_path / "drawing.gcode").read_text().splitlines()
    assert lines[:2] == ["G21", "G90"] and lines[-1] == "M2"
    # both shapes are cut at half of the 1000 power units
    assert sum(1 for line in lines if line.startswith(("G1 ", "G2 ", "G3 ")) and "S500" in line) >= 6
    # at the page's size in mm with y up: the rect's corners 10 mm in from the left and top edges
    xs = [float(v) for v in re.findall(r"X(-?[\d.]+)", "\n".join(lines))]
    ys = [float(v) for v in re.findall(r"Y(-?[\d.]+)", "\n".join(lines))]
    assert {10.0, 40.0} <= {round(x, 3) for x in xs} and {50.0, 30.0} <= {round(y, 3) for y in ys}
    assert min(xs) >= 10 - 1e-3 and max(xs) <= 85 + 1e-3 and min(ys) >= 15 - 1e-3 and max(ys) <= 50 + 1e-3


MILLING = re.search(r"## Quick start: milling a pocket\n.*?```python\n(.*?)```", README, re.S).group(1)


@pytest.mark.parametrize("source", ["README", "example"])
def test_milling_quick_start_writes_mill_gcode(tmp_path, source):
    code = MILLING if source == "README" else (ROOT / "examples" / "mill_pocket.py").read_text(encoding="utf-8")
    stdout = run_code(code, tmp_path)
    assert stdout.startswith("pocket.gcode: ") and "'adaptive_clearing'" in stdout
    lines = (tmp_path / "pocket.gcode").read_text().splitlines()
    assert lines[:4] == ["G21", "G90", "G17", "M3 S18000"] and lines[-2:] == ["M5", "M30"]
    # a mill's program: no laser words, the host's feed on the cutting moves, cuts below the safe height
    assert not any(line.startswith(("M4", "G1 F")) for line in lines)
    cuts = [line for line in lines if line.startswith(("G1 ", "G2 ", "G3 "))]
    assert "F800" in cuts[0] and any(" Z-2" in line for line in cuts)
    assert all(" S" not in line for line in cuts)


def test_milling_quick_start_is_the_example():
    example = (ROOT / "examples" / "mill_pocket.py").read_text(encoding="utf-8")
    assert example.split("\n", 1)[1] == MILLING


# Every quick start, as the README prints it when the test runs.
QUICK_STARTS = re.findall(r"^## (Quick start[^\n]*)\n.*?```python\n(.*?)```", README, re.S | re.M)
PARKED = [(0.0, 0.0, 0.0, 0.0), (40.0, 300.0, 12.0, 45.0), (-7.5, 0.0, -3.0, -90.0)]


@pytest.mark.parametrize("code", [c for _, c in QUICK_STARTS], ids=[t for t, _ in QUICK_STARTS])
def test_each_quick_start_writes_g_code_that_starts_with_every_axis_stated(tmp_path, code):
    # A controller starts wherever the head was left: the program's first motion states every axis it
    # uses, so its cuts are the same from any parked head.
    (tmp_path / "drawing.svg").write_text(DRAWING)
    run_code(code, tmp_path)
    programs = sorted(tmp_path.glob("*.gcode"))
    assert programs
    for path in programs:
        text = path.read_text()
        used = {k for line in text.split("\n") for k, _ in words(line) if k in "XYZA"}
        assert {"X", "Y", "Z"} <= used and first_motion_words(text) == used
        from_origin = cuts(text, PARKED[0])
        assert from_origin
        for park in PARKED[1:]:
            assert cuts(text, park) == from_origin


def test_the_knife_quick_start_heads_the_blade_along_every_cut(tmp_path):
    code = dict(QUICK_STARTS)["Quick start: a knife"]
    run_code(code, tmp_path)
    moves = read_moves((tmp_path / "plate.gcode").read_text())
    headed = [(direction_of_travel(m), m["end"][3]) for m in moves if m["kind"] != "G0"]
    headed = [(h, a) for h, a in headed if h is not None]
    assert len(headed) >= 9 and all(angle_off(h, a) <= 0.5 for h, a in headed)
    # the blade turns only with the knife up: no rapid below the travel height turns it
    assert all(m["start"][3] == m["end"][3] for m in moves if m["kind"] == "G0" and m["start"][2] < 5)


def test_module_table_names_every_module():
    listed = set(re.findall(r"^\| `kelvane\.(\w+)` \|", README, re.M))
    assert listed == set(kelvane.__all__)
