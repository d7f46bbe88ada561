"""The top README: its quick start runs as printed, and its module table names every module."""
import os
import re
import subprocess
import sys
from pathlib import Path

import kelvane

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text(encoding="utf-8")

DRAWING = """<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="60mm" viewBox="0 0 100 60">
  <rect x="10" y="10" width="30" height="20"/>
  <circle cx="70" cy="30" r="15"/>
</svg>
"""


def test_quick_start_runs_as_printed(tmp_path):
    code = re.search(r"## Quick start.*?```python\n(.*?)```", README, re.S).group(1)
    (tmp_path / "drawing.svg").write_text(DRAWING)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    lines = (tmp_path / "drawing.gcode").read_text().splitlines()
    assert lines[:2] == ["G21", "G90"] and lines[-1] == "M2"
    # both shapes are cut at half of the 1000 power units
    assert sum(1 for line in lines if line.startswith(("G1 ", "G2 ", "G3 ")) and "S500" in line) >= 6


def test_module_table_names_every_module():
    listed = set(re.findall(r"^\| `kelvane\.(\w+)` \|", README, re.M))
    assert listed == set(kelvane.__all__)
