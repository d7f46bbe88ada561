#!/usr/bin/env python3
"""Chooses, for the check that every header compiles alone, the precompiled base header each header's
check may start from.

A check may start from a base only if the header reads that base anyway, through includes at its top
(its own or those of the headers they name, before any declaration): the precompiled base then holds
nothing the header would not read before its own code, so the check still fails for a header that
misses an include.  Includes under a preprocessor condition do not count, and a base never starts its
own check.  A base may be several headers joined by "+", all of which the header must read.  Of the
bases a header reads, the first listed wins: list the heaviest first.  A base that would start fewer
than MIN checks is not worth its own precompiled header: its headers take the next base they read.

Usage: header_check_groups.py SRC_ROOT [--min MIN] [--under DIR | --outside DIR] BASE...; prints
"BASE HEADER" per header under SRC_ROOT (or only those under, or outside, its folder DIR), both relative
to it, in file order ("-" for a header that reads none of the bases)."""
import re
import sys
from pathlib import Path

_INCLUDE = re.compile(r'#\s*include\s*([<"])([^>"]+)[>"]')
_CONDITION = re.compile(r"#\s*(if|ifdef|ifndef)\b")
_END = re.compile(r"#\s*endif\b")


def top_includes(path, root):
    """The headers under root that a header includes unconditionally before its first declaration."""
    found = []
    depth = 0
    in_comment = False
    for raw in path.read_text(encoding="utf-8", errors="replace").splitlines():
        line = raw.strip()
        if in_comment:
            if "*/" not in line:
                continue
            in_comment = False
            line = line.split("*/", 1)[1].strip()
        if line.startswith("/*"):
            if "*/" not in line:
                in_comment = True
                continue
            line = line.split("*/", 1)[1].strip()
        if not line or line.startswith("//"):
            continue
        if not line.startswith("#"):
            break  # the header's own code: what it includes later is read after it
        if _CONDITION.match(line):
            depth += 1
        elif _END.match(line):
            depth -= 1
        elif depth == 0:
            m = _INCLUDE.match(line)
            if m:
                near = path.parent / m.group(2)
                if m.group(1) == '"' and near.is_file():
                    found.append(near.resolve())
                elif (root / m.group(2)).is_file():
                    found.append((root / m.group(2)).resolve())
    return found


def groups(root, bases, least=1, under=None, outside=None):
    """[(base or None, header)] for every header under root (or only those under, or outside, the folder
    `under` or `outside` of root), headers relative to root."""
    root = root.resolve()
    headers = sorted(root.rglob("*.hpp"))
    if under is not None:
        headers = [h for h in headers if h.is_relative_to(root / under)]
    if outside is not None:
        headers = [h for h in headers if not h.is_relative_to(root / outside)]
    direct = {h: top_includes(h, root) for h in headers}
    read = {}

    def reads(h, path=()):
        if h not in read:
            if h in path:  # an include cycle: pragma once cuts it, so it adds nothing here
                return set()
            out = set()
            for d in direct.get(h) or (top_includes(h, root) if h.is_file() else []):
                out.add(d)
                out |= reads(d, path + (h,))
            read[h] = out
        return read[h]

    wanted = [(b, {(root / part).resolve() for part in b.split("+")}) for b in bases]
    while True:
        out = []
        for h in headers:
            seen = reads(h)
            base = next((b for b, parts in wanted if h not in parts and parts <= seen), None)
            out.append((base, h.relative_to(root).as_posix()))
        counts = {b: sum(1 for g, _ in out if g == b) for b, _ in wanted}
        small = min((b for b, _ in wanted if counts[b] < least), key=lambda b: counts[b], default=None)
        if small is None:
            return out
        wanted = [w for w in wanted if w[0] != small]


def main(argv):
    args = argv[1:]
    options = {"--min": "1", "--under": None, "--outside": None}
    while len(args) > 2 and args[1] in options:
        options[args[1]] = args[2]
        del args[1:3]
    if not args or not options["--min"].isdigit():
        print("\n".join(__doc__.strip().splitlines()[-3:]), file=sys.stderr)
        return 2
    for base, header in groups(Path(args[0]), args[1:], int(options["--min"]), options["--under"],
                               options["--outside"]):
        print(base or "-", header)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
