"""Every public function, method and class of the package reads as help() shows it: a text signature,
a summary, and a `:param` line for every parameter."""
import inspect
import re
import sys
import types

import pytest

import kelvane  # noqa: F401  (fills sys.modules)

# Their whole docstring is a fixed text that documents only some parameters (the others are read
# from records described elsewhere).
FIXED_TEXT = {"kelvane.trace.get_route_detail_name", "kelvane.cnc.plan.Plan", "kelvane.geo.Matrix",
              "kelvane.mesh.solid.SolidMesh", "kelvane.ops.assembly.adaptive.AdaptiveClearingSpec",
              "kelvane.ops.assembly.profile.ProfileSpec", "kelvane.cnc.plan.Plan.extend",
              "kelvane.geo.Matrix.post_translate", "kelvane.geo.Matrix.pre_translate",
              "kelvane.geo.algo.fitting.fit_points_recursive", "kelvane.geo.algo.simplify.simplify_polyline_3d",
              "kelvane.fstring.resolve_path_vars", "kelvane.fstring.parse_include_directive",
              "kelvane.ops.transform.is_position_sensitive"}

NATIVE = (types.BuiltinFunctionType, types.MethodDescriptorType, types.ClassMethodDescriptorType)


def _own_classes(module):
    for name, value in sorted(vars(module).items()):
        if isinstance(value, type) and not name.startswith("_") and value.__module__.startswith("kelvane"):
            yield name, value


def _members(cls, qualname, seen):
    for name, raw in sorted(vars(cls).items()):
        if name == "__new__" or (name.startswith("_") and not name.startswith("__")):
            continue
        value = raw.__func__ if isinstance(raw, (staticmethod, classmethod)) else raw
        if isinstance(value, type) and value.__module__.startswith("kelvane") and id(value) not in seen:
            seen.add(id(value))
            yield f"{qualname}.{name}", value
            yield from _members(value, f"{qualname}.{name}", seen)
        elif isinstance(value, NATIVE) or (isinstance(raw, staticmethod) and isinstance(value, NATIVE)):
            yield f"{qualname}.{name}", value


def public_callables():
    seen, found = set(), []
    for dotted, module in sorted(sys.modules.items()):
        if dotted != "kelvane" and not dotted.startswith("kelvane."):
            continue
        for name, value in sorted(vars(module).items()):
            if name.startswith("_"):
                continue
            if isinstance(value, types.BuiltinFunctionType) and id(value) not in seen:
                seen.add(id(value))
                found.append((f"{dotted}.{name}", value))
        for name, cls in _own_classes(module):
            if id(cls) in seen:
                continue
            seen.add(id(cls))
            found.append((f"{dotted}.{name}", cls))
            found.extend(_members(cls, f"{dotted}.{name}", seen))
    return found


CALLABLES = public_callables()


def parameters(signature):
    """The documented parameter names of a text signature: not $self/$module/$type, not / or *,
    nor the unused `_name` ones; *args and **kwargs by their bare names."""
    names = []
    for part in signature.strip()[1:-1].split(","):
        name = part.split("=")[0].strip()
        if not name or name in ("/", "*") or name.startswith("$"):
            continue
        name = name.lstrip("*")
        if not name.startswith("_"):
            names.append(name)
    return names


def problems(qualname, obj):
    doc = obj.__doc__
    signature = getattr(obj, "__text_signature__", None)
    found = []
    if not isinstance(obj, type) and signature is None:
        found.append("no text signature")
    if not doc or not doc.strip() or not doc.strip().splitlines()[0].strip():
        found.append("no summary")
        return found
    if signature and qualname not in FIXED_TEXT:
        for name in parameters(signature):
            if not re.search(rf"^\s*:param {re.escape(name)}:", doc, re.M) and not _field_doc(obj, name):
                found.append(f"no ':param {name}:'")
    return found


def _field_doc(obj, name):
    """A class documents a constructor parameter by a `:param` line or by its field (the attribute of
    that name, which help() lists with its own docstring)."""
    field = getattr(obj, "__dict__", {}).get(name) if isinstance(obj, type) else None
    return bool(field is not None and (field.__doc__ or "").strip())


def test_the_walk_sees_the_whole_package():
    names = {q for q, _ in CALLABLES}
    # Functions, methods, class methods, nested classes and their members, in every module.
    assert {"kelvane.cnc.plan.clearing.plan_clearing", "kelvane.ops.Ops.arc_to", "kelvane.ops.Ops.from_geometry",
            "kelvane.pipeline.stage.StageSpec.Compute", "kelvane.geo.Matrix.transform_point",
            "kelvane.svg.svg_string_to_geometry"} <= names
    assert len(CALLABLES) > 900


@pytest.mark.parametrize("qualname, obj", CALLABLES, ids=[q for q, _ in CALLABLES])
def test_docstring_form(qualname, obj):
    assert problems(qualname, obj) == []


@pytest.mark.parametrize("signature, names", [
    ("($self, x, y, z=0.0, extra=None)", ["x", "y", "z", "extra"]),
    ("($module, a, /, b, *, c=1)", ["a", "b", "c"]),
    ("($self, *args, **kwargs)", ["args", "kwargs"]),
    ("($self, _memo)", []),
    ("()", []),
])
def test_parameters_of_a_text_signature(signature, names):
    assert parameters(signature) == names


def test_a_signature_alone_or_a_missing_param_line_is_reported():
    def fake(doc, signature):
        return types.SimpleNamespace(__doc__=doc, __text_signature__=signature)
    assert problems("f", fake(None, "(a)")) == ["no summary"]
    assert problems("f", fake("Summary.\n\n:param a: A.", "(a, b)")) == ["no ':param b:'"]
    assert problems("f", fake("Summary.", None)) == ["no text signature", ]
    assert problems("f", fake("Summary.\n\n:param a: A.\n:param b: B.", "(a, b)")) == []
