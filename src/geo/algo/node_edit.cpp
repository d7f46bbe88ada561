/*
 * Edits a flat command list in which a segment stores no start point of its own, so changing one
 * node also affects the command after it and, at a closed seam, the commands at both ends of the
 * subpath. Node edits first find the subpath and the touched commands, then turn touched arcs into
 * cubic pieces, which can lengthen the list and shift the node's index. The subpath is therefore
 * looked up again in the converted list before anything is changed. Each result then goes through
 * one helper that derives the geometry's summary fields anew from the commands.
 */
#include "geo/algo/node_edit.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "geo/algo/curves/linearize.hpp"

namespace kelvane::geo::algo::node_edit {
namespace {

// A sub-path whose last point lies this close to its Move is closed.
constexpr double k_seam_tolerance = k_length_tolerance;

// Both s and f are inclusive indices, so f - s counts the segments when s is a move.
struct Subpath {
    std::size_t s = 0, f = 0;
    bool closed = false;
};

// A segment begins where the previous command ended; the first command of the list begins at the
// origin.
Point3 start_of(std::span<const Command> c, std::size_t i) { return i == 0 ? Point3{} : c[i - 1].end; }

// Height counts too: ends that meet in XY but differ in z by more than the tolerance do not close
// a subpath.
double distance3(Point3 a, Point3 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

// The subpath holding `i`: from the nearest move at or before it (0 when none) to the last command before
// the next move.  Both walks stop at the first move, so an edit costs the length of its own subpath.
Subpath subpath_of(std::span<const Command> c, std::size_t i) {
    Subpath p;
    p.s = i;
    while (p.s > 0 && !c[p.s].is_move()) --p.s;
    p.f = i;
    while (p.f + 1 < c.size() && !c[p.f + 1].is_move()) ++p.f;
    // A lone move has f == s and must not count as closed, or it would be its own seam partner.
    p.closed = p.f > p.s && c[p.s].is_move() && distance3(c[p.s].end, c[p.f].end) <= k_seam_tolerance;
    return p;
}

// The geometry of a new command list: last_move_to the last move's end, scalable when no arc is left.
Geometry rebuilt(std::vector<Command> commands) {
    Geometry g;
    g.commands = std::move(commands);
    for (auto it = g.commands.rbegin(); it != g.commands.rend(); ++it)
        if (it->is_move()) {
            g.last_move_to = it->end;
            break;
        }
    // An empty list also counts as scalable, since none_of is true for it.
    g.uniform_scalable = std::none_of(g.commands.begin(), g.commands.end(), [](const Command& c) { return c.is_arc(); });
    return g;
}

Point3 lerp(Point3 a, Point3 b, double t) { return a + (b - a) * t; }

}  // namespace

// For a closed square with commands 0 (move) to 4, node 0 gives {0, 1, 4} and node 4 gives {4, 0,
// 1}. With a single closed segment an index can appear twice, which is harmless because the list
// is only searched for membership.
std::vector<std::size_t> node_commands(std::span<const Command> commands, std::size_t index) {
    std::vector<std::size_t> out{index};
    const Subpath p = subpath_of(commands, index);
    if (index < p.f) out.push_back(index + 1);
    if (p.closed) {
        if (index == p.s) {
            out.push_back(p.f);
        } else if (index == p.f) {
            out.push_back(p.s);
            out.push_back(p.s + 1);
        }
    }
    return out;
}

std::pair<std::vector<Command>, std::size_t> without_arcs_at(std::span<const Command> commands,
                                                             std::size_t index,
                                                             std::span<const std::size_t> touched) {
    auto converts = [&](std::size_t i) {
        return commands[i].is_arc() && std::find(touched.begin(), touched.end(), i) != touched.end();
    };
    bool any = false;
    for (std::size_t i : touched) any = any || (i < commands.size() && commands[i].is_arc());
    if (!any) return {std::vector<Command>(commands.begin(), commands.end()), index};
    std::vector<Command> out;
    out.reserve(commands.size() + 4 * touched.size());
    std::size_t node = index;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        if (!converts(i)) {
            out.push_back(c);
            continue;
        }
        const std::size_t before = out.size();
        curves::append_arc_as_beziers(start_of(commands, i), c.end, c.clockwise(), c.center_offset().x,
                                      c.center_offset().y, out);
        // An arc without pieces (no radius or no sweep) still is a segment to its end: keeping it as a
        // line keeps the command count, so the caller's index still names its node.
        if (out.size() == before) out.push_back(Command::line(c.end));
        // An arc at or before the node pushes it back by the extra pieces: if command 2 is an arc
        // that becomes three cubics, node 2 becomes 4. Arcs after the node leave it alone.
        if (i <= index) node += out.size() - before - 1;
    }
    return {std::move(out), node};
}

// The joined segment starts at the start of i, so the caller must have emitted the command before
// i last. Indices need not be adjacent: at a seam, i is the closing command and j the first
// segment. Arcs must be converted beforehand, because one here would be treated as a line.
Command merged(std::span<const Command> commands, std::size_t i, std::size_t j) {
    const Command& a = commands[i];
    const Command& b = commands[j];
    const Point3 p = start_of(commands, i);
    const Point3 r = b.end;
    if (!a.is_bezier() && !b.is_bezier()) return Command::line(r);
    return Command::bezier(r, a.is_bezier() ? a.control1() : p, b.is_bezier() ? b.control2() : r);
}

std::pair<Geometry, std::size_t> delete_node(const Geometry& g, std::size_t index) {
    if (index >= g.commands.size()) return {g, index};
    const std::vector<std::size_t> touched = node_commands(g.commands, index);
    // Without a touched arc the source list is read as it is: one copy, into the result.
    std::vector<Command> converted;
    std::span<const Command> c = g.commands;
    std::size_t e = index;
    if (std::any_of(touched.begin(), touched.end(), [&](std::size_t i) { return g.commands[i].is_arc(); })) {
        std::tie(converted, e) = without_arcs_at(g.commands, index, touched);
        // The span must be set after the assignment above, which gives converted its final
        // storage.
        c = converted;
    }
    const Subpath p = subpath_of(c, e);
    const std::size_t s = p.s, f = p.f, m = f - s;
    std::vector<Command> out(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(s));
    out.reserve(c.size());
    // Copies an inclusive range; a start past its end copies nothing, as when the edited subpath
    // is the last one.
    auto copy = [&](std::size_t from, std::size_t to_incl) {
        for (std::size_t k = from; k <= to_incl && k < c.size(); ++k) out.push_back(c[k]);
    };
    std::size_t result = s;
    if (m <= 1 || (p.closed && m == 2)) {
        result = s;
    } else if (p.closed && (e == s || e == f)) {
        // Removing the seam moves it to the next node. Square A B C D (move A, lines to B, C, D,
        // A) becomes move B, lines to C and D, and a joined line back to B, whose index is
        // returned.
        out.push_back(Command::move(c[s + 1].end));
        if (f >= 1) copy(s + 2, f - 1);
        result = out.size();
        out.push_back(merged(c, f, s + 1));
    } else if (e == s) {
        // The second point becomes the move, so the first segment vanishes and the remaining ones
        // keep their starts.
        out.push_back(Command::move(c[s + 1].end));
        copy(s + 2, f);
        result = s;
    } else if (e == f) {
        copy(s, f - 1);
        result = f - 1;
    } else {
        copy(s, e - 1);
        result = out.size();
        out.push_back(merged(c, e, e + 1));
        copy(e + 2, f);
    }
    copy(f + 1, c.size() - 1);
    // When a dropped subpath was the last, s is one past the end: dropping commands 5 and 6 of 7
    // leaves five, and index 5 becomes 4.
    result = out.empty() ? 0 : std::min(result, out.size() - 1);
    return {rebuilt(std::move(out)), result};
}

std::pair<Geometry, std::size_t> insert_node(const Geometry& g, std::size_t index, double t) {
    if (index >= g.commands.size() || g.commands[index].is_move()) return {g, index};
    const std::size_t only[] = {index};
    auto [c, a] = without_arcs_at(g.commands, index, only);
    // NaN is tested first because clamp would pass it through.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    const Command cmd = c[a];
    const Point3 p = start_of(c, a), e = cmd.end;
    Command first, second;
    if (cmd.kind == Command::Kind::Line) {
        first = Command::line(lerp(p, e, t));
        second = Command::line(e);
    } else if (cmd.is_bezier()) {
        const Point3 c1 = cmd.control1(), c2 = cmd.control2();
        // De Casteljau's construction keeps the XY shape. With x values 0, 0, 4, 4 and t = 0.5, A,
        // B, C are 0, 2, 4, D and F are 1 and 3, and the split point S is 2.
        const Point3 A = lerp(p, c1, t), B = lerp(c1, c2, t), C = lerp(c2, e, t);
        const Point3 D = lerp(A, B, t), F = lerp(B, C, t), S = lerp(D, F, t);
        // Height is interpolated between the segment's ends instead, and both handles of each half
        // take the height of that half's end.
        const double zs = p.z + t * (e.z - p.z);
        first = Command::bezier({S.x, S.y, zs}, {A.x, A.y, zs}, {D.x, D.y, zs});
        second = Command::bezier(e, {F.x, F.y, e.z}, {C.x, C.y, e.z});
    } else {
        return {rebuilt(std::move(c)), a};
    }
    c[a] = first;
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(a) + 1, second);
    return {rebuilt(std::move(c)), a};
}

std::pair<Geometry, std::size_t> move_node(const Geometry& g, std::size_t index, double x, double y) {
    if (index >= g.commands.size()) return {g, index};
    const std::vector<std::size_t> touched = node_commands(g.commands, index);
    auto [c, i] = without_arcs_at(g.commands, index, touched);
    // The subpath must be found before any end moves, because closedness is judged by comparing
    // the two seam ends.
    const Subpath p = subpath_of(c, i);
    const Point3 old = c[i].end;
    const double vx = x - old.x, vy = y - old.y;
    c[i].end = {x, y, old.z};
    if (c[i].is_bezier()) c[i].p2.x += vx, c[i].p2.y += vy;
    if (i < p.f && c[i + 1].is_bezier()) c[i + 1].p1.x += vx, c[i + 1].p1.y += vy;
    if (p.closed) {
        if (i == p.s) {
            Command& last = c[p.f];
            const Point3 was = last.end;
            last.end = {x, y, old.z};
            if (last.is_bezier()) {
                // The two seam ends may differ within the tolerance, so this handle shifts by its
                // own end's offset, height included, and keeps its position relative to that end.
                last.p2.x += x - was.x;
                last.p2.y += y - was.y;
                last.p2.z += old.z - was.z;
            }
        } else if (i == p.f) {
            c[p.s].end = {x, y, old.z};
            // The first segment leaves the seam, so its first handle follows although it lies at
            // the other end of the list.
            if (c[p.s + 1].is_bezier()) c[p.s + 1].p1.x += vx, c[p.s + 1].p1.y += vy;
        }
    }
    return {rebuilt(std::move(c)), i};
}

std::pair<Geometry, std::size_t> set_segment_curve(const Geometry& g, std::size_t index, bool curve) {
    if (index >= g.commands.size() || g.commands[index].is_move()) return {g, index};
    if (!curve) {
        std::vector<Command> c = g.commands;
        c[index] = Command::line(c[index].end);
        return {rebuilt(std::move(c)), index};
    }
    const std::size_t only[] = {index};
    auto [c, a] = without_arcs_at(g.commands, index, only);
    if (c[a].kind == Command::Kind::Line) {
        const Point3 p = start_of(c, a), e = c[a].end;
        const Point3 d = e - p;
        // A line from (0, 0) to (9, 3) gets handles (3, 1) and (6, 2), so the shape stays straight
        // until a handle is dragged.
        c[a] = Command::bezier(e, {p.x + d.x / 3, p.y + d.y / 3, p.z + d.z / 3},
                               {p.x + 2 * d.x / 3, p.y + 2 * d.y / 3, p.z + 2 * d.z / 3});
    }
    return {rebuilt(std::move(c)), a};
}

// Only the chosen handle moves; the one across the node stays, so a smooth joint can become a
// corner.
Geometry move_handle(const Geometry& g, std::size_t index, std::uint8_t handle, double x, double y) {
    std::vector<Command> c = g.commands;
    if (index < c.size() && c[index].is_bezier()) {
        Point3& p = handle == 1 ? c[index].p1 : c[index].p2;
        p.x = x;
        p.y = y;
    }
    return rebuilt(std::move(c));
}

}  // namespace kelvane::geo::algo::node_edit
