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
    ('bench wavy', 0.5, 'ROUND', None, '79eba429977a105852a213f9'),
    ('bench wavy', -0.5, 'ROUND', None, '4668c51c082e6a377fc2619f'),
    ('bench wavy', 3.0, 'ROUND', None, '848ed422459214479186fdc4'),
    ('fine waves', 1.5, 'ROUND', None, '0440275eac7747383292a69f'),
    ('fine waves', 1.5, 'MITER', None, '0b68c79f0b8c03fe2b3fe44a'),
    ('fine waves', 1.5, 'SQUARE', None, '976e4639be21c793f084bdbc'),
    ('fine waves', -1.5, 'ROUND', None, 'bb87f66ea3c45178201d5dd8'),
    ('fine waves', -1.5, 'MITER', None, '10723ecd6d1db7a055e93415'),
    ('fine waves', -1.5, 'SQUARE', None, '4b51df3a67cd89416e43f20d'),
    ('fine waves', 0.3, 'ROUND', None, 'df9f4165569442cd3439e4f7'),
    ('fine waves', 0.3, 'MITER', None, '4db3bb90098d40d0ce0edfe6'),
    ('fine waves', 0.3, 'SQUARE', None, '0581232621d64e8e928f9c14'),
    ('fine waves', -0.3, 'ROUND', None, '65faaa22ef32bc42cad67e1c'),
    ('fine waves', -0.3, 'MITER', None, 'b9ed57a674673d65c5b10eec'),
    ('fine waves', -0.3, 'SQUARE', None, 'dd5e58803dadcb9c368de613'),
    ('clockwise waves', 1.5, 'ROUND', None, 'b0eb0b1cbf2a272a8afa74c8'),
    ('clockwise waves', 1.5, 'MITER', None, '378a9536918d3ae87337a693'),
    ('clockwise waves', 1.5, 'SQUARE', None, '009c38cf83a92bead6701cff'),
    ('clockwise waves', -1.5, 'ROUND', None, '3b4c6a21e6be7196ec5918b4'),
    ('clockwise waves', -1.5, 'MITER', None, '88f48c790e94bd08c09c99a2'),
    ('clockwise waves', -1.5, 'SQUARE', None, 'ed4f9298e43e478e571f7059'),
    ('clockwise waves', 0.3, 'ROUND', None, '34ba97c7866f3a871962ca6b'),
    ('clockwise waves', 0.3, 'MITER', None, 'e8cbab8c04005d35370be69f'),
    ('clockwise waves', 0.3, 'SQUARE', None, '96866d869d41f34b955b37ad'),
    ('clockwise waves', -0.3, 'ROUND', None, '03af73e3fac7d83512424efa'),
    ('clockwise waves', -0.3, 'MITER', None, '03dfcecdee4f0d9e3a323fb9'),
    ('clockwise waves', -0.3, 'SQUARE', None, 'bdafa307dad19c61a8b85196'),
    ('saw teeth', 1.5, 'ROUND', None, '2d6f0dc9222fa4941cffc5c6'),
    ('saw teeth', 1.5, 'MITER', None, 'e2585ff1bfbefd4149fdb381'),
    ('saw teeth', 1.5, 'SQUARE', None, '78c5b1eea35d2382ff6e2f5a'),
    ('saw teeth', -1.5, 'ROUND', None, '08d814be907d4d301baf6eaf'),
    ('saw teeth', -1.5, 'MITER', None, 'e3b0c44298fc1c149afbf4c8'),
    ('saw teeth', -1.5, 'SQUARE', None, '99f5903e59b31a4fd0b647cb'),
    ('saw teeth', 0.3, 'ROUND', None, 'aa92bffa6d4513ed2a392b70'),
    ('saw teeth', 0.3, 'MITER', None, 'ff54d76938ff7559e8919970'),
    ('saw teeth', 0.3, 'SQUARE', None, 'e3a92ebfbf24230cfff0f10c'),
    ('saw teeth', -0.3, 'ROUND', None, '82b4acb6deae2bc8e8529a90'),
    ('saw teeth', -0.3, 'MITER', None, 'c81b30c17d031ccff586441e'),
    ('saw teeth', -0.3, 'SQUARE', None, '5eea9d19174a5edbcec517e7'),
    ('spike and notch', 1.5, 'ROUND', None, '570acb960319b56eed41697a'),
    ('spike and notch', 1.5, 'MITER', None, 'bec37c8ac7af150f6bd14d57'),
    ('spike and notch', 1.5, 'SQUARE', None, '4e1d42b6af5b803abc29275c'),
    ('spike and notch', -1.5, 'ROUND', None, 'a8b7339fd34d73f7147ed869'),
    ('spike and notch', -1.5, 'MITER', None, '22633614ee1b619387ea4042'),
    ('spike and notch', -1.5, 'SQUARE', None, 'a8b7339fd34d73f7147ed869'),
    ('spike and notch', 0.3, 'ROUND', None, '2211d2900add25e517ffabdc'),
    ('spike and notch', 0.3, 'MITER', None, '8f4ff399e0f421952dbc2b4a'),
    ('spike and notch', 0.3, 'SQUARE', None, '06305a981d3ce257ae8d7f09'),
    ('spike and notch', -0.3, 'ROUND', None, '3a3ed8c1f630e0cdb36f14a4'),
    ('spike and notch', -0.3, 'MITER', None, 'e70f8b954a4fb8c1764c924d'),
    ('spike and notch', -0.3, 'SQUARE', None, '1157f324dea25735bc7b0bdf'),
    ('random star', 1.5, 'ROUND', None, '5e766bc562db53631a57cfae'),
    ('random star', 1.5, 'MITER', None, '21726cdeeaee11d510cda72e'),
    ('random star', 1.5, 'SQUARE', None, '062c835da39159f0dc0286ea'),
    ('random star', -1.5, 'ROUND', None, 'a853fff51817e477f4fa6382'),
    ('random star', -1.5, 'MITER', None, 'f5855b1aab2866c300ea6137'),
    ('random star', -1.5, 'SQUARE', None, 'bc7e63d0a6b76b75e6d8075e'),
    ('random star', 0.3, 'ROUND', None, '491d2ed46ffb1209fa9fe0fd'),
    ('random star', 0.3, 'MITER', None, '15d2a6c685f7dd44d074e268'),
    ('random star', 0.3, 'SQUARE', None, '63b3feea1937ab365188da6a'),
    ('random star', -0.3, 'ROUND', None, '7d5b8651eb11de524166271a'),
    ('random star', -0.3, 'MITER', None, '17f1dc80952cd4aaa0e93389'),
    ('random star', -0.3, 'SQUARE', None, '47a6f4bfc17b5ade035c31c7'),
    ('repeated points', 1.5, 'ROUND', None, 'acf70efaefc50f04188a5a3f'),
    ('repeated points', 1.5, 'MITER', None, '55a1bda77c4831febd5e28cc'),
    ('repeated points', 1.5, 'SQUARE', None, '57eaadc8cc41ab3d17b5b465'),
    ('repeated points', -1.5, 'ROUND', None, 'e5fcf1f732c1db5449d47ff3'),
    ('repeated points', -1.5, 'MITER', None, '6562ad40b6ede64dfd488c6f'),
    ('repeated points', -1.5, 'SQUARE', None, 'eada3b8da21220a2a0b27c6e'),
    ('repeated points', 0.3, 'ROUND', None, 'db77571576c4a6f8f98bd905'),
    ('repeated points', 0.3, 'MITER', None, '3aacc8a4ce7bee058e7be2fb'),
    ('repeated points', 0.3, 'SQUARE', None, 'd2d22289b1a0f317666b18b7'),
    ('repeated points', -0.3, 'ROUND', None, '66af099d96db5e1a304e6686'),
    ('repeated points', -0.3, 'MITER', None, '97d2825ed3cca916e48c77cb'),
    ('repeated points', -0.3, 'SQUARE', None, 'efc2636fe9129a393d2647b2'),
    ('zig-zag', 0.3, 'ROUND', 'ROUND', '0810ac327d9fde03aae08184'),
    ('zig-zag', 0.3, 'ROUND', 'BUTT', 'f26a9b01e52b588a9932d963'),
    ('zig-zag', 0.3, 'ROUND', 'SQUARE', '519ee28e7a1978706bd567d6'),
    ('zig-zag', 1.5, 'ROUND', 'ROUND', 'ca9159b3a6a82c5894fa41d0'),
    ('zig-zag', 1.5, 'ROUND', 'BUTT', '36bd88940c44ed53770e1f2d'),
    ('zig-zag', 1.5, 'ROUND', 'SQUARE', 'cf57ef3aad8339b4db2c1f26'),
    ('open waves', 0.3, 'ROUND', 'ROUND', '12c9d5d567ce99e233de8086'),
    ('open waves', 0.3, 'ROUND', 'BUTT', '6bee671b589aba22c8dbe324'),
    ('open waves', 0.3, 'ROUND', 'SQUARE', '99ba3bb9604b792ad338c4ce'),
    ('open waves', 1.5, 'ROUND', 'ROUND', '98d760ac8ff8b95be2d6a174'),
    ('open waves', 1.5, 'ROUND', 'BUTT', 'd7fa3baec278bf19918721f3'),
    ('open waves', 1.5, 'ROUND', 'SQUARE', 'afc14c2bbc8d3fc69f5ebc97'),
]


@pytest.mark.parametrize("name, delta, join, end, want", ROWS)
def test_offset_matches_the_recorded_result(name, delta, join, end, want):
    assert digest(run_case(name, delta, join, end)) == want
