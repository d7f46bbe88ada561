"""Meshes and medial axes recorded from an earlier build: the triangulation's exact predicates and its point
location may change how they compute, never the triangles, their order, the vertex numbering or the axis.
The pockets are chosen to be hard on both: rounded grids whose cells are exactly co-circular, grids far
from the origin or scaled up, rotated grids, and a wavy pocket with holes."""
import hashlib
import math

import pytest

from kelvane.geo.algo.medial_axis import MedialAxis
from kelvane.mesh.build import build_triangle_mesh, build_uniform_mesh
from kelvane.mesh.remesh import remesh

SQUARE = [(0, 0), (100, 0), (100, 100), (0, 100)]
HOLE = [(40, 40), (60, 40), (60, 60), (40, 60)]


def wavy_pocket():
    """A wavy 5:1 ellipse of 2,000 vertices with 8 round holes (fixed pseudo-random wobble)."""
    outer = []
    for k in range(2000):
        t = 2 * math.pi * k / 2000
        r = 1 + 0.02 * math.sin(41 * t) + 0.002 * math.sin(k * 12.9898)
        outer.append((500 * r * math.cos(t), 100 * r * math.sin(t)))
    holes = []
    for h in range(8):
        cx, cy = -350 + 100 * h, 30 * (-1) ** h
        holes.append([(cx + (12 + 2 * math.sin(7.1 * (h + s))) * math.cos(2 * math.pi * s / 24),
                       cy + (12 + 2 * math.sin(7.1 * (h + s))) * math.sin(2 * math.pi * s / 24)) for s in range(24)])
    return outer, holes


def placed(ring, ox, oy, scale, angle):
    c, s = math.cos(angle), math.sin(angle)
    return [(ox + scale * (c * x - s * y), oy + scale * (s * x + c * y)) for x, y in ring]


def digest(*parts):
    return hashlib.sha256(repr(parts).encode()).hexdigest()[:16]


def mesh_digest(m):
    return digest(m.vertices, m.triangles, m.adjacency, m.boundary_tags)


def cases():
    outer, holes = wavy_pocket()
    wavy = build_triangle_mesh(outer, holes, 0.0, 1.0)
    yield "wavy", wavy
    yield "wavy coarse", build_triangle_mesh(outer, holes, 0.0, 20.0)
    yield "wavy inset", build_triangle_mesh(outer, holes, 3.0, 1.0)
    yield "wavy remesh", remesh(wavy, outer, 2.5)
    square = build_triangle_mesh(SQUARE, [], 0.0, 0.5)
    yield "square", square
    yield "square remesh twice", remesh(remesh(square, SQUARE, 1.0), SQUARE, 0.7)
    for name, place in {"far": (1e6, -3e5, 1.0, 0.0), "rotated": (7.5, -3.25, 3.0, 0.7),
                        "huge": (1e12, 1e12, 1e5, 0.0), "across the origin": (-50.0, -50.0, 1.0, 0.0)}.items():
        ring, hole = placed(SQUARE, *place), placed(HOLE, *place)
        m = build_triangle_mesh(ring, [hole], 0.0, 0.5)
        yield name, m
        yield name + " remesh", remesh(m, ring, place[2] * 1.5)
        yield name + " uniform", build_uniform_mesh(ring, [], 0.0, place[2] * 0.9)


EXPECTED = {
    'wavy': (14040, '9675d43d71b0cc30'),
    'wavy coarse': (2932, '8531c373fe0b0eef'),
    'wavy inset': (13698, '5f88899222cb44c6'),
    'wavy remesh': (52160, '7ad3928722f70fd1'),
    'square': (3044, '11babf7700d2b753'),
    'square remesh twice': (48684, 'f3e0062d8f2d476c'),
    'far': (2888, '3a215cad2a956e0a'),
    'far remesh': (11544, '3b86c40e6d150c1a'),
    'far uniform': (3044, '79b0925545becdca'),
    'rotated': (1512, 'b6e2a3713e13c1b6'),
    'rotated remesh': (6036, '568792825caf79a0'),
    'rotated uniform': (1570, 'd9c6019079ada25c'),
    'huge': (2888, '6bc8887ab4a56ba7'),
    'huge remesh': (11544, 'beeb56b9b2d20f7a'),
    'huge uniform': (3044, '1599acdc6909ef26'),
    'across the origin': (2888, '66bfd36ee4400b13'),
    'across the origin remesh': (11544, 'd9011e5700f61394'),
    'across the origin uniform': (3044, '05d5c0013f2a15e1'),
}

AXES = {
    'pocket': (480, 'fb40ce0fcd11ab9d'),
    'circle': (318, 'c3fc350aa5bd052a'),
    'wavy': (2955, '495830b330b55189'),
}


def test_meshes_match_the_recorded_ones():
    got = {name: (len(m.triangles), mesh_digest(m)) for name, m in cases()}
    assert got == EXPECTED


def circle(n, r):
    return [(r * math.cos(2 * math.pi * k / n), r * math.sin(2 * math.pi * k / n)) for k in range(n)]


@pytest.mark.parametrize("name, outer, holes", [
    ("pocket", SQUARE, [HOLE]),
    ("circle", circle(64, 50), []),
    ("wavy", wavy_pocket()[0][::4], wavy_pocket()[1][:3]),
])
def test_medial_axes_match_the_recorded_ones(name, outer, holes):
    ax = MedialAxis.compute(outer, holes, 0.5, 1.0)
    assert (len(ax.nodes), digest(ax.nodes, ax.clearances, ax.edges, ax.root, ax.branches)) == AXES[name]
