"""The fill functions of the package tree are declared beside its table alone: a binding file that gains,
renames or drops one recompiles no other unit."""
import re
from pathlib import Path

PYTHON = Path(__file__).resolve().parent.parent / "src" / "python"
DECLARATION = re.compile(r"^\s*void\s+fill_\w+\s*\([^)]*\)\s*;", re.M)


def test_fill_functions_are_declared_beside_the_package_table_alone():
    declared = {path.relative_to(PYTHON).as_posix(): len(DECLARATION.findall(path.read_text(encoding="utf-8")))
                for path in sorted(PYTHON.rglob("*.[ch]pp"))}
    assert {path for path, n in declared.items() if n} == {"package.cpp"}
    assert declared["package.cpp"] > 100
