"""What the engine can do so far; grows with every subsystem until a pocket becomes G-code."""
import math
import pickle
import sys

import numpy as np

import kelvane
from kelvane.compressed_array import CompressedArray
from kelvane.geo import Geometry, Matrix
from kelvane.geo.shape import arc, point, polygon, text


def main():
    print("kelvane package:", ", ".join(kelvane.__all__))
    print("modules registered:", sum(1 for k in sys.modules if k == "kelvane" or k.startswith("kelvane.")))

    # A pocket outline: a rounded rectangle drawn with lines and arcs.
    g = Geometry()
    g.move_to(10, 0)
    g.line_to(90, 0)
    g.arc_to(100, 10, 0, 10, False)
    g.line_to(100, 50)
    g.arc_to(90, 60, -10, 0, False)
    g.line_to(10, 60)
    g.arc_to(0, 50, 0, -10, False)
    g.line_to(0, 10)
    g.arc_to(10, 0, 10, 0, False)
    print(f"pocket: {len(g.data)} commands, closed={g.is_closed()}, area {g.area():.3f} mm^2, "
          f"length {g.distance():.3f} mm, bounds {g.rect()}")

    m = Matrix.rotation(30, center=(50, 30))
    turned = g.copy()
    turned.transform(m.to_4x4_numpy())
    print("rotated 30 deg about the centre, bounds:", tuple(round(v, 3) for v in turned.rect()))
    assert pickle.loads(pickle.dumps(g)) == g

    # Tool clearance: offset the linearised outline inwards by a 3 mm tool radius.
    outline = g.to_polygons(0.01)[0]
    inner = polygon.offset_polygon(outline, -3.0, polygon.JoinStyle.ROUND)
    print(f"3 mm inset: {len(inner)} region(s), area {sum(polygon.get_polygon_area(p) for p in inner):.3f} mm^2")
    swept = polygon.get_polyline_swept_polygon([(5, 30), (50, 30), (95, 30)], 3.0)
    print(f"slot swept by a 3 mm tool: {len(swept[0])} outline points")

    print(f"bounds of a half circle of radius 5: {arc.get_arc_bounds((5, 0), (-5, 0), (0, 0), False)}, "
          f"length {arc.get_arc_length((5, 0), (-5, 0), (-5, 0), False):.6f}")

    label = text.text_to_geometry("kelvane", text.FontConfig(size=12.0))
    print(f"text 'kelvane' at 12 pt: {len(label.data)} commands, bounds {tuple(round(v, 2) for v in label.rect())}")

    ca = CompressedArray.from_float32(np.linspace(0, 1, 100_000, dtype=np.float32))
    print(f"compressed array: {ca.uncompressed_size} bytes -> {ca.compressed_size} bytes")

    (cx, cy), r = point.get_circumcenter((0, 0), (2, 0), (0, 2))
    print(f"circumcircle of (0,0) (2,0) (0,2): centre ({cx:g}, {cy:g}), radius {r:.6f} (sqrt 2 = {math.sqrt(2):.6f})")


if __name__ == "__main__":
    main()
