"""build_prism_mesh against mapbox-earcut plus NumPy buffer construction.

Prints, from one run, for a 20,000-vertex outline with 200 holes (the same rings for both):
  1. build_prism_mesh from the Python rings against mapbox_earcut.triangulate_float64 on the same rings
     plus NumPy construction of the same cap and wall buffers (goal: no slower, at most 1.0x);
  2. the cap triangulation alone (the native ear clipping, kelvane_bench_ear_clip, on the same points)
     against mapbox_earcut.triangulate_float64 (goal: at most 1.2x).
"""
import math
import os
import struct
import subprocess
import tempfile

import mapbox_earcut
import numpy as np

import kelvane
from kelvane.mesh.build import build_prism_mesh
from harness import best, row

THICKNESS, UV_SCALE, Z_TOP = 18.0, 300.0, 0.0


def rings():
    """A wavy 20,000-vertex outline of radius about 1000 and 200 holes of 24 vertices inside it."""
    rng = np.random.default_rng(3)
    t = np.linspace(0, 2 * math.pi, 20_000, endpoint=False)
    r = 1000 + 30 * np.sin(37 * t) + rng.uniform(-2, 2, t.size)
    outer = list(zip((r * np.cos(t)).tolist(), (r * np.sin(t)).tolist()))
    holes = []
    s = np.linspace(0, 2 * math.pi, 24, endpoint=False)
    for i in range(15):
        for j in range(15):
            if len(holes) == 200:
                break
            cx, cy = -630 + 90 * i, -630 + 90 * j
            hr = 20 + rng.uniform(-5, 5, s.size)
            holes.append(list(zip((cx + hr * np.cos(s)).tolist(), (cy + hr * np.sin(-s)).tolist())))  # clockwise
    return outer, holes


def ccw(a):
    x, y = a[:, 0], a[:, 1]
    area = 0.5 * np.sum(x * np.roll(y, -1) - y * np.roll(x, -1))
    return a[::-1] if area < 0 else a


def walls(ring, flip):
    f, g = ring, np.roll(ring, -1, axis=0)
    d = g - f
    nrm = np.column_stack([-d[:, 1], d[:, 0]]) if flip else np.column_stack([d[:, 1], -d[:, 0]])
    m = np.sqrt(nrm[:, 0] ** 2 + nrm[:, 1] ** 2)
    keep = m >= 1e-12
    f, g, nrm = f[keep], g[keep], nrm[keep] / m[keep, None]
    z_bottom = Z_TOP - THICKNESS
    q = len(f)
    pos = np.empty((q, 4, 3))
    pos[:, 0, :2], pos[:, 1, :2], pos[:, 2, :2], pos[:, 3, :2] = f, g, g, f
    pos[:, :2, 2], pos[:, 2:, 2] = z_bottom, Z_TOP
    nrms = np.zeros((q, 4, 3))
    nrms[:, :, :2] = nrm[:, None, :]
    return pos.reshape(-1, 3), nrms.reshape(-1, 3), pos[:, :, :2].reshape(-1, 2) / UV_SCALE


def peer_mesh(outer, holes):
    rs = [ccw(np.asarray(outer, dtype=np.float64))] + [ccw(np.asarray(h, dtype=np.float64)) for h in holes]
    flat = np.concatenate(rs)
    ends = np.cumsum([len(r) for r in rs]).astype(np.uint32)
    tri = mapbox_earcut.triangulate_float64(flat, ends).astype(np.uint32).reshape(-1, 3)
    n = len(flat)
    z_bottom = Z_TOP - THICKNESS
    parts = [walls(r, k > 0) for k, r in enumerate(rs)]
    positions = np.concatenate([np.column_stack([flat, np.full(n, Z_TOP)]), np.column_stack([flat, np.full(n, z_bottom)])]
                               + [p[0] for p in parts]).astype(np.float32)
    cap_n = np.zeros((2 * n, 3))
    cap_n[:n, 2], cap_n[n:, 2] = 1, -1
    normals = np.concatenate([cap_n] + [p[1] for p in parts]).astype(np.float32)
    uvs = np.concatenate([flat / UV_SCALE, flat / UV_SCALE] + [p[2] for p in parts]).astype(np.float32)
    base = 2 * n + 4 * np.concatenate([[0], np.cumsum([len(p[0]) // 4 for p in parts])])
    quads = []
    for k, p in enumerate(parts):
        o = base[k] + 4 * np.arange(len(p[0]) // 4, dtype=np.uint32)
        pattern = [2, 1, 0, 2, 0, 3] if k > 0 else [0, 1, 2, 0, 2, 3]
        quads.append((o[:, None] + np.array(pattern, dtype=np.uint32)).ravel())
    indices = np.concatenate([tri.ravel(), (tri[:, [0, 2, 1]] + n).ravel()] + quads).astype(np.uint32)
    return positions, normals, uvs, indices


def native_cap_seconds(flat, ends):
    exe = os.path.join(os.path.dirname(kelvane.__file__), "kelvane_bench_ear_clip")
    if not os.path.exists(exe):
        return None, None
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(struct.pack("<QQ", len(flat), len(ends)))
        f.write(np.asarray(ends, dtype="<u8").tobytes())
        f.write(np.ascontiguousarray(flat, dtype="<f8").tobytes())
        path = f.name
    try:
        secs, tris = subprocess.check_output([exe, path]).decode().split()
    finally:
        os.unlink(path)
    return float(secs), int(tris)


def main():
    outer, holes = rings()
    ours_mesh = build_prism_mesh(outer, holes, THICKNESS, UV_SCALE, Z_TOP)
    positions, normals, uvs, indices = peer_mesh(outer, holes)
    assert ours_mesh.positions.shape == positions.shape and ours_mesh.indices.shape == indices.shape
    assert np.array_equal(ours_mesh.positions, positions) and np.array_equal(ours_mesh.normals, normals)
    assert np.array_equal(ours_mesh.uvs, uvs)

    t_ours = best(lambda: build_prism_mesh(outer, holes, THICKNESS, UV_SCALE, Z_TOP), repeat=7)
    t_peer = best(lambda: peer_mesh(outer, holes), repeat=7)
    row("build_prism_mesh 20k outline + 200 holes", t_ours, t_peer, "earcut + NumPy buffers", "<= 1.0x")

    rs = [ccw(np.asarray(outer, dtype=np.float64))] + [ccw(np.asarray(h, dtype=np.float64)) for h in holes]
    flat = np.concatenate(rs)
    ends = np.cumsum([len(r) for r in rs]).astype(np.uint32)
    t_earcut = best(lambda: mapbox_earcut.triangulate_float64(flat, ends), repeat=7)
    t_cap, tris = native_cap_seconds(flat, ends)
    if t_cap is None:
        print("cap triangulation alone: kelvane_bench_ear_clip not built")
        return
    peer_tris = len(mapbox_earcut.triangulate_float64(flat, ends)) // 3
    assert tris == peer_tris == len(flat) + 2 * len(holes) - 2, (tris, peer_tris)
    row("cap triangulation alone (ear clipping)", t_cap, t_earcut, "mapbox_earcut", "<= 1.2x")


if __name__ == "__main__":
    main()
