import math
import subprocess
import sys

import numpy as np
import pytest

from kelvane.geo.algo.cylindrical import transform_to_cylinder
from tests.conftest import sanitized


def seg(*ys, x=(0.0, 0.0), z=(0.0, 0.0)):
    return np.array([[x[0], ys[0], z[0]], [x[1], ys[1], z[1]]], dtype=np.float32)


def reference(verts, diameter, colors=None, degrees_input=False, radial_offset=0.0):
    """The wrap written out with NumPy, segment by segment."""
    flat = np.asarray(verts, dtype=np.float32).ravel().astype(np.float64)
    r = diameter / 2
    turn = 360.0 if degrees_input else math.pi * diameter
    ang = (lambda y: y * 0.017453292519943295) if degrees_input else \
        (lambda y: y / (math.pi * diameter) * 360.0 * 0.017453292519943295)
    step = 2 * math.acos(1 - 0.05 / r) if r > 0.05 else 0.2617993877991494
    out, cols, cum = [], [], [0]
    for k in range(len(flat) // 6):
        x0, y0, z0, x1, y1, z1 = flat[6 * k:6 * k + 6]
        g = max(1, math.ceil(abs(ang(y1) - ang(y0)) / step))
        dy = y1 - y0
        dth = ang(y1) - ang(y0)
        if dth >= 2 * math.pi:
            dy -= turn
        elif dth <= -2 * math.pi:
            dy += turn
        for i in range(g):
            for t in (i / g, (i + 1) / g):
                th = ang(y0 + dy * t)
                R = z0 + (z1 - z0) * t + r + radial_offset
                out.append((x0 + (x1 - x0) * t, R * math.sin(th), R * math.cos(th)))
            if colors is not None:
                cols.append(np.asarray(colors, dtype=np.float32).ravel()[8 * k:8 * k + 8])
        cum.append(cum[-1] + g)
    return np.array(out, dtype=np.float32).reshape(-1, 3), cols, np.array(cum, dtype=np.int32)


@pytest.mark.parametrize(
    "verts, diameter, degrees, pieces",
    [
        (seg(0, 90), 10.0, True, 6),
        (seg(0, 90), 0.1, True, 6),  # radius 0.05 uses the 15 degree limit
        (seg(0, 370), 10.0, True, 23),  # more than a turn: drawn to 10 degrees, still 23 pieces
        (seg(350, 10), 10.0, True, None),  # -340 degrees: the long way round
        (seg(30, 30), 10.0, True, 1),
        (seg(0, math.pi * 10 / 4), 10.0, False, 6),  # motor units: a quarter turn
    ],
)
def test_wrap_matches_reference(verts, diameter, degrees, pieces):
    v, c, cum = transform_to_cylinder(verts, diameter, degrees_input=degrees, radial_offset=0.25)
    ref, _, ref_cum = reference(verts, diameter, degrees_input=degrees, radial_offset=0.25)
    assert c is None and v.dtype == np.float32 and cum.dtype == np.int32
    np.testing.assert_array_equal(v, ref)
    np.testing.assert_array_equal(cum, ref_cum)
    if pieces is not None:
        assert cum.tolist() == [0, pieces]


def test_full_turn_reduced():
    v, _, cum = transform_to_cylinder(seg(0, 370), 10.0, degrees_input=True)
    end = v[-1]
    assert end[1] == pytest.approx(5 * math.sin(math.radians(10)), abs=1e-5)
    assert end[2] == pytest.approx(5 * math.cos(math.radians(10)), abs=1e-5)


def test_vertex_mapping():
    v, _, _ = transform_to_cylinder(seg(0, 90, x=(3, 3), z=(0, 1)), 10.0, degrees_input=True, radial_offset=0.5)
    assert v[0].tolist() == [3.0, 0.0, 5.5]
    assert v[-1][1] == pytest.approx(6.5) and abs(v[-1][2]) < 1e-6


def test_colors_repeat_per_piece():
    verts = np.concatenate([seg(0, 90), seg(0, 0)])
    colors = np.arange(16, dtype=np.float32).reshape(4, 4)
    v, c, cum = transform_to_cylinder(verts, 10.0, colors, True)
    assert cum.tolist() == [0, 6, 7] and c.shape == (14, 4)
    assert (c[:12:2] == colors[0]).all() and (c[1:12:2] == colors[1]).all()
    assert (c[12] == colors[2]).all() and (c[13] == colors[3]).all()


def test_random_segments_match_reference():
    rng = np.random.default_rng(3)
    verts = rng.uniform(-400, 400, size=(200, 3)).astype(np.float32)
    colors = rng.uniform(0, 1, size=(200, 4)).astype(np.float32)
    for degrees in (True, False):
        v, c, cum = transform_to_cylinder(verts, 37.5, colors, degrees, 0.1)
        ref, ref_c, ref_cum = reference(verts, 37.5, colors, degrees, 0.1)
        np.testing.assert_array_equal(v, ref)
        np.testing.assert_array_equal(c, np.array(ref_c).reshape(-1, 4))
        np.testing.assert_array_equal(cum, ref_cum)


@pytest.mark.parametrize(
    "verts",
    [
        np.arange(6, dtype=np.float64).reshape(2, 3),  # float64 read in place
        [[0, 0, 0], [1, 90, 0]],  # nested lists through numpy.asarray
        np.arange(6, dtype=np.float32).reshape(2, 3)[:, ::-1],  # a strided view
        np.arange(6, dtype=">f4").reshape(2, 3),  # non-native byte order
        np.arange(6, dtype=np.int64).reshape(2, 3),
    ],
)
def test_input_forms_agree(verts):
    expected = transform_to_cylinder(np.asarray(verts).flatten().tolist(), 10.0, degrees_input=True)
    got = transform_to_cylinder(verts, 10.0, degrees_input=True)
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[2], expected[2])


def test_degenerate_inputs():
    verts = seg(0, 90)
    v, c, cum = transform_to_cylinder(verts, 0.0)
    np.testing.assert_array_equal(v, verts) and cum.tolist() == [0]
    assert c is None and cum.tolist() == [0]
    colors = np.ones((2, 4), np.float32)
    v, c, cum = transform_to_cylinder(verts, -1.0, colors)
    np.testing.assert_array_equal(c, colors)
    v, c, cum = transform_to_cylinder(np.zeros((0, 3), np.float32), 10.0)
    assert v.shape == (0, 3) and c is None and cum.tolist() == [0]
    # Nine floats: one segment, the last three ignored.
    v, c, cum = transform_to_cylinder(np.zeros(9, np.float32), 10.0)
    assert cum.tolist() == [0, 1] and v.shape == (2, 3)
    # Fewer than six floats: no segment.
    v, c, cum = transform_to_cylinder(np.zeros(3, np.float32), 10.0, np.zeros(4, np.float32))
    assert v.shape == (0, 3) and c.shape == (0, 4) and cum.tolist() == [0]


def test_vertices_own_their_storage_without_copy():
    v, _, _ = transform_to_cylinder(seg(0, 90), 10.0, degrees_input=True)
    assert v.base is not None and not v.flags.owndata


def test_errors():
    with pytest.raises(ValueError):
        transform_to_cylinder(seg(0, 90), 10.0, np.ones(7, np.float32))
    # A pass-through list whose length is not a multiple of three: NumPy's reshape error.
    with pytest.raises(ValueError, match="reshape"):
        transform_to_cylinder(np.zeros(4, np.float32), 0.0)
    with pytest.raises(TypeError, match="argument 'diameter'"):
        transform_to_cylinder(seg(0, 90), "10")
    with pytest.raises(TypeError, match="argument 'verts'"):
        transform_to_cylinder(np.array(["a"] * 6, dtype=object), 10.0)
    with pytest.raises(ValueError):  # NumPy's own error for a ragged list
        transform_to_cylinder([[0, 0, 0], [1, 2]], 10.0)


def test_piece_count_beyond_32_bits_is_overflow_error():
    # Each segment saturates at 2**31 - 1 pieces; two of them cannot be counted in 32 bits.
    verts = np.array([[0, 0, 0], [0, 1e30, 0]] * 2, dtype=np.float32)
    with pytest.raises(OverflowError):
        transform_to_cylinder(verts, 10.0, degrees_input=True)


CHILD = r"""
import resource, sys
import numpy as np
from kelvane.geo.algo.cylindrical import transform_to_cylinder
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + 256 * 2**20, resource.RLIM_INFINITY))
try:
    transform_to_cylinder(np.array([[0, 0, 0], [0, 1e30, 0]], dtype=np.float32), 10.0, degrees_input=True)
except MemoryError:
    print("MemoryError")
"""


@sanitized
def test_storage_that_cannot_be_reserved_is_memory_error():
    out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "MemoryError"
