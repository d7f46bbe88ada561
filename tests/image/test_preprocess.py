"""kelvane.image.preprocess: binarisation, 8-connected components, size filter and denoise."""
import numpy as np
import pytest

import kelvane.image.preprocess as pre

U_SHAPE = np.array([
    [1, 0, 0, 1],
    [1, 0, 0, 1],
    [1, 1, 1, 1],
], np.uint8)


def test_module_frame():
    assert pre.__doc__ is None
    assert pre.__all__ == ["grayscale_to_binary", "get_component_areas", "filter_components", "denoise_binary",
                           "compute_adaptive_threshold"]
    assert pre.grayscale_to_binary.__text_signature__ == (
        "(gray, threshold=0.5, invert=False, auto_threshold=True)")


@pytest.mark.parametrize("gray,kwargs,expected", [
    ([[0, 0, 255, 255]], {}, [[1, 1, 0, 0]]),                                   # Otsu t = 0
    ([[0, 0, 255, 255]], {"invert": True}, [[0, 0, 1, 1]]),
    ([[0, 0], [0, 0]], {}, [[1, 1], [1, 1]]),                                   # single level keeps t = 0
    ([[7, 7], [7, 7]], {}, [[0, 0], [0, 0]]),
    ([[10, 20, 200, 210, 220]], {}, [[1, 1, 0, 0, 0]]),
    ([[127, 128]], {"auto_threshold": False}, [[1, 0]]),                        # 0.5 gives 127
    ([[254, 255]], {"threshold": 2.0, "auto_threshold": False}, [[1, 1]]),
    ([[0, 1]], {"threshold": -3.0, "auto_threshold": False}, [[1, 0]]),
    ([[0, 1]], {"threshold": float("nan"), "auto_threshold": False}, [[1, 0]]),
    ([[0, 1, 2]], {"threshold": 1 / 255 + 1e-9, "auto_threshold": False}, [[1, 1, 0]]),
])
def test_grayscale_to_binary(gray, kwargs, expected):
    got = pre.grayscale_to_binary(np.array(gray, np.uint8), **kwargs)
    assert got.dtype == np.uint8
    np.testing.assert_array_equal(got, expected)


def test_otsu_matches_reference():
    rng = np.random.default_rng(1)
    gray = np.concatenate([rng.normal(60, 15, 3000), rng.normal(180, 20, 2000)]).clip(0, 255).astype(np.uint8)
    h = np.bincount(gray, minlength=256).astype(np.int64)
    total, n = int((np.arange(256) * h).sum()), gray.size
    best, t, wb, sb = 0.0, 0, 0, 0
    for g in range(256):
        if h[g] == 0:
            continue
        wb += int(h[g])
        wf = n - wb
        if wf == 0:
            continue
        sb += g * int(h[g])
        sigma = (wf * wb) * (sb / wb - (total - sb) / wf) ** 2
        if sigma > best:
            best, t = sigma, g
    got = pre.grayscale_to_binary(gray.reshape(50, 100))
    np.testing.assert_array_equal(got.ravel(), (gray <= t).astype(np.uint8))


@pytest.mark.parametrize("image,areas", [
    (np.zeros((3, 3), np.uint8), []),
    (np.zeros((0, 4), np.uint8), []),
    ([[1]], [1]),
    ([[1, 0], [0, 1]], [2]),                                   # corner contact connects
    ([[0, 1], [1, 0]], [2]),
    ([[1, 0, 1]], [1, 1]),
    (U_SHAPE, [8]),                                            # arms met as separate labels first
    ([[255, 0, 0, 9], [0, 0, 0, 9]], [1, 2]),                  # any non-zero byte is set
])
def test_component_areas(image, areas):
    assert pre.get_component_areas(image) == areas


def test_component_areas_match_reference_labelling():
    rng = np.random.default_rng(4)
    mask = (rng.random((60, 70)) < 0.45).astype(np.uint8)
    # Flood fill over the 8 neighbours as the reference.
    seen = np.zeros_like(mask, bool)
    areas = []
    for y, x in zip(*np.nonzero(mask)):
        if seen[y, x]:
            continue
        stack, count = [(y, x)], 0
        seen[y, x] = True
        while stack:
            cy, cx = stack.pop()
            count += 1
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    ny, nx = cy + dy, cx + dx
                    if 0 <= ny < 60 and 0 <= nx < 70 and mask[ny, nx] and not seen[ny, nx]:
                        seen[ny, nx] = True
                        stack.append((ny, nx))
        areas.append(count)
    assert pre.get_component_areas(mask) == sorted(areas)


def test_deep_union_chain_and_staircase():
    # A long diagonal staircase and a comb whose teeth join only at the bottom row build long parent chains.
    n = 3000
    stair = np.eye(n, dtype=np.uint8)
    assert pre.get_component_areas(stair) == [n]
    comb = np.zeros((50, 2 * n), np.uint8)
    comb[:, ::2] = 1
    comb[-1, :] = 1
    assert pre.get_component_areas(comb) == [int(comb.sum())]


def test_filter_components():
    image = np.array([[255, 0, 1, 1], [0, 0, 1, 0]], np.uint8)
    np.testing.assert_array_equal(pre.filter_components(image, 1), image)   # a copy, bytes kept
    np.testing.assert_array_equal(pre.filter_components(image, 0), image)
    np.testing.assert_array_equal(pre.filter_components(image, 2), [[0, 0, 1, 1], [0, 0, 1, 0]])
    np.testing.assert_array_equal(pre.filter_components(image, 4), np.zeros((2, 4)))
    np.testing.assert_array_equal(pre.filter_components(np.zeros((2, 2), np.uint8), 5), np.zeros((2, 2)))
    assert pre.filter_components(np.zeros((0, 3), np.uint8), 5).shape == (0, 3)
    with pytest.raises(OverflowError):
        pre.filter_components(image, -1)


@pytest.mark.parametrize("areas,expected", [
    ([], 0),
    ([500, 600], 2),
    ([1, 1, 1, 50, 60], 2),
    ([3, 4, 5, 200, 220], 6),
    ([150] * 12 + [2000], 100),
    ([7], 2),
    ([5, 9, 13], 6),                      # equal gaps: the first wins
    ([4294967295], 2),                    # no histogram over 0..2³²−1
    ([1, 200, 4294967295], 100),       # v = 200 below the widest gap, lowered to 100
    ((40, 3, 8), 9),                      # any order, a tuple
])
def test_adaptive_threshold(areas, expected):
    assert pre.compute_adaptive_threshold(areas) == expected


@pytest.mark.parametrize("areas,exc", [
    ([4294967296], OverflowError),
    ([-1], OverflowError),
    ("123", TypeError),
    ([1.5], TypeError),
])
def test_adaptive_threshold_refusals(areas, exc):
    with pytest.raises(exc):
        pre.compute_adaptive_threshold(areas)


def test_denoise_binary():
    image = np.zeros((40, 40), np.uint8)
    image[5:30, 5:25] = 1   # 500 pixels
    specks = [(35, 35), (0, 39), (38, 1)]
    noisy = image.copy()
    for y, x in specks:
        noisy[y, x] = 1
    np.testing.assert_array_equal(pre.denoise_binary(noisy), image)
    single = np.zeros((5, 5), np.uint8)
    single[2, 2] = 255
    np.testing.assert_array_equal(pre.denoise_binary(single), single)  # one component: a copy
    np.testing.assert_array_equal(pre.denoise_binary(np.zeros((3, 3), np.uint8)), np.zeros((3, 3)))
    assert pre.denoise_binary(np.zeros((0, 0), np.uint8)).shape == (0, 0)


@pytest.mark.parametrize("bad,exc", [
    (np.zeros((2, 3), np.float32), TypeError),
    (np.zeros((2, 3, 1), np.uint8), ValueError),
    ([[0, 300]], OverflowError),
])
def test_image_conversion_errors(bad, exc):
    for call in (pre.grayscale_to_binary, pre.get_component_areas, pre.denoise_binary,
                 lambda b: pre.filter_components(b, 3)):
        with pytest.raises(exc):
            call(bad)
