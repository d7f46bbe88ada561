"""kelvane.image.srgb: the byte-to-linear and linear-to-byte tables, their lookups and the dithered
encoding."""
import numpy as np
import pytest

import kelvane.image.srgb as srgb
from tests.conftest import raises_exact

BYTES = np.arange(256, dtype=np.uint8)


def test_module_frame():
    assert srgb.__doc__ is None
    assert srgb.__all__ == ["srgb_to_linear", "linear_to_srgb"]
    assert srgb.srgb_to_linear.__text_signature__ == "(array)"
    assert srgb.linear_to_srgb.__text_signature__ == "(array, dither=False)"


def test_byte_table_values():
    table = srgb.srgb_to_linear(BYTES)
    assert table.dtype == np.float32 and table.shape == (256,)
    assert table[0] == 0.0 and table[255] == 1.0
    # Entries 0..10 lie on the linear segment, 11.. on the power segment.
    np.testing.assert_array_equal(table[:11], (BYTES[:11].astype(np.float32) / np.float32(255)) / np.float32(12.92))
    np.testing.assert_allclose(table[[1, 10, 11, 128]], [3.0353e-4, 3.0353e-3, 0.0033465, 0.21586], rtol=1e-4)
    assert np.all(np.diff(table) > 0)


@pytest.mark.parametrize("value,byte", [
    (0.5, 188), (-1.0, 0), (-0.0, 0), (2.0, 255), (float("nan"), 0), (float("inf"), 255), (float("-inf"), 0),
    (4 / 32768, 0), (4.49 / 32768, 0), (4.5 / 32768, 1), (5 / 32768, 1), (32767 / 32768, 255), (1.0, 255),
])
def test_linear_lookup(value, byte):
    assert srgb.linear_to_srgb(np.array([value], dtype=np.float32))[0] == byte


def test_round_trip_of_every_byte():
    np.testing.assert_array_equal(srgb.linear_to_srgb(srgb.srgb_to_linear(BYTES)), BYTES)


def test_shapes_follow_the_argument():
    out = srgb.linear_to_srgb(np.full((2, 3, 4), 0.5))
    assert out.dtype == np.uint8 and out.shape == (2, 3, 4) and np.all(out == 188)
    lin = srgb.srgb_to_linear([[0, 255], [128, 1]])
    assert lin.dtype == np.float32 and lin.shape == (2, 2)
    assert srgb.srgb_to_linear(7).shape == ()
    assert srgb.srgb_to_linear([]).shape == (0,)


@pytest.mark.parametrize("make", [
    lambda a: a,
    lambda a: np.ascontiguousarray(a[:, ::-1]),
    lambda a: a.T,                       # strided
    lambda a: a.astype(np.int64),
    lambda a: a.astype(np.uint16),
    lambda a: a.tolist(),
    lambda a: a.astype(">u2"),           # non-native order: the list path
])
def test_every_reading_path_agrees(make):
    rng = np.random.default_rng(3)
    a = rng.integers(0, 256, (7, 5), dtype=np.uint8)
    given = make(a)
    expected = srgb.srgb_to_linear(BYTES)[np.asarray(given)]
    np.testing.assert_array_equal(srgb.srgb_to_linear(given), expected)


@pytest.mark.parametrize("value,error,message", [
    ([1, 256], OverflowError, "out of range integral type conversion attempted"),
    (np.array([1, 256]), OverflowError, "out of range integral type conversion attempted"),
    (np.array([3, -1], dtype=np.int8), OverflowError, "can't convert negative int to unsigned"),
    ([-1], OverflowError, "can't convert negative int to unsigned"),
    ([1.0], TypeError, "'float' object cannot be interpreted as an integer"),
    (np.array([1.0], dtype=np.float32), TypeError, "'float' object cannot be interpreted as an integer"),
])
def test_byte_element_errors(value, error, message):
    with raises_exact(error, message):
        srgb.srgb_to_linear(value)


def test_linear_input_is_read_as_float32():
    # 0.5 + 1e-9 is 0.5 as a float32, so its index is exactly 16384.
    assert srgb.linear_to_srgb([0.5 + 1e-9, 1, True])[0] == 188
    np.testing.assert_array_equal(srgb.linear_to_srgb(np.array([0.5, 1.0])[::-1]), [255, 188])


def test_dither_must_be_a_bool():
    with raises_exact(TypeError, "argument 'dither': 'int' object is not an instance of 'bool'"):
        srgb.linear_to_srgb([0.5], dither=1)


def first_step():
    """A table index where the byte changes, and the bytes on both sides."""
    lin = np.arange(32769, dtype=np.float32) / np.float32(32768)
    table = srgb.linear_to_srgb(lin)
    i = int(np.flatnonzero(np.diff(table.astype(int)))[100]) + 1
    return i, int(table[i - 1]), int(table[i])


def test_dither_only_decides_the_rounding_between_neighbours():
    assert np.all(srgb.linear_to_srgb(np.full(5000, 0.5, np.float32), dither=True) == 188)
    i, below, above = first_step()
    # Index i - 0.25: without noise it rounds up to i; with ±0.5 noise it lands on either side.
    values = np.full(4000, (i - 0.25) / 32768, np.float32)
    assert np.all(srgb.linear_to_srgb(values) == above)
    dithered = srgb.linear_to_srgb(values, dither=True)
    assert set(np.unique(dithered).tolist()) == {below, above}


def test_dither_draws_fresh_unseeded_noise_every_call(monkeypatch):
    calls = []
    real = np.random.default_rng

    def recording_rng(*args, **kwargs):
        calls.append((args, kwargs))
        rng = real(0)

        class Recorder:
            def uniform(self, low, high, size):
                calls.append(("uniform", low, high, size))
                return rng.uniform(low, high, size)
        return Recorder()

    monkeypatch.setattr(np.random, "default_rng", recording_rng)
    srgb.linear_to_srgb(np.zeros((2, 3)), dither=True)
    srgb.linear_to_srgb([0.1], dither=True)
    srgb.linear_to_srgb([0.1])
    assert calls == [((), {}), ("uniform", -0.5, 0.5, 6), ((), {}), ("uniform", -0.5, 0.5, 1)]


def test_noise_is_taken_as_float32(monkeypatch):
    i, below, above = first_step()

    class Fixed:
        def uniform(self, low, high, size):
            # 0.24999999999 is 0.25 as a float32: index i - 0.75 + 0.25 is the half i - 0.5, which rounds
            # up; in doubles it would stay below the half.
            return np.full(size, 0.24999999999)
    monkeypatch.setattr(np.random, "default_rng", lambda: Fixed())
    value = np.array([(i - 0.75) / 32768], np.float32)
    assert srgb.linear_to_srgb(value)[0] == below
    assert srgb.linear_to_srgb(value, dither=True)[0] == above
