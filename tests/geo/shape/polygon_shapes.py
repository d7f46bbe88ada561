"""Test outlines shared by the polygon tests."""
import math


def slit_square(angle_deg, back=0.0, length=8.0):
    """A 20 mm square with a zero-width slit from (10, 0) into it at `angle_deg`, returning to `back`
    of its length before running back to its base."""
    c, s = math.cos(math.radians(angle_deg)), math.sin(math.radians(angle_deg))
    tip = (10 + length * c, length * s)
    mid = [(10 + back * length * c, back * length * s)] if back else []
    return [(0, 0), (10, 0), tip, *mid, (10, 0), (20, 0), (20, 20), (0, 20)]
