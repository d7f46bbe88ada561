/*
 * Splits command lists into contours and derives rings, areas, normals and reversed paths from
 * them. A command stores only its end, so its start is the end of the command before it, and most
 * steps here depend on that order. Curves are flattened into a vertex ring first; the signed area
 * of a closed ring then gives both the enclosed area and the winding that decides which side is
 * outward.
 */
#include "geo/algo/regions/contours.hpp"

#include <cmath>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/query.hpp"
#include "geo/shape/polygon/area.hpp"

namespace kelvane::geo::algo::regions {

Polygon get_subpath_vertices_from_array(std::span<const Command> commands, std::size_t start_index) {
    Polygon out;
    if (start_index >= commands.size()) return out;
    out.push_back(commands[start_index].end.xy());
    std::vector<Segment3> segs;
    Point3 cur = commands[start_index].end;
    // The start command contributes only its end, whatever its kind, so a Move there does not stop
    // the walk.
    for (std::size_t i = start_index + 1; i < commands.size() && !commands[i].is_move(); ++i) {
        Point3 s = cur;
        commands[i].linearize(s, 0.1, segs);
        for (const Segment3& sg : segs) out.push_back(sg.second.xy());
        // Continuing from the stored end, not from the last flattened point, keeps flattening
        // errors from adding up.
        cur = commands[i].end;
    }
    return out;
}

namespace {
bool ring_closed(std::span<const Point2> v) {
    return v.size() >= 3 && std::fabs(v.front().x - v.back().x) < k_length_tolerance && std::fabs(v.front().y - v.back().y) < k_length_tolerance;
}
}  // namespace

double closed_subpath_area(std::span<const Command> commands, std::size_t start_index) {
    const Polygon v = get_subpath_vertices_from_array(commands, start_index);
    return ring_closed(v) ? shape::polygon::signed_area(v) : 0.0;
}

double get_area_from_array(std::span<const Command> commands) {
    if (commands.empty() || !commands[0].is_move()) return 0.0;
    double sum = 0;
    // Signs are kept until the end, so sub-paths of opposite winding subtract: areas 100 and -16
    // give 84.
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (commands[i].is_move()) sum += closed_subpath_area(commands, i);
    return std::fabs(sum);
}

std::optional<Point2> get_outward_normal_at_from_array(std::span<const Command> commands, std::size_t index,
                                                       double t) {
    if (index >= commands.size()) return std::nullopt;
    std::size_t start = index;
    while (start > 0 && !commands[start].is_move()) --start;
    const double area = closed_subpath_area(commands, start);
    // Written as a negated comparison so that a NaN area is rejected too. An open sub-path has
    // area 0 and also stops here.
    if (!(std::fabs(area) >= k_area_tolerance)) return std::nullopt;
    const Point3 from = index == 0 ? Point3{} : commands[index - 1].end;
    auto tan = commands[index].tangent_at(from, t);
    if (!tan) return std::nullopt;
    // On a counter-clockwise square the area is positive and the bottom edge runs along (1, 0),
    // giving (0, -1), away from the interior. Clockwise winding takes the opposite side.
    if (area > 0) return Point2{tan->y, -tan->x};
    return Point2{-tan->y, tan->x};
}

std::vector<Geometry> split_into_contours(const Geometry& g) {
    // Contour k holds commands [starts[k], starts[k + 1]): one starts at every move and at the first
    // command.  Each is copied into its own slot over the pool, at its exact size.
    const std::vector<Command>& cm = g.commands;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < cm.size(); ++i)
        if (i == 0 || cm[i].is_move()) starts.push_back(i);
    // The closing entry gives the last contour its end. Move, Line, Move, Line, Line yields starts
    // 0, 2, 5 and so two contours; an empty geometry leaves only this entry and yields none.
    starts.push_back(cm.size());
    std::vector<Geometry> out(starts.size() - 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 256), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) {
            out[k].commands.assign(cm.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                                   cm.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
            out[k].last_move_to = cm[starts[k]].end;
        }
    });
    return out;
}

std::vector<Geometry> drawn_contours(std::span<const Geometry> contours) {
    std::vector<Geometry> out;
    for (const Geometry& c : contours) {
        for (const Command& cmd : c.commands) {
            if (!cmd.is_move()) {
                out.push_back(c);
                break;
            }
        }
    }
    return out;
}

std::vector<ValidContour> get_valid_contours_data(std::span<const Geometry> contours) {
    std::vector<ValidContour> out;
    for (const Geometry& c : contours) {
        const auto& cm = c.commands;
        if (cm.size() < 2 || !cm.front().is_move()) continue;
        const Point3 d = cm.back().end - cm.front().end;
        // The squared gap, z included, is compared, so the gap itself may reach the square root of
        // the tolerance.
        if (!(d.x * d.x + d.y * d.y + d.z * d.z < k_parameter_tolerance)) continue;
        const Rect r = query::get_bounding_rect_from_array(cm);
        // This measures the bounding box, not the ring, so a figure of eight whose signed areas
        // cancel still passes.
        if (!((r.x_max - r.x_min) * (r.y_max - r.y_min) > k_area_tolerance)) continue;
        out.push_back({get_subpath_vertices_from_array(cm, 0), &c, true});
    }
    return out;
}

Geometry reverse_contour(const Geometry& g) {
    if (g.commands.empty() || !g.commands.front().is_move()) return g;
    const auto& cm = g.commands;
    Geometry out;
    out.commands.reserve(cm.size());
    out.commands.push_back(Command::move(cm.back().end));
    // Stopping at 1 keeps i - 1 in range; command 0 supplies only the final end. Move A, Line B,
    // Line C becomes Move C, Line B, Line A.
    for (std::size_t i = cm.size() - 1; i >= 1; --i) {
        const Command& c = cm[i];
        const Point3 old_start = cm[i - 1].end;  // the reversed command ends here
        const Point3 new_start = c.end;
        switch (c.kind) {
            case Command::Kind::Move:
                out.commands.push_back(Command::move(old_start));
                break;
            case Command::Kind::Line:
                out.commands.push_back(Command::line(old_start));
                break;
            case Command::Kind::Arc: {
                // The centre offset is relative to the arc's start, so it is rebased onto the new
                // one: from (0, 0) to (10, 0) with offset (5, 0), the centre stays (5, 0) and the
                // offset becomes (-5, 0). Negating the normal flips the turning direction, which
                // retraces the same side of the circle.
                const Point3 centre = old_start + c.center_offset();
                const Point3 off = centre - new_start;
                out.commands.push_back(Command::arc(old_start, {off.x, off.y, 0}, c.normal() * -1.0));
                break;
            }
            case Command::Kind::Bezier:
                // Swapping the control points retraces the same curve from its other end.
                out.commands.push_back(Command::bezier(old_start, c.control2(), c.control1()));
                break;
        }
    }
    out.last_move_to = cm.front().end;
    out.uniform_scalable = true;
    return out;
}

}  // namespace kelvane::geo::algo::regions
