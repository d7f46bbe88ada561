"""CompressedArray against zstandard + NumPy, parallel to_numpy, and TraceFile against msgpack.

Prints, from one run:
  1. from_float32 + to_numpy of 64 MiB float32 against zstandard (level 3) compress + decompress +
     numpy.frombuffer (goal: at most 1.1x its time);
  2. the speed-up (scaling) of 4 threads each calling to_numpy at once over the same 4 calls one after
     another on one thread (goal: at least 3x on 4 cores), against the scaling of a plain zstandard decode
     of the same 64 MiB at level 3 done both ways (goal: kelvane's scaling at least 0.9x its scaling).
     Scaling is the median time of the one-thread form over that of the four-thread form, medians of 21
     rounds; every round runs every side's two forms in turn, the four-thread form on one pool of 4
     threads started before.  Each side's median CPU time per call in both forms is printed beside it:
     on a loaded machine the wall-time scaling reads mostly the scheduler, the CPU time per call whether
     a call does more work beside three others.
     The peers: ZstdDecompressor.decompress, as its users call it (each call returns a new bytes object,
     read with numpy.frombuffer), and stream_reader().readinto of a buffer each thread keeps.  What
     differs: zstandard's frame is its own level-3 frame of the same data from its own zstd (the sizes are
     printed); to_numpy returns a new array whose pages (advised huge) it takes from earlier freed
     results, decompress takes fresh pages from the system for each result (zeroed first) and readinto
     writes into the same pages every time; each thread keeps one decompression context on every side;
  3. TraceFile of a file with 100,000 move events against msgpack.unpackb building dicts (goal: faster).
"""
import os
import statistics
import struct
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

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
    return c, frame


# Rounds of each form in the thread row.  On this machine (a virtual machine whose CPUs share physical
# cores with other work) a thread now and then decodes at about half speed for a whole call while it
# holds its CPU; plain zstd from C does the same.  A parallel round is as slow as its slowest thread,
# so four threads meet such a slowdown about four times as often as one call: medians of many rounds
# hold still where a few rounds do not.
THREAD_ROUNDS = 21
THREADS = 4


def bench_threads(c, frame):
    local = threading.local()  # each pool thread's zstandard context and kept output buffer

    def peer_context():
        if not hasattr(local, "dctx"):
            local.dctx = zstandard.ZstdDecompressor()
            local.buffer = bytearray(c.uncompressed_size)
        return local.dctx

    def decompress():
        return np.frombuffer(peer_context().decompress(frame), dtype=np.float32)

    def readinto():
        with peer_context().stream_reader(frame) as reader:
            assert reader.readinto(local.buffer) == len(local.buffer)
        return np.frombuffer(local.buffer, dtype=np.float32)

    sides = [("kelvane to_numpy", c.to_numpy), ("zstandard decompress", decompress),
             ("zstandard readinto", readinto)]
    # CPU time of each call in the one-thread and the four-thread form: unlike wall time it does not
    # count the time a thread waits for a CPU that other work holds, so on a loaded machine it still
    # shows whether a call does more work beside three others (memory traffic, faults, locks).
    cpu_one = {name: [] for name, _ in sides}
    cpu_four = {name: [] for name, _ in sides}
    pool = ThreadPoolExecutor(THREADS)

    def timed_call(fn):
        t0 = time.thread_time()
        out = fn()
        return out, time.thread_time() - t0

    def one_thread(name, fn):
        cpu_one[name].extend(timed_call(fn)[1] for _ in range(THREADS))

    def four_threads(name, fn):
        calls = list(pool.map(lambda _: timed_call(fn), range(THREADS)))
        cpu_four[name].extend(t for _, t in calls)
        return [out for out, _ in calls]

    # Every side's results equal the data, and every pool thread has its context, buffer and (for
    # to_numpy) four results' pages kept before the timed rounds.  Then the sides' two forms in turn
    # (the default run's one-round rule for long calls does not apply: a single round of either reads
    # mostly page-fault and scheduling noise).
    expected = c.to_numpy()
    for name, fn in sides:
        assert all(np.array_equal(out, expected) for out in four_threads(name, fn)), name
        assert np.array_equal(fn(), expected), name
        cpu_four[name].clear()
    del expected
    one = {name: [] for name, _ in sides}
    four = {name: [] for name, _ in sides}
    for _ in range(THREAD_ROUNDS):
        for name, fn in sides:
            t0 = time.perf_counter()
            one_thread(name, fn)
            one[name].append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            four_threads(name, fn)
            four[name].append(time.perf_counter() - t0)
    pool.shutdown()
    scaling = {}
    for name, _ in sides:
        t_one, t_four = statistics.median(one[name]), statistics.median(four[name])
        scaling[name] = t_one / t_four
        c_one, c_four = statistics.median(cpu_one[name]), statistics.median(cpu_four[name])
        print(f"{THREADS} x {name} of 64 MiB: one thread {t_one * 1e3:.1f} ms, {THREADS} threads "
              f"{t_four * 1e3:.1f} ms, scaling {scaling[name]:.2f}x (medians of {THREAD_ROUNDS} rounds); "
              f"CPU per call {c_one * 1e3:.1f} -> {c_four * 1e3:.1f} ms ({c_four / c_one:.2f}x)")
    ours = scaling["kelvane to_numpy"]
    print(f"  kelvane scaling {ours:.2f}x (goal >= 3x; {os.cpu_count()} CPUs, "
          f"{len(os.sched_getaffinity(0))} in this process's mask); frames kelvane {c.compressed_size} bytes, "
          f"zstandard {len(frame)} bytes; load {os.getloadavg()[0]:.2f}")
    for name, _ in sides[1:]:
        print(f"  scaling ratio against {name}: {ours / scaling[name]:.2f} (goal >= 0.9)")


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
    c, frame = bench_round_trip()
    bench_threads(c, frame)
    bench_trace()
