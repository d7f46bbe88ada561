"""build_triangle_mesh and remesh against the `triangle` package (Shewchuk's Triangle), SciPy as a floor.

Prints, from one run (ours and the peers called in turn, minima kept, the load average first), for a 5,000-vertex outer ring with 20 holes of 24 vertices at the densest grid:
  1. build_triangle_mesh from the Python rings against triangle.triangulate(..., "p") on NumPy arrays of
     the same rings as segments, the same Steiner points and a marker point in each hole (goal: no
     slower, at most 1.0x), and scipy.spatial.Delaunay of the same points as an unconstrained floor;
  2. remesh of that mesh at half the grid spacing against triangle.triangulate(..., "p") on the same
     points (the input vertices and the midpoints) and the same constraint edges (goal: at most 1.0x).

The grid spacing never falls below 2.5 % of the shorter side of the pocket's bounding box, so a pocket
gets at most 40 grid cells across its shorter side; a 5:1 pocket reaches the 200-cell cap along its
longer side, the densest grid there is (199 x 39 candidates).
"""
import math
import os

import numpy as np
import scipy.spatial
import triangle

from kelvane.mesh.build import build_triangle_mesh
from kelvane.mesh.remesh import remesh
from harness import interleaved, row

MIN_ANGLE = 1.0


def rings():
    """A wavy 5:1 ellipse of 5,000 vertices (1000 by 200) and 20 round holes of 24 vertices in a row."""
    rng = np.random.default_rng(5)
    t = np.linspace(0, 2 * math.pi, 5000, endpoint=False)
    r = 1 + 0.02 * np.sin(41 * t) + rng.uniform(-0.002, 0.002, t.size)
    outer = list(zip((500 * r * np.cos(t)).tolist(), (100 * r * np.sin(t)).tolist()))
    s = np.linspace(0, 2 * math.pi, 24, endpoint=False)
    holes = []
    for k in range(20):
        cx, cy = -380 + 40 * k, 30 * (-1) ** k
        hr = 12 + rng.uniform(-2, 2, s.size)
        holes.append(list(zip((cx + hr * np.cos(s)).tolist(), (cy + hr * np.sin(s)).tolist())))
    return outer, holes


def ring_segments(start, n):
    i = np.arange(n)
    return np.column_stack([start + i, start + (i + 1) % n])


def main():
    print(f"load average {os.getloadavg()[0]:.2f}")
    outer, holes = rings()
    mesh = build_triangle_mesh(outer, holes, 0.0, MIN_ANGLE)
    verts = np.array(mesh.vertices)
    tags = mesh.boundary_tags
    grid = verts[[k for k, tag in enumerate(tags) if tag == "free"]]
    n_ring = len(outer) + sum(map(len, holes))
    segs, start = [ring_segments(0, len(outer))], len(outer)
    for h in holes:
        segs.append(ring_segments(start, len(h)))
        start += len(h)
    markers = np.array([np.mean(h, axis=0) for h in holes])
    pts = np.vstack([np.array(outer), *map(np.array, holes), grid])
    tri_in = {"vertices": pts, "segments": np.vstack(segs), "holes": markers}
    # Ours and the peers called in turn, the minimum of each kept.
    t_build, t_tri, t_scipy = interleaved([lambda: build_triangle_mesh(outer, holes, 0.0, MIN_ANGLE),
                                           lambda: triangle.triangulate(tri_in, "p"),
                                           lambda: scipy.spatial.Delaunay(pts)], 10)
    tri_out = triangle.triangulate(tri_in, "p")
    print(f"pocket: {len(outer)} outer + {n_ring - len(outer)} hole vertices, {len(grid)} grid points; "
          f"kelvane {len(mesh.triangles)} triangles, triangle {len(tri_out['triangles'])}")
    row("build_triangle_mesh", t_build, t_tri, "triangle.triangulate 'p'", "<= 1.0x")
    row("build_triangle_mesh (unconstrained floor)", t_build, t_scipy, "scipy.spatial.Delaunay")

    # Remesh at half the grid spacing.
    w = max(p[0] for p in outer) - min(p[0] for p in outer)
    h = max(p[1] for p in outer) - min(p[1] for p in outer)
    spacing = max(max(MIN_ANGLE / 200, 0.025) * min(w, h), 0.5)
    limit = spacing / 2
    refined = remesh(mesh, outer, limit)
    rv = np.array(refined.vertices)
    boundary = [(a, b) for t in mesh.triangles for a, b in zip(t, t[1:] + t[:1])
                if tags[a] != "free" and tags[b] != "free"]
    cons = np.array(sorted({(min(a, b), max(a, b)) for a, b in boundary}))
    re_in = {"vertices": rv, "segments": cons, "holes": markers}
    t_remesh, t_tri_re = interleaved([lambda: remesh(mesh, outer, limit), lambda: triangle.triangulate(re_in, "p")], 10)
    tri_re = triangle.triangulate(re_in, "p")
    print(f"remesh at {limit:g}: {len(rv) - len(verts)} midpoints; kelvane {len(refined.triangles)} triangles, "
          f"triangle {len(tri_re['triangles'])}")
    row("remesh", t_remesh, t_tri_re, "triangle.triangulate 'p'", "<= 1.0x")


if __name__ == "__main__":
    main()
