"""FreeCAD's adaptive clearing paths (`area.Adaptive2d` outputs) as the 3D moves the replay check reads."""
import math


def adaptive2d_moves(area, outputs, depth, safe_z=2.0):
    """("rapid" | "cut", start, end) moves: cutting paths at `depth`, a clear link as a travel at that
    depth, a not-clear link (and the way to each region's entry helix) lifted to `safe_z` and lowered at
    the feed, as FreeCAD's CAM operation emits them."""
    moves, pos = [], None

    def lifted(to):
        up, over = (pos[0], pos[1], safe_z), (to[0], to[1], safe_z)
        moves.extend([("rapid", pos, up), ("rapid", up, over), ("cut", over, to)])

    for o in outputs:
        entered = False
        for motion, pts in o.AdaptivePaths:
            pts = [(float(p[0]), float(p[1]), depth) for p in pts]
            if not pts:
                continue
            pos = pts[0] if pos is None else pos
            if not entered:
                if math.dist(pos, pts[0]) > 1e-12:
                    lifted(pts[0])
                    pos = pts[0]
                entered = True
            if motion == area.AdaptiveMotionType.LinkNotClear:
                lifted(pts[-1])
                pos = pts[-1]
                continue
            kind = "cut" if motion == area.AdaptiveMotionType.Cutting else "rapid"
            for p in pts:
                if math.dist(p, pos) > 1e-12:
                    moves.append((kind, pos, p))
                pos = p
    return moves
