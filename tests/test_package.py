import subprocess
import sys
import typing

import pytest

import kelvane


def test_root_module():
    assert kelvane.__name__ == "kelvane"
    assert kelvane.__doc__ == "Python extension module entry-point."
    assert kelvane.__all__ == ["compressed_array", "cnc", "fstring", "geo", "image", "mesh", "ops", "svg",
                               "trace", "pipeline"]


def _walk(mod, prefix):
    yield prefix, mod
    for name in sorted(vars(mod)):
        child = getattr(mod, name, None)
        if type(child) is type(kelvane) and not name.startswith("__"):
            yield from _walk(child, prefix + "." + name)


def test_every_submodule_has_short_name_and_sys_modules_entry():
    seen = dict(_walk(kelvane, "kelvane"))
    assert len(seen) == 148
    for dotted, mod in seen.items():
        assert mod.__name__ == dotted.rsplit(".", 1)[-1]
        assert sys.modules[dotted] is mod, dotted


@pytest.mark.parametrize("dotted", [
    "kelvane.geo.shape", "kelvane.geo.types", "kelvane.cnc.plan.entry", "kelvane.geo.shape.arc",
    "kelvane.geo.algo.nest2d.genetic", "kelvane.ops.assembly.adaptive.routing", "kelvane.pipeline.execute",
    "kelvane.geo",  # entered as well, so that `import kelvane.geo` and pickling by class path work
])
def test_dotted_imports(dotted):
    __import__(dotted)
    assert sys.modules[dotted].__name__ == dotted.rsplit(".", 1)[-1]


@pytest.mark.parametrize("dotted,doc_start", [
    ("kelvane.compressed_array", None),
    ("kelvane.cnc.plan.entry", None),
    ("kelvane.cnc.plan.clearing", None),
    ("kelvane.fstring", None),
    ("kelvane.geo.shape.polygon", None),
    ("kelvane.geo.shape.text", None),
    ("kelvane.cnc", "CNC domain layer: operation orchestration.\n\nSequences machining operations"),
    ("kelvane.cnc.plan", "Plan-time description of machining operations.\n\n"),
    ("kelvane.cnc.execution", "CNC execution orchestration."),
    ("kelvane.geo", "Geometry types and operations for 2D/3D path data.\n\nThe central type is Geometry — "),
    ("kelvane.geo.shape", "Primitive shape operations — arc, bezier, circle, line, point, polygon, rect.\n"),
    ("kelvane.mesh", "Mesh construction, PDE solving, and spiral tracing."),
])
def test_docstrings(dotted, doc_start):
    doc = sys.modules[dotted].__doc__
    if doc_start is None:
        assert doc is None
    else:
        assert doc.startswith(doc_start)


def test_plan_doc_is_exact():
    assert kelvane.cnc.plan.__doc__ == (
        "Plan-time description of machining operations.\n\n"
        "Plans are produced by planners and consumed by a downstream runtime\n"
        "to derive its own executable steps.  They are never executed directly.\n")


def test_geo_all_and_types():
    import kelvane.geo.types as T
    assert kelvane.geo.__all__[:7] == ["Geometry", "Matrix", "Move", "Line", "Arc", "Bezier", "types"]
    assert set(kelvane.geo.__all__) >= {"shape", "algo"}
    assert T.__all__ == ["Point", "Point3D", "Rect", "Polygon", "Polygon3D", "Edge", "CubicBezier",
                         "Point2DOr3D", "Rect3D"]
    Tuple, List, Union = typing.Tuple, typing.List, typing.Union
    Point = Tuple[float, float]
    Point3D = Tuple[float, float, float]
    assert T.Polygon == List[Tuple[float, float]]
    assert T.Edge == Tuple[Point, Point]
    assert T.Point2DOr3D == Union[Point, Point3D]
    assert T.Rect3D == Tuple[float, float, float, float, float, float]
    assert not hasattr(T, "TransformMatrix")
    assert "TransformMatrix — a 4x4 affine" in T.__doc__ and T.__doc__.endswith("``(p0, p1, p2, p3)``.\n")


def test_explicit_all_lists_name_only_present_members():
    # Partly filled modules list their members in the fixed order, and nothing that is not there yet.
    assert kelvane.fstring.__all__ == ["parse_include_directive", "render_named", "resolve_path_vars"]
    assert kelvane.svg.__all__ == ["geometry_to_svg_path", "parse_svg_path_data", "svg_string_to_geometries",
                                   "svg_string_to_geometry", "svg_string_to_geometries_by_layer",
                                   "svg_string_to_geometry_by_layer", "svg_string_to_geometries_by_color",
                                   "svg_string_to_geometry_by_color", "filter_svg_by_color", "length",
                                   "metadata", "transform"]
    assert "color" not in kelvane.svg.__all__ and kelvane.svg.color.__name__ == "color"
    assert kelvane.image.__all__ == ["composite", "convert", "dither", "grayscale", "pbr", "preprocess", "ramp",
                                     "rasterize_scanlines", "render", "scan", "srgb", "transparency"]


def _all_modules():
    return sorted(name for name in sys.modules if name == "kelvane" or name.startswith("kelvane."))


def test_star_import_of_every_module():
    for name in _all_modules():
        module = sys.modules[name]
        for member in getattr(module, "__all__", []):
            assert hasattr(module, member), (name, member)
        exec(f"from {name} import *", {})


def test_exception_classes():
    from kelvane.ops.assembly.adaptive import ResumePointNotFoundError, RoutingError
    from kelvane.pipeline.execute import PipelineCancelled
    for cls, module in [(RoutingError, "kelvane.ops.assembly.adaptive"),
                        (ResumePointNotFoundError, "kelvane.ops.assembly.adaptive"),
                        (PipelineCancelled, "kelvane.pipeline.execute")]:
        assert cls.__bases__ == (RuntimeError,)
        assert cls.__module__ == module
    assert kelvane.ops.assembly.adaptive.__all__[:2] == ["RoutingError", "ResumePointNotFoundError"]


def test_only_the_initialiser_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", kelvane.__file__], capture_output=True, text=True)
    if out.returncode != 0:
        pytest.skip("nm not available")
    names = [line.split()[-1] for line in out.stdout.splitlines() if line.split()[1:2] == ["T"]]
    assert names == ["PyInit_kelvane"]


def test_import_in_fresh_interpreter_with_numpy_after():
    # numpy loaded after the engine must keep its own allocator
    code = "import kelvane, numpy; numpy.zeros(10).sum(); import kelvane.geo; print('ok')"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_second_execution_is_refused():
    # The module keeps one set of types and caches per process: a second execution raises, the first
    # module stays usable.
    code = ("import importlib.util, kelvane\n"
            "spec = importlib.util.find_spec('kelvane')\n"
            "m = importlib.util.module_from_spec(spec)\n"
            "try:\n"
            "    spec.loader.exec_module(m)\n"
            "except ImportError as e:\n"
            "    print(e)\n"
            "print(kelvane.geo.Geometry().move_to(1, 2).to_dict()['commands'])\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "kelvane cannot be initialised twice in one process (it keeps one set of types and caches)",
        "[['M', 1.0, 2.0, 0.0]]"]
