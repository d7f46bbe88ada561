"""kelvane.geo.algo.hull: convex and concave (shrink-wrap) outlines of boolean images."""
import math
import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kelvane.geo import Geometry
from kelvane.geo.algo import hull
from kelvane.geo.algo.hull import get_concave_hull, get_enclosing_hull, get_hulls_from_image
from tests.conftest import raises_exact


def points(g):
    """The hull vertices of a closed Geometry (the closing point dropped), checking its form."""
    d = g.to_dict()
    cmds = d["commands"]
    assert cmds[0][0] == "M" and all(c[0] == "L" for c in cmds[1:])
    assert cmds[-1][1:] == cmds[0][1:] and all(c[3] == 0.0 for c in cmds)
    assert d["last_move_to"] == cmds[0][1:] and d["uniform_scalable"] is True
    return [(c[1], c[2]) for c in cmds[:-1]]


def ring_5x5():
    a = np.ones((5, 5), np.uint8)
    a[2, 2] = 0
    return a


def blobs(width=100, height=60):
    img = np.zeros((height, width), np.uint8)
    img[10:30, 5:25] = 1
    img[20:50, 70:95] = 1
    return img


def shoelace(pts):
    return abs(sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(pts, pts[1:] + pts[:1]))) / 2


# ---- convex hulls ---------------------------------------------------------------------------------

@pytest.mark.parametrize("image", [
    np.zeros((4, 4), np.uint8),
    [[1, 1]],                                   # two pixels: collinear
    np.eye(5, dtype=np.uint8),                  # a diagonal
    np.ones((1, 6), np.uint8),                  # a row
    np.ones((6, 1), np.uint8),                  # a column
], ids=["empty", "pair", "diagonal", "row", "column"])
def test_no_convex_hull_of_collinear_or_empty_content(image):
    assert get_enclosing_hull(image) is None
    assert get_hulls_from_image(image) == []
    assert get_concave_hull(image) is None


def test_square_hull_of_the_full_2x2():
    g = get_enclosing_hull(np.ones((2, 2)))
    assert isinstance(g, Geometry)
    assert points(g) == [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]


def test_hole_gives_its_own_diamond():
    outer, hole = get_hulls_from_image(ring_5x5())
    assert points(outer) == [(0.0, 0.0), (4.0, 0.0), (4.0, 4.0), (0.0, 4.0)]
    assert sorted(points(hole)) == sorted([(3.0, 2.0), (2.0, 1.0), (1.0, 2.0), (2.0, 3.0)])


def test_two_blobs_give_two_hulls_and_one_enclosing():
    img = blobs()
    a, b = get_hulls_from_image(img)
    assert sorted(points(a)) == sorted([(5.0, 10.0), (24.0, 10.0), (24.0, 29.0), (5.0, 29.0)])
    assert sorted(points(b)) == sorted([(70.0, 20.0), (94.0, 20.0), (94.0, 49.0), (70.0, 49.0)])
    enclosing = points(get_enclosing_hull(img))
    assert sorted(enclosing) == sorted([(5.0, 10.0), (24.0, 10.0), (94.0, 20.0), (94.0, 49.0), (70.0, 49.0),
                                        (5.0, 29.0)])


# ---- concave hull ---------------------------------------------------------------------------------

@pytest.mark.parametrize("gravity", [0.0, -3.0, 0.0004, float("nan"), -math.inf])
def test_negligible_gravity_returns_the_enclosing_hull(gravity):
    img = blobs()
    assert points(get_concave_hull(img, gravity)) == points(get_enclosing_hull(img))


def test_gravity_above_one_acts_as_one():
    img = blobs()
    assert points(get_concave_hull(img, 7.5)) == points(get_concave_hull(img, 1.0))
    assert points(get_concave_hull(img, math.inf)) == points(get_concave_hull(img, 1.0))


@pytest.mark.parametrize("image", [np.zeros((8, 8), np.uint8), np.pad([[1]], 3), np.pad([[1, 1]], 3)],
                         ids=["background", "one-pixel", "two-pixels"])
def test_no_concave_hull_without_a_proper_hull(image):
    assert get_concave_hull(image, 0.5) is None


def test_filled_rectangle_keeps_its_resampled_outline():
    img = np.zeros((30, 40), np.uint8)
    img[5:25, 8:30] = 1
    pts = points(get_concave_hull(img, 1.0))
    # Every point stays on the rectangle's border pixels.
    assert len(pts) == 2 * (21 + 19)
    assert all(img[int(y), int(x)] for x, y in pts)
    assert shoelace(pts) == 21 * 19


def test_two_distant_blobs_sag_into_the_gap():
    img = blobs()
    convex = shoelace(points(get_enclosing_hull(img)))
    light = shoelace(points(get_concave_hull(img, 0.1)))
    heavy = shoelace(points(get_concave_hull(img, 1.0)))
    content = 19 * 19 + 24 * 29
    assert content < heavy < light < convex
    assert heavy < content * 1.25


def inside_or_near(ring, q, reach):
    """Even-odd containment of the points q in the closed ring, or distance to it within reach."""
    a, b = ring[:-1][None, :, :], ring[1:][None, :, :]
    p = q[:, None, :]
    ay, by = a[..., 1], b[..., 1]
    crosses = (ay > p[..., 1]) != (by > p[..., 1])
    with np.errstate(divide="ignore", invalid="ignore"):
        x = a[..., 0] + (p[..., 1] - ay) * (b[..., 0] - a[..., 0]) / (by - ay)
    inside = (crosses & (p[..., 0] < x)).sum(axis=1) % 2 == 1
    d = b - a
    t = np.clip(((p - a) * d).sum(-1) / np.maximum((d * d).sum(-1), 1e-300), 0.0, 1.0)
    near = np.hypot(*np.moveaxis(a + t[..., None] * d - p, -1, 0)).min(axis=1) <= reach
    return inside | near


def test_the_band_never_passes_through_content():
    rng = np.random.default_rng(5)
    img = np.zeros((80, 120), np.uint8)
    for _ in range(8):
        x, y, r = rng.integers(10, 110), rng.integers(10, 70), rng.integers(3, 9)
        yy, xx = np.ogrid[:80, :120]
        img[(xx - x) ** 2 + (yy - y) ** 2 <= r * r] = 1
    for allow in (False, True):
        g = get_concave_hull(img, 1.0, allow)
        pts = points(g)
        path = np.array(pts + pts[:1])
        # Every content pixel centre lies inside the outline or within a pixel of it.
        assert inside_or_near(path, np.argwhere(img)[:, ::-1].astype(float), 1.01).all()
        if not allow:
            assert not g.has_self_intersections()


def test_arguments_by_name_and_their_types():
    img = blobs()
    assert points(get_concave_hull(boolean_image=img, allow_self_intersections=True, gravity=0.3)) == \
        points(get_concave_hull(img, 0.3, True))
    assert points(get_concave_hull(img, 1)) == points(get_concave_hull(img, 1.0))
    with raises_exact(TypeError, "argument 'gravity': must be real number, not str"):
        get_concave_hull(img, "0.1")
    with pytest.raises(TypeError, match="^argument 'allow_self_intersections'"):
        get_concave_hull(img, 0.1, 1)
    with pytest.raises(TypeError, match="^argument 'gravity'"):
        get_concave_hull(img, None)


@pytest.mark.parametrize("f", [get_enclosing_hull, get_hulls_from_image, get_concave_hull])
@pytest.mark.parametrize("image, n", [(np.zeros(4), 1), (np.zeros((2, 2, 2)), 3), (np.float64(1), 0)])
def test_image_shape_must_be_a_pair(f, image, n):
    with raises_exact(ValueError, f"expected tuple of length 2, but got tuple of length {n}"):
        f(image)


def test_integer_images_keep_their_content_and_floats_truncate():
    img = blobs()
    expected = points(get_concave_hull(img, 0.2))
    assert points(get_concave_hull(img.astype(np.uint16) * 256, 0.2)) == expected
    assert points(get_concave_hull(img.astype(bool), 0.2)) == expected
    assert points(get_concave_hull(img * 255.0, 0.2)) == expected
    assert get_enclosing_hull(np.full((3, 3), 0.9)) is None


def test_module_surface():
    assert hull.__all__ == ["get_enclosing_hull", "get_hulls_from_image", "get_concave_hull"]
    assert get_concave_hull.__text_signature__ == "(boolean_image, gravity=0.1, allow_self_intersections=False)"
    assert get_hulls_from_image.__text_signature__ == "(boolean_image)"
    assert get_enclosing_hull.__text_signature__ == "(boolean_image)"
    assert hull.__doc__.startswith("Hull computation from binary images.\n\n")


# ---- diagnostics ----------------------------------------------------------------------------------

RUN = textwrap.dedent("""
    import sys
    import numpy as np
    from kelvane.geo.algo.hull import get_concave_hull
    img = np.zeros((60, 100), np.uint8)
    img[10:30, 5:25] = 1
    img[20:50, 70:95] = 1
    if sys.argv[1] == "rect":
        img[:] = 0
        img[5:25, 8:30] = 1
    if sys.argv[1] == "discs":
        rng = np.random.default_rng(5)
        img = np.zeros((120, 160), np.uint8)
        yy, xx = np.ogrid[:120, :160]
        for _ in range(6):
            x, y, r = rng.integers(15, 145), rng.integers(15, 105), rng.integers(4, 12)
            img[(xx - x) ** 2 + (yy - y) ** 2 <= r * r] = 1
    g = get_concave_hull(img, float(sys.argv[2]))
    print(g.to_dict()["commands"])
""")


def run(kind, gravity, **env):
    e = {k: v for k, v in os.environ.items() if not k.startswith("KELVANE_HULL_")}
    e.update(env)
    r = subprocess.run([sys.executable, "-c", RUN, kind, str(gravity)], capture_output=True, env=e, timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode(), r.stderr.decode().splitlines()


def masked(line):
    return line.split(" time=")[0]


def test_trace_lines_of_two_passes():
    out, lines = run("blobs", 0.1, KELVANE_HULL_TRACE="")
    quiet, none = run("blobs", 0.1)
    assert out == quiet and none == []
    assert lines[0] == "[hull] image=100x60 gravity=0.1 allow_self_intersections=false"
    assert lines[1] == "[hull] contours=2 effective_gravity=0.060"
    assert lines[2].startswith("[hull] initial band points=")
    passes = [masked(x) for x in lines if x.startswith("[hull] pass=")]
    assert [p.split(" progress=")[0] for p in passes] == [
        "[hull] pass=1 applied=0.050/0.060 step=0.050", "[hull] pass=2 applied=0.060/0.060 step=0.010"]
    assert all(x.endswith("ms") for x in lines if x.startswith("[hull] pass="))
    done = [x for x in lines if x.startswith("[hull] done:")]
    assert len(done) == 1 and done[0].startswith("[hull] done: passes=2 applied=0.060/0.060 final band points=")
    assert lines[-1].startswith("[hull] smooth_aligned_sections: ")


def test_trace_lines_of_a_converged_rectangle():
    _, lines = run("rect", 1, KELVANE_HULL_TRACE="on")
    assert lines[0] == "[hull] image=100x60 gravity=1 allow_self_intersections=false"
    assert masked(lines[3]) == ("[hull] pass=1 applied=0.050/6.000 step=0.050 progress=0.000 band=80 touches=80 "
                                "free=0 max_depth=0.00 clamped=0 anchored=0 si_limited=false")
    assert lines[4] == "[hull] stop: band converged (progress 0.000 < 0.1)"
    assert lines[5] == "[hull] done: passes=1 applied=0.050/6.000 final band points=80"


def test_passes_that_repeat_themselves_give_the_traced_result():
    # Here the band stops moving for many passes in a row (each pass limited to no move); the result
    # without tracing equals the one computed pass by pass with tracing on.
    out, lines = run("discs", 1.0, KELVANE_HULL_TRACE="")
    quiet, _ = run("discs", 1.0)
    assert out == quiet
    passes = [masked(x).split(" step=")[1] for x in lines if x.startswith("[hull] pass=")]
    assert len(passes) == 120
    assert max(passes.count(p) for p in set(passes)) >= 10


@pytest.mark.parametrize("gravity, text", [
    (0.1, "0.1"), (3, "3"), (12.25, "12.25"), (1e20, "100000000000000000000"), (1e-7, "0.0000001"),
    (-0.0, "-0"), (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_gravity_is_printed_as_passed(gravity, text, monkeypatch, capfd):
    monkeypatch.setenv("KELVANE_HULL_TRACE", "1")
    monkeypatch.delenv("KELVANE_HULL_DUMP", raising=False)
    get_concave_hull([[1, 1], [1, 1]], gravity, True)
    first = capfd.readouterr().err.splitlines()[0]
    assert first == f"[hull] image=2x2 gravity={text} allow_self_intersections=true"


def test_trace_switch_must_be_valid_utf8():
    e = {k: v for k, v in os.environ.items() if not k.startswith("KELVANE_HULL_")}
    env = {**{k.encode(): v.encode() for k, v in e.items()}, b"KELVANE_HULL_TRACE": b"\xff"}
    r = subprocess.run([sys.executable, "-c", RUN, "blobs", "0.1"], capture_output=True, env=env, timeout=120)
    assert r.returncode == 0 and r.stderr == b""


def test_dumps_of_image_and_band(tmp_path):
    path = tmp_path / "hull.pgm"
    out, lines = run("blobs", 0.1, KELVANE_HULL_DUMP=str(path))
    assert lines == [f"[hull] dumped image to {path}", f"[hull] dumped band to {path}.band.txt"]
    data = path.read_bytes()
    header = b"P5\n100 60\n255\n"
    assert data[:len(header)] == header and len(data) == len(header) + 6000
    pixels = np.frombuffer(data[len(header):], np.uint8).reshape(60, 100)
    img = np.zeros((60, 100), np.uint8)
    img[10:30, 5:25] = 255
    img[20:50, 70:95] = 255
    assert (pixels == img).all()
    band = [tuple(map(float, line.split())) for line in (tmp_path / "hull.pgm.band.txt").read_text().splitlines()]
    assert len(band) > 100 and all(len(p) == 2 for p in band)
    assert oct(os.stat(path).st_mode & 0o777) == oct(0o666 & ~current_umask())
    # An existing file is truncated.
    path.write_bytes(b"x" * 100000)
    run("blobs", 0.1, KELVANE_HULL_DUMP=str(path))
    assert len(path.read_bytes()) == len(header) + 6000


def current_umask():
    m = os.umask(0)
    os.umask(m)
    return m


def test_dump_into_a_missing_directory_is_silent(tmp_path):
    path = tmp_path / "missing" / "hull.pgm"
    out, lines = run("blobs", 0.1, KELVANE_HULL_DUMP=str(path))
    quiet, _ = run("blobs", 0.1)
    assert lines == [] and out == quiet
    assert not path.parent.exists()


def limited_file_size(limit):
    # Writes past `limit` bytes fail with EFBIG (the interpreter ignores SIGXFSZ), as on a full disk.
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def test_dumps_whose_writes_fail_are_reported_and_removed(tmp_path):
    path = tmp_path / "hull.pgm"
    e = {k: v for k, v in os.environ.items() if not k.startswith("KELVANE_HULL_")}
    e["KELVANE_HULL_DUMP"] = str(path)
    r = subprocess.run([sys.executable, "-c", RUN, "blobs", "0.1"], capture_output=True, env=e, timeout=120,
                       preexec_fn=limited_file_size(1000))
    assert r.returncode == 0, r.stderr
    quiet, _ = run("blobs", 0.1)
    assert r.stdout.decode() == quiet
    band = f"{path}.band.txt"
    assert r.stderr.decode().splitlines() == [f"[hull] failed to dump image to {path}: File too large",
                                              f"[hull] failed to dump band to {band}: File too large"]
    assert not path.exists() and not os.path.exists(band)
