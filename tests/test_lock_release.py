"""Long calls on images, views and G-code give the interpreter lock back while they run."""
import numpy as np
import pytest

import kelvane.image.convert as image_convert
import kelvane.image.dither as dither
from kelvane.ops import Ops
from kelvane.ops.convert import GcodeDialectSpec, ViewSpec
from kelvane.ops.convert.view import render_ops
from conftest import ran_meanwhile

GREY = np.random.default_rng(5).integers(0, 256, (1500, 1500), dtype=np.uint8)
RGBA = np.random.default_rng(6).integers(0, 256, (1500, 1500, 4), dtype=np.uint8)
BAYER = np.arange(64, dtype=np.uint8).reshape(8, 8)


def long_job():
    ops = Ops()
    ops.set_power(0.5)
    ops.set_feed_rate(1000)
    for k in range(100_000):
        ops.line_to(k * 0.01, (k % 17) * 0.1, 0.0)
    return ops


JOB = long_job()
LUT = [bytes([k, k, k, 255]) for k in range(256)]
VIEW = ViewSpec((20.0, 20.0), (0.0, 0.0, 1000.0, 2.0), bytes([255, 0, 0, 255]), bytes([0, 0, 255, 255]),
                bytes([0, 0, 0, 0]), LUT, LUT)


@pytest.mark.parametrize("call", [
    lambda: dither.apply_floyd_steinberg_dither(GREY, False),
    lambda: dither.apply_error_diffusion_dither(GREY, "stucki", serpentine=True),
    lambda: dither.apply_bayer_dither(GREY, BAYER, False),
    lambda: dither.apply_halftone_dither(GREY, 0.5, 45.0, (10.0, 10.0)),
    lambda: image_convert.rgba_to_grayscale(RGBA, 1500, 1500, 1500),
    lambda: JOB.to_gcode(GcodeDialectSpec(), {"default_head_uid": "laser",
                                              "heads": [{"uid": "laser", "tool_number": 0, "max_power": 1000}]}),
    lambda: render_ops(JOB, VIEW),
], ids=["floyd-steinberg", "stucki", "bayer", "halftone", "grayscale", "to_gcode", "render_ops"])
def test_long_calls_release_the_lock(call):
    assert ran_meanwhile(call, tries=10)[0]
