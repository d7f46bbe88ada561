"""The include-layer check that runs before every build."""
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
CHECK = ROOT / "scripts" / "check_layers.py"


def run_check(src):
    return subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)


def test_source_tree_passes():
    r = run_check(ROOT / "src")
    assert r.returncode == 0, r.stderr


@pytest.fixture
def tree(tmp_path):
    def make(files):
        for name, text in files.items():
            path = tmp_path / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return tmp_path
    return make


@pytest.mark.parametrize("files,fault", [
    ({"geo/a.cpp": '#include "ops/ops.hpp"\n', "ops/ops.hpp": ""},
     "geo/a.cpp: includes ops/ops.hpp, but geo may include only lib, prof"),
    ({"lib/a.hpp": '#include "geo/types.hpp"\n', "geo/types.hpp": ""},
     "lib/a.hpp: includes geo/types.hpp, but lib may include only itself"),
    ({"geo/a.cpp": "#include <Python.h>\n"}, "geo/a.cpp: includes Python.h outside src/python"),
    ({"trace/a.cpp": '#include "python/bind/bind.hpp"\n'}, "trace/a.cpp: includes python/bind/bind.hpp outside src/python"),
    ({"geo/a.hpp": '#include "geo/b.hpp"\n', "geo/b.cpp": '#include "geo/a.hpp"\n', "geo/b.hpp": ""},
     "include cycle among: geo/a, geo/b"),
    ({"ops/a.cpp": '#include "cnc/b.hpp"\n', "cnc/b.hpp": ""},
     "ops/a.cpp: includes cnc/b.hpp, but ops may include only lib, prof, trace, fstring, geo, image, mesh"),
    ({"geo/shape/a.cpp": '#include "geo/algo/b.hpp"\n', "geo/algo/b.hpp": ""},
     "geo/shape/a.cpp: includes geo/algo/b.hpp, but geo/shape lies below geo/algo"),
    ({"ops/cut/a.cpp": '#include "ops/assembly/adaptive/b.hpp"\n', "ops/assembly/adaptive/b.hpp": ""},
     "ops/cut/a.cpp: includes ops/assembly/adaptive/b.hpp, but ops/cut lies below ops/assembly"),
])
def test_faults_are_refused(tree, files, fault):
    r = run_check(tree(files))
    assert r.returncode == 1
    assert fault in r.stderr.splitlines()


def test_python_layer_and_downward_includes_pass(tree):
    r = run_check(tree({"python/geo.cpp": '#include <Python.h>\n#include "ops/ops.hpp"\n',
                        "ops/ops.hpp": '#include "geo/types.hpp"\n#include "lib/error.hpp"\n',
                        "geo/types.hpp": "", "lib/error.hpp": "",
                        # inside geo: algo above shape, and the top-level files open to both ways
                        "geo/algo/a.cpp": '#include "geo/shape/b.hpp"\n#include "geo/types.hpp"\n',
                        "geo/shape/b.hpp": '#include "geo/types.hpp"\n',
                        "geo/c.cpp": '#include "geo/algo/a.hpp"\n', "geo/algo/a.hpp": ""}))
    assert r.returncode == 0, r.stderr


def test_inner_rows_order_only_their_own_layer(tree):
    # ops/cut names no folder of geo: the geo rows order geo's inside, not what ops may include of geo.
    r = run_check(tree({"ops/cut/a.cpp": '#include "geo/shape/b.hpp"\n#include "ops/part/c.hpp"\n',
                        "geo/shape/b.hpp": "", "ops/part/c.hpp": ""}))
    assert r.returncode == 0, r.stderr
