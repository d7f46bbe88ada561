"""SVG path data, export, transforms and lengths: kelvane.svg against svgelements and svgpathtools.

Rows, each measured in this run:
  parse      parse_svg_path_data of about 10 MB of mixed M/L/H/V/C/S/Q/T/A/Z data, in segments per
             second, against svgelements Path(d) and svgpathtools parse_path(d), both with every curve
             sampled at 20 points (kelvane at a tolerance loose enough for its least count, 20 lines a
             Bézier, so that all three do the same work).  The peers, pure Python,
             are timed on the first PEER_BYTES of the same data; rates per segment are compared.
  export     geometry_to_svg_path of a 100,000-command geometry against svgelements Path.d().
  transform  100,000 parse_svg_transform calls against svgelements Matrix(text).
  length     100,000 svg_length_to_mm calls against svgelements Length(text).to_mm().
Goals: parse >= 20x both peers, export >= 10x, transform and length >= 3x.
Run: PYTHONPATH=build/dev python3 bench/bench_svg_path.py
"""
import random
import time

import numpy as np
import svgelements
import svgpathtools

from kelvane.geo import Geometry
from kelvane.svg import geometry_to_svg_path, parse_svg_path_data
from kelvane.svg.length import svg_length_to_mm
from kelvane.svg.transform import parse_svg_transform
from harness import best, timed

TARGET_BYTES = 10_000_000
PEER_BYTES = 1_000_000
N_CALLS = 100_000
N_EXPORT = 100_000
TS = np.linspace(0, 1, 21)[1:]


def make_path_data(target, seed=1):
    rng = random.Random(seed)

    def n():
        return f"{rng.uniform(-100, 100):.2f}"

    parts, size, segments = [], 0, 0
    while size < target:
        sub = [f"M {n()} {n()}"]
        for _ in range(rng.randint(4, 30)):
            c = rng.choice("LHVCSQTAlhvcsqta")
            u = c.upper()
            if u in "LT":
                s = f"{c} {n()} {n()}"
            elif u in "HV":
                s = f"{c} {n()}"
            elif u == "C":
                s = f"{c} {n()} {n()} {n()} {n()} {n()} {n()}"
            elif u in "SQ":
                s = f"{c} {n()} {n()} {n()} {n()}"
            else:
                s = (f"{c} {rng.uniform(1, 60):.2f} {rng.uniform(1, 60):.2f} {rng.uniform(0, 90):.1f} "
                     f"{rng.randint(0, 1)} {rng.randint(0, 1)} {n()} {n()}")
            sub.append(s)
        if rng.random() < 0.5:
            sub.append("Z")
        text = " ".join(sub)
        parts.append(text)
        size += len(text) + 1
        segments += len(sub)
    return " ".join(parts), segments


def count_segments(d):
    return sum(ch.isalpha() and ch not in "eE" for ch in d)


def run_svgelements(d):
    points = 0
    for seg in svgelements.Path(d):
        if isinstance(seg, (svgelements.CubicBezier, svgelements.QuadraticBezier, svgelements.Arc)):
            points += len(seg.npoint(TS))
    return points


def run_svgpathtools(d):
    points = 0
    for seg in svgpathtools.parse_path(d):
        if isinstance(seg, svgpathtools.Arc):
            points += len([seg.point(t) for t in TS])
        elif not isinstance(seg, svgpathtools.Line):
            points += len(seg.points(TS))
    return points


def bench_parse():
    d, segments = make_path_data(TARGET_BYTES)
    ours, geometries = timed(lambda: parse_svg_path_data(d, tolerance=1e9), repeat=3)
    commands = sum(len(g) for g in geometries)
    del geometries
    cut = d.rfind(" M ", 0, PEER_BYTES)
    head = d[:cut]
    head_segments = count_segments(head)
    t_se = best(lambda: run_svgelements(head), repeat=1)
    t_spt = best(lambda: run_svgpathtools(head), repeat=1)
    rate = segments / ours
    print(f"parse: {len(d) / 1e6:.1f} MB, {segments} segments, {commands} commands; "
          f"peers on {len(head) / 1e6:.1f} MB ({head_segments} segments)")
    for name, t in (("svgelements Path + 20-point samples", t_se), ("svgpathtools parse_path + 20 points", t_spt)):
        peer_rate = head_segments / t
        print(f"  kelvane {rate / 1e6:8.2f} M segments/s   {name:<38} {peer_rate / 1e6:8.4f} M segments/s"
              f"   kelvane/peer time ratio {peer_rate / rate:8.3g}   (goal: <= 0.05)")


def bench_export():
    rng = random.Random(2)
    g = Geometry()
    path = svgelements.Path()
    x, y = 0.5, 0.5
    g.move_to(x, y)
    path.append(svgelements.Move(end=(x * 1000, (1 - y) * 1000)))
    for i in range(N_EXPORT - 1):
        nx, ny = rng.random(), rng.random()
        if i % 3 == 0:
            g.line_to(nx, ny)
            path.append(svgelements.Line(start=(x * 1000, (1 - y) * 1000), end=(nx * 1000, (1 - ny) * 1000)))
        elif i % 3 == 1:
            c1, c2 = (rng.random(), rng.random()), (rng.random(), rng.random())
            g.bezier_to(nx, ny, c1[0], c1[1], c2[0], c2[1])
            path.append(svgelements.CubicBezier(start=(x * 1000, (1 - y) * 1000),
                                                control1=(c1[0] * 1000, (1 - c1[1]) * 1000),
                                                control2=(c2[0] * 1000, (1 - c2[1]) * 1000),
                                                end=(nx * 1000, (1 - ny) * 1000)))
        else:
            # a half circle about the midpoint
            cx, cy = (x + nx) / 2, (y + ny) / 2
            g.arc_to(nx, ny, cx - x, cy - y, clockwise=bool(i & 4))
            r = ((cx - x) ** 2 + (cy - y) ** 2) ** 0.5 * 1000
            path.append(svgelements.Arc(start=(x * 1000, (1 - y) * 1000), end=(nx * 1000, (1 - ny) * 1000),
                                        rx=r, ry=r, rotation=0, arc=0, sweep=int(bool(i & 4))))
        x, y = nx, ny
    ours = best(lambda: geometry_to_svg_path(g, 1000, 1000))
    peer = best(lambda: path.d(), repeat=1)
    print(f"export: {N_EXPORT} commands   kelvane {ours * 1e3:8.2f} ms   svgelements Path.d() "
          f"{peer * 1e3:8.2f} ms   ratio {ours / peer:8.3g}   (goal: <= 0.1)")


def bench_calls(name, ours_fn, peer_fn, peer_name, texts, goal):
    def run(fn):
        def go():
            for t in texts:
                fn(t)
        return go
    ours = best(run(ours_fn))
    peer = best(run(peer_fn), repeat=1)
    print(f"{name}: {len(texts)} calls   kelvane {ours * 1e3:8.2f} ms   {peer_name} {peer * 1e3:8.2f} ms"
          f"   ratio {ours / peer:8.3g}   (goal: {goal})")


def main():
    t0 = time.perf_counter()
    bench_parse()
    bench_export()
    rng = random.Random(3)
    transforms = [rng.choice([f"translate({rng.uniform(-50, 50):.2f},{rng.uniform(-50, 50):.2f})",
                              f"rotate({rng.uniform(-180, 180):.1f} {rng.uniform(0, 9):.1f} {rng.uniform(0, 9):.1f})",
                              f"scale({rng.uniform(0.1, 3):.3f})",
                              f"matrix(1 0 0 1 {rng.uniform(0, 9):.2f} {rng.uniform(0, 9):.2f}) scale(2 3)",
                              f"translate(10) rotate({rng.uniform(0, 90):.1f}) skewX(10)"])
                  for _ in range(N_CALLS)]
    bench_calls("transform", parse_svg_transform, svgelements.Matrix, "svgelements Matrix(text)", transforms,
                "<= 0.33")
    lengths = [f"{rng.uniform(0, 500):.2f}{rng.choice(['mm', 'in', 'px', 'pt', 'cm', '', 'pc'])}"
               for _ in range(N_CALLS)]
    bench_calls("length", svg_length_to_mm, lambda t: svgelements.Length(t).to_mm(ppi=96),
                "svgelements Length.to_mm", lengths, "<= 0.33")
    print(f"(total {time.perf_counter() - t0:.0f} s)")


if __name__ == "__main__":
    main()
