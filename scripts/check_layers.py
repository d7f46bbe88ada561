#!/usr/bin/env python3
"""Refuses includes that point up the layer order, include cycles between file pairs, and Python
or NumPy headers outside src/python.  Usage: check_layers.py [SRC_DIR]; exits 1 with one line per fault."""
import re
import sys
from pathlib import Path

TABLE = Path(__file__).resolve().parent / "layers.txt"


def read_table(path=TABLE):
    """{folder: [folders it may include]} in file order; "geo/shape"-style rows order a layer's inside."""
    table = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, below = line.partition(":")
        table[name.strip()] = below.split()
    return table


TABLE_ROWS = read_table()
# What each top folder of src/ may include besides itself.
LAYERS = {k: v for k, v in TABLE_ROWS.items() if "/" not in k}
# What each ordered folder inside a layer may include of its layer's other ordered folders.
INNER = {k: v for k, v in TABLE_ROWS.items() if "/" in k}


def inner_folder(path_parts):
    """The ordered inner folder ("geo/shape") a path lies in, or None."""
    if len(path_parts) < 3:
        return None
    folder = "/".join(path_parts[:2])
    return folder if folder in INNER else None


PYTHON_HEADER = re.compile(r'#\s*include\s*[<"](Python\.h|numpy/[^">]+|python/[^">]+)[">]')
LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def faults(src: Path):
    out = []
    graph = {}  # file stem ("geo/geometry") -> stems it includes
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h") or not path.is_file():
            continue
        rel = path.relative_to(src)
        top = rel.parts[0] if len(rel.parts) > 1 else ""
        text = path.read_text(encoding="utf-8", errors="replace")
        if top == "python":
            continue
        for m in PYTHON_HEADER.finditer(text):
            out.append(f"{rel}: includes {m.group(1)} outside src/python")
        stem = str(rel.with_suffix(""))
        for inc in LOCAL_INCLUDE.findall(text):
            inc_top = inc.split("/", 1)[0]
            if inc_top not in LAYERS:
                continue
            if top in LAYERS and inc_top != top and inc_top not in LAYERS[top]:
                out.append(f"{rel}: includes {inc}, but {top} may include only {', '.join(LAYERS[top]) or 'itself'}")
            inner, inc_inner = inner_folder(rel.parts), inner_folder(Path(inc).parts)
            same_layer = inner and inc_inner and inc_inner.split("/", 1)[0] == inner.split("/", 1)[0]
            if same_layer and inc_inner != inner and inc_inner not in INNER[inner]:
                out.append(f"{rel}: includes {inc}, but {inner} lies below {inc_inner}")
            inc_stem = str(Path(inc).with_suffix(""))
            if inc_stem != stem:
                graph.setdefault(stem, set()).add(inc_stem)
    out += [f"include cycle among: {', '.join(c)}" for c in cycles(graph)]
    return out


def cycles(graph):
    """One cycle per strongly connected component of more than one file pair (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph.get(root, ()))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    component.append(top)
                    if top == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src")
    problems = faults(src)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
