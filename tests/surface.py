"""The public surface of the package as plain data: every module, class and callable with its text
signature, docstring and __all__.  tests/test_surface.py compares it with tests/data/surface.json;
`python -m tests.surface > tests/data/surface.json` (or KELVANE_REGENERATE_FIXTURES=1) rewrites it."""
import json
import sys

import kelvane  # noqa: F401  (fills sys.modules)


def _callable(obj):
    return {
        "kind": type(obj).__name__,
        "signature": getattr(obj, "__text_signature__", None),
        "doc": getattr(obj, "__doc__", None),
    }


def _class(cls):
    members = {}
    for name, value in sorted(vars(cls).items()):
        if name in ("__module__", "__dict__", "__weakref__", "__slotnames__"):
            continue
        if isinstance(value, (staticmethod, classmethod)):
            value = value.__func__
        if callable(value) or hasattr(value, "__get__"):
            entry = _callable(value)
        else:
            entry = {"kind": type(value).__name__, "repr": repr(value) if isinstance(value, (int, str, float, type(None))) else None}
        members[name] = entry
    return {
        "kind": "class",
        "module": cls.__module__,
        "qualname": cls.__qualname__,
        "bases": [f"{b.__module__}.{b.__qualname__}" for b in cls.__bases__],
        "doc": cls.__doc__,
        "members": members,
    }


def _module(mod):
    attrs = {}
    for name in sorted(vars(mod)):
        if name.startswith("__") and name.endswith("__"):
            continue
        value = getattr(mod, name)
        if isinstance(value, type):
            attrs[name] = _class(value) if value.__module__.startswith("kelvane") else {"kind": "class", "ref": repr(value)}
        elif type(value).__name__ == "module":
            attrs[name] = {"kind": "module", "name": value.__name__}
        elif callable(value):
            attrs[name] = _callable(value)
        else:
            attrs[name] = {"kind": type(value).__name__, "repr": repr(value)}
    return {"name": mod.__name__, "doc": mod.__doc__, "all": getattr(mod, "__all__", None), "attrs": attrs}


def snapshot():
    return {key: _module(mod) for key, mod in sorted(sys.modules.items())
            if key == "kelvane" or key.startswith("kelvane.")}


if __name__ == "__main__":
    json.dump(snapshot(), sys.stdout, indent=1, ensure_ascii=False, sort_keys=True)
    sys.stdout.write("\n")
