"""Argument conversion survives Python code that changes the container being converted.

Converting an item can call back into Python (`__float__`, `__index__`, `__iter__`, the `__hash__` and
`__eq__` of a str subclass).  Each case below runs in a child interpreter: a helper empties or grows the
list or dict under conversion, then fills the freed memory with bytes that are no valid pointer, so a
converter still reading the old storage crashes at once.  The call must end with a result or a Python
exception, never with a signal.
"""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent(r'''
    import array
    import kelvane.geo.shape.arc as A
    import kelvane.geo.shape.circle as C
    import kelvane.geo.shape.line as L
    import kelvane.geo.shape.point as PT
    import kelvane.geo.shape.polygon as P
    import kelvane.geo.shape.polyline as PL
    from kelvane.geo import Geometry, Matrix
    from kelvane.geo.shape.text import FontConfig

    KEEP = []

    def spray():
        """Reuses freed small blocks with 0xff bytes: a stale pointer read from them faults."""
        for size in range(8, 1032, 8):
            KEEP.extend(array.array("d", b"\xff" * size) for _ in range(16))

    def mutate(box, grow):
        if grow:
            if isinstance(box, dict):
                box.update({("grown", i): i for i in range(4096)})
            else:
                box.extend([0.5] * 300_000)
        else:
            box.clear()
        spray()

    class Num:
        """A number whose conversion (float or index) empties or grows `box`."""
        def __init__(self, box=None, grow=False, value=1):
            self.box, self.grow, self.value = box, grow, value
        def __float__(self):
            mutate(self.box, self.grow)
            return float(self.value)
        def __index__(self):
            mutate(self.box, self.grow)
            return int(self.value)

    class Iter:
        """A point given as an iterable whose __iter__ empties or grows `box`."""
        def __init__(self, box=None, grow=False):
            self.box, self.grow = box, grow
        def __iter__(self):
            mutate(self.box, self.grow)
            return iter((1.0, 2.0))

    class Key(str):
        """A str key whose hashing (or comparison) empties `box` once armed."""
        box = None
        def __hash__(self):
            if Key.box is not None:
                box, Key.box = Key.box, None
                mutate(box, False)
            return str.__hash__(self)
        def __eq__(self, other):
            if Key.box is not None:
                box, Key.box = Key.box, None
                mutate(box, False)
            return str.__eq__(self, other)

    class Resize:
        """A number whose conversion shrinks a NumPy array in place, freeing its old buffer."""
        def __init__(self, arr):
            self.arr = arr
        def __float__(self):
            self.arr.resize((4,) + self.arr.shape[1:], refcheck=False)
            spray()
            return 1.0

    def points(n=50_000):
        """A list of distinct point tuples, referenced only by the list."""
        return [(float(i), float(i % 7)) for i in range(n)]

    def square():
        return [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]

    def eye4():
        return [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]

    def text(prefix, n=200_000):
        """A new str object, large enough that freeing it returns its memory to the system."""
        return prefix + "v" * n
''')

# Each case sets up its arguments and evaluates `call()`.
CASES = {
    # Arrays read in place while a later argument's conversion runs Python code.
    "array read in place: later float resizes it": """
        import numpy as np
        arr = np.zeros((200_000, 2)); arr[:, 0] = np.arange(200_000); arr[::2, 1] = 1.0
        call = lambda: P.apply_minimum_curvature(arr, Resize(arr))""",
    "float32 vertices read in place: diameter resizes them": """
        import numpy as np
        from kelvane.geo.algo.cylindrical import transform_to_cylinder
        arr = np.zeros((200_000, 3), dtype=np.float32); arr[:, 1] = np.arange(200_000)
        call = lambda: transform_to_cylinder(arr, Resize(arr))""",
    # The shared point-list converter (PyPoint2D items), through a list view and as a plain list.
    "point list: float clears": """
        pts = points(); pts[0] = (Num(pts), 0.0)
        call = lambda: P.get_polygon_bounds(pts)""",
    "point list: float grows": """
        pts = points(); pts[0] = (Num(pts, grow=True), 0.0)
        call = lambda: P.get_polygon_signed_area(pts)""",
    "point list: iter clears": """
        pts = points(); pts[1] = Iter(pts)
        call = lambda: P.get_polygon_perimeter(pts)""",
    "point list: iter grows": """
        pts = points(); pts[1] = Iter(pts, grow=True)
        call = lambda: PL.get_polyline_bounds(pts)""",
    "point list of a polyline: float clears": """
        pts = points(); pts[2] = [Num(pts), 1.0]
        call = lambda: PL.resample_polyline(pts, 1.0)""",
    # The generic sequence converter (pairs, numbers).
    "pair list: float clears": """
        pts = points(); pts[0] = (Num(pts), 0.0)
        call = lambda: PL.get_polyline_closest_point(pts, (1.0, 1.0))""",
    "pair list: float grows": """
        pts = points(); pts[0] = (Num(pts, grow=True), 0.0)
        call = lambda: A.get_polyline_turn_sign(pts)""",
    "distances: float clears": """
        g = Geometry(); g.move_to(0, 0); g.line_to(100, 0)
        d = [float(i) for i in range(50_000)]; d[0] = Num(d)
        call = lambda: g.get_positions_at_distances(d)""",
    # Nested sequence converters: the inner or the outer list changes.
    "signed boundary distance: inner clears": """
        ring = points(); ring[0] = (Num(ring), 0.0)
        call = lambda: P.get_signed_boundary_distance((1.0, 1.0), [ring])""",
    "signed boundary distance: outer clears": """
        rings = [points(8) for _ in range(20_000)]; rings[0][0] = (Num(rings), 0.0)
        call = lambda: P.get_signed_boundary_distance((1.0, 1.0), rings)""",
    "segment-polygon intersections: inner grows": """
        ring = points(); ring[0] = (Num(ring, grow=True), 0.0)
        call = lambda: L.get_line_segment_polygon_intersections((0.0, 0.0), (5.0, 5.0), [ring])""",
    "segment-polygon intersections: outer clears": """
        rings = [points(8) for _ in range(20_000)]; rings[0][0] = (Num(rings), 0.0)
        call = lambda: L.get_line_segment_polygon_intersections((0.0, 0.0), (5.0, 5.0), rings)""",
    "entry edges: boundary clears": """
        b = points(); b[0] = (Num(b), 0.0)
        call = lambda: P.find_entry_edges(square(), [b])""",
    "entry edges: boundaries clear": """
        bs = [points(8) for _ in range(20_000)]; bs[0][0] = Iter(bs)
        call = lambda: P.find_entry_edges(square(), bs)""",
    "Geometry.transform: row clears": """
        g = Geometry(); g.move_to(0, 0); g.line_to(1, 1)
        m = eye4(); m[1] = [0.0] * 50_000; m[1][0] = Num(m[1], value=0)
        call = lambda: g.transform(m)""",
    "Geometry.transform: rows clear": """
        g = Geometry(); g.move_to(0, 0); g.line_to(1, 1)
        m = eye4() + [[0.0] * 4 for _ in range(20_000)]; m[0][0] = Num(m)
        call = lambda: g.transform(m)""",
    "transform_polygons: rows clear": """
        m = [[1.0, 0.0, 0.0] for _ in range(50_000)]; m[0][1] = Num(m, value=0)
        call = lambda: P.transform_polygons([square()], m)""",
    "transform_point_3d: row clears": """
        m = eye4(); m[0][1] = Num(m[0], value=0)
        call = lambda: PT.transform_point_3d(m, 1.0, 2.0, 3.0)""",
    # Polygon lists are iterated with owned items.
    "polygon list: outer clears": """
        polys = [points(8) for _ in range(20_000)]; polys[0][0] = (Num(polys), 0.0)
        call = lambda: P.get_polygon_group_bounds(polys)""",
    "polygon list: inner clears": """
        from kelvane.ops.part import crescent as CR
        ring = points(); ring[0] = (Num(ring), 0.0)
        call = lambda: CR.cut_area((0.0, 0.0), (1.0, 0.0), 3.0, [ring], [])""",
    "polygon list: inner grows": """
        from kelvane.ops.part import crescent as CR
        ring = points(); ring[0] = (Num(ring, grow=True), 0.0)
        call = lambda: CR.cut_area((0.0, 0.0), (1.0, 0.0), 3.0, [ring], [])""",
    "polygon list: outer grows": """
        from kelvane.ops.part import crescent as CR
        polys = [points(8) for _ in range(20_000)]; polys[0][0] = (Num(polys, grow=True), 0.0)
        call = lambda: CR.cut_area((0.0, 0.0), (1.0, 0.0), 3.0, (), polys)""",
    # Geometry.from_points.
    "from_points: float clears": """
        pts = [(float(i), 0.0) for i in range(50_000)]; pts[0] = (Num(pts), 0.0)
        call = lambda: Geometry.from_points(pts)""",
    # Geometry.from_dict: command rows, the commands list, the data dict, last_move_to.
    "from_dict: command row clears": """
        row = ["L", 1.0, 2.0, 3.0]; row[1] = Num(row)
        call = lambda: Geometry.from_dict({"commands": [["M", 0.0, 0.0, 0.0], row]})""",
    "from_dict: arc row clears": """
        row = ["A", 1.0, 2.0, 0.0, 0.5, 0.5, 1.0]; row[4] = Num(row)
        call = lambda: Geometry.from_dict({"commands": [["M", 0.0, 0.0, 0.0], row]})""",
    "from_dict: commands clear": """
        cmds = [["L", float(i), 0.0, 0.0] for i in range(20_000)]; cmds[0][2] = Num(cmds)
        call = lambda: Geometry.from_dict({"commands": cmds})""",
    "from_dict: data dict clears": """
        data = {"commands": [["L", float(i), 0.0, 0.0] for i in range(20_000)]}
        data["commands"][0][1] = Num(data)
        call = lambda: Geometry.from_dict(data)""",
    "from_dict: command dict clears": """
        cmd = {"type": "".join(["LineTo", "Command"]), "end": None}
        cmd["end"] = (Num(cmd), float("2.5"), float("3.5"))
        call = lambda: Geometry.from_dict({"commands": [cmd]})""",
    "from_dict: last_move_to clears": """
        lm = [float(i) for i in range(50_000)]; lm[0] = Num(lm)
        call = lambda: Geometry.from_dict({"commands": [], "last_move_to": lm})""",
    # Matrix.from_list: a row or the rows.
    "Matrix.from_list: row clears": """
        m = [[1.0, 0.0, 0.0], [0.0] * 50_000, [0.0, 0.0, 1.0]]; m[1][0] = Num(m[1])
        call = lambda: Matrix.from_list(m)""",
    "Matrix.from_list: rows clear": """
        m = [[1.0, 0.0, 0.0] for _ in range(50_000)]; m[0][0] = Num(m)
        call = lambda: Matrix.from_list(m)""",
    "Matrix.from_list: row grows": """
        m = [[1.0, 0.0, 0.0], [0.0] * 50_000, [0.0, 0.0, 1.0]]; m[1][0] = Num(m[1], grow=True, value=0)
        call = lambda: Matrix.from_list(m)""",
    # An arc command given as a row of numbers.
    "arc command row clears": """
        row = [2.0, 1.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0]; row[1] = Num(row)
        call = lambda: A.linearize_arc(row, (0.0, 0.0, 0.0))""",
    # FontConfig: equality, the dictionary form.
    "FontConfig ==: hash clears extra": """
        a = FontConfig.from_dict({Key(text("k")): text("x"), text("o"): text("y")})
        b = FontConfig.from_dict({text("k"): text("x"), text("o"): text("y")})
        Key.box = a.extra
        call = lambda: a == b""",
    "FontConfig ==: eq clears extra": """
        a = FontConfig.from_dict({text("k"): text("x")})
        b = FontConfig.from_dict({Key(text("k")): text("x")})
        Key.box = a.extra
        call = lambda: a == b""",
    # The CNC stage records: fixed-length rows, vectors and lists of records.
    "placement matrix: row clears": """
        import kelvane.cnc.execution.specs as S
        m = eye4(); m[2][0] = Num(m[2])
        call = lambda: S.AggregateInput("k", m)""",
    "placement matrix: rows clear": """
        import kelvane.cnc.execution.specs as S
        m = eye4(); m[0][0] = Num(m)
        call = lambda: S.AggregateInput("k", m)""",
    "wcs offset: vector grows": """
        import kelvane.cnc.execution.specs as S
        v = [0.0, 0.0, 0.0]; v[0] = Num(v, grow=True)
        call = lambda: S.MachineTransformSpec("k", False, eye4(), v, [], False, [])""",
    "layer offsets: index clears the list": """
        import kelvane.cnc.execution.specs as S
        offsets = [(text("L%d" % i, 10), [0.0, 0.0, 0.0]) for i in range(5000)]
        offsets[0][1][0] = Num(offsets)
        call = lambda: S.MachineTransformSpec("k", False, eye4(), [0, 0, 0], offsets, False, [])""",
    # Attribute setters convert the whole value before the instance is borrowed.
    "field setter: ring float clears the rings": """
        from kelvane.ops.cut.stepper import StepperOptions
        o = StepperOptions(1.5, 0.6, 3.0, 0.5, [])
        rings = [points(20_000) for _ in range(3)]; rings[1][0] = (Num(rings), 0.0)
        call = lambda: (setattr(o, "valid_area", rings), o.valid_area)""",
}

CHILD = textwrap.dedent(r'''
    try:
        result = call()
        repr(result)
        print("result")
    except Exception as e:
        print("raised", type(e).__name__)
''')


@pytest.mark.parametrize("body", list(CASES.values()), ids=list(CASES))
def test_conversion_survives_mutation(body):
    code = PRELUDE + textwrap.dedent(body) + CHILD
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    outcome = r.stdout.split()
    assert outcome[:1] in (["result"], ["raised"]), r.stdout
    # A case whose call cannot even start would prove nothing.
    assert outcome[1:] not in (["NameError"], ["AttributeError"]), r.stdout
