"""CompressedArray against zstandard + NumPy, parallel to_numpy, and TraceFile against msgpack.

Prints, from one run:
  1. from_float32 + to_numpy of 64 MiB float32 against zstandard (level 3) compress + decompress +
     numpy.frombuffer (goal: at most 1.1x its time);
  2. the speed-up of 4 threads each calling to_numpy at once over the same work done one after another
     (goal: at least 3x on 4 cores), the two forms in turn, minima of 21 rounds each;
  3. TraceFile of a file with 100,000 move events against msgpack.unpackb building dicts (goal: faster).
"""
import os
import struct
import tempfile
import threading
import time

import msgpack
import numpy as np
import zstandard

from kelvane.compressed_array import CompressedArray
from kelvane.trace import TraceFile
from harness import best, row, timed  # noqa: F401


def bench_round_trip():
    n = 64 * 1024 * 1024 // 4
    rng = np.random.default_rng(0)
    data = (rng.integers(0, 4000, n) * 0.25).astype(np.float32)  # quantised coordinates, as in scene buffers
    cctx = zstandard.ZstdCompressor(level=3)
    dctx = zstandard.ZstdDecompressor()

    def ours():
        out = CompressedArray.from_float32(data).to_numpy()
        assert out.shape == data.shape

    def peer():
        frame = cctx.compress(data)
        out = np.frombuffer(dctx.decompress(frame), dtype=np.float32)
        assert out.shape == data.shape

    t_ours, t_peer = best(ours), best(peer)
    c = CompressedArray.from_float32(data)
    print(f"round trip 64 MiB float32: kelvane {t_ours * 1e3:.1f} ms, zstandard+frombuffer {t_peer * 1e3:.1f} ms, "
          f"ratio {t_ours / t_peer:.2f}x (goal <= 1.1x); compression ratio {c.ratio:.3f} "
          f"(zstandard {len(cctx.compress(data)) / data.nbytes:.3f})")

    def dec_ours():
        c.to_numpy()
    frame = cctx.compress(data)

    def dec_peer():
        np.frombuffer(dctx.decompress(frame), dtype=np.float32)
    t_do, t_dp = best(dec_ours), best(dec_peer)
    print(f"to_numpy alone: kelvane {t_do * 1e3:.1f} ms, zstandard decompress+frombuffer {t_dp * 1e3:.1f} ms, "
          f"ratio {t_do / t_dp:.2f}x")
    return c


# Rounds of each form in the thread row.  On this machine (a virtual machine whose CPUs share physical
# cores with other work) a thread now and then decodes at about half speed for a whole call while it
# holds its CPU; plain zstd from C does the same.  A parallel round is as slow as its slowest thread,
# so four threads meet such a slowdown about four times as often as one call: the minimum needs more
# rounds to find a round that none of them met.
THREAD_ROUNDS = 21


def bench_threads(c):
    arrays = [c] * 4
    cpu = [0.0] * len(arrays)  # CPU time of each thread's call in the last parallel round

    def sequential():
        for a in arrays:
            a.to_numpy()

    def work(i):
        t0 = time.thread_time()
        arrays[i].to_numpy()
        cpu[i] = time.thread_time() - t0

    def parallel():
        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(arrays))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    # One parallel round first, so that every timed round finds four results' pages kept.  Then the
    # two forms in turn, minima of THREAD_ROUNDS rounds each (the default run's one-round rule for long
    # calls does not apply: a single round of either reads mostly page-fault and thread start-up noise).
    parallel()
    t_seq = t_par = float("inf")
    slowest = []  # per parallel round, the CPU time of its slowest thread
    for _ in range(THREAD_ROUNDS):
        t0 = time.perf_counter()
        sequential()
        t_seq = min(t_seq, time.perf_counter() - t0)
        t0 = time.perf_counter()
        parallel()
        t_par = min(t_par, time.perf_counter() - t0)
        slowest.append(max(cpu))
    # Rounds in which a thread used 1.3 times the time of the best sequential form's mean call.
    slowed = sum(t > 1.3 * t_seq / len(arrays) for t in slowest)
    print(f"4 x to_numpy of 64 MiB: sequential {t_seq * 1e3:.1f} ms, 4 threads {t_par * 1e3:.1f} ms, "
          f"speed-up {t_seq / t_par:.2f}x (goal >= 3x; {os.cpu_count()} CPUs); minima of {THREAD_ROUNDS} rounds, "
          f"{slowed} with a thread slowed 1.3x or more; load {os.getloadavg()[0]:.2f}")


def write_trace(path, n_events):
    records = [
        msgpack.packb({"kind": 10, "id": 1, "parent": 0, "source": "workplan", "label": "Standalone"}),
        msgpack.packb({"kind": 10, "id": 2, "parent": 1, "source": "adaptive", "label": "Adaptive clearing"}),
    ]
    for i in range(n_events):
        x, y = float(i % 1000) * 0.1, float(i // 1000) * 0.1
        records.append(msgpack.packb({
            "kind": 13, "seq": i, "span": 2, "source": "adaptive", "move_kind": i % 8,
            "tool": {"pos_x": x, "pos_y": y, "pos_z": -1.0, "heading": 0.5, "prev_x": x - 0.1, "prev_y": y,
                     "prev_z": -1.0},
            "progress": {"step_idx": i // 100, "ops_len": i, "status": 0},
        }))
    with open(path, "wb") as f:
        f.write(b"KLVN" + struct.pack("<HHI", 3, 0, len(records)))
        for r in records:
            f.write(struct.pack("<I", len(r)) + r)


def bench_trace():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "trace.bin")
        write_trace(path, 100_000)

        def ours():
            t = TraceFile(path)
            assert len(t) == 100_000

        def peer():
            with open(path, "rb") as f:
                data = f.read()
            count = struct.unpack_from("<I", data, 8)[0]
            pos, out = 12, []
            mv = memoryview(data)
            unpacker = msgpack.Unpacker(raw=False)
            for _ in range(count):
                (n,) = struct.unpack_from("<I", data, pos)
                pos += 4
                unpacker.feed(mv[pos:pos + n])
                out.append(unpacker.unpack())
                pos += n
            assert len(out) == 100_002

        t_ours, t_peer = best(ours), best(peer)
        print(f"read 100,000 move events: TraceFile {t_ours * 1e3:.1f} ms, msgpack.Unpacker dicts "
              f"{t_peer * 1e3:.1f} ms, ratio {t_ours / t_peer:.2f}x (goal < 1)")


if __name__ == "__main__":
    c = bench_round_trip()
    bench_threads(c)
    bench_trace()
