/*
 * Repeats the opening stretch of a closed contour at the end of a copy, taking the commands from a
 * query and flattening arcs into XY.
 */
#include "geo/algo/curves/overcut.hpp"

#include "geo/query.hpp"

namespace kelvane::geo::algo::curves {

Geometry apply_overcut(const Geometry& contour, double overcut) {
    Geometry out = contour;
    // The negated test also sends a NaN overcut back as the plain copy.
    if (!(overcut > 0) || !is_closed(contour.commands, 1e-16)) return out;
    const auto rows = query::extract_overcut_rows(contour.commands, overcut);
    if (!rows) return out;
    out.commands.reserve(out.commands.size() + rows->size());
    for (const Command& c : *rows) {
        switch (c.kind) {
            case Command::Kind::Move:
                // A closed contour ends where it starts, so the repeated cuts continue without a
                // Move.
                break;
            case Command::Kind::Line:
            case Command::Kind::Bezier:
                out.commands.push_back(c);
                break;
            case Command::Kind::Arc: {
                const Point3 offset{c.center_offset().x, c.center_offset().y, 0.0};
                // Only the sign of the normal's z survives: -0.5 becomes -1, zero becomes 1.
                out.commands.push_back(Command::arc(c.end, offset, {0.0, 0.0, c.normal().z < 0 ? -1.0 : 1.0}));
                out.uniform_scalable = false;
                break;
            }
        }
    }
    return out;
}

}  // namespace kelvane::geo::algo::curves
