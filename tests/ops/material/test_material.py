"""kelvane.ops.material: the effect classes, the fold input, the fold into a MaterialState and the power
UVs, with their argument errors."""
import math
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import kelvane.ops.material as material
from kelvane.geo import Matrix
from kelvane.ops.material import RasterEffect, VectorEffect, VolumeEffect
from kelvane.ops.material.fold import fold_effects
from kelvane.ops.material.grid import compute_power_uvs
from kelvane.ops.material.spec import (CylinderStock, FoldEntry, GridBudget, GridSpec, MaterialFoldSpec,
                                       PrismaticStock)
from kelvane.ops.material.state import MaterialState

from conftest import raises_exact, sanitized

NOT_AN_EFFECT = "effects must be VectorEffect, RasterEffect, or VolumeEffect"


def rect(x0, y0, x1, y1):
    return [(float(x0), float(y0)), (float(x1), float(y0)), (float(x1), float(y1)), (float(x0), float(y1))]


def plate(w=100, h=50, thickness=3.0):
    return PrismaticStock([rect(0, 0, w, h)], thickness)


def fold(stock, *entries, **kw):
    return fold_effects(MaterialFoldSpec(stock, [FoldEntry(k, m, e) for k, m, e in entries], **kw))


def burn(values, origin=(0.0, 0.0), density=(1.0, 1.0)):
    return RasterEffect(np.asarray(values, np.float32), origin, density)


def surface(state):
    return state.surface_map.to_numpy()


# ---- effects ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("shape", [(0, 5), (5, 0)])
def test_an_empty_fluence_map_is_refused(shape):
    with raises_exact(ValueError, "fluence map must be non-empty"):
        RasterEffect(np.zeros(shape, np.float32), (0.0, 0.0), (1.0, 1.0))


def test_a_strided_fluence_is_read_in_logical_order():
    a = np.arange(12, dtype=np.float32).reshape(3, 4)
    transposed = RasterEffect(a.T, (0.0, 0.0), (1.0, 1.0))
    contiguous = RasterEffect(np.ascontiguousarray(a.T), (0.0, 0.0), (1.0, 1.0))
    assert transposed.size_px == (3, 4)
    assert np.array_equal(transposed.fluence.to_numpy(), a.T)
    assert np.array_equal(transposed.fluence.to_numpy(), contiguous.fluence.to_numpy())
    # a reversed view (negative strides) as well
    assert np.array_equal(RasterEffect(a[::-1, ::-2], (0.0, 0.0), (1.0, 1.0)).fluence.to_numpy(), a[::-1, ::-2])


def test_raster_properties_and_the_widened_threshold():
    r = RasterEffect(np.ones((480, 640), np.float32), (1.5, -2.0), (20.0, 10.0), 0.1)
    assert r.cut_fluence_threshold == 0.10000000149011612
    assert (r.origin_mm, r.px_per_mm, r.size_px) == ((1.5, -2.0), (20.0, 10.0), (640, 480))
    assert r.fluence is not r.fluence and r.fluence.to_numpy().dtype == np.float32
    assert RasterEffect(np.ones((1, 1), np.float32), (0.0, 0.0), (1.0, 1.0)).cut_fluence_threshold is None


@pytest.mark.parametrize("effect, text", [
    (lambda: VectorEffect([]), "VectorEffect(polygons=0, z_from=None, z_to=None)"),
    (lambda: VectorEffect([[(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)]], z_from=-1.0),
     "VectorEffect(polygons=1, z_from=Some(-1.0), z_to=None)"),
    (lambda: VectorEffect([[], []], -1.5, -3), "VectorEffect(polygons=2, z_from=Some(-1.5), z_to=Some(-3.0))"),
    (lambda: RasterEffect(np.zeros((480, 640), np.float32), (0.0, 0.0), (20.0, 20.0)),
     "RasterEffect(size_px=(640, 480), origin_mm=(0.0, 0.0), px_per_mm=(20.0, 20.0))"),
    (lambda: RasterEffect(np.zeros((1, 2), np.float32), (0.1, -2.5), (1e-5, 3.0)),
     "RasterEffect(size_px=(2, 1), origin_mm=(0.1, -2.5), px_per_mm=(1e-5, 3.0))"),
    (lambda: VolumeEffect([], []), "VolumeEffect(solids=1, triangles=0)"),
    (lambda: VolumeEffect([(0.0, 0.0, 0.0)], [(0, 1, 2), (2, 1, 0)]), "VolumeEffect(solids=1, triangles=2)"),
])
def test_representations(effect, text):
    assert repr(effect()) == text


def test_vector_and_volume_properties_are_new_values():
    v = VectorEffect([[(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)], []], z_from=-1.0)
    assert (v.z_from, v.z_to) == (-1.0, None)
    v.polygons[0].append((9.0, 9.0))
    assert v.polygons == [[(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)], []]
    # indices are not checked against the positions
    solid = VolumeEffect([(0.0, 1.0, 2.0)], [(0, 1, 2)])
    assert (solid.positions, solid.triangles) == ([(0.0, 1.0, 2.0)], [(0, 1, 2)])


TRIANGLE = [(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)]


@pytest.mark.parametrize("polygon", [TRIANGLE, [list(p) for p in TRIANGLE], np.array(TRIANGLE),
                                     np.array([p + (5.0,) for p in TRIANGLE])])
def test_polygons_and_points_take_the_forms_the_rest_of_the_cnc_half_takes(polygon):
    assert VectorEffect([polygon]).polygons == [TRIANGLE]
    assert PrismaticStock([polygon], 2.0).polygons == [TRIANGLE]
    positions = [list(p) + [1.0] for p in TRIANGLE]
    assert VolumeEffect(positions, [(0, 1, 2)]).positions == [p + (1.0,) for p in TRIANGLE]
    assert VolumeEffect(np.array(TRIANGLE), []).positions == [p + (0.0,) for p in TRIANGLE]
    assert RasterEffect(np.zeros((1, 1), np.float32), [2.0, 3.0], (1.0, 1.0)).origin_mm == (2.0, 3.0)


@pytest.mark.parametrize("make, error, message", [
    (lambda: RasterEffect(np.zeros((2, 2)), (0.0, 0.0), (1.0, 1.0)), TypeError,
     "argument 'fluence': expected a 2-D numpy array of dtype float32, got a 2-D array of dtype float64"),
    (lambda: RasterEffect(np.zeros(4, np.float32), (0.0, 0.0), (1.0, 1.0)), TypeError,
     "argument 'fluence': expected a 2-D numpy array of dtype float32, got a 1-D array of dtype float32"),
    (lambda: RasterEffect([[1.0]], (0.0, 0.0), (1.0, 1.0)), TypeError,
     "argument 'fluence': expected a 2-D numpy array of dtype float32, got 'list'"),
    # what is not a point where a point belongs, and a list where the density pair belongs, named
    (lambda: RasterEffect(np.zeros((1, 1), np.float32), 0.0, (1.0, 1.0)), TypeError, "argument 'origin_mm': "),
    (lambda: RasterEffect(np.zeros((1, 1), np.float32), (0.0, 0.0), [1.0, 1.0]), TypeError, "argument 'px_per_mm': "),
    (lambda: VectorEffect([[0.0]]), TypeError, "argument 'polygons': "),
    (lambda: VectorEffect("ab"), TypeError, "argument 'polygons': "),
    (lambda: VectorEffect([], z_to="x"), TypeError, "argument 'z_to': "),
    (lambda: VolumeEffect([0.0], []), TypeError, "argument 'positions': "),
    (lambda: VolumeEffect([], [[0, 1, 2]]), TypeError, "argument 'triangles': "),
    (lambda: VolumeEffect([], [(0, 1, 2 ** 32)]), OverflowError, "argument 'triangles': "),
])
def test_effect_argument_errors(make, error, message):
    with pytest.raises(error) as info:
        make()
    assert type(info.value) is error
    text = str(info.value)
    assert text == message if not message.endswith(": ") else text.startswith(message)


# ---- the fold input --------------------------------------------------------------------------------------

def test_a_spec_without_a_grid_has_the_default_budget():
    s = MaterialFoldSpec(plate(), [])
    assert (s.grid.px_per_mm, s.grid.max_px) == (50.0, 8192)
    assert (GridBudget().px_per_mm, GridBudget().max_px) == (50.0, 8192)
    assert (s.wavelength_nm, s.max_power_watts) == (0.0, 0.0)


@pytest.mark.parametrize("stock", [GridBudget(), None, [rect(0, 0, 1, 1)], 3.0])
def test_the_stock_must_be_a_stock_object(stock):
    with raises_exact(TypeError, "stock must be a PrismaticStock or CylinderStock"):
        MaterialFoldSpec(stock, [])


def test_the_placement_must_be_a_matrix():
    with pytest.raises(TypeError, match="^argument 'placement'"):
        FoldEntry("a", [[1, 0, 0], [0, 1, 0], [0, 0, 1]], [])


def test_entries_must_be_fold_entries():
    with pytest.raises(TypeError, match="^argument 'entries'"):
        MaterialFoldSpec(plate(), ["a"])


@pytest.mark.parametrize("bad", ["not an effect", 3, (1.0, 2.0), Matrix(), GridBudget()])
def test_a_non_effect_is_accepted_until_the_spec_is_folded(bad):
    keep = VectorEffect([rect(0, 0, 1, 1)])
    entry = FoldEntry("a", Matrix(), [keep, bad])
    assert entry.effects[0] is keep and entry.effects[1] is bad
    with raises_exact(TypeError, NOT_AN_EFFECT):
        fold_effects(MaterialFoldSpec(plate(), [entry]))


def test_getters_are_copies_that_do_not_follow_later_changes():
    stock = plate()
    effect = VectorEffect([])
    matrix = Matrix([[1, 0, 1], [0, 1, 2], [0, 0, 1]])
    entry = FoldEntry("a", matrix, [effect])
    s = MaterialFoldSpec(stock, [entry], GridBudget(10.0, 20), 1064.0, 30.0)
    assert s.stock is not s.stock and s.stock.polygons == stock.polygons and s.stock.thickness == 3.0
    assert s.grid is not s.grid and (s.grid.px_per_mm, s.grid.max_px) == (10.0, 20)
    first, second = s.entries, s.entries
    assert first[0] is not second[0] and first[0].effects[0] is effect
    first[0].effects.append(3)
    assert len(s.entries[0].effects) == 1 and len(entry.effects) == 1
    assert entry.placement is not entry.placement and entry.placement == matrix
    stock.polygons[0].clear()
    assert s.stock.polygons == [rect(0, 0, 100, 50)]
    s.wavelength_nm, s.max_power_watts = 450.0, 5.5
    assert (s.wavelength_nm, s.max_power_watts) == (450.0, 5.5)
    with pytest.raises(AttributeError):
        s.grid = GridBudget()
    c = CylinderStock(20.0, 100.0)
    assert (c.diameter, c.length) == (20.0, 100.0)


@pytest.mark.parametrize("cls", [GridSpec, MaterialState])
def test_classes_without_a_constructor(cls):
    with pytest.raises(TypeError):
        cls()


# ---- the fold --------------------------------------------------------------------------------------------

def test_no_entries_gives_an_empty_state():
    s = fold(plate())
    assert (s.profile, s.void_polygons, s.provenance, s.escalation) == ("prismatic", [], [], None)
    assert s.grid is None and s.surface_map is None and s.depth_field is None
    assert repr(s) == 'MaterialState(profile="prismatic", voids=0, provenance=0, escalation=None)'


def area(polygons):
    return sum(0.5 * sum(p[i][0] * p[(i + 1) % len(p)][1] - p[(i + 1) % len(p)][0] * p[i][1]
                         for i in range(len(p))) for p in polygons)


@pytest.mark.parametrize("z_from, z_to, void", [
    (None, None, True),
    (0.0, -3.0, True),
    (None, -3.0 + 1e-9, True),
    (-1e-10, None, True),
    (None, -2.9, False),
    (None, math.nan, False),
    (None, -4.0, True),
])
def test_a_vector_effect_is_a_void_when_it_reaches_through(z_from, z_to, void):
    s = fold(plate(), ("a", Matrix(), [VectorEffect([rect(10, 10, 20, 15)], z_from, z_to)]))
    assert area(s.void_polygons) == (50.0 if void else 0.0)
    assert s.escalation is None and s.provenance == ["a"]


def test_voids_are_placed_united_and_clipped_to_the_stock():
    shifted = Matrix([[1, 0, 90], [0, 1, 0], [0, 0, 1]])
    s = fold(plate(), ("a", shifted, [VectorEffect([rect(0, 10, 20, 20), rect(5, 15, 15, 25)])]),
             ("b", Matrix(), [VectorEffect([rect(200, 0, 300, 50)])]))
    # x 90..110 and 95..105 united, then cut at the stock's edge x = 100
    assert area(s.void_polygons) == pytest.approx(10 * 10 + 5 * 5)
    assert max(x for p in s.void_polygons for x, _ in p) == 100.0
    assert fold(plate(), ("b", Matrix(), [VectorEffect([rect(200, 0, 300, 50)])])).void_polygons == []


@pytest.mark.parametrize("entries, escalation", [
    ([("a", [VectorEffect([rect(1, 1, 2, 2)], -0.5)])], "top_open_violation"),
    ([("a", [VolumeEffect([], [])])], "solid_profile_required"),
    ([("a", [VectorEffect([rect(1, 1, 2, 2)], math.nan)]), ("b", [VolumeEffect([], [])])], "top_open_violation"),
    ([("a", [VolumeEffect([], [])]), ("b", [VectorEffect([rect(1, 1, 2, 2)], -0.5)])], "solid_profile_required"),
    # an empty footprint is ignored before its bounds are looked at
    ([("a", [VectorEffect([], -0.5)])], None),
])
def test_the_first_escalation_wins(entries, escalation):
    s = fold(plate(), *[(k, Matrix(), e) for k, e in entries])
    assert s.escalation == escalation and s.void_polygons == []
    assert s.provenance == sorted(k for k, _ in entries)
    shown = "None" if escalation is None else f'Some("{escalation}")'
    assert repr(s).endswith(f"escalation={shown})")


def test_provenance_is_sorted_and_unique_and_skips_entries_without_effects():
    e = [VectorEffect([])]
    s = fold(plate(), ("b", Matrix(), e), ("a", Matrix(), e), ("b", Matrix(), e), ("c", Matrix(), []))
    assert s.provenance == ["a", "b"]


@pytest.mark.parametrize("stock, budget, size, density", [
    (plate(100, 50), None, (5000, 2500), 50.0),
    (plate(400, 100), None, (8192, 2048), 20.48),
    (plate(100, 50), GridBudget(50.0, 0), (1, 1), 0.01),
    (plate(100, 50), GridBudget(3.3, 8192), (330, 165), 3.3),
])
def test_the_grid_follows_the_budget(stock, budget, size, density):
    kw = {} if budget is None else {"grid": budget}
    s = fold(stock, ("a", Matrix(), [burn([[1.0]])]), **kw)
    assert s.grid.size_px == size and s.grid.px_per_mm == (density, density)
    assert s.grid.origin_mm == (0.0, 0.0)
    assert s.surface_map.to_numpy().shape == (size[1], size[0]) and s.depth_field is None


def test_a_cylinder_folds_raster_effects_in_unrolled_space():
    s = fold(CylinderStock(20.0, 100.0), ("r", Matrix(), [burn([[4.0]]), VectorEffect([rect(0, 0, 5, 5)])]),
             ("v", Matrix(), [VectorEffect([rect(0, 0, 5, 5)]), VolumeEffect([], [])]))
    assert (s.profile, s.provenance, s.escalation, s.void_polygons) == ("cylindrical", ["r"], None, [])
    assert s.grid.size_px == (5000, 3142) and s.grid.origin_mm == (0.0, -31.41592653589793)
    m = surface(s)
    # the 1 mm burn at the origin: x in [0, 1), y in [0, 1) -> 50 columns from 0, rows from the middle
    row0 = int(math.floor(31.41592653589793 * 50))
    assert m[row0 + 1, :50].tolist() == [4.0] * 50 and m[row0 + 1, 51] == 0.0
    assert np.count_nonzero(m) == pytest.approx(2500, abs=110)


def test_raster_views_give_the_per_pixel_maximum():
    a = burn([[1.0, 5.0], [2.0, math.nan]])
    b = burn([[3.0, 3.0], [3.0, 3.0]], origin=(1.0, 0.0))
    s = fold(plate(4, 2), ("a", Matrix(), [a]), ("b", Matrix(), [b]), grid=GridBudget(1.0, 8192))
    assert surface(s).tolist() == [[1.0, 5.0, 3.0, 0.0], [2.0, 3.0, 3.0, 0.0]]


def test_a_raster_view_outside_the_bounds_leaves_zeros():
    far = Matrix([[1, 0, 500], [0, 1, 500], [0, 0, 1]])
    s = fold(plate(10, 10), ("a", far, [burn(np.full((4, 4), 7.0))]), grid=GridBudget(2.0, 8192))
    assert s.surface_map is not None and surface(s).shape == (20, 20) and not surface(s).any()


def test_the_placement_maps_the_view_into_the_world():
    # rotated by 90 degrees about the origin and moved: local (x, y) -> world (5 - y, x)
    rot = Matrix([[0, -1, 5], [1, 0, 0], [0, 0, 1]])
    s = fold(plate(5, 5), ("a", rot, [burn([[1.0, 2.0, 3.0]])]), grid=GridBudget(1.0, 8192))
    expected = np.zeros((5, 5), np.float32)
    expected[:3, 4] = [1.0, 2.0, 3.0]
    assert np.array_equal(surface(s), expected)


@pytest.mark.parametrize("placement", [Matrix([[0, 0, 0], [0, 0, 0], [0, 0, 1]]),
                                       Matrix([[1, 0, math.nan], [0, 1, 0], [0, 0, 1]])])
def test_an_uninvertible_placement_burns_nothing(placement):
    s = fold(plate(5, 5), ("a", placement, [burn([[9.0]])]), ("b", Matrix(), [burn([[1.0]], (4.0, 4.0))]),
             grid=GridBudget(1.0, 8192))
    assert s.provenance == ["a", "b"]
    assert np.count_nonzero(surface(s)) == 1 and surface(s)[4, 4] == 1.0


@pytest.mark.parametrize("origin, density", [((0.0, 0.0), (0.0, 1.0)), ((0.0, 0.0), (1.0, -2.0)),
                                             ((0.0, 0.0), (math.inf, 1.0)), ((0.0, 0.0), (1.0, math.nan)),
                                             ((math.nan, 0.0), (1.0, 1.0)), ((0.0, -math.inf), (1.0, 1.0))])
def test_a_raster_effect_without_a_usable_grid_is_dropped(origin, density):
    s = fold(plate(5, 5), ("a", Matrix(), [burn([[9.0]], origin, density)]))
    assert s.provenance == ["a"] and s.surface_map is None and s.grid is None


@pytest.mark.parametrize("stock, budget, message", [
    (CylinderStock(0.0, math.nan), GridBudget(0.0), "stock diameter must be a positive finite number"),
    (CylinderStock(math.inf, 1.0), None, "stock diameter must be a positive finite number"),
    (CylinderStock(1.0, -1.0), GridBudget(0.0), "stock length must be a positive finite number"),
    (CylinderStock(1.0, 1.0), GridBudget(math.nan), "grid px_per_mm must be a positive finite number"),
    (PrismaticStock([], 0.0), GridBudget(0.0), "stock has no polygons"),
    (PrismaticStock([rect(0, 0, 1, 1)], 0.0), GridBudget(0.0), "stock thickness must be a positive finite number"),
    (PrismaticStock([rect(0, 0, 1, 1)], math.nan), None, "stock thickness must be a positive finite number"),
    (PrismaticStock([rect(0, 0, 1, 1)], math.inf), None, "stock thickness must be a positive finite number"),
    (PrismaticStock([rect(0, 0, 1, 1)], 1.0), GridBudget(0.0), "grid px_per_mm must be a positive finite number"),
    (PrismaticStock([rect(0, 0, 1, 1)], 1.0), GridBudget(math.inf), "grid px_per_mm must be a positive finite number"),
])
def test_validation_messages_in_order(stock, budget, message):
    kw = {} if budget is None else {"grid": budget}
    with raises_exact(ValueError, message):
        fold(stock, **kw)


def test_a_subnormal_density_is_positive():
    s = fold(plate(), ("a", Matrix(), [burn([[1.0]])]), grid=GridBudget(5e-324, 8192))
    assert s.grid.size_px == (1, 1)


@pytest.mark.parametrize("budget, message", [
    (GridBudget(1e6, 2 ** 40), "surface map of 100000000×50000000 pixels exceeds the limit of 1073741824"),
    (GridBudget(1e300, 2 ** 64 - 1),
     "surface map of 18446744073709551615×9223372036854775808 pixels exceeds the limit of 1073741824"),
    (GridBudget(500.0, 50000), "surface map of 50000×25000 pixels exceeds the limit of 1073741824"),
])
def test_a_surface_map_above_two_to_the_thirty_pixels_is_refused(budget, message):
    with raises_exact(ValueError, message):
        fold(plate(), ("a", Matrix(), [burn([[1.0]])]), grid=budget)


UNALLOCATABLE = textwrap.dedent(r'''
    import resource
    import numpy as np
    from kelvane.geo import Matrix
    from kelvane.ops.material import RasterEffect
    from kelvane.ops.material.fold import fold_effects
    from kelvane.ops.material.spec import FoldEntry, GridBudget, MaterialFoldSpec, PrismaticStock
    def spec(density):
        stock = PrismaticStock([[(0.0, 0.0), (2 ** 15, 0.0), (2 ** 15, 2 ** 14), (0.0, 2 ** 14)]], 1.0)
        burn = RasterEffect(np.ones((1, 1), np.float32), (0.0, 0.0), (1.0, 1.0))
        return MaterialFoldSpec(stock, [FoldEntry("a", Matrix(), [burn])], GridBudget(density, 2 ** 20))
    vm = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (vm + (512 << 20),) * 2)
    try:
        fold_effects(spec(1.0))     # 2**29 pixels, 2 GiB: below the cap, more than the limit leaves
    except MemoryError:
        pass
    else:
        raise SystemExit("no MemoryError")
    assert fold_effects(spec(1 / 64)).grid.size_px == (512, 256)
    print("ok")
''')


@sanitized
def test_a_surface_map_that_cannot_be_allocated_raises_memory_error():
    r = subprocess.run([sys.executable, "-c", UNALLOCATABLE], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and r.stdout.strip() == "ok", (r.returncode, r.stdout[-2000:], r.stderr[-2000:])


def test_state_properties():
    s = fold(plate(), ("k", Matrix(), [VectorEffect([rect(1, 1, 2, 2)]), burn([[2.0]])]),
             wavelength_nm=1064.0, max_power_watts=20.0)
    assert (s.wavelength_nm, s.max_power_watts) == (1064.0, 20.0)
    assert isinstance(s.grid, GridSpec) and s.grid is not s.grid and s.surface_map is not s.surface_map
    assert repr(s) == 'MaterialState(profile="prismatic", voids=1, provenance=1, escalation=None)'
    s.void_polygons.clear()
    assert len(s.void_polygons) == 1


def test_the_fold_releases_the_lock_and_holds_the_spec():
    # A fold of some hundred milliseconds: the main thread runs meanwhile and meets the borrow.
    views = [burn(np.ones((64, 64)), density=(0.5, 0.5)) for _ in range(12)]
    spec = MaterialFoldSpec(plate(160, 160), [FoldEntry("a", Matrix(), views)], GridBudget(25.0, 8192))
    done, result, seen = threading.Event(), [], set()

    def run():
        result.append(fold_effects(spec))
        done.set()

    worker = threading.Thread(target=run)
    worker.start()
    turns = 0
    while not done.is_set():
        turns += 1
        try:
            spec.wavelength_nm = 1.0
        except RuntimeError as e:
            seen.add(str(e))
    worker.join()
    assert seen == {"Already borrowed"}, turns
    assert result[0].grid.size_px == (4000, 4000)


# ---- power UVs ---------------------------------------------------------------------------------------------

def test_power_uvs_map_the_grid_corners():
    positions = np.array([[1.0, 2.0, 9.0], [1.0 + 64 / 4.0, 2.0 + 32 / 8.0, 5.0], [3.0, 3.0, 0.0]], np.float32)
    uv = compute_power_uvs(positions, (1.0, 2.0), (4.0, 8.0), (64, 32))
    assert uv.dtype == np.float32 and uv.shape == (3, 2)
    assert uv.tolist() == [[0.0, 0.0], [1.0, 1.0], [0.125, 0.25]]
    # a size of (0, 0) divides by 1; a strided array is read in logical order
    wide = np.array([[2.0, 7.0, 0.0, 1.0], [3.0, 8.0, 0.0, 1.0]], np.float32)
    assert compute_power_uvs(wide[:, :3], (1.0, 2.0), (0.5, 2.0), (0, 0)).tolist() == [[0.5, 10.0], [1.0, 12.0]]
    assert compute_power_uvs(np.zeros((0, 3), np.float32), (0.0, 0.0), (1.0, 1.0), (1, 1)).shape == (0, 2)


def test_power_uvs_of_a_fold_lay_the_map_on_the_stock():
    s = fold(plate(), ("a", Matrix(), [burn([[1.0]])]))
    g = s.grid
    uv = compute_power_uvs(np.array([[100.0, 50.0, 0.0]], np.float32), g.origin_mm, g.px_per_mm, g.size_px)
    assert uv.tolist() == [[1.0, 1.0]]


@pytest.mark.parametrize("args, error, message", [
    ((np.zeros((4, 2), np.float32), (0.0, 0.0), (1.0, 1.0), (1, 1)), ValueError, "positions must be an (N, 3) array"),
    ((np.zeros((4, 3)), (0.0, 0.0), (1.0, 1.0), (1, 1)), TypeError,
     "argument 'positions': expected a 2-D numpy array of dtype float32, got a 2-D array of dtype float64"),
    ((np.zeros(3, np.float32), (0.0, 0.0), (1.0, 1.0), (1, 1)), TypeError,
     "argument 'positions': expected a 2-D numpy array of dtype float32, got a 1-D array of dtype float32"),
    ((np.zeros((1, 3), np.float32), 0.0, (1.0, 1.0), (1, 1)), TypeError, None),
    ((np.zeros((1, 3), np.float32), (0.0, 0.0), (1.0, 1.0), [1, 1]), TypeError, None),
    ((np.zeros((1, 3), np.float32), (0.0, 0.0), (1.0, 1.0), (-1, 1)), OverflowError, None),
])
def test_power_uv_argument_errors(args, error, message):
    with pytest.raises(error) as info:
        compute_power_uvs(*args)
    if message is not None:
        assert str(info.value) == message


# ---- the module tree ---------------------------------------------------------------------------------------

def test_the_module_tree():
    assert material.__all__ == ["VectorEffect", "RasterEffect", "VolumeEffect", "spec", "state", "fold", "grid"]
    for name in ["spec", "state", "fold", "grid"]:
        assert sys.modules[f"kelvane.ops.material.{name}"] is getattr(material, name)
    assert sys.modules["kelvane.ops.material"] is material
    assert material.spec.__all__ == ["PrismaticStock", "CylinderStock", "GridBudget", "FoldEntry",
                                     "MaterialFoldSpec", "GridSpec"]
    assert material.spec.__doc__ == "Fold input types: the stock, the entries, and the grid budget.\n"
    assert material.__doc__.splitlines()[:2] == ["Material-effect folding: classifying what operations removed.", ""]
    assert fold_effects.__doc__.splitlines()[0] == "Fold the spec's entries against the stock into a snapshot."
