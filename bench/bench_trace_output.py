"""Assembly results and their trace files against msgpack, and generate_helix against its kernel.

The result is a 1,000,000-point generate_helix, whose 1,000,000 drained move events are the trace (the
default run traces a 200,000-point helix: a million dictionaries on each side take minutes and 3.5 GiB;
KELVANE_BENCH_FULL=1 traces the million).
- write_trace against msgpack's Packer writing the same records (named maps with the same fields,
  each behind a 4-byte length) to a file.  The peer packs dictionaries built beforehand, as a host
  holding the events as dictionaries would; building them is not timed.  Both write to the same
  directory.
- result.trace against msgpack.unpackb of those records into dictionaries (the peer reads the maps
  back; the trace property builds them from the engine's events).
- generate_helix against kelvane.geo.algo.helix.generate_helix_3d for the same points: the generator
  also writes the commands, keeps the events for drain and cuts the 64-gon into the face, which the
  kernel does not.
- generate_helix at 1e5 and 1e6 points, for the scaling exponent.
The peers run interleaved, call for call; each figure is the minimum of at least five repeats (two in
the default run).  The
native figures (write_trace against the Tracer by hand, the face loop with and without its mark) come
from build/dev/kelvane_bench_trace_output.
"""
import math
import os
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import msgpack

from harness import FULL, interleaved, row
from kelvane.geo.algo import helix as kernel
from kelvane.ops.assembly.helix import generate_helix
from kelvane.ops.part import Part



def helix_args(points):
    """A 1000-revolution helix of exactly `points` points."""
    angle = 2 * math.pi * 1000
    return (0.0, 0.0), 5.0, 0.0, -1000.0, 1.0, "CCW", angle / (points - 1) * (1 + 1e-12)


def records_of(trace):
    """The records write_trace writes, as msgpack peers would hold them."""
    out = [{"kind": 10, "id": 1, "parent": 0, "source": "workplan", "label": "Standalone"},
           {"kind": 10, "id": 2, "parent": 1, "source": "helix", "label": "bench"}]
    for seq, e in enumerate(trace["events"]):
        out.append({"kind": 13, "seq": seq, "span": 2, "source": "helix", "move_kind": 0 if e["move_kind"] == "cut" else 1,
                    "tool": e["tool"], "progress": e["progress"]})
    out.append({"kind": 11, "id": 2, "parent": 0, "source": "helix", "label": ""})
    out.append({"kind": 11, "id": 1, "parent": 0, "source": "workplan", "label": ""})
    return out


def main():
    print("load average:", " ".join(f"{x:.2f}" for x in os.getloadavg()))
    traced = 1_000_000 if FULL else 200_000
    result = generate_helix(Part(None, (100.0, 50.0)), *helix_args(traced))
    trace = result.trace
    print("events:", len(trace["events"]))
    records = records_of(trace)
    del trace

    with tempfile.TemporaryDirectory() as tmp:
        ours_path, peer_path = str(Path(tmp) / "ours.klvn"), str(Path(tmp) / "peer.bin")

        def peer_write():
            packer = msgpack.Packer()
            with open(peer_path, "wb", buffering=8192) as f:
                f.write(b"KLVN\x03\x00\x00\x00\x00\x00\x00\x00")
                for rec in records:
                    b = packer.pack(rec)
                    f.write(struct.pack("<I", len(b)))
                    f.write(b)
                f.seek(8)
                f.write(struct.pack("<I", len(records)))

        t_ours, t_peer = interleaved([lambda: result.write_trace(ours_path, "helix", "bench"), peer_write])
        row(f"write_trace {traced:,} move events", t_ours, t_peer, "msgpack Packer to a file", ">= 5x faster (<= 0.2)")

    blobs = [msgpack.packb(r) for r in records]
    del records
    t_ours, t_peer = interleaved([lambda: result.trace, lambda: [msgpack.unpackb(b) for b in blobs]])
    row(f"result.trace {traced:,} events", t_ours, t_peer, "msgpack.unpackb to dicts", "faster (< 1)")
    del blobs

    args = helix_args(1_000_000)
    center, radius, z0, z1, pitch, _, step = args

    # A new part for every call, so that every call cuts into an empty cleared area.
    def ours():
        generate_helix(Part(None, (100.0, 50.0)), *args)

    def kern():
        kernel.generate_helix_3d(center, radius, radius, z0, z1, pitch, kernel.HelixDirection.CCW, step)

    t_ours, t_kernel = interleaved([ours, kern])
    row("generate_helix 1e6 points", t_ours, t_kernel, "generate_helix_3d kernel", "<= 1.5")

    small = helix_args(100_000)
    t5, t6 = interleaved([lambda: generate_helix(Part(None, (100.0, 50.0)), *small), ours])
    print(f"generate_helix scaling 1e5 -> 1e6: {t5 * 1e3:.2f} ms -> {t6 * 1e3:.2f} ms, exponent "
          f"{math.log10(t6 / t5):.3f} (goal: <= 1.05)")

    native = Path(__file__).resolve().parent.parent / "build" / "dev" / "kelvane_bench_trace_output"
    if native.exists():
        print(subprocess.run([str(native)], capture_output=True, text=True, check=True).stdout, end="")
    print("load average:", " ".join(f"{x:.2f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
