"""A planned pocket end to end: plan_clearing, create_intent and run_intent, against FreeCAD's adaptive
clearing of the same pocket with the same tool, measured in the same run.

The pocket: three 30 x 30 mm rooms in a row, joined by 4.5 mm corridors 10 mm long; tool radius 2 mm,
step-over 1 mm, target depth -5 mm, inner finishing on.  The planner makes three regions of it (entry,
adaptive clearing per room, a slot through each corridor, the finishing profile).

- Cold: plan_clearing + create_intent + run_intent on a fresh Pipeline, against area.Adaptive2d (from
  Debian's freecad-python3, loaded headless from /usr/lib/freecad-python3/lib) clearing the same
  boundary with the same tool diameter, step-over factor (step-over / diameter), a finishing profile
  and tolerance 0.01 (the planner's adaptive tolerance); a second row gives FreeCAD at its default
  tolerance 0.1, coarser than ours, for context.  What differs: FreeCAD returns 2D paths with
  motion types and a helix centre per region; kelvane returns one linked 3D Ops with the entries, slots,
  retracts and finishing cut in.  The two are called in turn and the minima of three rounds kept.
  Goal >= 2x faster end to end ("skipped" without the peer).  FreeCAD at tolerance 0.01 takes about
  8 s on this pocket: only KELVANE_BENCH_FULL=1 times it; the default run prints the cold time and the
  goal with FreeCAD at tolerance 0.1 beside it.  The shares of planning, intent creation
  (the content fingerprints included), the nodes and the aggregate are printed; planning and intent
  creation together should be <= 5 % of the cold run.
- Warm after invalidate: the last adaptive clearing step invalidated on the same Pipeline, then a new
  intent of the same plan run there.  Goal <= 0.4x the cold time; only that step, the steps after it and
  the aggregate may recompute (counted from the nodes' own "compute: done" messages).
- Warm: nothing invalidated, every node restores.  Goal <= 0.05x the cold time.
- Responsiveness on a 200 x 150 mm plate with a 6 x 4 grid of round islands of radius 4 (a walk of
  about 10 s; denser grids of small islands end in ResumePointNotFoundError today), tool radius 3 mm, step-over 1.5 mm: (a) a Python thread ticking (a counter
  and a 0.2 ms sleep) through a direct ``adaptive_clearing`` call, its ticks against those it makes in
  the same time alone (goal >= 0.5: the walk gives the interpreter lock back between its signal
  checks); (b) SIGINT sent from another thread one second into that call, the time until
  KeyboardInterrupt (goal <= 0.1 s); (c) ``Intent.cancel()`` one second into the adaptive node of the
  plate's plan, the time until ``run_intent`` raises PipelineCancelled (goal <= 1 s: the walk polls
  the node's cancellation every 256 steps); (d) SIGINT at the same moment, the time until ``run_intent``
  raises KeyboardInterrupt (goal <= 1 s: the node's cancellation checks look at the signals).
- Rooms: the cold run of 1, 2, 3 and 10 rooms (30 too with KELVANE_BENCH_FULL=1), along x and turned a
  quarter (along y, moved back to x >= 0), each interleaved with FreeCAD at the planner's tolerance 0.01
  and at its default 0.1 (30 rooms: 0.1 only, 0.01 would take most of an hour), minima of three rounds
  up to 3 rooms and one round beyond, wall and CPU time (the process's, all threads) side by side; then
  the same rooms without their corridors, as separate faces of one Part (each face planned, one plan).
  Goals: every count at most 0.1x FreeCAD's time at 0.01 and 0.5x at 0.1; 2 rooms <= 0.5 s, 10 rooms
  <= 3 s, 30 rooms <= 5 s; no region_failed; the job along y within 10 % of the job along x in commands
  and path length; 10 joined rooms within 2x the CPU time of the 10 separate faces, in both
  orientations; the exponent of the CPU time in the room count from 1 to 30 <= 1.15 (1 to 10 beside
  it).
- Replay: the planned job of 1, 2 and 3 rooms, along x and along y, replayed move by move (tests/machining_replay.py): the
  deepest travel into material not yet cut, the rapid descents that land in material, the least distance
  of a cutting position to the part minus the tool radius, the reachable stock left uncut, the
  engagement p95 and maximum (measured by the engine's crescent area) and the node warnings; beside it
  FreeCAD's paths of the same pocket at tolerance 0.1 (0.01 too with KELVANE_BENCH_FULL=1), its helix
  disks counted as cut, clear links as travels at depth, other links lifted and lowered at the feed.
"""
import math
import os
import signal
import sys
import threading
import time

from harness import FULL, another_round, interleaved_results, rounds, row

import kelvane  # noqa: F401  (installs the execute hook)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from machining_replay import moves_of, replay  # noqa: E402
from freecad_paths import adaptive2d_moves  # noqa: E402
from kelvane.ops.assembly.adaptive import target_area_per_distance  # noqa: E402
from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan import Plan
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.geo import Geometry
from kelvane.geo.algo.polylabel import find_largest_circle
from kelvane.ops.assembly.adaptive import adaptive_clearing
from kelvane.ops.part import Part
from kelvane.pipeline.execute import Pipeline, PipelineCancelled

TOOL_RADIUS, STEP_OVER, TARGET_Z = 2.0, 1.0, -5.0
SIDE, GAP, WIDTH = 30.0, 10.0, 4.5
OPTIONS = dict(tool_radius=TOOL_RADIUS, step_over=STEP_OVER, target_z=TARGET_Z, finishing=True)


def rooms(n):
    """n square rooms along x, each joined to the next by a corridor at mid height."""
    y0, y1 = (SIDE - WIDTH) / 2, (SIDE + WIDTH) / 2
    pts = []
    for i in range(n):
        x = i * (SIDE + GAP)
        pts += [(x, 0.0), (x + SIDE, 0.0)]
        if i < n - 1:
            pts += [(x + SIDE, y0), (x + SIDE + GAP, y0)]
    for i in reversed(range(n)):
        x = i * (SIDE + GAP)
        pts += [(x + SIDE, SIDE), (x, SIDE)]
        if i > 0:
            pts += [(x, y1), (x - GAP, y1)]
    return pts


def turned(boundary):
    """The pocket turned a quarter counter-clockwise about the origin (rooms along x become rooms along
    y), then moved back to x >= 0."""
    return [(SIDE - y, x) for x, y in boundary]


def part_of(boundary):
    return Part.from_polygons(boundary, [], (max(x for x, _ in boundary), max(y for _, y in boundary)))


def separate_rooms(n):
    """The n rooms of rooms(n) without their corridors: n square faces of one Part, the largest first
    (all equal: the default face "" is the first room)."""
    g = Geometry()
    for i in range(n):
        x = i * (SIDE + GAP)
        g.move_to(x, 0.0)
        for p in [(x + SIDE, 0.0), (x + SIDE, SIDE), (x, SIDE)]:
            g.line_to(*p)
        g.close_path()
    return Part.from_geometry_multi_face(g, (n * (SIDE + GAP) - GAP, SIDE))


def plan_faces(part):
    """One plan holding each face's planned steps, the faces in the part's order."""
    plans = [plan_clearing(part, face_id, **OPTIONS) for face_id in part.face_ids]
    plan = Plan(part.stock_region.boundary, [], plans[0].safe_z)
    for p in plans:
        plan.extend(p.steps)
    return plan


class Cold:
    """One cold run, timed by phase: planning, intent creation, the nodes, the aggregate.  `make_part`
    builds the part (default: the one face of the boundary), `make_plan` plans it."""

    def __init__(self, boundary=None, make_part=None, make_plan=lambda part: plan_clearing(part, **OPTIONS)):
        self.boundary = boundary
        self.make_part = make_part or (lambda: part_of(self.boundary))
        self.make_plan = make_plan

    def __call__(self):
        part = self.make_part()
        t0 = time.perf_counter()
        plan = self.make_plan(part)
        t1 = time.perf_counter()
        intent = create_intent(plan, part, 1)
        t2 = time.perf_counter()
        done, warned = {}, []

        def record(n):
            done[n.key] = (time.perf_counter(), n.error)
            if n.key.startswith("step:"):
                warned.extend(getattr(n.output, "warnings", None) or [])

        pipeline = Pipeline()
        ops = run_intent(intent, record, None, pipeline)
        t3 = time.perf_counter()
        failed = {k: e for k, (_, e) in done.items() if e}
        if failed:
            raise RuntimeError(f"nodes failed: {failed}")
        last_step = max(t for k, (t, _) in done.items() if k.startswith("step:"))
        self.shares = (t1 - t0, t2 - t1, last_step - t2, t3 - last_step)
        self.plan, self.pipeline, self.ops, self.commands = plan, pipeline, ops, len(ops)
        self.region_failed = sum(1 for w in warned if "region_failed" in repr(w))
        return t3 - t0


def computed_keys(boundary, plan, pipeline, invalidate=()):
    """A new intent of the plan run on the pipeline after invalidating the keys: the time and the keys
    whose node computed."""
    part = part_of(boundary)
    messages = []
    t0 = time.perf_counter()
    intent = create_intent(plan, part, 1)
    if invalidate:
        intent.invalidate(list(invalidate), pipeline)
    run_intent(intent, None, lambda f, m: messages.append(m), pipeline)
    elapsed = time.perf_counter() - t0
    return elapsed, sorted(m.split("\t")[0] for m in messages if m.endswith("\tcompute: done"))


def load_peer():
    sys.path.append("/usr/lib/freecad-python3/lib")
    try:
        import area
    except ImportError:
        return None
    return area


class Quiet:
    """Standard output closed at the descriptor while the peer prints its progress lines."""

    def __enter__(self):
        sys.stdout.flush()
        self.saved = os.dup(1)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)

    def __exit__(self, *exc):
        os.dup2(self.saved, 1)
        os.close(self.saved)


def freecad_clear(area, boundary, tolerance=0.01):
    def f():
        a = area.Adaptive2d()
        a.toolDiameter = 2 * TOOL_RADIUS
        a.stepOverFactor = STEP_OVER / (2 * TOOL_RADIUS)
        a.tolerance = tolerance
        a.helixRampDiameter = 1.6 * TOOL_RADIUS
        a.finishingProfile = True
        a.opType = area.AdaptiveOperationType.ClearingInside
        with Quiet():
            out = a.Execute([], [boundary], lambda paths: False)
        return sum(len(p[1]) for r in out for p in r.AdaptivePaths)
    return f


def freecad_outputs(area, boundary, tolerance):
    a = area.Adaptive2d()
    a.toolDiameter = 2 * TOOL_RADIUS
    a.stepOverFactor = STEP_OVER / (2 * TOOL_RADIUS)
    a.tolerance = tolerance
    a.helixRampDiameter = 1.6 * TOOL_RADIUS
    a.finishingProfile = True
    a.opType = area.AdaptiveOperationType.ClearingInside
    with Quiet():
        return a.Execute([], [boundary], lambda paths: False)


def interleaved_wall_cpu(fns, repeats):
    """Minimum wall and CPU time (the process's, all threads) of each function over rounds of the
    functions called in turn, under the harness's round rule."""
    wall, cpu = [math.inf] * len(fns), [math.inf] * len(fns)
    n, k, last = rounds(repeats), 0, 0.0
    while another_round(k, n, last):
        last = 0.0
        for i, fn in enumerate(fns):
            w0, c0 = time.perf_counter(), time.process_time()
            fn()
            dw, dc = time.perf_counter() - w0, time.process_time() - c0
            wall[i], cpu[i] = min(wall[i], dw), min(cpu[i], dc)
            last += dw
        k += 1
    return wall, cpu


ROOM_COUNTS = [1, 2, 3, 10] + ([30] if FULL else [])
ROOM_SECONDS = {2: 0.5, 10: 3.0, 30: 5.0}
ORIENTATIONS = (("along x", lambda b: b), ("along y", turned))


def path_length(ops):
    return sum(math.dist(a, b) for _, a, b in moves_of(ops))


def exponent(times, top):
    return math.log(times[top] / times[1]) / math.log(top)


def bench_rooms(area):
    """The cold run per room count, along x and along y, beside FreeCAD at both tolerances; the same rooms
    as separate faces of one Part; the job along y against the job along x; the growth exponents."""
    wall_of, cpu_of, jobs = {}, {}, {}
    for n in ROOM_COUNTS:
        for label, turn in ORIENTATIONS:
            boundary = turn(rooms(n))
            tolerances = [] if area is None else ([0.1] if n >= 30 else [0.01, 0.1])
            cold = Cold(boundary)
            fns = [cold] + [freecad_clear(area, boundary, t) for t in tolerances]
            wall, cpu = interleaved_wall_cpu(fns, 3 if n <= 3 else 1)
            wall_of[label, n], cpu_of[label, n] = wall[0], cpu[0]
            jobs[label, n] = (cold.commands, path_length(cold.ops), cold.region_failed)
            goals = [f"region_failed 0: {'met' if cold.region_failed == 0 else f'missed, {cold.region_failed}'}"]
            if n in ROOM_SECONDS:
                goals.append(f"<= {ROOM_SECONDS[n]:g} s: {'met' if wall[0] <= ROOM_SECONDS[n] else 'missed'}")
            name = f"  cold run, {n} room{'s' if n > 1 else ''} {label}"
            print(f"{name:<46} kelvane {wall[0] * 1e3:10.2f} ms (CPU {cpu[0] * 1e3:.2f} ms)   "
                  f"{cold.commands} commands   (goal: {'; '.join(goals)})")
            for t, w, c in zip(tolerances, wall[1:], cpu[1:]):
                bound = 0.1 if t < 0.05 else 0.5
                print(f"{'':<46} FreeCAD tolerance {t:<4g} {w * 1e3:10.2f} ms (CPU {c * 1e3:.2f} ms)   "
                      f"ratio {wall[0] / w:8.3g} (CPU {cpu[0] / c:.3g})   "
                      f"(goal: <= {bound:g}: {'met' if wall[0] <= bound * w else 'missed'})")
            if area is None:
                print(f"{'':<46} FreeCAD Adaptive2d skipped (area not importable)")
            elif n >= 30:
                print(f"{'':<46} FreeCAD tolerance 0.01 not timed at {n} rooms")
        (cx, lx, _), (cy, ly, _) = jobs["along x", n], jobs["along y", n]
        same = abs(cy / cx - 1) <= 0.1 and abs(ly / lx - 1) <= 0.1
        print(f"{'':<46} along y against along x: commands {cy / cx:.3f}, path length {ly / lx:.3f} "
              f"({lx / 1e3:.1f} m along x)   (goal: both within 10 %: {'met' if same else 'missed'})")
        faces = Cold(make_part=lambda: separate_rooms(n), make_plan=plan_faces)
        wall, cpu = interleaved_wall_cpu([faces], 3 if n <= 3 else 1)
        wall_of["faces", n], cpu_of["faces", n] = wall[0], cpu[0]
        name = f"  cold run, {n} separate face{'s' if n > 1 else ''}"
        ratios = "   ".join(f"{label} / faces CPU {cpu_of[label, n] / cpu[0]:.3g}" for label, _ in ORIENTATIONS)
        goal = ""
        if n == 10:
            met = all(cpu_of[label, n] <= 2 * cpu[0] for label, _ in ORIENTATIONS)
            goal = f"   (goal: joined <= 2x the faces' CPU in both orientations: {'met' if met else 'missed'})"
        print(f"{name:<46} kelvane {wall[0] * 1e3:10.2f} ms (CPU {cpu[0] * 1e3:.2f} ms)   {ratios}{goal}")
    for top in (10, 30):
        if top not in ROOM_COUNTS:
            continue
        for label in [o for o, _ in ORIENTATIONS] + ["faces"]:
            e_cpu, e_wall = exponent({n: cpu_of[label, n] for n in ROOM_COUNTS}, top), \
                exponent({n: wall_of[label, n] for n in ROOM_COUNTS}, top)
            goal = (f"goal: <= 1.15: {'met' if e_cpu <= 1.15 else 'missed'}" if top == 30
                    else "context: the goal is 1 to 30")
            what = "separate faces" if label == "faces" else label
            print(f"{f'  growth exponent, 1 to {top} rooms, {what}':<46} CPU {e_cpu:.2f}  wall {e_wall:.2f}   ({goal})")


def bench_replay(area, counts=(1, 2, 3)):
    """The replay check of the planned job (finishing on) per room count, along x and along y, beside
    FreeCAD's paths of the pocket along x (its helix disks counted as cut)."""
    target = target_area_per_distance(TOOL_RADIUS, STEP_OVER, 0.6)
    for n, (label, turn) in ((n, o) for n in counts for o in ORIENTATIONS):
        boundary = turn(rooms(n))
        part = part_of(boundary)
        plan = plan_clearing(part, **OPTIONS)
        warnings = []
        ops = run_intent(create_intent(plan, part, 1),
                         lambda c: warnings.extend(getattr(c.output, "warnings", None) or []), None)
        rep = replay(ops, boundary, [], TOOL_RADIUS, engagement_target=target)
        print(f"  replay, {n} room(s) {label}, kelvane: {rep.line(warnings)}")
        if area is None or label != "along x":
            continue
        for tol in ((0.01, 0.1) if FULL else (0.1,)):
            out = freecad_outputs(area, boundary, tol)
            disks = [[(o.HelixCenterPoint[0] + (math.dist(o.HelixCenterPoint, o.StartPoint) + TOOL_RADIUS) * math.cos(2 * math.pi * k / 32),
                       o.HelixCenterPoint[1] + (math.dist(o.HelixCenterPoint, o.StartPoint) + TOOL_RADIUS) * math.sin(2 * math.pi * k / 32))
                      for k in range(32)] for o in out]
            rep = replay(adaptive2d_moves(area, out, TARGET_Z), boundary, [], TOOL_RADIUS, disks, engagement_target=target)
            print(f"  replay, {n} room(s), FreeCAD tolerance {tol}: {rep.line()}")


def plate():
    """The 200 x 150 plate and its grid of round islands."""
    nx, ny, r = 6, 4, 4.0
    islands = [[(200 * (i + 0.5) / nx + r * math.cos(2 * math.pi * k / 16),
                 150 * (j + 0.5) / ny + r * math.sin(2 * math.pi * k / 16)) for k in range(16)]
               for i in range(nx) for j in range(ny)]
    return [(0.0, 0.0), (200.0, 0.0), (200.0, 150.0), (0.0, 150.0)], islands


def plate_part(seeded):
    boundary, islands = plate()
    if not seeded:
        return Part.from_polygons(boundary, islands, (200.0, 150.0))
    (cx, cy), r_max = find_largest_circle(boundary, islands, 0.1)
    rad = max(0.25 * r_max, 3.0)
    seed = [(cx + rad * math.cos(2 * math.pi * k / 32), cy + rad * math.sin(2 * math.pi * k / 32)) for k in range(32)]
    return Part.from_polygons(boundary, islands, (200.0, 150.0), [seed])


def ticks_through(fn):
    """fn() while a thread ticks: (seconds, ticks during fn, ticks alone in as long)."""
    count, stop = [0], threading.Event()

    def tick():
        while not stop.is_set():
            count[0] += 1
            time.sleep(0.0002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    t0, c0 = time.perf_counter(), count[0]
    fn()
    elapsed, during = time.perf_counter() - t0, count[0] - c0
    c1 = count[0]
    time.sleep(min(elapsed, 2.0))
    alone = (count[0] - c1) * elapsed / min(elapsed, 2.0)
    stop.set()
    ticker.join()
    return elapsed, during, alone


def interrupt_latency():
    """SIGINT from another thread one second into the direct walk: seconds until KeyboardInterrupt."""
    part, sent, done = plate_part(True), [], threading.Event()

    def send():
        # No signal once the walk is over (it would land in the bench itself).
        if not done.wait(1.0):
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=send)
    sender.start()
    try:
        adaptive_clearing(part, 3.0, 1.5)
        got = None
    except KeyboardInterrupt:
        got = time.perf_counter()
    done.set()
    sender.join()
    return None if got is None or not sent else got - sent[0]


def cancel_latency(stop=lambda intent: intent.cancel(), raised=PipelineCancelled):
    """Intent.cancel() (or another stop) one second into the plate's adaptive node: seconds until
    run_intent raises PipelineCancelled (or the stop's exception)."""
    part = plate_part(False)
    intent = create_intent(plan_clearing(part, tool_radius=3.0, step_over=1.5, target_z=-2.0), part, 1)
    started, sent = threading.Event(), []

    def on_batch_progress(_fraction, message):
        if message.endswith("\tadaptive_clearing: assemble"):
            started.set()

    def cancel():
        if started.wait(120):
            time.sleep(1.0)
            sent.append(time.perf_counter())
            stop(intent)

    canceller = threading.Thread(target=cancel)
    canceller.start()
    try:
        run_intent(intent, None, on_batch_progress, Pipeline())
        got = None
    except raised:
        got = time.perf_counter()
    started.set()
    canceller.join()
    return None if got is None or not sent else got - sent[0]


def bench_responsiveness():
    n = len(plate()[1])
    elapsed, during, alone = ticks_through(lambda: adaptive_clearing(plate_part(True), 3.0, 1.5))
    share = during / max(alone, 1)
    row(f"direct adaptive_clearing, plate, {n} islands", elapsed,
        goal=f"another thread ticks {during} times during it, {alone:.0f} alone in as long: "
             f"{share:.2f} (goal >= 0.5): {'met' if share >= 0.5 else 'missed'}")
    latency = interrupt_latency()
    if latency is None:
        print(f"{'  SIGINT one second into the walk':<46} the walk ended before the signal")
    else:
        row("  SIGINT one second in, until KeyboardInterrupt", latency,
            goal=f"<= 100 ms: {'met' if latency <= 0.1 else 'missed'}")
    latency = cancel_latency()
    if latency is None:
        print(f"{'  Intent.cancel() one second into the walk':<46} the run ended before the cancel")
    else:
        row("  Intent.cancel() one second in, until raised", latency,
            goal=f"<= 1000 ms (was 26 s): {'met' if latency <= 1.0 else 'missed'}")
    latency = cancel_latency(lambda _intent: signal.raise_signal(signal.SIGINT), KeyboardInterrupt)
    if latency is None:
        print(f"{'  SIGINT one second into the planned walk':<46} the run ended before the signal")
    else:
        row("  SIGINT into run_intent, until KeyboardInterrupt", latency,
            goal=f"<= 1000 ms (was the whole run): {'met' if latency <= 1.0 else 'missed'}")


def main():
    bench_responsiveness()
    area = load_peer()
    boundary = rooms(3)
    cold = Cold(boundary)
    peers = ([freecad_clear(area, boundary)] if FULL else []) + [freecad_clear(area, boundary, 0.1)]
    fns = [cold] + (peers if area else [])
    times, outs = interleaved_results(fns, repeats=3)
    ours = times[0]
    if area:
        if FULL:
            row("plan + intent + run, 3 rooms, cold", ours, times[1], "FreeCAD Adaptive2d", goal="ratio <= 0.5")
        else:
            row("plan + intent + run, 3 rooms, cold", ours,
                goal="ratio <= 0.5 vs FreeCAD Adaptive2d at tolerance 0.01 (KELVANE_BENCH_FULL=1 times it)")
        row("  the same, FreeCAD at its default tolerance", ours, times[-1], "FreeCAD tolerance 0.1",
            goal="context only: coarser than ours")
    else:
        row("plan + intent + run, 3 rooms, cold", ours, goal="ratio <= 0.5")
        print(f"{'':<46} FreeCAD Adaptive2d skipped (area not importable)")
    plan_s, intent_s, nodes_s, agg_s = cold.shares
    total = sum(cold.shares)
    print(f"{'  shares of the last cold run':<46} planning {plan_s / total:.3%}  intent {intent_s / total:.3%}"
          f"  nodes {nodes_s / total:.3%}  aggregate {agg_s / total:.3%}"
          f"   (goal: planning + intent <= 5%: {'met' if plan_s + intent_s <= 0.05 * total else 'missed'})")

    plan, pipeline = cold.plan, cold.pipeline
    keys = [f"step:{i}:{s.kind}" for i, s in enumerate(plan.steps)]
    last = max(i for i, s in enumerate(plan.steps) if s.kind == "adaptive_clearing")
    warm_inv, recomputed = min((computed_keys(boundary, plan, pipeline, [keys[last]]) for _ in range(3)), key=lambda r: r[0])
    allowed = sorted(keys[last:])
    row("  warm run after invalidating " + keys[last], warm_inv, ours, "cold run",
        goal=f"ratio <= 0.4; recomputed {recomputed} (allowed {allowed}): "
             f"{'ok' if set(recomputed) <= set(allowed) and keys[last] in recomputed else 'WRONG'}")
    warm, again = min((computed_keys(boundary, plan, pipeline) for _ in range(3)), key=lambda r: r[0])
    row("  warm run, nothing invalidated", warm, ours, "cold run",
        goal=f"ratio <= 0.05; recomputed {again or 'nothing'}")

    bench_rooms(area)
    bench_replay(area)


if __name__ == "__main__":
    main()
