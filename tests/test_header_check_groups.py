"""The precompiled start of each header's compile-alone check: only a base the header reads anyway."""
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import header_check_groups  # noqa: E402

BASE = '#pragma once\n#include <vector>\n\nnamespace k {\nusing Ints = std::vector<int>;\n}\n'
MID = '#pragma once\n// the middle of a chain\n#include "lib/base.hpp"\n\nnamespace k {\nstruct Mid {};\n}\n'
OTHER = '#pragma once\n#include <string>\n\nnamespace k {\nusing Text = std::string;\n}\n'


@pytest.fixture
def tree(tmp_path):
    """Writes headers under tmp/src (with lib/base.hpp, lib/mid.hpp and lib/other.hpp); returns the
    groups for the bases given, as {header: base}."""
    def run(files, bases=("lib/base.hpp",)):
        for name, text in {"lib/base.hpp": BASE, "lib/mid.hpp": MID, "lib/other.hpp": OTHER, **files}.items():
            path = tmp_path / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return {h: b for b, h in header_check_groups.groups(tmp_path / "src", list(bases))}
    return run


@pytest.mark.parametrize("text, base", [
    # Directly, through a chain, or by a path relative to the header.
    ('#pragma once\n#include "lib/base.hpp"\n', "lib/base.hpp"),
    ('#pragma once\n#include <vector>\n/* a comment */\n#include "lib/mid.hpp"\n', "lib/base.hpp"),
    ('#pragma once\n#include "../lib/base.hpp"\n', "lib/base.hpp"),
    # Not read at all, or only after the header's own code, or under a condition.
    ('#pragma once\n#include <vector>\n', None),
    ('#pragma once\nnamespace k {\nstruct A;\n}\n#include "lib/base.hpp"\n', None),
    ('#pragma once\n#ifdef WITH_BASE\n#include "lib/base.hpp"\n#endif\n', None),
    ('#pragma once\n/* #include "lib/base.hpp"\n*/\n// #include "lib/base.hpp"\n', None),
])
def test_a_header_starts_from_a_base_only_when_it_reads_it(tree, text, base):
    assert tree({"geo/h.hpp": text})["geo/h.hpp"] == base


def test_the_first_base_read_wins_and_none_starts_its_own_check(tree):
    groups = tree({"geo/both.hpp": '#include "lib/other.hpp"\n#include "lib/mid.hpp"\n',
                   "geo/one.hpp": '#include "lib/mid.hpp"\n'},
                  bases=("lib/base.hpp+lib/other.hpp", "lib/mid.hpp", "lib/base.hpp"))
    assert groups["geo/both.hpp"] == "lib/base.hpp+lib/other.hpp"  # every part of a joined base is read
    assert groups["geo/one.hpp"] == "lib/mid.hpp"
    assert groups["lib/mid.hpp"] == "lib/base.hpp"
    assert groups["lib/base.hpp"] is None and groups["lib/other.hpp"] is None


@pytest.mark.skipif(not shutil.which("g++"), reason="needs g++")
def test_the_precompiled_start_still_fails_a_header_that_misses_an_include(tree, tmp_path):
    """Compiles each header as its check does: from its base, precompiled, or from nothing."""
    groups = tree({
        "geo/good.hpp": '#pragma once\n#include "lib/mid.hpp"\n\nnamespace k {\ninline Ints f() { return {}; }\n}\n',
        # Misses <string>, which the base does not hold.
        "geo/no_string.hpp": '#pragma once\n#include "lib/base.hpp"\n\nnamespace k {\nstd::string g();\n}\n',
        # Misses <vector>, which only the base holds: it does not read the base, so it starts from nothing.
        "geo/no_vector.hpp": '#pragma once\n#include <string>\n\nnamespace k {\nstd::vector<int> h();\n}\n',
    })
    src = tmp_path / "src"
    build = tmp_path / "build"
    build.mkdir()
    pch = build / "base.hpp"
    pch.write_text('#include "lib/base.hpp"\n')
    subprocess.run(["g++", "-std=gnu++23", "-x", "c++-header", f"-I{src}", str(pch), "-o", f"{pch}.gch"],
                   check=True)

    def check(header):
        unit = build / (header.replace("/", "_") + ".cpp")
        unit.write_text(f'#include "{header}"\n')
        start = ["-include", str(pch), "-Winvalid-pch"] if groups[header] == "lib/base.hpp" else []
        r = subprocess.run(["g++", "-std=gnu++23", "-fsyntax-only", f"-I{src}", *start, str(unit)],
                           capture_output=True, text=True)
        return r.returncode == 0, r.stderr

    assert check("geo/good.hpp") == (True, "")
    ok, err = check("geo/no_string.hpp")
    assert not ok and "string" in err
    ok, err = check("geo/no_vector.hpp")
    assert not ok and "vector" in err


def test_a_base_of_few_checks_gives_way_to_the_next_and_folders_are_grouped_apart(tree, tmp_path):
    files = {f"geo/mid{i}.hpp": '#include "lib/mid.hpp"\n' for i in range(3)}
    files["geo/one.hpp"] = '#include "lib/other.hpp"\n#include "lib/mid.hpp"\n'
    files["python/p.hpp"] = '#include "lib/other.hpp"\n#include "lib/mid.hpp"\n'
    tree(files)
    bases = ["lib/base.hpp+lib/other.hpp", "lib/mid.hpp", "lib/base.hpp"]
    src = tmp_path / "src"

    def grouped(**options):
        return {h: b for b, h in header_check_groups.groups(src, bases, **options)}

    # Alone, the joined base would start one core check; with three at least it gives way to the middle
    # header, which starts four.
    assert grouped(outside="python")["geo/one.hpp"] == "lib/base.hpp+lib/other.hpp"
    core = grouped(least=3, outside="python")
    assert core["geo/one.hpp"] == "lib/mid.hpp" and "python/p.hpp" not in core
    assert [core[f"geo/mid{i}.hpp"] for i in range(3)] == ["lib/mid.hpp"] * 3
    # lib/mid.hpp's own check starts from lib/base.hpp only: one check, below three, so from nothing.
    assert core["lib/mid.hpp"] is None
    assert grouped(least=3, under="python") == {"python/p.hpp": None}
    assert grouped(least=1, under="python") == {"python/p.hpp": "lib/base.hpp+lib/other.hpp"}
