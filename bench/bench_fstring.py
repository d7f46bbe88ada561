"""The named-template renderer against str.format_map and a Python number formatter.

Each pair of rows is timed interleaved (the calls of kelvane and of the peer in alternating rounds, the
minimum per call of each), so that a load on the machine falls on both alike.
"""
from harness import interleaved_results, row
from kelvane.fstring import render_named

LINEAR_MOVE = "G1{x_cmd}{y_cmd}{z_cmd}{extra_cmd}{f_command}{s_command}"
WORDS = {"x_cmd": " X10.5", "y_cmd": " Y-2", "z_cmd": "", "extra_cmd": "", "f_command": " F1200", "s_command": " S500"}


def per_call_interleaved(fns, number, rounds=7):
    """Minimum time of one call of each function over `rounds` rounds of `number` calls, in turn."""
    def loop(fn):
        def run():
            for _ in range(number):
                fn()
        return run
    best, _ = interleaved_results([loop(fn) for fn in fns], repeats=rounds)
    return [t / number for t in best]


def bench_linear_move():
    assert render_named(LINEAR_MOVE, WORDS) == LINEAR_MOVE.format_map(WORDS)
    ours, peer = per_call_interleaved([lambda: render_named(LINEAR_MOVE, WORDS), lambda: LINEAR_MOVE.format_map(WORDS)],
                                      200_000)
    row("render_named linear_move, per call", ours, peer, "str.format_map", "<= 1", unit="ns")


def bench_fixed_numbers():
    names = [f"v{i}" for i in range(12)]
    template = " ".join("{%s:.3f}" % n for n in names)
    values = {n: repr(1234.5678 + i * 0.001) for i, n in enumerate(names)}

    def python_renderer():
        return " ".join(format(float(values[n]), ".3f") for n in names)

    assert render_named(template, values) == python_renderer()
    ours, peer = per_call_interleaved([lambda: render_named(template, values), python_renderer], 50_000)
    row("render_named 12 x .3f, per call", ours, peer, "float() + format, Python", "<= 0.33", unit="ns")


if __name__ == "__main__":
    bench_linear_move()
    bench_fixed_numbers()
