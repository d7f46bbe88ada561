import math
import os
import pathlib
import struct

import pytest

import kelvane.trace as kt
from kelvane.trace import MoveKind, TraceFile

from conftest import raises_exact

DATA = pathlib.Path(__file__).parent / "data" / "trace"


# ---- a small MessagePack encoder, enough to hand-craft records (valid and broken) ---------------

class Raw(bytes):
    """Bytes written as they are."""


class Bin(bytes):
    """A bin item."""


class F32(float):
    """A float 32 item."""


class Map(list):
    """A map given as a list of (key, value) pairs: allows repeats and any key order."""


def pack(v):
    if isinstance(v, Raw):
        return bytes(v)
    if v is None:
        return b"\xc0"
    if v is True:
        return b"\xc3"
    if v is False:
        return b"\xc2"
    if isinstance(v, int):
        if 0 <= v <= 0x7F:
            return bytes([v])
        if -32 <= v < 0:
            return struct.pack("b", v)
        for fmt, marker, lo, hi in (("B", 0xCC, 0, 0xFF), ("H", 0xCD, 0, 0xFFFF), ("I", 0xCE, 0, 0xFFFFFFFF),
                                    ("Q", 0xCF, 0, 2**64 - 1), ("b", 0xD0, -128, 127), ("h", 0xD1, -2**15, 2**15 - 1),
                                    ("i", 0xD2, -2**31, 2**31 - 1), ("q", 0xD3, -2**63, 2**63 - 1)):
            if lo <= v <= hi:
                return bytes([marker]) + struct.pack(">" + fmt, v)
        raise ValueError(v)
    if isinstance(v, F32):
        return b"\xca" + struct.pack(">f", v)
    if isinstance(v, float):
        return b"\xcb" + struct.pack(">d", v)
    if isinstance(v, Bin):
        return b"\xc4" + bytes([len(v)]) + bytes(v)
    if isinstance(v, (str, bytes)):
        b = v.encode() if isinstance(v, str) else v
        if len(b) <= 31:
            return bytes([0xA0 | len(b)]) + b
        return b"\xd9" + bytes([len(b)]) + b
    if isinstance(v, Map):
        return header(len(v), 0x80, 0xDE, 0xDF) + b"".join(pack(k) + pack(x) for k, x in v)
    if isinstance(v, dict):
        return pack(Map(v.items()))
    if isinstance(v, (list, tuple)):
        return header(len(v), 0x90, 0xDC, 0xDD) + b"".join(pack(x) for x in v)
    raise TypeError(v)


def header(n, fix, m16, m32):
    if n <= 15:
        return bytes([fix | n])
    if n <= 0xFFFF:
        return bytes([m16]) + struct.pack(">H", n)
    return bytes([m32]) + struct.pack(">I", n)


def trace_bytes(records, count=None, version=3, reserved=0):
    body = b"".join(struct.pack("<I", len(r)) + r for r in records)
    n = len(records) if count is None else count
    return b"KLVN" + struct.pack("<HHI", version, reserved, n) + body


def tool(x=0.0, y=0.0, z=0.0):
    return {"pos_x": x, "pos_y": y, "pos_z": z, "heading": 0.0, "prev_x": x, "prev_y": y, "prev_z": z}


def span(id, parent=0, source="s", label="l", **extra):
    return pack({"kind": 10, "id": id, "parent": parent, "source": source, "label": label, **extra})


def event(kind=13, seq=0, span=1, source="s", **extra):
    return pack({"kind": kind, "seq": seq, "span": span, "source": source, **extra})


def move(span, x, y, move_kind=0, **extra):
    return event(13, span=span, move_kind=move_kind, tool=tool(x, y), **extra)


@pytest.fixture
def write(tmp_path):
    def _write(content, name="t.bin"):
        p = tmp_path / name
        p.write_bytes(content if isinstance(content, bytes) else trace_bytes(content))
        return str(p)
    return _write


# ---- stage 1: the file and its framing ----------------------------------------------------------

@pytest.mark.parametrize("content,message", [
    (b"", "failed to fill whole buffer"),
    (b"KLV", "failed to fill whole buffer"),
    (b"KLVN\x03\x00\x00\x00\x00\x00\x00", "failed to fill whole buffer"),
    (bytes([80, 75, 3, 4]) + bytes(8), "bad trace magic: [80, 75, 3, 4]"),
    (b"klvn" + bytes(8), "bad trace magic: [107, 108, 118, 110]"),
    (trace_bytes([span(1)], count=2), "failed to fill whole buffer"),
    (trace_bytes([span(1)])[:-1], "failed to fill whole buffer"),
    (trace_bytes([span(1)])[:14], "failed to fill whole buffer"),
    (b"KLVN\x03\x00\x00\x00\xff\xff\xff\xff", "failed to fill whole buffer"),
    (b"KLVN\x03\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\xff\x80", "failed to fill whole buffer"),
    # truncation is found before the undecodable first record is looked at
    (trace_bytes([b"\xc1", span(1)], count=3), "failed to fill whole buffer"),
])
def test_framing_errors(write, content, message):
    with raises_exact(OSError, message) as info:
        TraceFile(write(content))
    assert info.value.errno is None


def test_os_errors(tmp_path):
    with raises_exact(OSError, "No such file or directory (os error 2)") as info:
        TraceFile(str(tmp_path / "missing.bin"))
    assert info.value.errno is None
    with raises_exact(OSError, "Is a directory (os error 21)"):
        TraceFile(str(tmp_path))
    with pytest.raises(TypeError, match="argument 'path'"):
        TraceFile(tmp_path / "missing.bin")


def test_empty_trace(write):
    t = TraceFile(write(b"KLVN\x03\x00\x00\x00\x00\x00\x00\x00"))
    assert (t.ver, t.root, t.sources, len(t), t.toolpath(), t.spans, t.events) == (3, None, set(), 0, [], [], [])
    assert repr(t) == "TraceFile(ver=3, spans=0, events=0)"
    assert not t


def test_header_version_reserved_and_trailing_bytes(write):
    # count 0 with records behind it (a writer that never finished) reads as empty
    assert len(TraceFile(write(trace_bytes([span(1), event()], count=0)))) == 0
    t = TraceFile(write(trace_bytes([span(1)], version=7, reserved=0xBEEF) + b"\xff garbage"))
    assert (t.ver, len(t.spans)) == (7, 1)


# ---- stage 2: decoding --------------------------------------------------------------------------

def deep_lists(n):
    return Raw(b"\x81\xa4List" + b"\x91\x81\xa4List" * (n - 1) + b"\x90")


UNKNOWN_VARIANT = "unknown variant `X`, expected one of `F64`, `I64`, `U32`, `Bool`, `Str`, `List`, `Map`"

DECODE_ERRORS = [
    (b"", "IO error while reading marker: failed to fill whole buffer"),
    (pack({"id": 1}), "missing field `kind`"),
    (pack(Map([("kind", 10), ("kind", 10)])), "duplicate field `kind`"),
    (pack([13, 0, 1, "s", None, None, None, None]), "array had incorrect length, expected 1"),
    (pack([]), "invalid length 0, expected struct KindPeek with 1 element"),
    (pack([13]), "invalid length 1, expected struct TraceEvent with 8 elements"),
    (pack([10]), "invalid length 1, expected struct SpanRecord with 6 elements"),
    (pack(5), "invalid type: integer `5`, expected struct KindPeek"),
    (pack("x"), 'invalid type: string "x", expected struct KindPeek'),
    (pack({"kind": 256}), "invalid value: integer `256`, expected u8"),
    (pack({"kind": -1}), "invalid value: integer `-1`, expected u8"),
    (pack({"kind": 1.0}), "invalid type: floating point `1.0`, expected u8"),
    (pack(Map([(1.5, 0)])), "invalid type: floating point `1.5`, expected field identifier"),
    (pack(Map([(-1, 0)])), "invalid type: integer `-1`, expected field identifier"),
    (pack(Map([(None, 0)])), "invalid type: unit value, expected field identifier"),
    (pack(Map([("kind", 13), ("seq", 0), ("seq", 1), ("span", 0), ("source", "")])), "duplicate field `seq`"),
    (pack({"kind": 13, "seq": 0, "span": 0}), "missing field `source`"),
    (pack({"kind": 10, "id": 1, "parent": 0, "source": "s"}), "missing field `label`"),
    (event(move_kind=300), "invalid value: integer `300`, expected u8"),
    (event(seq=2**32), "invalid value: integer `4294967296`, expected u32"),
    (event(source=b"\xff\xfe"), "invalid value: byte array, expected a string"),
    (event(source=Bin(b"\xc3\x28")), "invalid value: byte array, expected a string"),
    (event(source=7), "invalid type: integer `7`, expected a string"),
    (event(tool={"pos_x": 0.0}), "missing field `pos_y`"),
    (event(tool=[0.0] * 6), "invalid length 6, expected struct ToolSnapshot with 7 elements"),
    (event(tool=[0.0] * 8), "array had incorrect length, expected 7"),
    (event(tool="t"), 'invalid type: string "t", expected struct ToolSnapshot'),
    (event(tool=dict(tool(), pos_x="a")), 'invalid type: string "a", expected f64'),
    (event(progress={"step_idx": 0, "ops_len": 0, "status": 256}), "invalid value: integer `256`, expected u8"),
    (event(meta=[1]), "invalid type: sequence, expected a map"),
    (event(meta={"a": "F64"}), "invalid type: unit variant, expected newtype variant"),
    (event(meta={"a": 1.5}), "invalid type: floating point `1.5`, expected enum MetaValue"),
    (event(meta={"a": {"X": 1}}), UNKNOWN_VARIANT),
    (event(meta={"a": Map([(7, 1)])}), "invalid value: integer `7`, expected variant index 0 <= i < 7"),
    (event(meta={"a": Map([(None, 1)])}), "invalid type: unit value, expected variant identifier"),
    (event(meta={"a": {"U32": -1}}), "invalid value: integer `-1`, expected u32"),
    (event(meta={"a": {"I64": 2**63}}), "invalid value: integer `9223372036854775808`, expected i64"),
    (event(meta={"a": {"Bool": 1}}), "invalid type: integer `1`, expected a boolean"),
    (event(meta={"a": {"List": {}}}), "invalid type: map, expected a sequence"),
    (event(meta={"a": {"Map": {1: {"U32": 1}}}}), "invalid type: integer `1`, expected a string"),
    (event(meta={"a": Map([("U32", 1), ("U32", 2)])}), "invalid length 2, expected map with a single key"),
    (event(meta={"a": {}}), "invalid length 0, expected map with a single key"),
    # record 1, meta 2, lists 3..1024
    (event(meta={"a": deep_lists(1022)}), "depth limit exceeded"),
    # a map header claiming 2**32-1 entries, and a string claiming more bytes than there are
    (b"\xdf\xff\xff\xff\xff\xa4kind\x0d", "IO error while reading marker: failed to fill whole buffer"),
    (event(meta={"a": Raw(b"\x81\xa4List\xdd\xff\xff\xff\xff")}),
     "IO error while reading marker: failed to fill whole buffer"),
    (pack({"kind": 13}) [:-1] + b"\xda\x00\x10ab", "IO error while reading data: failed to fill whole buffer"),
]


@pytest.mark.parametrize("record,message", DECODE_ERRORS)
def test_decode_errors(write, record, message):
    with raises_exact(ValueError, "msgpack decode failed: " + message):
        TraceFile(write([span(1), record]))


def test_depth_just_below_the_limit_reads(write):
    t = TraceFile(write([event(meta={"a": deep_lists(1021)})]))
    v = t[0].meta["a"]
    for _ in range(1020):
        (v,) = v
    assert v == []


def test_skipped_kinds_need_only_a_kind(write):
    records = [pack({"kind": 11, "id": 1}), pack({"kind": 0}), pack({"kind": 16, "x": [1, {"y": None}]}),
               pack([11]), span(1), event(kind=12)]
    t = TraceFile(write(records))
    assert (len(t.spans), len(t.events)) == (1, 1)


def test_lenient_forms(write):
    rec = pack(Map([
        (0, 13), (Bin(b"seq"), 4), ("span", 1), ("source", Bin("é".encode())),
        ("zzz", {"ignored": [1, 2]}), (9, "ignored too"),
        ("move_kind", None), ("progress", None),
        ("tool", [3, F32(1.5), -4, 0, 0, 0, 2**64 - 1]),
        ("meta", Map([("b", {"U32": 1}), ("a", Map([(0, 1.5)])), ("b", {"Str": Bin(b"last")}),
                      ("c", {"I64": 7}), ("d", {"F64": -2})])),
    ]))
    (e,) = TraceFile(write([rec]))
    assert (e.kind, e.seq, e.span, e.source, e.move_kind, e.progress) == ("move", 4, 1, "é", None, None)
    assert (e.tool.pos_x, e.tool.pos_y, e.tool.pos_z, e.tool.prev_z) == (3.0, 1.5, -4.0, 2.0**64)
    assert type(e.tool.pos_x) is float
    assert list(e.meta.items()) == [("a", 1.5), ("b", "last"), ("c", 7), ("d", -2.0)]
    # a span in array form is read once the kind peek has let it through as a map
    s = pack(Map([("kind", 10), (1, 3), (2, 0), (3, "x"), (4, "y"), (5, None)]))
    assert TraceFile(write([s])).root.attrs == {}


# ---- stage 3: objects ---------------------------------------------------------------------------

def test_written_fixture_reads_back():
    # Written by the C++ trace writer (tests/cpp/trace/test_tracer.cpp keeps it in step).
    t = TraceFile(str(DATA / "standard.bin"))
    assert repr(t) == "TraceFile(ver=3, spans=2, events=4)"
    root = t.root
    assert repr(root) == 'Span(id=1, parent=0, source="workplan", label="Standalone")'
    assert root.attrs == {"passes": 2, "tool_diameter": 6.0}
    assert list(root.attrs) == ["passes", "tool_diameter"]
    (step,) = root.children
    assert (step.id, step.parent, step.source, step.label) == (2, 1, "helix", "Helix entry")
    assert [e.kind for e in step.events] == ["init", "move", "move", "exit"]
    assert [e.seq for e in t] == [0, 1, 2, 3]
    init, m1, m2, ex = t.events
    assert (init.tool.heading, init.progress.step_idx, init.move_kind) == (0.25, 0, None)
    assert (m1.move_kind, m1.progress, m1.meta) == ("plunge", None, {"note": 'first "move"', "path": [-5, True]})
    assert (m2.progress.step_idx, m2.progress.ops_len, m2.progress.status) == (1, 12, 3)
    assert (ex.tool.pos_z, ex.tool.prev_x, ex.meta) == (5.0, 6.0, {})
    assert t.sources == {"workplan", "helix"}
    assert t.toolpath(step) == [(4.0, 5.0, "plunge"), (6.0, 7.0, "cut")]
    assert t.toolpath(root) == []


def test_span_tree(write):
    t = TraceFile(write([
        event(kind=12, span=2, seq=0),  # before its span: still attached
        span(1), span(2, 1), span(3, 1), span(4, 9), span(5, source="first"), span(5, source="second"),
        event(kind=14, span=5, seq=1), event(kind=15, span=77, seq=2), span(6, 6),
    ]))
    ids = lambda spans: [s.id for s in spans]
    assert ids(t.spans) == [1, 2, 3, 4, 5, 5, 6]
    assert t.root.id == 1 and ids(t.root.children) == [2, 3]
    assert all(s.children == [] for s in t.spans[1:5])
    first5, second5 = t.spans[4], t.spans[5]
    assert (first5.events, [e.kind for e in second5.events]) == ([], ["resume"])
    assert [e.kind for e in t.spans[1].events] == ["init"]
    assert len(t) == 3 and t[2].span == 77  # names no span: listed, in no span
    assert ids(t.spans[6].children) == [6]  # a span may name itself as parent


def test_toolpath_filters(write):
    t = TraceFile(write([
        span(1), span(2, 1), span(3, 2),
        move(2, 1, 1, 0), move(3, 2, 2, 1), move(2, 3, 3, 12), event(13, span=2, move_kind=0),
        event(13, span=2, tool=tool(4, 4)), event(12, span=2, tool=tool(9, 9)), move(99, 5, 5, 7),
    ]))
    assert t.toolpath(2) == [(1.0, 1.0, "cut"), (3.0, 3.0, "unknown"), (4.0, 4.0, "travel")]
    assert t.toolpath(t.spans[1]) == t.toolpath(2)
    assert t.toolpath(1) == [] and t.toolpath(t.root) == []
    assert t.toolpath(3) == [(2.0, 2.0, "travel")]
    assert t.toolpath(span=99) == [(5.0, 5.0, "route")]
    assert len(t.toolpath()) == 5 and t.toolpath(None) == t.toolpath()

    class HasId:
        id = 3
    assert t.toolpath(HasId()) == t.toolpath(3)
    # A MoveKind is no integer: MoveKind.CUT is not span 0.
    for bad in ("2", 2.0, -1, 2**32, object(), MoveKind.CUT, MoveKind.TRAVEL):
        with raises_exact(TypeError, "span must be an int or Span object"):
            t.toolpath(bad)


def test_event_and_span_objects(write):
    t = TraceFile(write([
        span(1, label='say "hi"\\\n\t\x01', attrs=Map([("b", {"U32": 2}), ("a", {"U32": 1})])),
        event(kind=12, move_kind=9, progress={"step_idx": 4, "ops_len": 5, "status": 6},
              meta={"m": {"List": [{"U32": 1}, {"Map": {"x": {"Bool": True}}}]}}),
        event(kind=99),  # no event kind: skipped
    ]))
    s = t.root
    assert repr(s) == 'Span(id=1, parent=0, source="s", label="say \\"hi\\"\\\\\\n\\t\\u{1}")'
    assert list(s.attrs) == ["a", "b"]
    assert s.attrs is s.attrs and s.children is not s.children and s.children == s.children
    (e,) = t
    assert (e.kind, e.move_kind, e.tool) == ("init", "unknown", None)
    assert e.meta == {"m": [1, {"x": True}]}
    assert e.meta is e.meta and e.progress is e.progress and e.progress.status == 6
    assert t.events[0] is t[0] and list(t) == t.events
    with pytest.raises(AttributeError):
        e.seq = 3
    for cls in (kt.Span, kt.Event, kt.ToolSnapshot, kt.ProgressSnapshot, MoveKind):
        with pytest.raises(TypeError):
            cls()


def test_indexing(write):
    t = TraceFile(write([event(seq=i) for i in range(3)]))
    assert [t[i].seq for i in range(3)] == [0, 1, 2]
    with raises_exact(IndexError, "event index out of range"):
        t[3]
    with pytest.raises(OverflowError):
        t[-1]
    with pytest.raises(TypeError, match="argument 'idx'"):
        t["0"]
    assert [e.seq for e in t] == [0, 1, 2]


# ---- MoveKind and the name tables --------------------------------------------------------------

def test_move_kind():
    names = ["CUT", "TRAVEL", "PLUNGE", "LEAD_IN", "LEAD_OUT", "LINK", "RESUME", "ROUTE"]
    for value, name in enumerate(names):
        m = getattr(MoveKind, name)
        assert (m.value, m.name, repr(m)) == (value, name, "MoveKind." + name)
        assert m is getattr(MoveKind, name)
    assert MoveKind.LINK == MoveKind.LINK and MoveKind.LINK != MoveKind.ROUTE
    assert not (MoveKind.CUT == 0) and MoveKind.CUT != 0
    with pytest.raises(TypeError):
        hash(MoveKind.CUT)
    with pytest.raises(TypeError):
        MoveKind.CUT < MoveKind.TRAVEL
    assert MoveKind.__doc__.startswith("Standard move-type classification shared by all operations.\n\n")
    import operator
    for convert in (int, operator.index, float):
        with pytest.raises(TypeError):
            convert(MoveKind.PLUNGE)


@pytest.mark.parametrize("detail,label", [
    (0, "unknown"), (1, "sweep_collide"), (2, "no_obstacles"), (3, "no_frontier"), (4, "offset_empty"),
    (5, "diff_polygons"), (6, "too_few_verts"), (7, "same_vertex"), (8, "sweep_collide"), (9, "no_axis"),
    (10, "no_cleared"), (11, "no_path"), (12, "sweep_collide"), (13, "unknown"), (16, "unknown"),
    (17, "zhop_ok"), (18, "unknown"), (255, "unknown"),
])
def test_route_detail_name(detail, label):
    assert kt.get_route_detail_name(detail) == label


def test_route_detail_name_docstring():
    assert kt.get_route_detail_name.__doc__ == "Map a routing-strategy detail code to a human-readable label."
    assert kt.get_route_detail_name.__text_signature__ == "(detail)"


def test_route_detail_name_errors():
    for bad in (256, -1):
        with pytest.raises(OverflowError):
            kt.get_route_detail_name(bad)
    with pytest.raises(TypeError, match="argument 'detail'"):
        kt.get_route_detail_name("1")


def test_module():
    assert kt.__all__ == ["MoveKind", "TraceFile", "Span", "Event", "ToolSnapshot", "ProgressSnapshot",
                          "get_route_detail_name"]
    assert kt.__doc__.splitlines()[:3] == ["Binary trace-file reader and shared move-type classification.", "",
                                           "MoveKind — standard move-type classification shared by all operations."]
    for name in kt.__all__[:-1]:
        assert getattr(kt, name).__module__ == "kelvane.trace"
    assert TraceFile.__doc__.startswith("Binary trace file with span/event access.")
    assert TraceFile.__text_signature__ == "(path)"
    assert kt.TraceFile.toolpath.__text_signature__ == "($self, span=None)"


def test_span_attrs_cycle_is_collected():
    import gc
    import os
    from kelvane.trace import TraceFile
    t = TraceFile(os.path.join(os.path.dirname(__file__), "data", "trace", "standard.bin"))

    class Marker:
        freed = False

        def __del__(self):
            Marker.freed = True

    s = t.spans[0]
    s.attrs["self"] = s
    s.attrs["marker"] = Marker()
    del s, t
    gc.collect()
    assert Marker.freed
