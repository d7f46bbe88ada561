"""Power-map benchmark.

rasterize_scanlines of a 5000 × 5000 texture from an Ops of 5,000 raster scan lines (bidirectional, one
per pixel row) of 5,000 power bytes each, with radius_px 2, compression included.  The peer paints the
same samples with NumPy (np.maximum.at into a zero texture, flat indices prepared beforehand) and then
thickens them with cv2.dilate and a 5 × 5 square kernel.  Goal: faster than the peer.
"""
import numpy as np

from harness import timed, row
from kelvane.image import rasterize_scanlines
from kelvane.ops import Ops

N = 5000
RADIUS = 2


def power_image():
    """A smooth relief with blank patches, as an engraved photo gives."""
    x = np.arange(N, dtype=np.float64)
    y = x[:, None]
    img = (128 + 127 * np.sin(x / 50.0) * np.cos(y / 70.0)).astype(np.uint8)
    img[((np.arange(N)[:, None] // 400) + (np.arange(N) // 400)) % 3 == 0] = 0
    return img


def raster_ops(img):
    """Row i at y = N − i mm (pixel row i at 1 px/mm), even rows left to right, odd rows back."""
    ops = Ops()
    for i in range(N):
        y = float(N - i)
        if i % 2 == 0:
            ops.move_to(0.0, y)
            ops.scan_to(float(N), y, 0.0, img[i].tobytes())
        else:
            ops.move_to(float(N), y)
            ops.scan_to(0.0, y, 0.0, img[i, ::-1].tobytes())
    return ops


def main():
    img = power_image()
    ops = raster_ops(img)
    ours, packed = timed(lambda: rasterize_scanlines(ops, N, N, (1.0, 1.0), radius_px=RADIUS))

    flat = np.arange(N * N, dtype=np.intp)   # sample k of row i lands on texel i·N + k
    samples = img.ravel()

    try:
        import cv2
    except ImportError:
        cv2 = None

    def peer():
        tex = np.zeros(N * N, np.uint8)
        np.maximum.at(tex, flat, samples)
        return cv2.dilate(tex.reshape(N, N), np.ones((2 * RADIUS + 1, 2 * RADIUS + 1), np.uint8))

    name = f"rasterize_scanlines {N}x{N}, {N} lines, r={RADIUS}"
    if cv2 is None:
        row(name + " (OpenCV missing)", ours)
        return
    theirs, want = timed(peer)
    assert np.array_equal(packed.to_numpy(), want), "the power maps differ"
    row(name, ours, theirs, "np.maximum.at + cv2.dilate", "< 1")
    print(f"{'':<46} compressed {packed.compressed_size / 1e6:.1f} MB of {packed.uncompressed_size / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
