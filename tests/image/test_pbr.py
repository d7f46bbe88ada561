"""kelvane.image.pbr.generate_brdf_lut: the table's layout and sampling against a plain re-computation,
its known rows, and the refusals."""
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kelvane.image import pbr
from kelvane.image.pbr import generate_brdf_lut
from tests.conftest import raises_exact, sanitized


def radical_inverse(i):
    bits = i & 0xFFFFFFFF
    return int(f"{bits:032b}"[::-1], 2) * 2.0 ** -32


def reference(size, sample_count):
    """The integral as written, in Python floats (IEEE doubles, the same libm), one cell at a time."""
    out = np.zeros((size, size, 2), np.float32)
    samples = [(i / sample_count, radical_inverse(i)) for i in range(sample_count)]
    for row in range(size):
        r = (row + 0.5) / size
        alpha2 = (r * r) * (r * r)
        k = (r + 1) * (r + 1) / 8

        def g1(x):
            return x / (x * (1 - k) + k)

        for col in range(size):
            cv = (col + 0.5) / size
            vx = math.sqrt(max(1 - cv * cv, 0.0))
            a = b = 0.0
            for u1, u2 in samples:
                cos_phi = math.cos(6.283185307179586 * u1)
                cos2 = (1 - u2) / (1 + (alpha2 - 1) * u2)
                if cos2 == 0:
                    continue
                nh = math.sqrt(cos2)
                st = math.sqrt(max(1 - nh * nh, 0.0))
                vh = max(cos_phi * st * vx + cv * nh, 0.0)
                nl = 2 * vh * nh - cv
                if nl <= 0:
                    continue
                gvis = g1(nl) * g1(cv) * vh / max(nh * cv, 1e-7)
                f = 1 - vh
                fc = (f * f) * (f * f) * f
                a += (1 - fc) * gvis
                b += fc * gvis
            out[row, col] = (a / sample_count, b / sample_count)
    return out


def test_module():
    assert pbr.__doc__ == "PBR BRDF integration for IBL."
    assert generate_brdf_lut.__text_signature__ == "(size=32, sample_count=1024)"


def test_defaults_shape_and_range():
    lut = generate_brdf_lut()
    assert lut.shape == (32, 32, 2) and lut.dtype == np.float32
    assert ((lut >= 0) & (lut <= 1)).all()
    assert (generate_brdf_lut(32, 1024) == lut).all()


@pytest.mark.parametrize("size,samples", [(1, 1), (1, 64), (3, 37), (5, 100), (2, 1500)])
def test_matches_the_plain_integral_exactly(size, samples):
    # Hammersley points from the low 32 bits, k = (r + 1)²/8, and passed-over samples in the divisor:
    # any difference shows in the last bit of some cell.
    assert (generate_brdf_lut(size, samples) == reference(size, samples)).all()


def test_size_one_is_the_middle_cell():
    lut = generate_brdf_lut(1)
    assert lut.shape == (1, 1, 2)
    assert (lut == reference(1, 1024)).all()


def test_first_and_last_rows():
    lut = generate_brdf_lut(32, 1024)
    smooth, rough = lut[0], lut[-1]
    assert abs(smooth[-1].sum() - 1) < 0.05        # smooth, head-on: scale + bias near 1
    assert smooth[0].max() < 0.05                  # smooth, grazing: both near 0
    assert rough[0, 0] > 0.5                       # rough, grazing: scale above one half


def test_result_is_a_reshaped_view_of_its_own_buffer():
    lut = generate_brdf_lut(4, 16)
    assert lut.flags.writeable and lut.flags.c_contiguous
    assert lut.base is not None and lut.base.shape == (32,) and lut.base.dtype == np.float32


@pytest.mark.parametrize("args,exc,message", [
    ((0,), ValueError, "size must be positive"),
    ((0, 0), ValueError, "size must be positive"),
    ((4, 0), ValueError, "sample_count must be positive"),
    ((-1,), OverflowError, "can't convert negative int to unsigned"),
    ((4, -1), OverflowError, "can't convert negative int to unsigned"),
    ((1.5,), TypeError, "argument 'size': 'float' object cannot be interpreted as an integer"),
    ((4, "8"), TypeError, "argument 'sample_count': 'str' object cannot be interpreted as an integer"),
])
def test_refusals(args, exc, message):
    with raises_exact(exc, message):
        generate_brdf_lut(*args)


HUGE = textwrap.dedent(r'''
    from kelvane.image.pbr import generate_brdf_lut
    for size in (1_000_000, 2**32, 2**63):   # 8 TB; 2·size² overflows
        try:
            generate_brdf_lut(size, 1)
        except MemoryError:
            pass
        else:
            raise SystemExit(f"no MemoryError for {size}")
    assert generate_brdf_lut(2, 4).shape == (2, 2, 2)
    print("ok")
''')


@sanitized
def test_huge_table_raises_memory_error():
    r = subprocess.run([sys.executable, "-c", HUGE], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and r.stdout.strip() == "ok", (r.returncode, r.stdout[-2000:], r.stderr[-2000:])
