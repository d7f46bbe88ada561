"""Shared checks of TriangleMesh results: the record invariants, areas and boundary edges."""


def signed_area(ring):
    return 0.5 * sum(ring[i][0] * ring[(i + 1) % len(ring)][1] - ring[(i + 1) % len(ring)][0] * ring[i][1]
                     for i in range(len(ring)))


def reference_adjacency(triangles):
    """The pending-pair rule: the first triangle on an edge pairs with the second, the third with the
    fourth."""
    out, pending = [-1] * (3 * len(triangles)), {}
    for t, tri in enumerate(triangles):
        for e in range(3):
            key = frozenset((tri[e], tri[(e + 1) % 3]))
            if key in pending:
                t0, e0 = pending.pop(key)
                out[3 * t + e], out[3 * t0 + e0] = t0, t
            else:
                pending[key] = (t, e)
    return out


def check_invariants(m):
    """One tag per vertex, three adjacency entries per triangle, indices in range, counter-clockwise
    corners, and the adjacency of the pending-pair rule, symmetric and naming a triangle sharing that
    very edge."""
    v, t, adj, tags = m.vertices, m.triangles, m.adjacency, m.boundary_tags
    assert adj == reference_adjacency(t)
    assert len(tags) == len(v) and set(tags) <= {"outer", "inner", "free"}
    assert len(adj) == 3 * len(t)
    for tri in t:
        assert all(0 <= i < len(v) for i in tri)
        assert signed_area([v[i] for i in tri]) > 0
    for k, tri in enumerate(t):
        for e in range(3):
            n = adj[3 * k + e]
            if n == -1:
                continue
            assert 0 <= n < len(t) and n != k
            edge = {tri[e], tri[(e + 1) % 3]}
            back = [f for f in range(3) if {t[n][f], t[n][(f + 1) % 3]} == edge]
            assert back and any(adj[3 * n + f] == k for f in back)


def mesh_area(m):
    v = m.vertices  # every property read copies the record
    return sum(signed_area([v[i] for i in tri]) for tri in m.triangles)


def edge_uses(m):
    """How many triangles use each undirected edge."""
    uses = {}
    for tri in m.triangles:
        for e in range(3):
            key = frozenset((tri[e], tri[(e + 1) % 3]))
            uses[key] = uses.get(key, 0) + 1
    return uses


def used_vertices(m):
    return {i for tri in m.triangles for i in tri}
