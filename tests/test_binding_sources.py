"""Binding code outside the toolkit holds objects in `bind::Ref` and never counts references by hand."""
import re
from pathlib import Path

PYTHON = Path(__file__).resolve().parent.parent / "src" / "python"
BARE = re.compile(r"\bPy_(X?INCREF|X?DECREF|CLEAR|X?SETREF|X?NewRef|IncRef|DecRef|SET_REFCNT)\b")


def test_no_bare_reference_counting_outside_the_toolkit():
    found = [f"{path.relative_to(PYTHON)}:{n}: {line.strip()}"
             for path in sorted(PYTHON.rglob("*.[ch]pp")) if PYTHON / "bind" not in path.parents
             for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1) if BARE.search(line)]
    assert found == []
