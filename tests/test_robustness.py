"""Bad input never crashes the process: every public function and method is called with a table of
hostile values in a child interpreter, which must finish normally (exceptions are fine)."""
import subprocess
import sys
import textwrap

import pytest

from conftest import sanitized

SWEEP = textwrap.dedent(r'''
    import inspect, random, sys, time
    import numpy as np
    import kelvane
    from kelvane.compressed_array import CompressedArray
    from kelvane.geo import Geometry, Matrix
    from kelvane.geo.shape.text import FontConfig
    from kelvane.geo.algo.spatial_grid2d import SpatialGrid
    from kelvane.ops import Ops

    VALUES = [None, 0, -1, 2**70, float("nan"), float("inf"), -1e308, "ab", b"x", [], [[]], [(0, 0)],
              [(0, 0), (1, 0), (1, 1)], (1, 2), (1, 2, 3), (1, 2, 3, 4), [1, 2], np.zeros((0, 2)),
              np.zeros((3, 1)), np.zeros((4, 2)), np.zeros((2, 2, 2)), np.array([1.0, 2.0]),
              np.zeros((5, 2), np.float32), np.eye(4), True, object(), [[(0, 0), (1, 0), (1, 1)]],
              {"commands": [[0, 1, 2]]}, [(np.nan, 1), (2, np.inf), (0, 0)], Matrix()]
    random.seed(int(sys.argv[1]))
    # Methods that print (Ops.dump) go through builtins.print; keep their lines out of the report.
    import builtins
    real_print, builtins.print = builtins.print, lambda *args, **kwargs: None

    # Each callable gets a time budget: a heavy function is called fewer times instead of stretching
    # the run; one call that alone takes longer than SLOW seconds is reported with its arguments.
    BUDGET, SLOW = 0.5, 20.0
    slow = []

    def hammer(f, lo, hi, trials):
        spent = 0.0
        for _ in range(trials):
            if spent > BUDGET:
                break
            args = [random.choice(VALUES) for _ in range(random.randint(lo, hi))]
            t0 = time.perf_counter()
            try:
                r = f(*args)
                repr(r)
            except (Exception, KeyboardInterrupt):
                pass
            dt = time.perf_counter() - t0
            spent += dt
            if dt > SLOW:
                slow.append(f"{getattr(f, '__qualname__', f)}{tuple(map(type, args))}: {dt:.1f} s")

    for key, mod in sorted(sys.modules.items()):
        if not key.startswith("kelvane"):
            continue
        for name in getattr(mod, "__all__", []):
            f = getattr(mod, name, None)
            if not callable(f) or (isinstance(f, type) and issubclass(f, BaseException)):
                continue
            try:
                n = len(inspect.signature(f).parameters)
            except (TypeError, ValueError):
                n = 3
            hammer(f, 0, n + 1, 25)

    def samples():
        g = Geometry()
        g.move_to(0, 0); g.line_to(10, 0); g.arc_to(10, 10, 0, 5, False)
        g.bezier_to(0, 10, 5, 12, 2, 12); g.close_path()
        grid = SpatialGrid(1.0)
        grid.insert(1, [0, 0, 3, 3]); grid.insert(2, [-1e300, -1e300, 1e300, 1e300])
        ops = Ops()
        ops.move_to(0, 0); ops.set_power(0.5); ops.scan_to(5, 0, power_values=b"\x10\xff"); ops.line_to(5, 5)
        ops.arc_to(0, 5, -2.5, 0); ops.job_end()
        return [g, Geometry(), Matrix.rotation(30), FontConfig(),
                CompressedArray.from_float32(np.zeros(10, np.float32)), grid, ops, Ops()]

    for obj in samples():
        for name in dir(obj):
            attr = getattr(obj, name, None)
            if callable(attr) and not name.startswith("__"):
                hammer(attr, 0, 4, 25)
    builtins.print = real_print
    print("\n".join(slow))
    print("survived")
''')


@pytest.mark.parametrize("seed", [1, 2])
def test_hostile_arguments_never_crash(seed):
    r = subprocess.run([sys.executable, "-c", SWEEP, str(seed)], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    out = r.stdout.strip().splitlines()
    assert out[-1] == "survived"
    assert [line for line in out[:-1] if line] == [], "calls slower than the per-call limit"


# Views with zero strides stand for far more elements than they hold bytes: each entry point refuses a
# copy memory cannot hold with MemoryError before asking for it (the sanitizer build ends the process on
# such a request instead of failing it).  Each case prints its exception; run in a child interpreter.
HUGE_VIEWS = textwrap.dedent(r'''
    import numpy as np
    from numpy.lib.stride_tricks import as_strided
    from kelvane.ops.assembly.custom import CustomSpec
    from kelvane.ops.material import RasterEffect
    from kelvane.ops.part import Part, StockRegion
    from kelvane.ops.part.cleared_area import ClearedArea
    from kelvane.ops.part.image_source import WholeImageSource
    from kelvane.geo.shape.polygon import get_polygon_area

    def view(dtype, shape):
        return as_strided(np.zeros(1, dtype), shape=shape, strides=(0,) * len(shape))

    SQ = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]
    pixels, fluence = view(np.uint8, (1 << 21, 1 << 21)), view(np.float32, (1 << 20, 1 << 20))
    rows, points = view(np.float64, (1 << 42,)), view(np.float64, (1 << 42, 2))

    def set_image():
        Part.from_polygons(SQ, [], (1.0, 1.0), None).image = pixels

    CASES = [
        ("WholeImageSource", lambda: WholeImageSource(pixels)),
        # Refused before NumPy casts the floats to a terabyte of bytes.
        ("WholeImageSource", lambda: WholeImageSource(view(np.float64, (1 << 21, 1 << 21)))),
        ("Part.image", set_image),
        ("RasterEffect", lambda: RasterEffect(fluence, (0.0, 0.0), (1.0, 1.0))),
        ("CustomSpec", lambda: CustomSpec(rows)),
        ("Part.from_polygons", lambda: Part.from_polygons(points, [], (1.0, 1.0), None)),
        ("StockRegion", lambda: StockRegion(SQ, [points])),
        ("cut_fast", lambda: ClearedArea().cut_fast([points])),
        ("points", lambda: get_polygon_area(points)),
    ]
    for name, call in CASES:
        try:
            call()
            print(name, "no error")
        except Exception as e:
            print(name, type(e).__name__, str(e).split(" is ")[-1])
''')


def test_huge_views_are_refused_before_they_are_copied():
    r = subprocess.run([sys.executable, "-c", HUGE_VIEWS], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.splitlines() == [f"{name} MemoryError more than memory holds" for name in [
        "WholeImageSource", "WholeImageSource", "Part.image", "RasterEffect", "CustomSpec", "Part.from_polygons", "StockRegion",
        "cut_fast", "points"]]


# One point repeated 2^26 times by a view with zero strides: its copy (1 GiB) is affordable under a
# 3 GiB address space, the part it stands for (about 6 GiB) is not and is refused before it is built
# (it used to fail blank, seconds later, with part of it made); as an outline it encloses nothing, so the
# finders answer at once without their minutes over its points.
ONE_POINT_REPEATED = textwrap.dedent(r'''
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    import numpy as np
    from numpy.lib.stride_tricks import as_strided
    from kelvane.ops.feature.narrow import analyze_pocket
    from kelvane.ops.feature.region import find_regions
    from kelvane.ops.part import Part

    view = as_strided(np.zeros(2), shape=(1 << 26, 4), strides=(0, 0))
    try:
        Part.from_polygons(view, [], (1.0, 1.0))
        print("no error")
    except MemoryError as e:
        print("MemoryError", e)
    print(analyze_pocket(view), find_regions(view))
''')


@sanitized
def test_one_point_repeated_is_refused_as_a_part_and_encloses_no_pocket():
    r = subprocess.run([sys.executable, "-c", ONE_POINT_REPEATED], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.splitlines() == [
        "MemoryError a part of 67108864 stock points and 0 cleared points is more than memory holds", "[] []"]
