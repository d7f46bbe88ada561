/*
 * Writes each command of a geometry as one SVG path command, in a single pass. The end of the
 * previous command is carried along in normalised coordinates, because an arc stores its centre
 * relative to its start. Angles and directions are worked out in that space, and scaling to the
 * picture with the y flip happens only as numbers are written.
 */
#include "svg/path_export.hpp"
#include "lib/float_format.hpp"
#include "lib/numbers.hpp"

#include <charconv>
#include <cmath>

namespace kelvane::svg {

namespace {

// The slack keeps a half circle whose angle rounds to just above pi from being flagged as a large
// arc.
constexpr double k_large_arc = k_pi + 1e-9;
constexpr double k_full_turn = 1e-9;

void put_number(std::string& out, double v) { append_float_fixed(out, v, 3, 0); }

void put_point(std::string& out, double x, double y) {
    out += ' ';
    put_number(out, x);
    out += ' ';
    put_number(out, y);
}

void put_arc(std::string& out, double rx, double ry, int large, int sweep, double x, double y) {
    out += "A ";
    put_number(out, rx);
    out += ' ';
    put_number(out, ry);
    // The leading 0 is the x-axis rotation, the second digit the large-arc flag.
    out += large ? " 0 1 " : " 0 0 ";
    out += sweep ? '1' : '0';
    put_point(out, x, y);
}

}  // namespace

std::string geometry_to_svg_path(const geo::Geometry& geometry, std::int32_t width, std::int32_t height) {
    std::string out;
    if (geometry.commands.empty()) return out;
    const double w = width, h = height;
    out.reserve(geometry.commands.size() * 24);
    double px = 0, py = 0;  // previous end, normalised
    bool first = true;
    for (const geo::Command& c : geometry.commands) {
        if (!first) out += ' ';
        first = false;
        const double ex = c.end.x, ey = c.end.y;
        // With a height of 200, an end y of 0.25 is written as 150.
        const double x = ex * w, y = (1.0 - ey) * h;
        switch (c.kind) {
            case geo::Command::Kind::Move:
                out += 'M';
                put_point(out, x, y);
                break;
            case geo::Command::Kind::Line:
                out += 'L';
                put_point(out, x, y);
                break;
            case geo::Command::Kind::Bezier:
                out += 'C';
                put_point(out, c.p1.x * w, (1.0 - c.p1.y) * h);
                put_point(out, c.p2.x * w, (1.0 - c.p2.y) * h);
                put_point(out, x, y);
                break;
            case geo::Command::Kind::Arc: {
                const geo::Point3& o = c.center_offset();
                const double r = std::hypot(o.x, o.y);
                const double rx = r * w, ry = r * h;
                const double cx = o.x + px, cy = o.y + py;
                const double a0 = std::atan2(py - cy, px - cx);
                const double a1 = std::atan2(ey - cy, ex - cx);
                double d = a1 - a0;
                const bool clockwise = c.normal().z < 0;
                // Flipping y while drawing y downwards keeps the visible direction, and SVG's
                // sweep flag 1 means clockwise on screen.
                const int sweep = clockwise ? 1 : 0;
                // The raw difference of two atan2 angles may run the wrong way round. Clockwise
                // from -90° to 180° gives +270°, which becomes -90°, so the large-arc flag stays
                // 0.
                if (clockwise && d > 1e-9) d -= k_two_pi;
                else if (!clockwise && d < -1e-9) d += k_two_pi;
                // Around centre (0.5, 0.5) from (1, 0.5), the halfway point is (0, 0.5).
                if (std::abs(d) < k_full_turn) {
                    // Through the antipodal point and back: two half circles in the arc's direction.
                    put_arc(out, rx, ry, 0, sweep, (2 * cx - px) * w, (1.0 - (2 * cy - py)) * h);
                    out += ' ';
                    put_arc(out, rx, ry, 0, sweep, x, y);
                } else {
                    put_arc(out, rx, ry, std::abs(d) > k_large_arc ? 1 : 0, sweep, x, y);
                }
                break;
            }
        }
        // Updated after every kind of command, moves included, and kept unscaled for the next
        // arc's centre.
        px = ex;
        py = ey;
    }
    return out;
}

}  // namespace kelvane::svg
