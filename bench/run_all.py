"""Runs every bench/bench_*.py in turn, each in its own process, and prints each script's wall time and
peak resident set size, then the totals.

Usage: python3 bench/run_all.py [script ...]   (all scripts by default)

Every script gets OPENBLAS_NUM_THREADS=1 (peers' BLAS on one thread, set before NumPy loads).  The long
rows run only with KELVANE_BENCH_FULL=1, and the default run times each row over at most two rounds
(harness.DEFAULT_ROUNDS), one when a round takes a quarter of a second or more (harness.LONG_ROUND).  The load average is printed before and after, since the machine may be
shared.  A script that fails stops the run with its exit status.
"""
import glob
import os
import subprocess
import sys
import time


def run(script, env):
    t0 = time.perf_counter()
    proc = subprocess.Popen([sys.executable, script], env=env)
    # wait4 gives this child's own peak RSS (in KiB on Linux), not the maximum over all children.
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, time.perf_counter() - t0, usage.ru_maxrss / 1024.0


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    scripts = argv or sorted(glob.glob(os.path.join(here, "bench_*.py")))
    env = dict(os.environ)
    env.setdefault("OPENBLAS_NUM_THREADS", "1")
    summary = []
    print("== load average at the start: " + " ".join(f"{v:.1f}" for v in os.getloadavg()), flush=True)
    t_all = time.perf_counter()
    for script in scripts:
        print(f"== {os.path.relpath(script)}", flush=True)
        rc, wall, rss = run(script, env)
        print(f"== {os.path.relpath(script)}: {wall:.1f} s, peak RSS {rss:.0f} MiB", flush=True)
        summary.append((os.path.basename(script), wall, rss))
        if rc != 0:
            print(f"== {os.path.relpath(script)} failed with exit status {rc}", flush=True)
            return rc
    total = time.perf_counter() - t_all
    print("\n== per script: wall time, peak RSS")
    for name, wall, rss in summary:
        print(f"  {name:<32} {wall:8.1f} s {rss:8.0f} MiB")
    peak = max((r for _, _, r in summary), default=0.0)
    print(f"== all {len(summary)} scripts: {total:.1f} s, largest peak RSS {peak:.0f} MiB")
    print("== load average at the end: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
