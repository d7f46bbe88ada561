"""What the engine can do so far; grows with every subsystem until a pocket becomes G-code."""
import math
import pickle
import sys

import numpy as np

import kelvane
from kelvane.compressed_array import CompressedArray
from kelvane.geo import Geometry, Matrix
from kelvane.geo.shape import arc, point, polygon, text
from kelvane.ops import Ops
from kelvane.ops.convert import GcodeDialectSpec
from kelvane.ops.types import SectionType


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

    toolpath(g)


def toolpath(pocket):
    """The pocket outline, the word 'kelvane' engraved inside it and the 3 mm inset, cut by a laser as
    one vector-outline section: travel optimised, a 1 mm lead-in and lead-out on every contour, then
    G-code with its line maps."""
    label = text.text_to_geometry("kelvane", text.FontConfig(size=40.0))
    x0, y0, x1, y1 = label.rect()
    label.transform(Matrix.translation(50 - (x0 + x1) / 2, 30 - (y0 + y1) / 2).to_4x4_numpy())
    shapes = pocket.copy()
    shapes.extend(label)
    shapes.extend(Geometry.from_points(list(polygon.offset_polygon(
        pocket.to_polygons(0.01)[0], -3.0, polygon.JoinStyle.ROUND)[0]), close=True))
    ops = Ops()
    ops.job_start()
    ops.set_feed_rate(1200)
    ops.set_power(0.6)
    ops.ops_section_start(SectionType.VECTOR_OUTLINE, "pocket")
    ops.extend(Ops.from_geometry(shapes))
    ops.ops_section_end(SectionType.VECTOR_OUTLINE)
    ops.job_end()
    travel = ops.distance() - ops.cut_distance()
    ops.optimize_travel()
    print(f"toolpath: {len(ops)} commands in {len(ops.subpath_indices())} sub-paths, travel {travel:.1f} mm -> "
          f"{ops.distance() - ops.cut_distance():.1f} mm after optimize_travel")
    ops.apply_lead_in_out(1.0, 1.0)
    context = {"default_head_uid": "laser", "heads": [{"uid": "laser", "tool_number": 0, "max_power": 1000}]}
    out = ops.to_gcode(GcodeDialectSpec(preamble=["G21", "G90"], postscript=["M5", "M2"]), context)
    lines = out["text"].splitlines()
    ranges = np.frombuffer(out["op_to_machine_code"], dtype="<i4").reshape(-1, 2)
    owners = np.frombuffer(out["machine_code_to_op"], dtype="<i4")
    print(f"G-code with lead-ins: {len(ops)} commands, {len(lines)} lines, {len(out['text'])} bytes; "
          f"estimated time {ops.estimate_time():.2f} s")
    # the first cutting command that wrote more than one line, and the lines the map gives it
    k = next(int(i) for i in np.flatnonzero(ranges[:, 1] > 1) if ops.is_cutting(int(i)))
    first, count = ranges[k]
    print(f"line map of command {k} ({ops.command_type(k).name}): lines {first}..{first + count - 1}")
    for i in range(first, first + count):
        print(f"    {i:4d}  {lines[i]:<36} <- command {owners[i]}")

if __name__ == "__main__":
    main()
