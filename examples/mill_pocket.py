"""Mill a pocket with an island: plan, run, read back the warnings, write G-code for a mill."""
from pathlib import Path

from kelvane.cnc.execution.intent import create_intent, run_intent
from kelvane.cnc.plan.clearing import plan_clearing
from kelvane.ops import Ops
from kelvane.ops.convert import GcodeDialectSpec
from kelvane.ops.part import Part

# A 60 x 40 mm pocket with a 10 x 10 mm island, in mm with y up.
outline = [(0.0, 0.0), (60.0, 0.0), (60.0, 40.0), (0.0, 40.0)]
island = [(25.0, 15.0), (25.0, 25.0), (35.0, 25.0), (35.0, 15.0)]
part = Part.from_polygons(outline, [island], (60.0, 40.0))

# A 6 mm end mill (radius 3), 2 mm step-over, the floor at z = -2, travel at z = 5.
plan = plan_clearing(part, tool_radius=3.0, step_over=2.0, target_z=-2.0, safe_z=5.0, finishing=True)
records = []
cut = run_intent(create_intent(plan, part, 1), records.append)
for r in records:
    if r.error:
        print(f"{r.key}: {r.error_kind}: {r.error}")
    for w in getattr(r.output, "warnings", []):
        print(f"{r.key}: {w}")

# The planned moves carry no feed or spindle speed: the host puts them in front.
job = Ops()
job.job_start()
job.set_spindle_rpm(18000)
job.set_feed_rate(800)
job.extend(cut)
job.set_spindle_rpm(0)
job.job_end()
mill = GcodeDialectSpec(laser_on="", laser_off="", set_speed="", preamble=["G21", "G90", "G17"],
                        postscript=["M5", "M30"], modal_feedrate=True)
machine = {"default_head_uid": "mill", "heads": [{"uid": "mill", "tool_number": 1, "max_power": 0}]}
out = job.to_gcode(mill, machine)
Path("pocket.gcode").write_text(out["text"])
print(f"pocket.gcode: {len(out['text'].splitlines())} lines from {len(cut)} commands, "
      f"steps {[s.kind for s in plan.steps]}")
