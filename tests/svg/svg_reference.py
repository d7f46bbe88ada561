"""Plain-Python forms of the SVG curve arithmetic, evaluated in the same order as the engine, so that
tests compare exact doubles."""
import math

DEG = 0.017453292519943295


def curve_lines(p0, p1, p2, p3, tolerance=0.01):
    """The line count of a cubic (unmapped points): at least 20, more until the chord bound
    0.75 * M / n**2 (M the larger second difference of the controls) is within the tolerance."""
    m = max(math.hypot(*(p0[k] - 2 * p1[k] + p2[k] for k in range(2))),
            math.hypot(*(p1[k] - 2 * p2[k] + p3[k] for k in range(2))))
    return max(20, math.ceil(math.sqrt(0.75 * m / tolerance)))


def flatten_cubic(p0, p1, p2, p3, tolerance=0.01):
    n = curve_lines(p0, p1, p2, p3, tolerance)
    out = []
    for i in range(1, n + 1):
        t = i / n
        u = 1 - t
        c3 = (t * t) * t
        c2 = (u * 3) * (t * t)
        c1 = ((u * u) * 3) * t
        c0 = u * (u * u)
        out.append(tuple(p3[k] * c3 + (p2[k] * c2 + (p1[k] * c1 + p0[k] * c0)) for k in range(2)))
    return out


def raise_quadratic(p0, q1, p3):
    p1 = tuple(p0[k] + (q1[k] - p0[k]) * 0.6666666666666666 for k in range(2))
    p2 = tuple(q1[k] + (p3[k] - q1[k]) * 0.3333333333333333 for k in range(2))
    return p0, p1, p2, p3


def arc_center(large, sweep, x1, y1, rx, ry, rot, x2, y2):
    phi = rot * DEG
    s, c = math.sin(phi), math.cos(phi)
    dx, dy = (x1 - x2) * 0.5, (y1 - y2) * 0.5
    x1p = c * dx + s * dy
    y1p = -s * dx + c * dy
    rx, ry = abs(rx), abs(ry)
    lam = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry)
    if lam > 1:
        k = math.sqrt(lam)
        rx *= k
        ry *= k
    rx2, ry2 = rx * rx, ry * ry
    den = rx2 * y1p * y1p + ry2 * x1p * x1p
    coef = math.sqrt(max(rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p, 0.0) / den) if den > 0 else 0.0
    if large == sweep:
        coef = -coef
    cxp = coef * rx * y1p / ry
    cyp = -coef * ry * x1p / rx
    cx = c * cxp - s * cyp + (x1 + x2) * 0.5
    cy = s * cxp + c * cyp + (y1 + y2) * 0.5
    t1 = math.atan2((y1p - cyp) / ry, (x1p - cxp) / rx)
    t2 = math.atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx)
    d = t2 - t1
    if sweep and d < 0:
        d += 6.283185307179586
    elif not sweep and d > 0:
        d -= 6.283185307179586
    return cx, cy, rx, ry, phi, t1, d


def arc_beziers(cx, cy, rx, ry, phi, t1, d):
    def e(t):
        ct, st, cp, sp = math.cos(t), math.sin(t), math.cos(phi), math.sin(phi)
        return (cx + rx * ct * cp - ry * st * sp, cy + rx * ct * sp + ry * st * cp)

    def de(t):
        ct, st, cp, sp = math.cos(t), math.sin(t), math.cos(phi), math.sin(phi)
        return (-rx * st * cp - ry * ct * sp, -rx * st * sp + ry * ct * cp)

    step = 1.5707963267948966 if d > 0 else -1.5707963267948966
    end = t1 + d
    t = t1
    out = []
    while t != end:
        t2 = min(t + step, end) if d > 0 else max(t + step, end)
        k = math.tan((t2 - t) * 0.25) * 1.3333333333333333
        p0, p3 = e(t), e(t2)
        d0, d3 = de(t), de(t2)
        out.append((p0, (p0[0] + d0[0] * k, p0[1] + d0[1] * k), (p3[0] - d3[0] * k, p3[1] - d3[1] * k), p3))
        t = t2
    return out
