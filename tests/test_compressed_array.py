import threading

import numpy as np
import pytest

from kelvane.compressed_array import CompressedArray

from conftest import raises_exact

CONSTRUCTORS = [
    (CompressedArray.from_float32, np.float32, 1),
    (CompressedArray.from_int32, np.int32, 1),
    (CompressedArray.from_uint8_2d, np.uint8, 2),
    (CompressedArray.from_float32_2d, np.float32, 2),
]


def make(dtype, ndim, nbytes, seed=0):
    n = nbytes // np.dtype(dtype).itemsize
    rng = np.random.default_rng(seed)
    flat = (rng.integers(0, 200, n) if dtype != np.float32 else rng.random(n)).astype(dtype)
    if ndim == 1:
        return flat
    cols = next(k for k in (5, 4, 3, 1) if n % k == 0)
    return flat.reshape(-1, cols)


THRESHOLD_CASES = [
    (ctor, dtype, ndim, nbytes, nbytes > 4095)
    for ctor, dtype, ndim in CONSTRUCTORS
    for nbytes in (0, 4092, 4095, 4096, 4100)
    if dtype == np.uint8 or nbytes % 4 == 0
]


@pytest.mark.parametrize("ctor,dtype,ndim,nbytes,compressed", THRESHOLD_CASES)
def test_threshold_round_trip(ctor, dtype, ndim, nbytes, compressed):
    data = make(dtype, ndim, nbytes)
    c = ctor(data)
    assert c.uncompressed_size == nbytes
    if compressed:
        assert c.compressed_size != nbytes
    else:
        assert c.compressed_size == nbytes and c.ratio == 1.0
    out = c.to_numpy()
    assert out.dtype == dtype and out.shape == data.shape
    np.testing.assert_array_equal(out, data)
    assert out.flags.c_contiguous and out.flags.writeable


@pytest.mark.parametrize("ctor,dtype,ndim", CONSTRUCTORS)
def test_strided_input_is_read_in_logical_order(ctor, dtype, ndim):
    base = make(dtype, 2, 40000, seed=3).reshape(100, -1)
    views = [base[::2, 1::3], base.T, np.asfortranarray(base), base[::-1, ::-1]] if ndim == 2 else [
        base.ravel()[::3], base.ravel()[::-1], base[:, 0]]
    for v in views:
        assert not v.flags.c_contiguous or v.ndim == 1
        np.testing.assert_array_equal(ctor(v).to_numpy(), np.ascontiguousarray(v))


def test_zero_length_axis_and_empty():
    c = CompressedArray.from_uint8_2d(np.zeros((0, 5), np.uint8))
    assert c.to_numpy().shape == (0, 5)
    e = CompressedArray.from_float32(np.zeros(0, np.float32))
    assert (e.uncompressed_size, e.compressed_size, e.ratio) == (0, 0, 1.0)
    assert e.to_numpy().shape == (0,)


def test_ratio_reflects_content():
    rep = CompressedArray.from_float32(np.ones(100000, np.float32))
    assert rep.ratio < 0.01
    noise = CompressedArray.from_uint8_2d(np.random.default_rng(1).integers(0, 256, (100, 100), dtype=np.uint8))
    assert 1.0 < noise.ratio < 1.01
    assert noise.compressed_size == round(noise.ratio * noise.uncompressed_size)


def test_shape_of_2d_result():
    a = np.random.default_rng(2).random((1000, 3)).astype(np.float32)
    out = CompressedArray.from_float32_2d(a).to_numpy()
    assert out.shape == (1000, 3) and out.dtype == np.float32
    np.testing.assert_array_equal(out, a)


@pytest.mark.parametrize("ctor,arg,message", [
    (CompressedArray.from_int32, np.zeros(3, np.int64),
     "argument 'data': expected a 1-D numpy array of dtype int32, got a 1-D array of dtype int64"),
    (CompressedArray.from_float32_2d, np.zeros(3, np.float32),
     "argument 'data': expected a 2-D numpy array of dtype float32, got a 1-D array of dtype float32"),
    (CompressedArray.from_float32, np.zeros(3, ">f4"),
     "argument 'data': expected a 1-D numpy array of dtype float32, got a 1-D array of dtype >f4"),
    (CompressedArray.from_float32, [1.0, 2.0],
     "argument 'data': expected a 1-D numpy array of dtype float32, got 'list'"),
    (CompressedArray.from_uint8_2d, np.zeros((2, 2, 2), np.uint8),
     "argument 'data': expected a 2-D numpy array of dtype uint8, got a 3-D array of dtype uint8"),
])
def test_constructor_argument_errors(ctor, arg, message):
    with raises_exact(TypeError, message):
        ctor(arg)


def test_not_constructible_and_read_only():
    with pytest.raises(TypeError):
        CompressedArray()
    c = CompressedArray.from_float32(np.ones(4, np.float32))
    with pytest.raises(AttributeError):
        c.ratio = 2.0
    # The result is independent of the input: changing it later changes nothing stored.
    src = np.arange(2000, dtype=np.float32)
    c = CompressedArray.from_float32(src)
    src[:] = 0
    assert c.to_numpy()[1999] == 1999


def test_to_numpy_from_several_threads():
    # Four large results live at once, each from its own thread: each gets pages of its own (kept pages
    # from the first round in the second) and every element of its own source.
    sources = [np.arange(1 << 20, dtype=np.float32) * (k + 1) for k in range(4)]
    arrays = [CompressedArray.from_float32(s) for s in sources]
    for _ in range(2):
        results = [None] * 4

        def work(i):
            results[i] = arrays[i].to_numpy()

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for r, s in zip(results, sources):
            np.testing.assert_array_equal(r, s)
        assert not any(np.shares_memory(results[i], results[j]) for i in range(4) for j in range(i))
        del results, r


@pytest.mark.parametrize("ctor, dtype, shape", [
    ("from_float32", np.float32, (3 << 20,)),
    ("from_int32", np.int32, ((3 << 20) + 1,)),
    ("from_uint8_2d", np.uint8, (2053, 4099)),
    ("from_float32_2d", np.float32, (1031, 1031)),
])
def test_large_results_reuse_pages_only_once_freed(ctor, dtype, shape):
    # Large results take the pages of earlier freed ones: every element must be written again, and
    # pages still held by an array (or a view of it) must never be handed out.
    rng = np.random.default_rng(7)
    a = rng.integers(0, 200, size=shape).astype(dtype)
    b = (a[::-1] + 1).astype(dtype)  # differs from a everywhere
    ca, cb = getattr(CompressedArray, ctor)(a), getattr(CompressedArray, ctor)(b)
    for _ in range(3):
        ra = ca.to_numpy()
        view = ra.reshape(-1)[1:]
        del ra
        rb = cb.to_numpy()  # may not reuse the pages `view` holds
        np.testing.assert_array_equal(rb, b)
        np.testing.assert_array_equal(view, a.reshape(-1)[1:])
        del view, rb
        np.testing.assert_array_equal(ca.to_numpy(), a)  # freed pages that held b, rewritten whole
        assert cb.to_numpy().shape == shape
