"""A small reader of the G-code the engine writes: modal G0/G1/G2/G3 moves over X, Y, Z and A, read from a
given start (where the head was left), as a controller reads them."""
import math
import re

WORD = re.compile(r"([A-Z])([-+]?(?:\d+\.?\d*|\.\d+))")
AXES = "XYZA"


def words(line):
    """The words of one line, comments (`;` to the end, `( … )`) left out, as a list of (letter, value)."""
    line = re.sub(r"\(.*?\)", "", line.split(";", 1)[0]).upper()
    return [(k, float(v)) for k, v in WORD.findall(line)]


def read_moves(text, start=(0.0, 0.0, 0.0, 0.0)):
    """Every move of `text` read from `start` (X, Y, Z, A): dicts of `kind` ("G0" … "G3"), `start` and
    `end` (4-tuples), `i`, `j` (arcs), `s` (the S word in force, or None) and `line` (its index)."""
    pos = dict(zip(AXES, start))
    motion, s = None, None
    moves = []
    for n, line in enumerate(text.split("\n")):
        ws = words(line)
        target, ij, moved = dict(pos), {"I": 0.0, "J": 0.0}, False
        for k, v in ws:
            if k == "G" and v in (0, 1, 2, 3):
                motion = f"G{int(v)}"
            elif k in target:
                target[k] = v
                moved = True
            elif k in ij:
                ij[k] = v
            elif k == "S":
                s = v
        if moved and motion:
            moves.append({"kind": motion, "start": tuple(pos[a] for a in AXES),
                          "end": tuple(target[a] for a in AXES), "i": ij["I"], "j": ij["J"], "s": s, "line": n})
            pos = target
    return moves


def cuts(text, start=(0.0, 0.0, 0.0, 0.0)):
    """The cutting moves (G1, G2, G3) of `text` read from `start`, as (kind, start, end) rounded to µm, over
    the axes the text writes."""
    used = [k for k, a in enumerate(AXES) if any(w == a for line in text.split("\n") for w, _ in words(line))]

    def rnd(p):
        return tuple(round(p[k], 3) + 0.0 for k in used)
    return [(m["kind"], rnd(m["start"]), rnd(m["end"])) for m in read_moves(text, start) if m["kind"] != "G0"]


def first_motion_words(text):
    """The axis letters of the program's first motion line."""
    for line in text.split("\n"):
        ws = words(line)
        if any(k == "G" and v in (0, 1, 2, 3) for k, v in ws) and any(k in AXES for k, _ in ws):
            return {k for k, _ in ws if k in AXES}
    return set()


def direction_of_travel(m):
    """The XY heading (degrees) of a move at its end: the chord of a line, the end tangent of an arc; None
    for a move without XY travel."""
    (x0, y0, *_), (x1, y1, *_) = m["start"], m["end"]
    if m["kind"] in ("G2", "G3"):
        cx, cy = x0 + m["i"], y0 + m["j"]
        rx, ry = x1 - cx, y1 - cy
        tx, ty = (-ry, rx) if m["kind"] == "G3" else (ry, -rx)
        return math.degrees(math.atan2(ty, tx))
    if math.hypot(x1 - x0, y1 - y0) < 1e-6:
        return None
    return math.degrees(math.atan2(y1 - y0, x1 - x0))


def angle_off(a, b):
    """|a − b| in degrees, folded into [0, 180]."""
    d = (a - b) % 360.0
    return min(d, 360.0 - d)
