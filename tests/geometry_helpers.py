"""Small Geometry builders shared by the geometry tests."""
from kelvane.geo import Geometry


def poly(points, close=True, z=0.0):
    """A move to the first point and lines through the rest, back to the first when `close`."""
    g = Geometry().move_to(*points[0], z)
    for p in points[1:]:
        g.line_to(*p, z)
    if close:
        g.line_to(*points[0], z)
    return g


def join(*gs):
    """One Geometry holding the commands of every argument in order."""
    out = Geometry()
    for g in gs:
        out.extend(g)
    return out
