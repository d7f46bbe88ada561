#!/usr/bin/env python3
"""Refuses a unity batch in which a file-local name of one file (anonymous namespace or `static`) is also
defined at namespace scope, in the same namespace, by another file of the batch.  Inside one batch such a
pair is a redefinition, or worse a silent overload: a call in the later file can pick its neighbour's
function.  Repeating the very same alias or using-declaration is allowed.

Usage: check_unity_names.py SRC_ROOT BUILD_DIR; exits 1 with one paragraph per shared name.  The batches
are the generated CMakeFiles/*/Unity/*.cxx files, whose includes name files relative to SRC_ROOT."""
import re
import sys
from pathlib import Path

_TOKEN = re.compile(
    r'R"(?P<d>[^(\s]{0,16})\(.*?\)(?P=d)"'  # raw string
    r'|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''  # string and character literals
    r"|//[^\n]*|/\*.*?\*/"  # comments
    r"|^[ \t]*#(?:\\\n|[^\n])*"  # preprocessor lines, with their continuations
    r"|[{};]|[^{};\"'/#R\n]+|.",
    re.S | re.M,
)
_IDENT = re.compile(r"[A-Za-z_]\w*")
_NAMESPACE = re.compile(r"^(?:inline\s+)?namespace\b\s*([\w:]*)\s*(?:\[\[[^\]]*\]\]\s*)?$")
_ALIAS = re.compile(r"^(?:using\s+([A-Za-z_]\w*)\s*=|namespace\s+([A-Za-z_]\w*)\s*=)")
_USING = re.compile(r"^using\s+(?!namespace\b)(?:typename\s+)?([\w:]*::)?([A-Za-z_]\w*)\s*$")
_TYPE = re.compile(r"\b(?:struct|class|union|enum(?:\s+(?:class|struct))?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)")
_MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$")
_SKIP = ("typedef", "friend", "extern", "static_assert", "template<>")


def _strip_template_heads(head):
    """The declaration after any `template <...>` heads."""
    while True:
        m = re.match(r"template\s*<", head)
        if not m:
            return head
        depth, i = 1, m.end()
        while i < len(head) and depth:
            depth += {"<": 1, ">": -1}.get(head[i], 0)
            i += 1
        head = head[i:].lstrip()


def _top_level(head, ch):
    """Index of the first `ch` outside parentheses, brackets and angle brackets, or -1."""
    depth = 0
    for i, c in enumerate(head):
        if c in "([<":
            depth += 1
        elif c in ")]>":
            depth -= 1
        elif c == ch and depth == 0:
            return i
    return -1


def _declared_name(head, body):
    """(kind, name) that a namespace-scope declaration defines, or None for what defines nothing here."""
    head = " ".join(head.split())
    if not head or head.startswith(_SKIP):
        return None
    m = _ALIAS.match(head)
    if m:
        return "alias", m.group(1) or m.group(2)
    m = _USING.match(head)
    if m:
        return "alias", m.group(2)
    if head.startswith("using"):
        return None
    head = _strip_template_heads(head)
    head = re.sub(r"\[\[[^\]]*\]\]\s*", "", head)
    if "operator" in _IDENT.findall(head):
        return None  # operators overload by design
    paren = head.find("(")
    eq = _top_level(head, "=")
    if paren >= 0 and (eq < 0 or paren < eq):
        m = re.search(r"(::\s*)?([A-Za-z_]\w*)\s*(<[^()]*>)?\s*$", head[:paren])
        if not m or m.group(1):
            return None  # a call at namespace scope, or a member defined out of line
        if _MACRO.match(m.group(2)):
            return None  # a macro that defines a test or a suite: its names are its arguments'
        # A prototype alone defines nothing; a body does.
        return ("function", m.group(2)) if body else None
    m = _TYPE.match(head) if not head.startswith(("const", "constexpr", "static", "inline")) else None
    if m:
        return ("type", m.group(1)) if body else None  # a forward declaration defines nothing
    m = _TYPE.search(head)
    before = head[:eq] if eq >= 0 else head
    names = _IDENT.findall(re.sub(r"<[^<>]*>", "", re.sub(r"\[[^\]]*\]", "", before)))
    if not names or (m and eq < 0 and not body and names[-1] == m.group(1)):
        return None
    return "variable", names[-1]


def namespace_names(text):
    """[(namespace path, file-local?, kind, name, declaration text)] of a source's namespace-scope names."""
    out = []
    stack = []  # per open brace: ("ns", name) or ("other", None)
    head = []
    pending = None  # a declaration whose brace body is open: (head text, stack depth)
    for m in _TOKEN.finditer(text):
        tok = m.group(0)
        at_ns = all(kind == "ns" for kind, _ in stack)
        if tok[0] in "\"'" or tok.startswith(("//", "/*")) or tok.lstrip().startswith("#") or \
                (tok.startswith('R"') and len(tok) > 2):
            if at_ns and tok[0] in "\"'R":
                head.append('""')
            continue
        if tok == "{":
            if not at_ns:
                stack.append(("other", None))
                continue
            text_head = " ".join("".join(head).split())
            ns = _NAMESPACE.match(text_head)
            if ns or text_head.startswith('extern ""'):
                stack.append(("ns", ns.group(1) if ns else None))
                head = []
                continue
            if _top_level(text_head, "=") >= 0:
                stack.append(("other", None))  # an initializer: the declaration ends at its `;`
                head.append("{}")
                continue
            pending = (text_head, len(stack))
            stack.append(("other", None))
            continue
        if tok == "}":
            kind = stack.pop()[0] if stack else "ns"
            if pending and len(stack) == pending[1]:
                _record(out, stack, pending[0], True)
                pending = None
                head = []
            elif kind == "ns":
                head = []
            continue
        if not at_ns:
            continue
        if tok == ";":
            _record(out, stack, " ".join("".join(head).split()), "{}" in head)
            head = []
            continue
        head.append(tok)
    return out


def _record(out, stack, head, body):
    found = _declared_name(head, body)
    if not found:
        return
    local = any(name in ("", None) for _, name in stack) or bool(re.match(r"(?:\[\[[^\]]*\]\]\s*)?static\b", head))
    path = "::".join(part for _, name in stack if name for part in name.split("::"))
    out.append((path, local, found[0], found[1], head))


def batch_clashes(files):
    """[(namespace, name, first file, its declaration, second file, its declaration)] of one batch."""
    seen = {}  # (namespace, name) -> [(file, local, kind, text)]
    for f, text in files:
        for path, local, kind, name, decl in namespace_names(text):
            seen.setdefault((path, name), []).append((f, local, kind, decl))
    clashes = []
    for (path, name), defs in seen.items():
        for i, (fa, la, ka, da) in enumerate(defs):
            for fb, lb, kb, db in defs[i + 1:]:
                if fa == fb or not (la or lb):
                    continue
                if ka == kb == "alias" and da == db:
                    continue
                clashes.append((path, name, fa, da, fb, db))
    return clashes


_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    root, build = Path(argv[1]), Path(argv[2])
    batches = sorted(build.glob("CMakeFiles/*/Unity/*.cxx"))
    ninja = build / "build.ninja"
    if ninja.exists():  # batches of an earlier configuration may linger; check the ones the build compiles
        text = ninja.read_text(encoding="utf-8", errors="replace")
        batches = [u for u in batches if f"{u.parent.parent.name}/Unity/{u.name}" in text]
    faults = 0
    for unity in batches:
        files = []
        for inc in _INCLUDE.findall(unity.read_text(encoding="utf-8")):
            p = Path(inc) if Path(inc).is_absolute() else root / inc
            files.append((inc, p.read_text(encoding="utf-8", errors="replace")))
        for path, name, fa, da, fb, db in batch_clashes(files):
            where = f"{path}::{name}" if path else name
            if fa.startswith("tests/") or fb.startswith("tests/"):
                hint = "put each test file's code in a namespace named after the file"
            else:
                hint = "rename the file-local one, or list a file in KELVANE_UNITY_ALONE or KELVANE_UNITY_BREAK"
            print(f"{unity.parent.parent.name}/{unity.name}: {where} is defined by two files of one batch\n"
                  f"    {fa}: {da[:100]}\n    {fb}: {db[:100]}\n  {hint}")
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
