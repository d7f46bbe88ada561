"""What the engine can do so far; grows with every subsystem until a pocket becomes G-code."""
import sys

import numpy as np

import kelvane
from kelvane.geo.shape import point, polygon


def main():
    print("kelvane package:", ", ".join(kelvane.__all__))
    print("modules registered:", sum(1 for k in sys.modules if k == "kelvane" or k.startswith("kelvane.")))

    pts = [(0.0, 0.0), (3.0, 0.0), (6.0, 1.0), (9.0, 0.0), (12.0, 0.0)]
    print("moving average (radius 1):", point.get_points_moving_average(pts, 1))
    (cx, cy), r = point.get_circumcenter((0, 0), (2, 0), (0, 2))
    print(f"circumcircle of (0,0) (2,0) (0,2): centre ({cx:g}, {cy:g}), radius {r:.6f}")

    t = np.linspace(0, 2 * np.pi, 1000, endpoint=False)
    ring = np.column_stack([10 * np.cos(t), 10 * np.sin(t)])
    print(f"area of a 1000-gon of radius 10: {polygon.get_polygon_area(ring):.4f} (pi*r^2 = {np.pi * 100:.4f})")


if __name__ == "__main__":
    main()
