import copy
import math
import os
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kelvane.geo.shape import text
from kelvane.geo.shape.text import FontConfig

from conftest import raises_exact

HAVE_DEJAVU = os.path.exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
needs_fonts = pytest.mark.skipif(not HAVE_DEJAVU, reason="DejaVu fonts are not installed")

MASK = (1 << 64) - 1


def siphash13(data: bytes) -> int:
    """Reference SipHash-1-3 with both keys zero."""
    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & MASK

    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]

    def sipround():
        v[0] = (v[0] + v[1]) & MASK; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & MASK; v[3] = rotl(v[3], 16); v[3] ^= v[2]
        v[0] = (v[0] + v[3]) & MASK; v[3] = rotl(v[3], 21); v[3] ^= v[0]
        v[2] = (v[2] + v[1]) & MASK; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)

    n = len(data)
    tail = n - n % 8
    for i in range(0, tail, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v[3] ^= m; sipround(); v[0] ^= m
    m = int.from_bytes(data[tail:], "little") | ((n & 0xFF) << 56)
    v[3] ^= m; sipround(); v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(3):
        sipround()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def expected_hash(family, size, bold, italic):
    if math.isnan(size) or size <= 0:
        s = 0
    elif size >= 2.0**64:
        s = MASK
    else:
        s = int(size)
    h = siphash13(family.encode() + b"\xff" + struct.pack("<Q", s) + bytes([bold, italic]))
    h = h - (1 << 64) if h >= 1 << 63 else h
    return -2 if h == -1 else h


# ---- FontConfig: fields, dict form, copies -------------------------------------------------


def test_defaults_and_dict_form():
    default = FontConfig()
    for fc in (default, FontConfig.from_dict(None), FontConfig.from_dict({})):
        assert fc == default
        d = fc.to_dict()
        assert d == {"font_family": "sans-serif", "font_size": 10.0, "bold": False, "italic": False}
        assert list(d) == ["font_family", "font_size", "bold", "italic"]
        assert type(d["font_size"]) is float
    assert (default.family, default.font_family, default.size, default.font_size) == ("sans-serif", "sans-serif", 10.0, 10.0)
    assert (default.bold, default.italic, default.extra) == (False, False, {})


def test_constructor_by_position_and_keyword():
    a = FontConfig("DejaVu Serif", 12, True, False)
    b = FontConfig(family="DejaVu Serif", italic=False, bold=True, size=12.0)
    assert a == b and type(a.size) is float and a.size == 12.0


@pytest.mark.parametrize("kwargs, message", [
    ({"family": 1}, "argument 'family': 'int' object is not an instance of 'str'"),
    ({"size": "12"}, None),
    ({"bold": 1}, "argument 'bold': 'int' object is not an instance of 'bool'"),
    ({"italic": None}, "argument 'italic': 'NoneType' object is not an instance of 'bool'"),
])
def test_constructor_type_errors(kwargs, message):
    with pytest.raises(TypeError) as info:
        FontConfig(**kwargs)
    name = next(iter(kwargs))
    assert str(info.value).startswith(f"argument '{name}': ")
    if message:
        assert str(info.value) == message


def test_fields_are_read_only_and_extra_is_shared():
    fc = FontConfig()
    for name in ("family", "font_family", "size", "font_size", "bold", "italic", "extra"):
        with pytest.raises(AttributeError):
            setattr(fc, name, getattr(fc, name))
    fc.extra["align"] = "center"
    assert fc.extra is fc.extra
    assert fc.to_dict()["align"] == "center"


def test_from_dict_values_of_the_wrong_type_give_defaults():
    fc = FontConfig.from_dict({"font_family": 3, "font_size": "12", "bold": 1, "italic": "yes"})
    assert fc == FontConfig()
    assert fc.extra == {}
    fc = FontConfig.from_dict({"font_family": "Mono", "font_size": 7, "bold": True, "italic": True})
    assert (fc.family, fc.size, fc.bold, fc.italic) == ("Mono", 7.0, True, True)


def test_from_dict_fills_extra_in_order_and_never_with_font_keys():
    sentinel = object()
    data = {"z": 1, "bold": True, "a": sentinel, "font_size": 9.5}
    fc = FontConfig.from_dict(data)
    assert list(fc.extra) == ["z", "a"] and fc.extra["a"] is sentinel
    assert fc.size == 9.5 and fc.bold is True


def test_extra_font_keys_never_override_fields():
    fc = FontConfig(size=8.0)
    fc.extra.update({"bold": True, "font_size": 99.0, "note": "x"})
    d = fc.to_dict()
    assert d == {"font_family": "sans-serif", "font_size": 8.0, "bold": False, "italic": False, "note": "x"}


def test_non_str_keys_fail_to_dict_and_from_dict():
    msg = "'int' object is not an instance of 'str'"
    with raises_exact(TypeError, msg):
        FontConfig.from_dict({"font_family": "A", "font_size": 1.0, "bold": False, "italic": False, 5: "x"})
    fc = FontConfig()
    fc.extra[5] = "x"
    with raises_exact(TypeError, msg):
        fc.to_dict()


@pytest.mark.parametrize("data", [[("font_size", 1.0)], "font_size", 3])
def test_from_dict_refuses_non_dicts(data):
    with pytest.raises(TypeError, match="^argument 'data': "):
        FontConfig.from_dict(data)


def test_from_dict_takes_dict_subclasses():
    class D(dict):
        pass
    assert FontConfig.from_dict(D(font_size=5.0)).size == 5.0


def test_copies_keep_every_extra_item():
    fc = FontConfig("Serif", 11.0, True, True)
    payload = [1, 2]
    fc.extra.update({"label": "a", "count": 3, "points": payload})
    for c in (fc.copy(), copy.copy(fc)):
        assert c == fc and c is not fc
        assert c.extra == {"label": "a", "count": 3, "points": [1, 2]}
        assert c.extra is not fc.extra and c.extra["points"] is payload
    deep = copy.deepcopy(fc)
    assert deep == fc and deep.extra == fc.extra and deep.extra["points"] is not payload
    assert fc.__deepcopy__({}).extra["points"] == [1, 2]
    assert fc.__deepcopy__(_memo={}) == fc  # an ordinary parameter, by position or keyword
    assert FontConfig.__deepcopy__.__text_signature__ == "($self, _memo)"
    with pytest.raises(TypeError):
        fc.__deepcopy__()
    assert FontConfig.__copy__.__doc__ == ("Copy-protocol support: entities carrying a FontConfig (e.g.\n"
                                           "sketch text boxes) must be deep-copyable.")


# ---- comparison, hash, repr ----------------------------------------------------------------


def test_equality_counts_only_text_items_of_extra():
    a = FontConfig.from_dict({"n": 1})
    assert a == FontConfig() and a.copy().extra == {"n": 1}
    b, c = FontConfig(), FontConfig()
    b.extra.update({"x": "1", "y": "2"})
    c.extra.update({"y": "2", "x": "1", "z": 3})  # order and non-text items do not matter
    assert b == c and not (b != c)
    c.extra["x"] = "other"
    assert b != c and not (b == c)
    assert FontConfig(family="A") != FontConfig(family="B")
    assert FontConfig(bold=True) != FontConfig()
    assert FontConfig(italic=True) != FontConfig()


def test_equality_with_other_types_and_ordering():
    assert (FontConfig() == 10) is False
    assert (FontConfig() != 10) is True
    assert (10 == FontConfig()) is False
    with pytest.raises(TypeError):
        FontConfig() < FontConfig()
    with pytest.raises(TypeError):
        FontConfig() >= FontConfig()


def test_nan_size_is_equal_to_nothing():
    nan = FontConfig(size=float("nan"))
    assert nan != nan.copy() and not (nan == nan)


@pytest.mark.parametrize("family, size, bold, italic", [
    ("sans-serif", 10.0, False, False),
    ("DejaVu Sans", 12.5, True, False),
    ("Ünïcödé", 7.9, False, True),
    ("", -3.0, True, True),
    ("a" * 40, float("nan"), False, False),
    ("x", float("inf"), False, False),
    ("x", 1e30, False, False),
])
def test_hash_is_siphash_of_the_font_fields(family, size, bold, italic):
    assert hash(FontConfig(family, size, bold, italic)) == expected_hash(family, size, bold, italic)


def test_hash_ignores_fraction_and_extra():
    a, b = FontConfig(size=10.4), FontConfig(size=10.9)
    assert a != b and hash(a) == hash(b)
    before = hash(a)
    a.extra["k"] = "v"
    assert hash(a) == before


def test_hash_is_the_same_in_every_process():
    code = "from kelvane.geo.shape.text import FontConfig; print(hash(FontConfig('Q', 3.0, True)))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONHASHSEED": "123"})
    assert int(out.stdout) == hash(FontConfig("Q", 3.0, True))


@pytest.mark.parametrize("kwargs, text", [
    ({}, "FontConfig(family='sans-serif', size=10, bold=false, italic=false)"),
    ({"size": 12.5, "bold": True}, "FontConfig(family='sans-serif', size=12.5, bold=true, italic=false)"),
    ({"family": "it's", "size": 1e-7, "italic": True}, "FontConfig(family='it's', size=0.0000001, bold=false, italic=true)"),
    ({"size": 1e20}, "FontConfig(family='sans-serif', size=100000000000000000000, bold=false, italic=false)"),
    ({"size": float("inf")}, "FontConfig(family='sans-serif', size=inf, bold=false, italic=false)"),
    ({"size": float("-inf")}, "FontConfig(family='sans-serif', size=-inf, bold=false, italic=false)"),
    ({"size": float("nan")}, "FontConfig(family='sans-serif', size=NaN, bold=false, italic=false)"),
])
def test_repr(kwargs, text):
    assert repr(FontConfig(**kwargs)) == text


# ---- measurement ---------------------------------------------------------------------------


def test_measurement_argument_errors():
    fc = FontConfig()
    with pytest.raises(OverflowError):
        fc.get_text_position("abc", -1)
    with pytest.raises(TypeError, match="^argument 'index': "):
        fc.get_text_position("abc", 1.5)
    with pytest.raises(TypeError, match="^argument 'text': "):
        fc.get_text_width(b"abc")


def test_empty_text_and_index_zero():
    fc = FontConfig()
    assert fc.get_text_width("") == 0.0
    assert fc.get_text_position("", 0) == 0.0
    assert fc.get_text_position("abc", 0) == 0.0


def f32(x):
    return np.float32(x)


@needs_fonts
def test_metrics_of_dejavu_sans():
    # DejaVu Sans: 2048 units per em, ascender 1901, descender -483.
    ascent, descent, height = FontConfig().get_font_metrics()
    k = f32(f32(10.0) / f32(2048.0)) * f32(0.35277778)
    assert ascent == float(f32(1901.0) * k)
    assert descent == float(f32(483.0) * -k)
    assert descent < 0 < ascent and height == ascent - descent


@needs_fonts
def test_width_is_summed_in_single_precision():
    fc = FontConfig()
    w_a = fc.get_text_width("A")
    # The per-character term is the same each time, so the sum follows float32 addition.
    total = f32(0.0)
    for _ in range(7):
        total = f32(total + f32(w_a))
    assert fc.get_text_width("AAAAAAA") == float(total)
    # DejaVu Sans "A" advances 1401 units.
    assert w_a == float(f32(f32(f32(1401.0) / f32(2048.0)) * f32(10.0)) * f32(0.35277778))


@needs_fonts
def test_position_sums_the_first_characters():
    fc = FontConfig(size=14.0)
    s = "Wave é\u20ac"
    assert fc.get_text_position(s, 3) == fc.get_text_width(s[:3])
    assert fc.get_text_position(s, len(s)) == fc.get_text_width(s)
    assert fc.get_text_position(s, 10**12) == fc.get_text_width(s)
    assert fc.get_text_position(s, 1) == fc.get_text_width("W")


@needs_fonts
def test_face_lookup_fallbacks_and_weights():
    sans = FontConfig("DejaVu Sans").get_text_width("Hamburgefonts")
    # The default family is no installed name: the generic sans-serif face (DejaVu Sans) is used.
    assert FontConfig().get_text_width("Hamburgefonts") == sans
    assert FontConfig("No Such Family 123").get_text_width("Hamburgefonts") == sans
    assert FontConfig("dejavu sans").get_text_width("Hamburgefonts") == sans  # names are case-sensitive
    assert FontConfig("DejaVu Sans Mono").get_text_width("iiii") == FontConfig("DejaVu Sans Mono").get_text_width("MMMM")
    bold = FontConfig("DejaVu Sans", bold=True).get_text_width("Hamburgefonts")
    assert bold > sans
    assert FontConfig("DejaVu Serif").get_text_width("Hamburgefonts") != sans


def test_no_fonts_and_corrupt_fonts_fall_back_quietly(tmp_path):
    """On a machine without usable fonts every text operation gives its empty result."""
    fonts = tmp_path / "fonts"
    fonts.mkdir()
    (fonts / "broken.ttf").write_bytes(b"\x00\x01\x00\x00" + os.urandom(4000))
    (fonts / "empty.otf").write_bytes(b"")
    cache = tmp_path / "cache"
    conf = tmp_path / "fonts.conf"
    conf.write_text(f"<?xml version='1.0'?><fontconfig><dir>{fonts}</dir><cachedir>{cache}</cachedir></fontconfig>")
    empty_conf = tmp_path / "empty.conf"
    empty_conf.write_text("<?xml version='1.0'?><fontconfig></fontconfig>")
    code = textwrap.dedent("""
        from kelvane.geo.shape import text
        fc = text.FontConfig(bold=True)
        out = [fc.get_text_width("abc"), fc.get_text_position("abc", 2), fc.get_text_position("abc", 0),
               fc.get_font_metrics()]
        g = text.text_to_geometry("Hello", fc)
        out.append((len(g), g.last_move_to, g.uniform_scalable))
        print(out)
    """)
    for config in (empty_conf, conf):
        env = {**os.environ, "FONTCONFIG_FILE": str(config)}
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
        assert out.returncode == 0, out.stderr
        result = eval(out.stdout)
        assert result[:4] == [0.0, 0.0, 0.0, (0.0, 0.0, 0.0)]
        assert result[4] == (0, (0.0, 0.0, 0.0), True)


def table_range(data, tag):
    count = struct.unpack(">H", data[4:6])[0]
    for i in range(count):
        rec = data[12 + 16 * i: 28 + 16 * i]
        if rec[:4] == tag:
            offset, length = struct.unpack(">II", rec[8:16])
            return offset, length
    raise KeyError(tag)


@needs_fonts
def test_damaged_font_files_are_survived(tmp_path):
    """Fonts that the configuration lists but whose data is damaged never crash a text operation."""
    fonts = tmp_path / "fonts"
    fonts.mkdir()
    data = bytearray(open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb").read())
    offset, length = table_range(data, b"glyf")
    rng = np.random.default_rng(7)
    data[offset:offset + length] = rng.integers(0, 256, length, dtype=np.uint8).tobytes()
    (fonts / "scrambled.ttf").write_bytes(bytes(data))
    (fonts / "later_cut.ttf").write_bytes(open("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "rb").read())
    conf = tmp_path / "fonts.conf"
    conf.write_text(f"<?xml version='1.0'?><fontconfig><dir>{fonts}</dir><cachedir>{tmp_path / 'c'}</cachedir></fontconfig>")
    code = textwrap.dedent("""
        from kelvane.geo.shape import text
        for fam in ("DejaVu Sans", "DejaVu Serif"):
            fc = text.FontConfig(fam)
            s = "Hamburgefonts \u00e9\u20ac"
            print(fc.get_text_width(s), fc.get_text_position(s, 3), fc.get_font_metrics())
            print(len(text.text_to_geometry(s, fc)))
    """)
    env = {**os.environ, "FONTCONFIG_FILE": str(conf)}
    first = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert first.returncode == 0, first.stderr
    # Cut the second file in place: the configuration's cache still lists it, its data is gone.
    with open(fonts / "later_cut.ttf", "r+b") as f:
        f.truncate(3000)
    second = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert second.returncode == 0, second.stderr
    # The scrambled face still measures (its metrics tables are intact); the cut one gives nothing.
    sans_line = first.stdout.splitlines()[0]
    assert float(sans_line.split()[0]) > 0 and second.stdout.splitlines()[0] == sans_line
    assert "0.0 0.0 (0.0, 0.0, 0.0)" in second.stdout.splitlines()


# ---- text to geometry ----------------------------------------------------------------------

MM = 25.4 / 72


def contours(g):
    """Split the command objects into contours, each starting at a Move."""
    out = []
    for cmd in g.data:
        if type(cmd).__name__ == "Move":
            out.append([])
        out[-1].append(cmd)
    return out


def test_text_to_geometry_arguments_and_empty_results():
    from kelvane.geo import Geometry
    g = text.text_to_geometry("")
    assert isinstance(g, Geometry) and len(g) == 0
    assert g.last_move_to == (0.0, 0.0, 0.0) and g.uniform_scalable is True
    assert len(text.text_to_geometry("   ", FontConfig())) == 0
    with pytest.raises(TypeError, match="^argument 'font_config': "):
        text.text_to_geometry("a", 3)
    with pytest.raises(TypeError, match="^argument 'text': "):
        text.text_to_geometry(None)


@needs_fonts
def test_truetype_outline_commands():
    g = text.text_to_geometry("aB8%", FontConfig())
    kinds = {type(c).__name__ for c in g.data}
    assert kinds == {"Move", "Line", "Bezier"}
    assert g.uniform_scalable is True
    assert all(c.end[2] == 0.0 for c in g.data)
    for contour in contours(g):
        # Every contour ends with the close: a Line back to its first point.
        assert type(contour[-1]).__name__ == "Line" and contour[-1].end == contour[0].end
        start = contour[0].end
        for cmd in contour[1:]:
            if type(cmd).__name__ == "Bezier":
                # A raised quadratic: both inner controls point at the same quadratic control.
                q1 = [(3 * c - s) / 2 for c, s in zip(cmd.control1[:2], start[:2])]
                q2 = [(3 * c - e) / 2 for c, e in zip(cmd.control2[:2], cmd.end[:2])]
                assert q1 == pytest.approx(q2, abs=1e-5)
            start = cmd.end
    assert g.last_move_to == contours(g)[-1][0].end


@needs_fonts
def test_glyph_sizes_and_pen_advance():
    fc = FontConfig(size=10.0)
    one = text.text_to_geometry("I", fc)
    two = text.text_to_geometry("II", fc)
    assert len(two) == 2 * len(one)
    # DejaVu Sans "I": 604 units of advance in a 2048-unit em, cap height 1493 units.
    step = 604 / 2048 * 40 / 4 * MM
    second = two.data[len(one):]
    for a, b in zip(one.data, second):
        assert b.end[0] - a.end[0] == pytest.approx(step, abs=1e-6)
        assert b.end[1] == a.end[1]
    assert step == pytest.approx(fc.get_text_position("II", 1), abs=1e-6)
    ys = [c.end[1] for c in one.data]
    assert min(ys) == 0.0 and max(ys) == pytest.approx(1493 / 2048 * 10 * MM, abs=1e-6)
    big = text.text_to_geometry("I", FontConfig(size=20.0))
    assert max(c.end[1] for c in big.data) == pytest.approx(2 * max(ys), abs=1e-6)


@needs_fonts
def test_space_and_missing_characters_draw_nothing_but_advance():
    fc = FontConfig()
    plain = text.text_to_geometry("II", fc)
    for gap in (" ", "\ue000", "\n"):
        g = text.text_to_geometry("I" + gap + "I", fc)
        assert len(g) == len(plain)
        shift = g.data[-1].end[0] - plain.data[-1].end[0]
        assert shift == pytest.approx(fc.get_text_width(gap), abs=1e-6)
    # An unmapped character advances by glyph 0's advance.
    assert fc.get_text_width("\ue000") == fc.get_text_width("\U0010fffd") > 0


@needs_fonts
def test_bold_and_italic_choose_other_faces():
    base = text.text_to_geometry("n", FontConfig())
    bold = text.text_to_geometry("n", FontConfig(bold=True))
    italic = text.text_to_geometry("n", FontConfig(italic=True))
    xs = lambda g: [c.end[0] for c in g.data]
    assert xs(base) != xs(bold) and xs(base) != xs(italic)
    # DejaVu Sans has no italic: the oblique face is taken.  Its top leans to the right.
    top = max(italic.data, key=lambda c: c.end[1])
    assert top.end[0] > max(c.end[0] for c in base.data if c.end[1] == top.end[1]) - 1e-9


@needs_fonts
def test_text_to_geometry_default_matches_sans_serif_config():
    assert text.text_to_geometry("Kelvane") == text.text_to_geometry("Kelvane", FontConfig())
    assert text.text_to_geometry("Kelvane", None) == text.text_to_geometry("Kelvane", FontConfig("DejaVu Sans"))


def test_cycle_through_extra_is_collected():
    import gc
    from kelvane.geo.shape.text import FontConfig

    class Marker:
        freed = False

        def __del__(self):
            Marker.freed = True

    fc = FontConfig()
    fc.extra["me"] = fc
    fc.extra["marker"] = Marker()
    del fc
    gc.collect()
    assert Marker.freed


# ---- the first text call and the interpreter lock ------------------------------------------

# The first call builds the font database.  The font library opens every file of a listed directory,
# and opening a FIFO waits for a writer: the main thread is that writer, and it can only open the FIFO
# (and go on) while the text threads have the interpreter lock released.
FIFO_CHILD = textwrap.dedent(r"""
    import os, sys, threading
    from kelvane.geo.shape.text import FontConfig
    results = []
    calls = [lambda: FontConfig().get_text_width("abc"), lambda: FontConfig(bold=True).get_font_metrics()]
    threads = [threading.Thread(target=lambda f=f: results.append(f())) for f in calls]
    for t in threads:
        t.start()
    fd = os.open(sys.argv[1], os.O_WRONLY)   # returns once the font library opened the FIFO
    print("main thread ran during the build", flush=True)
    os.close(fd)                              # end of file: not a font
    for t in threads:
        t.join()
    print(sorted(map(repr, results)))
""")

# A configuration file without end: the build never finishes, yet other threads go on.  The child
# sees the font library reading the file, reports, and exits with the build still running.
ENDLESS_CHILD = textwrap.dedent(r"""
    import os, threading
    from kelvane.geo.shape.text import FontConfig
    threading.Thread(target=lambda: FontConfig().get_text_width("abc"), daemon=True).start()
    def reading():
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.readlink(f"/proc/self/fd/{fd}") == "/dev/zero":
                    return True
            except OSError:
                pass
        return False
    while not reading():
        pass
    print("main thread ran during the build", flush=True)
    os._exit(0)
""")


def run_text_child(code, env, *args):
    try:
        return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, env=env,
                              timeout=60)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the interpreter froze during the first text call: {e.stdout!r}")


def test_first_text_call_releases_the_interpreter(tmp_path):
    fonts = tmp_path / "fonts"
    fonts.mkdir()
    os.mkfifo(fonts / "x.ttf")
    conf = tmp_path / "fonts.conf"
    conf.write_text(f"<?xml version='1.0'?><fontconfig><dir>{fonts}</dir>"
                    f"<cachedir>{tmp_path / 'cache'}</cachedir></fontconfig>")
    r = run_text_child(FIFO_CHILD, {**os.environ, "FONTCONFIG_FILE": str(conf)}, str(fonts / "x.ttf"))
    assert r.returncode == 0, r.stderr
    # Both first calls (one building, one waiting for the build) end with the no-font results.
    assert r.stdout.splitlines() == ["main thread ran during the build", "['(0.0, 0.0, 0.0)', '0.0']"]


def test_endless_font_configuration_blocks_only_its_thread():
    r = run_text_child(ENDLESS_CHILD, {**os.environ, "FONTCONFIG_FILE": "/dev/zero"})
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["main thread ran during the build"]
