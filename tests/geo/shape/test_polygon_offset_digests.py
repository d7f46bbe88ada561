"""Offsets bit for bit: digests of offset_polygon and offset_polyline results recorded from the plain
computation (the outline built in one piece, the pruning sample walked point by point), on the bench's
wavy outline and on outlines that are long enough to be worked in units on the pool or awkward (spikes,
saw teeth, both orientations, doubled points, random stars, open paths with every end)."""
import hashlib
import math

import numpy as np
import pytest

from kelvane.geo.shape import polygon as G


def wavy(n, radius, amplitude, waves):
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    r = radius + amplitude * np.sin(waves * t)
    return np.ascontiguousarray(np.column_stack([r * np.cos(t), r * np.sin(t)]))


def saw(teeth=80, depth=1.2):
    top = [(10 - 10 * i / (2 * teeth), 10 - (depth if i % 2 else 0)) for i in range(2 * teeth + 1)]
    return np.array([(0.0, 0.0), (10.0, 0.0), *top])


def spikes():
    h = 10 * math.tan(math.radians(0.5))
    return np.array([(0, 0), (10, 0), (10, 5 - h), (20, 5), (10, 5 + h), (10, 10), (0, 10), (0, 5 + h), (9, 5), (0, 5 - h)], float)


def random_star(n=1500):
    rng = np.random.default_rng(11)
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    r = rng.uniform(5, 10, n)
    return np.column_stack([r * np.cos(t), r * np.sin(t)])


def repeated_points():
    p = wavy(6000, 20, 0.5, 80)
    return np.repeat(p, 2, axis=0)  # every point twice: degenerate edges between


def zigzag(n):
    i = np.arange(n)
    return np.column_stack([i * 0.05, (i % 2) * 1.0])


CLOSED = {
    "bench wavy": lambda: wavy(100_000, 100, 2, 200),
    "fine waves": lambda: wavy(20_000, 20, 0.5, 80),
    "clockwise waves": lambda: wavy(20_000, 20, 0.5, 80)[::-1].copy(),
    "saw teeth": saw,
    "spike and notch": spikes,
    "random star": random_star,
    "repeated points": repeated_points,
}
OPEN = {"zig-zag": lambda: zigzag(6000), "open waves": lambda: wavy(12_000, 20, 0.5, 80)[:9000].copy()}


def digest(polys):
    h = hashlib.sha256()
    for p in polys:
        a = np.asarray(p, dtype=np.float64)
        h.update(len(a).to_bytes(8, "little"))
        h.update(a.tobytes())
    return h.hexdigest()[:24]


def run_case(name, delta, join, end=None):
    if name in CLOSED:
        return G.offset_polygon(CLOSED[name](), delta, getattr(G.JoinStyle, join))
    return G.offset_polyline(OPEN[name](), delta, getattr(G.JoinStyle, join), getattr(G.EndStyle, end))



ROWS = [
    ('bench wavy', 0.5, 'ROUND', None, 'de4fa5536a9d53be306c2ce4'),
    ('bench wavy', -0.5, 'ROUND', None, '48f226d8acad67237ebbe4b1'),
    ('bench wavy', 3.0, 'ROUND', None, 'ec49033dba6d44cb9a2c29e1'),
    ('fine waves', 1.5, 'ROUND', None, 'e439764b442915c5d3f4c46d'),
    ('fine waves', 1.5, 'MITER', None, '2f6988de19f822d10a22b8bc'),
    ('fine waves', 1.5, 'SQUARE', None, 'ca4b18d431eaa1605800c674'),
    ('fine waves', -1.5, 'ROUND', None, '5d06f284be47b86dbb019bd8'),
    ('fine waves', -1.5, 'MITER', None, '23b94c82a55f57851d9d71f9'),
    ('fine waves', -1.5, 'SQUARE', None, '5f76f8bc9642ff29086105cd'),
    ('fine waves', 0.3, 'ROUND', None, '7933d6e01fa86af3ca923f3f'),
    ('fine waves', 0.3, 'MITER', None, '64b36821c1d175210494cfad'),
    ('fine waves', 0.3, 'SQUARE', None, 'f9c999c695f170f13cc63066'),
    ('fine waves', -0.3, 'ROUND', None, '67fd325ef5f2a1486892c925'),
    ('fine waves', -0.3, 'MITER', None, '27d5b60c6f8d8bee5b6d7151'),
    ('fine waves', -0.3, 'SQUARE', None, '45398e2dc0b40cdbbf2a4770'),
    ('clockwise waves', 1.5, 'ROUND', None, '417eb5c4f3bbb1e309f986d7'),
    ('clockwise waves', 1.5, 'MITER', None, 'fb06510cd9ad352a1d160018'),
    ('clockwise waves', 1.5, 'SQUARE', None, '09f2bda3b8f1e92fab5f8ee4'),
    ('clockwise waves', -1.5, 'ROUND', None, '62259533fa57616376dc587f'),
    ('clockwise waves', -1.5, 'MITER', None, '234d0eaefc11411df457952e'),
    ('clockwise waves', -1.5, 'SQUARE', None, '4003b3433bd00c138b55fb37'),
    ('clockwise waves', 0.3, 'ROUND', None, 'e2e77d5f2eb1e1ea8cacee03'),
    ('clockwise waves', 0.3, 'MITER', None, '72a16f51ddf99117f086efe7'),
    ('clockwise waves', 0.3, 'SQUARE', None, 'f7b72c2f9938e8d6d44b34a3'),
    ('clockwise waves', -0.3, 'ROUND', None, 'fdb18d727dfd9991410edcca'),
    ('clockwise waves', -0.3, 'MITER', None, '850d3cf9c06ade1a5938f4a0'),
    ('clockwise waves', -0.3, 'SQUARE', None, 'f97ed6c27dedcb60a2e2f95f'),
    ('saw teeth', 1.5, 'ROUND', None, '58f242effb2d2bdae61e0dec'),
    ('saw teeth', 1.5, 'MITER', None, '7b00f3c02dc1045a11fd4ca4'),
    ('saw teeth', 1.5, 'SQUARE', None, 'fa05ddc48ac89b30598e6cef'),
    ('saw teeth', -1.5, 'ROUND', None, 'f7a34c275c0943fbe5291859'),
    ('saw teeth', -1.5, 'MITER', None, 'e3b0c44298fc1c149afbf4c8'),
    ('saw teeth', -1.5, 'SQUARE', None, 'aaeeda8f21065d30ad8894a7'),
    ('saw teeth', 0.3, 'ROUND', None, '47f8ffbb44dd06f375711ac9'),
    ('saw teeth', 0.3, 'MITER', None, '3a885b46b477ea93923cb217'),
    ('saw teeth', 0.3, 'SQUARE', None, '5f4df063b6648fc5001ba976'),
    ('saw teeth', -0.3, 'ROUND', None, 'a29ddd719cf32a33dfdebf03'),
    ('saw teeth', -0.3, 'MITER', None, '90138859ee7e0ffdf88a0579'),
    ('saw teeth', -0.3, 'SQUARE', None, '791792af85f8f20752fe44ab'),
    ('spike and notch', 1.5, 'ROUND', None, '40bf867fe4ef4569fd2bb02e'),
    ('spike and notch', 1.5, 'MITER', None, '8dc8ee68f8538d5c6202aa4e'),
    ('spike and notch', 1.5, 'SQUARE', None, '484b54594c11955baf3bc67a'),
    ('spike and notch', -1.5, 'ROUND', None, '5e054a41ae98ae654a06459e'),
    ('spike and notch', -1.5, 'MITER', None, '5e054a41ae98ae654a06459e'),
    ('spike and notch', -1.5, 'SQUARE', None, '5e054a41ae98ae654a06459e'),
    ('spike and notch', 0.3, 'ROUND', None, 'f830f4823b253cc8ab8fc6be'),
    ('spike and notch', 0.3, 'MITER', None, '2e84b1f42720cb8d58e33eb6'),
    ('spike and notch', 0.3, 'SQUARE', None, '18a3312de8a9daa3876dfad8'),
    ('spike and notch', -0.3, 'ROUND', None, '923067fdfb0a82dc04961d42'),
    ('spike and notch', -0.3, 'MITER', None, '2b8315452a5848c5179b538b'),
    ('spike and notch', -0.3, 'SQUARE', None, '2153577430bd4164ce329c71'),
    ('random star', 1.5, 'ROUND', None, '5a0be5a3239ca309f7ed6a2b'),
    ('random star', 1.5, 'MITER', None, '295e212ec5193300e1fd6e24'),
    ('random star', 1.5, 'SQUARE', None, 'ea5d00a8d42439b7f3ef5405'),
    ('random star', -1.5, 'ROUND', None, '32a973f670a8f93863a86a99'),
    ('random star', -1.5, 'MITER', None, 'e3b0c44298fc1c149afbf4c8'),
    ('random star', -1.5, 'SQUARE', None, '0ec985163f632d0daa42f0b6'),
    ('random star', 0.3, 'ROUND', None, 'ad8782394ed755a02409aa6f'),
    ('random star', 0.3, 'MITER', None, 'faf3d7953c1322810b4817da'),
    ('random star', 0.3, 'SQUARE', None, 'feb236bf1cc891fc2b65f792'),
    ('random star', -0.3, 'ROUND', None, 'de2ab97258e1a72d48a72b4e'),
    ('random star', -0.3, 'MITER', None, 'e3b0c44298fc1c149afbf4c8'),
    ('random star', -0.3, 'SQUARE', None, '66a00b29e16e00f002d822de'),
    ('repeated points', 1.5, 'ROUND', None, '371ad56c668eaed0131810fb'),
    ('repeated points', 1.5, 'MITER', None, '999f930b5bfccfb107b2a378'),
    ('repeated points', 1.5, 'SQUARE', None, '972cfb55f41dcfac014f3d18'),
    ('repeated points', -1.5, 'ROUND', None, '00d298c8ff0af8b8144e64d4'),
    ('repeated points', -1.5, 'MITER', None, '6c28a93f1d1c52d6ff2ec389'),
    ('repeated points', -1.5, 'SQUARE', None, 'c0e7727956397aebff9ec2c4'),
    ('repeated points', 0.3, 'ROUND', None, '9179fdd568a301237d188426'),
    ('repeated points', 0.3, 'MITER', None, '21303d2672df7223ec3ddca9'),
    ('repeated points', 0.3, 'SQUARE', None, '37777a89a8da61a5c1e6153d'),
    ('repeated points', -0.3, 'ROUND', None, 'e199914ced58b53e9f16cb46'),
    ('repeated points', -0.3, 'MITER', None, '4d883ea1da6fae9546ee9758'),
    ('repeated points', -0.3, 'SQUARE', None, '65c09071f7d21aafbeddb919'),
    ('zig-zag', 0.3, 'ROUND', 'ROUND', 'b6274e69e67babe7c9faf3ff'),
    ('zig-zag', 0.3, 'ROUND', 'BUTT', 'd4e75163ec0c36ce22bf1033'),
    ('zig-zag', 0.3, 'ROUND', 'SQUARE', '0d5a7bdfed64d32933700336'),
    ('zig-zag', 1.5, 'ROUND', 'ROUND', '9a301da3598274b6a47ae400'),
    ('zig-zag', 1.5, 'ROUND', 'BUTT', 'e773bed76acecaee5c46d051'),
    ('zig-zag', 1.5, 'ROUND', 'SQUARE', '3f0055b1d6080624a3f73930'),
    ('open waves', 0.3, 'ROUND', 'ROUND', 'ebbde4d40c94a92f130c20f1'),
    ('open waves', 0.3, 'ROUND', 'BUTT', '2ee6e22a13d50993417953bc'),
    ('open waves', 0.3, 'ROUND', 'SQUARE', '077cc5279cb2d21bb358e55c'),
    ('open waves', 1.5, 'ROUND', 'ROUND', '21ac6dbe94aec039dff0a64e'),
    ('open waves', 1.5, 'ROUND', 'BUTT', '043021a14d8fffee541599aa'),
    ('open waves', 1.5, 'ROUND', 'SQUARE', '8798923daa53a5c90377ccb4'),
]


@pytest.mark.parametrize("name, delta, join, end, want", ROWS)
def test_offset_matches_the_recorded_result(name, delta, join, end, want):
    assert digest(run_case(name, delta, join, end)) == want
