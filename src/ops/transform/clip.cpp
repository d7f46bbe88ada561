// Clipping an Ops by position: the region clips, the rectangle clip, the position gap and the crop, with
// the helpers they share.  Each rewrite builds its command list aside and installs it in one step.
#include "ops/transform/clip.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "geo/algo/clipping.hpp"
#include "geo/algo/curves/fitting.hpp"
#include "geo/algo/interp.hpp"
#include "geo/command.hpp"
#include "geo/query.hpp"
#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::transform {
namespace {

namespace clipping = geo::algo::clipping;

constexpr double k_join_sq = 1e-12;  // two points within 1e-6 mm (XY) need no move between them

// Squared distance lets callers compare with k_join_sq without a square root. Height is left out,
// so two points stacked at different z count as joined.
double dist_sq_xy(Point3 a, Point3 b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The weighted form gives exactly a at t = 0 and exactly b at t = 1 for finite input, so a piece
// kept whole has the same end points as its command and joins to its neighbours.
Point3 lerp(Point3 a, Point3 b, double t) {
    return {a.x * (1.0 - t) + b.x * t, a.y * (1.0 - t) + b.y * t, a.z * (1.0 - t) + b.z * t};
}

// Rule of the rebuilt sequences: a MoveTo to p unless the last piece ended where p is.
void move_if_apart(Ops& out, Point3 p, const std::optional<Point3>& continuity) {
    if (!continuity || dist_sq_xy(*continuity, p) > k_join_sq) out.move_to(p.x, p.y, p.z);
}

// `continuity` is both read and written: it decides whether a move is needed here, then becomes
// this piece's end, so pieces that touch follow one another without a travel between them.
void emit_line_piece(Ops& out, const KeptPiece& piece, std::optional<Point3>& continuity) {
    move_if_apart(out, piece.first, continuity);
    out.line_to(piece.second.x, piece.second.y, piece.second.z);
    continuity = piece.second;
}

// The result is a view into the node's own bytes, so it holds only as long as the node is alive
// and unchanged. A scan line without power values gives an empty span.
std::span<const std::uint8_t> scan_bytes(const OpNode& node) {
    const auto& pv = std::get<ScanTo>(node.category).power_values;
    return pv ? pv.span() : std::span<const std::uint8_t>{};
}

// The kept pieces of the straight segment a → b against the regions.
struct RegionCutter {
    clipping::IndexedRegions regions;
    bool keep_inside;
    // Working buffers refilled by each cut(), kept as members so that the many segments of one
    // walk share their storage.
    std::vector<clipping::TRange> ranges;
    std::vector<double> cuts;

    RegionCutter(std::span<const geo::Polygon> polygons, bool keep) : regions(polygons), keep_inside(keep) {}

    // The returned span looks into `ranges`: read it before the next cut() on the same cutter,
    // which overwrites it. The ranges are parameters from 0 at a to 1 at b.
    std::span<const clipping::TRange> cut(Point3 a, Point3 b) {
        clipping::compute_kept_t_ranges(a.xy(), b.xy(), regions, keep_inside, ranges, cuts);
        return ranges;
    }
    // Appends without clearing `out`. clip_walk empties the list for each segment, while
    // refit_crossing lets the pieces of a whole curve pile up so that they can be chained.
    void pieces(Point3 a, Point3 b, std::vector<KeptPiece>& out) {
        for (const clipping::TRange& r : cut(a, b)) out.push_back({lerp(a, b, r.t_start), lerp(a, b, r.t_end)});
    }
};

// The end points of the straight moves of `run` (as linearize_node builds it), in order.
template <class F>
void for_each_segment(const Ops& run, Point3 start, F&& f) {
    Point3 a = start;
    for (const OpNode& n : run.commands()) {
        if (!n.is_moving()) continue;
        f(a, n.end);
        a = n.end;
    }
}

// Returns cmds.size() when nothing moves. The walks then copy the entire list as their head and
// have nothing left to cut.
std::size_t first_moving(std::span<const OpNode> cmds) {
    std::size_t i = 0;
    while (i < cmds.size() && !cmds[i].is_moving()) ++i;
    return i;
}

// Installs `out` as the command list; last_move_to follows its last MoveTo when it has one.
void install(Ops& self, const Ops& out) {
    const auto cmds = out.commands();
    for (std::size_t k = cmds.size(); k-- > 0;)
        if (cmds[k].tag() == OpTag::MoveTo) {
            self.set_last_move_to(cmds[k].end);
            break;
        }
    self.replace_all(out);
}

// The walk shared by the region clips and the crop: scan lines sliced, other moving commands cut as
// straight runs into the kept pieces, state and marker commands copied.  `whole_curve(out, i, c, run,
// cont)` may take an arc or cubic (already linearised into `run`) itself and return true.
template <class WholeCurve>
void clip_walk(Ops& self, RegionCutter& cutter, WholeCurve&& whole_curve) {
    // `self` stays untouched while `out` is built, so this view, the node references taken from it
    // and the indices given to copy_command_from remain valid until install().
    const auto cmds = self.commands();
    Ops out, run;
    std::vector<KeptPiece> pieces;
    const std::size_t head = first_moving(cmds);
    for (std::size_t i = 0; i < head; ++i) (void)out.copy_command_from(self, i);
    // c is the position in the source, not in the output: it moves on even where a command was cut
    // away, because the next source command starts there. A list with no MoveTo before its first
    // cut starts at the origin.
    Point3 c{};
    std::optional<Point3> cont;
    for (std::size_t i = head; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        switch (n.tag()) {
            // The source's moves are not copied. Clearing `cont` makes the next kept piece write
            // its own MoveTo to where it really starts, so a travel to something wholly cut away
            // leaves nothing behind.
            case OpTag::MoveTo: cont.reset(); break;
            case OpTag::ScanTo:
                pieces.clear();
                cutter.pieces(c, n.end, pieces);
                cont = append_clipped_scanline(out, c, n.end, scan_bytes(n), pieces, cont);
                break;
            case OpTag::LineTo:
            case OpTag::ArcTo:
            case OpTag::BezierTo:
            case OpTag::QuadraticBezierTo:
                run.clear();
                linearize_node_into(run, n, c);
                // Quadratic curves are not offered to `whole_curve` and are cut as lines. The
                // `break` leaves only the switch, so c is still advanced below.
                if ((n.tag() == OpTag::ArcTo || n.tag() == OpTag::BezierTo) && whole_curve(out, i, c, run, cont))
                    break;
                for_each_segment(run, c, [&](Point3 a, Point3 b) {
                    pieces.clear();
                    cutter.pieces(a, b, pieces);
                    for (const KeptPiece& p : pieces) emit_line_piece(out, p, cont);
                });
                break;
            default: (void)out.copy_command_from(self, i); break;
        }
        if (n.is_moving()) c = n.end;
    }
    install(self, out);
}

// The shared walk of clip_to_regions and subtract_regions.
void region_walk(Ops& self, std::span<const geo::Polygon> polygons, bool keep_inside) {
    // With no polygons the Ops is left as it is, also when keeping the inside: an empty region
    // list means no clipping, not an empty result.
    if (polygons.empty() || self.empty()) return;
    RegionCutter cutter(polygons, keep_inside);
    // Declining each curve here means that arcs and cubics come out of both region clips as
    // straight pieces.
    clip_walk(self, cutter, [](Ops&, std::size_t, Point3, const Ops&, std::optional<Point3>&) { return false; });
}

// build_clipped_subpath without emitting the held state and marker commands, which the caller appends.
Ops clip_subpath(const Ops& contour, std::span<const DistanceRange> ranges, std::vector<std::size_t>& held) {
    const auto cmds = contour.commands();
    Ops out;
    held.clear();
    if (cmds.empty()) return out;
    std::size_t f = 0;
    while (f < cmds.size() && cmds[f].tag() != OpTag::MoveTo) ++f;
    // Without a MoveTo the head is just the first command, and cutting starts after it.
    if (f == cmds.size()) f = 0;
    std::optional<Point3> last;  // end of the output's last moving command
    for (std::size_t i = 0; i <= f; ++i) {
        (void)out.copy_command_from(contour, i);
        if (cmds[i].is_moving()) last = cmds[i].end;
    }
    Point3 c = cmds[f].is_moving() ? cmds[f].end : Point3{};
    // Distance along the source contour in XY, removed parts included, since the ranges are
    // measured on the uncut contour.
    double d = 0;
    // Called just before a command is appended, so commands held in a gap come out in source order
    // ahead of the move that crosses it.
    auto flush = [&] {
        for (std::size_t h : held) (void)out.copy_command_from(contour, h);
        held.clear();
    };
    std::vector<std::pair<double, double>> keep, next;
    for (std::size_t i = f + 1; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        if (n.tag() == OpTag::LineTo) {
            const Point3 b = n.end;
            const double len = std::sqrt(dist_sq_xy(c, b));
            // Also keeps the divisions by `len` below away from zero.
            if (len < 1e-9) {
                c = b;  // its change of height goes into the next piece
                continue;
            }
            keep.assign(1, {d, d + len});
            // Takes each range out of the intervals left by the one before. A line covering 10 to
            // 15 with the range 12 to 13 leaves {10, 12} and {13, 15}; a range covering the line
            // leaves nothing, and the line disappears.
            for (const DistanceRange& r : ranges) {
                next.clear();
                for (const auto& [s, e] : keep) {
                    // Merely touching is not overlapping, so a range ending exactly where the line
                    // begins passes it through whole.
                    if (r.end <= s || e <= r.start) {
                        next.push_back({s, e});
                        continue;
                    }
                    if (s < r.start) next.push_back({s, std::min(e, r.start)});
                    if (r.end < e) next.push_back({std::max(s, r.end), e});
                }
                keep.swap(next);
            }
            for (const auto& [s, e] : keep) {
                // Distances become parameters of this line. With c = (0, 0), b = (5, 0) and d =
                // 10, the interval {13, 15} runs from t = 0.6 to 1, that is from (3, 0) to (5, 0).
                // If the piece before ended at (2, 0), the two are apart and a MoveTo goes between
                // them.
                const Point3 p = lerp(c, b, (s - d) / len), q = lerp(c, b, (e - d) / len);
                flush();
                if (last && dist_sq_xy(*last, p) > k_join_sq) out.move_to(p.x, p.y, p.z);
                out.line_to(q.x, q.y, q.z);
                last = q;
            }
            c = b;
            d += len;
            continue;
        }
        // Both bounds count as inside, so a state command sitting exactly at the start or the end
        // of a gap is held too.
        const bool in_gap = std::any_of(ranges.begin(), ranges.end(),
                                        [&](const DistanceRange& r) { return r.start <= d && d <= r.end; });
        if (!in_gap) {
            flush();
            (void)out.copy_command_from(contour, i);
            if (n.is_moving()) last = n.end;
        } else if (!n.is_moving()) {
            held.push_back(i);
        }
    }
    return out;
}

geo::Command geometry_command(const OpNode& n) {
    switch (n.tag()) {
        case OpTag::ArcTo: {
            const ArcData& a = *std::get<ArcTo>(n.category).data;
            // The centre is given as an offset from the arc's start, and the sign of the last
            // vector's z carries the direction, −1 for clockwise. refit_crossing reads fitted arcs
            // back by the same convention.
            return geo::Command::arc(n.end, {a.i, a.j, 0.0}, {0.0, 0.0, a.clockwise ? -1.0 : 1.0});
        }
        case OpTag::BezierTo: {
            const BezierData& b = *std::get<BezierTo>(n.category).data;
            return geo::Command::bezier(n.end, b.control1, b.control2);
        }
        default: return geo::Command::line(n.end);
    }
}

bool curve_wholly_inside(RegionCutter& cutter, const Ops& run, Point3 start) {
    bool whole = true;
    for_each_segment(run, start, [&](Point3 a, Point3 b) {
        // for_each_segment cannot be stopped early, so the remaining segments are skipped once one
        // has failed.
        if (!whole) return;
        const auto r = cutter.cut(a, b);
        // The comparison with 0 and 1 is exact on purpose: a segment trimmed at all, or kept in
        // more than one range, makes the curve a crossing one. A segment with nothing kept fails
        // on the size.
        whole = r.size() == 1 && r[0].t_start == 0.0 && r[0].t_end == 1.0;
    });
    return whole;
}

// The kept parts of a crossing arc or cubic, refitted within `tolerance`, each command with the curve's
// snapshot.
void refit_crossing(Ops& out, const OpNode& n, RegionCutter& cutter, const Ops& run, Point3 start, double tolerance,
                    std::optional<Point3>& cont) {
    std::vector<KeptPiece> pieces;
    // Pieces of the whole run are gathered first, so build_chains can join them across segment
    // borders and each fit sees one unbroken stretch of the curve.
    for_each_segment(run, start, [&](Point3 a, Point3 b) { cutter.pieces(a, b, pieces); });
    for (const Chain& chain : build_chains(pieces)) {
        if (chain.size() < 2) continue;
        const auto fit = geo::algo::curves::fit_points_recursive(chain, 0, chain.size() - 1, tolerance);
        if (fit.empty()) continue;
        move_if_apart(out, chain.front(), cont);
        for (const geo::Command& f : fit) {
            switch (f.kind) {
                case geo::Command::Kind::Line: out.line_to(f.end.x, f.end.y, f.end.z); break;
                case geo::Command::Kind::Arc:
                    out.arc_to(f.end.x, f.end.y, f.p1.x, f.p1.y, f.p2.z < 0, f.end.z);
                    break;
                case geo::Command::Kind::Bezier: out.bezier_to(f.p1, f.p2, f.end); break;
                // This `continue` goes on with the loop over `fit`, not just out of the switch.
                // Nothing was appended, so the snapshot below must not land on the command before.
                case geo::Command::Kind::Move: continue;
            }
            // Goes on the command just appended; the travel written by move_if_apart gets none.
            if (n.state) out.edit_commands().back().set_state(*n.state);
        }
        cont = chain.back();
    }
}

}  // namespace

std::optional<Point3> append_clipped_scanline(Ops& out, Point3 s, Point3 e, std::span<const std::uint8_t> bytes,
                                              std::span<const KeptPiece> pieces, std::optional<Point3> continuity) {
    const Point3 se{e.x - s.x, e.y - s.y, e.z - s.z};
    const double dd = se.x * se.x + se.y * se.y + se.z * se.z;
    auto param = [&](Point3 p) {
        // Projects the point onto S → E. For a line from x = 0 to 10 with 8 bytes, a piece from
        // 2.5 to 7.5 has parameters 0.25 and 0.75 and takes bytes 2 to 5.
        const double t = ((p.x - s.x) * se.x + (p.y - s.y) * se.y + (p.z - s.z) * se.z) / dd;
        return std::clamp(t, 0.0, 1.0);
    };
    for (const auto& [p, q] : pieces) {
        double t0 = 0.0, t1 = 1.0;
        // dd is a squared length; a line this short would make the division meaningless, so its
        // pieces take all the bytes.
        if (dd > 1e-9) {
            t0 = param(p);
            t1 = param(q);
        }
        auto slice = geo::algo::interp::slice_scanline_data(bytes, t0, t1);
        // Skipped before the move is written, and with `continuity` unchanged, so no travel is
        // left without a scan line after it.
        if (!slice || slice->empty()) continue;
        move_if_apart(out, p, continuity);
        out.scan_to(q.x, q.y, q.z, PowerValues::copy_of(*slice));
        continuity = q;
    }
    return continuity;
}

Ops build_clipped_subpath(const Ops& contour, std::span<const DistanceRange> ranges) {
    std::vector<std::size_t> held;
    // clip_at calls clip_subpath itself because it has to put a closing move before the held
    // commands; here they simply go last.
    Ops out = clip_subpath(contour, ranges, held);
    for (std::size_t h : held) (void)out.copy_command_from(contour, h);
    return out;
}

double accumulate_distance_to_hit(const Ops& ops, std::span<const std::size_t> idx, std::size_t k, double t) {
    if (k == 0 || idx.empty()) return 0.0;
    if (k >= idx.size()) {
        k = idx.size() - 1;
        t = 1.0;
    }
    auto q = [&](std::size_t i) { return ops[idx[i]].end; };
    double sum = 0.0;
    // Adds the full segments before k, then the part t of segment k. For (0, 0), (3, 0), (3, 4)
    // with k = 2 and t = 0.5 that is 3 + 0.5 · 4 = 5.
    for (std::size_t i = 1; i < k; ++i) sum += std::sqrt(dist_sq_xy(q(i), q(i - 1)));
    return sum + t * std::sqrt(dist_sq_xy(q(k), q(k - 1)));
}

std::vector<Chain> build_chains(std::span<const KeptPiece> pieces) {
    std::vector<Chain> out;
    for (const auto& [p, q] : pieces) {
        // When a piece extends a chain its start is dropped, as the chain already holds that
        // point. Pieces A–B, B–C and D–E give the chains A, B, C and D, E.
        if (!out.empty() && dist_sq_xy(out.back().back(), p) <= k_join_sq) out.back().push_back(q);
        else out.push_back({p, q});
    }
    return out;
}

}  // namespace kelvane::ops::transform

namespace kelvane::ops::container {

using namespace transform;

void Ops::clip_to_regions(std::span<const geo::Polygon> regions, double) {
    const auto polygons = regions_with_area(regions);
    region_walk(*this, polygons, true);
}

void Ops::subtract_regions(std::span<const geo::Polygon> regions) { region_walk(*this, regions, false); }

// Leaves this Ops unchanged and returns the clipped copy. Curves come out as straight pieces.
Ops Ops::clip_rect(const geo::Rect& rect) const {
    const auto cmds = commands();
    Ops out, run;
    const std::size_t head = first_moving(cmds);
    for (std::size_t i = 0; i < head; ++i) (void)out.copy_command_from(*this, i);
    Point3 c{};
    std::optional<Point3> cont;
    // The visible piece of a → b, each end at the height of its projection onto a → b.
    auto visible = [&](Point3 a, Point3 b) -> std::optional<KeptPiece> {
        const auto piece = geo::algo::clipping::clip_line_segment_with_rect_2d(a.xy(), b.xy(), rect);
        if (!piece) return std::nullopt;
        const double dx = b.x - a.x, dy = b.y - a.y, len_sq = dx * dx + dy * dy;
        auto z = [&](geo::Point2 u) {
            // A segment with no XY length cannot be projected onto, so it takes the start's
            // height. Otherwise, from (0, 0, 0) to (10, 0, 5), a cut at x = 4 gives z = 40 / 100 ·
            // 5 = 2.
            if (len_sq < 1e-30) return a.z;
            return a.z + ((u.x - a.x) * dx + (u.y - a.y) * dy) / len_sq * (b.z - a.z);
        };
        return KeptPiece{{piece->first.x, piece->first.y, z(piece->first)},
                         {piece->second.x, piece->second.y, z(piece->second)}};
    };
    for (std::size_t i = head; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        switch (n.tag()) {
            case OpTag::MoveTo: cont.reset(); break;
            case OpTag::ScanTo:
                if (const auto piece = visible(c, n.end))
                    cont = append_clipped_scanline(out, c, n.end, scan_bytes(n), std::span(&*piece, 1), cont);
                break;
            case OpTag::LineTo:
            case OpTag::ArcTo:
            case OpTag::BezierTo:
            case OpTag::QuadraticBezierTo:
                run.clear();
                linearize_node_into(run, n, c);
                for_each_segment(run, c, [&](Point3 a, Point3 b) {
                    // A segment wholly outside breaks the path: the next visible piece gets a
                    // MoveTo even if it starts where the last one ended.
                    if (const auto piece = visible(a, b)) emit_line_piece(out, *piece, cont);
                    else cont.reset();
                });
                break;
            default: (void)out.copy_command_from(*this, i); break;
        }
        if (n.is_moving()) c = n.end;
    }
    return out;
}

bool Ops::clip_at(double x, double y, double width) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || width <= 1e-6) return false;
    const auto cmds = commands();
    // The nearest line, arc or cubic; every moving command moves the start of the next.
    Point3 start{};
    double best = 0;
    std::optional<std::size_t> win;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        const auto tag = n.tag();
        if (tag == OpTag::LineTo || tag == OpTag::ArcTo || tag == OpTag::BezierTo) {
            const auto r = geometry_command(n).closest_point_to(start, {x, y});
            // The strict comparison keeps the earliest command when two are equally near.
            if (r && (!win || r->distance_sq < best)) {
                best = r->distance_sq;
                win = i;
            }
        }
        if (n.is_moving()) start = n.end;
    }
    // `best` is squared, so the limit is twice the width: a gap of 3 mm is refused when the
    // nearest cut is more than 6 mm away.
    if (!win || best > 4.0 * width * width) return false;
    std::size_t first = 0;
    for (std::size_t i = *win + 1; i-- > 0;)
        if (cmds[i].tag() == OpTag::MoveTo) {
            first = i;
            break;
        }
    std::size_t end = *win + 1;
    while (end < cmds.size() && cmds[end].tag() != OpTag::MoveTo) ++end;
    // Reached without a MoveTo when the list opens with a state or marker command; there is then
    // no start point to measure from.
    if (!cmds[first].is_moving()) return false;

    std::vector<std::size_t> indices(end - first);
    for (std::size_t k = 0; k < indices.size(); ++k) indices[k] = first + k;
    Ops contour = *sub_ops(indices);
    // The gap is measured along straight pieces, so the hit is searched again below on the
    // linearised contour; the first search just picks the contour.
    contour.linearize_all();
    if (contour.size() <= 1) return false;
    const auto idx = vertex_indices(contour, 0, contour.size());
    if (idx.size() < 2) return false;

    std::vector<geo::Command> path;
    path.reserve(idx.size());
    for (std::size_t k = 0; k < idx.size(); ++k) {
        const OpNode& n = contour[idx[k]];
        // Path entry k matches idx[k], which lets the hit's segment index be used directly as k in
        // accumulate_distance_to_hit.
        path.push_back(k == 0 || n.tag() == OpTag::MoveTo ? geo::Command::move(n.end) : geo::Command::line(n.end));
    }
    const auto hit = geo::query::find_closest_point_on_path_from_array(path, x, y);
    if (!hit) return false;
    const double at = accumulate_distance_to_hit(contour, idx, hit->segment_index, hit->t);
    const double s = at - width / 2, e = at + width / 2;
    const double total = accumulate_distance_to_hit(contour, idx, idx.size() - 1, 1.0);

    std::optional<Point3> first_end, last_end;
    for (const OpNode& n : contour.commands())
        if (n.is_moving()) {
            if (!first_end) first_end = n.end;
            last_end = n.end;
        }
    const bool closed = first_end && dist_sq_xy(*first_end, *last_end) <= 1e-12;
    // On a closed contour a gap running past either end continues at the other. With a total of
    // 100, a width of 10 and the hit at 3, s = −2 and e = 8, which gives the ranges {98, 100} and
    // {0, 8}.
    const bool wraps = closed && (total < e || s < 0);
    std::vector<DistanceRange> ranges;
    if (wraps) {
        if (s < 0) ranges.push_back({s + total, total});
        if (e > total) ranges.push_back({0.0, e - total});
        ranges.push_back({std::max(s, 0.0), std::min(e, total)});
    } else {
        // May reach beyond the contour's ends; clip_subpath then removes just the part that
        // overlaps it.
        ranges.push_back({s, e});
    }
    std::vector<std::size_t> held;
    Ops rebuilt = clip_subpath(contour, ranges, held);
    if (!wraps) {
        // The tool ends where the contour ended.
        Point3 x_end{};
        for (std::size_t i = end; i-- > first;)
            if (cmds[i].is_moving()) {
                x_end = cmds[i].end;
                break;
            }
        std::optional<Point3> out_end;
        for (const OpNode& n : rebuilt.commands())
            if (n.is_moving()) out_end = n.end;
        // Needed when the gap swallows the end of the contour: what follows would otherwise start
        // from the last kept point.
        if (out_end && dist_sq_xy(*out_end, x_end) > k_join_sq) rebuilt.move_to(x_end.x, x_end.y, x_end.z);
    }
    for (std::size_t h : held) (void)rebuilt.copy_command_from(contour, h);

    // Both outer parts are taken from the unchanged list, whose indices `first` and `end` still
    // fit; replace_all has to come last.
    Ops out = extract_range(0, first);
    out.extend(rebuilt);
    out.extend(extract_range(end, cmds.size()));
    replace_all(out);
    return true;
}

void Ops::clip_ops_to_regions(std::span<const geo::Polygon> regions, double tolerance) {
    const auto polygons = regions_with_area(regions);
    if (polygons.empty() || empty()) return;
    RegionCutter cutter(polygons, true);
    // An arc or cubic passes whole when its probes and its whole linearised run lie inside; one that
    // crosses is refitted from its kept pieces.
    clip_walk(*this, cutter, [&](Ops& out, std::size_t i, Point3 c, const Ops& run, std::optional<Point3>& cont) {
        const OpNode& n = (*this)[i];
        bool inside;
        if (n.tag() == OpTag::ArcTo) {
            const ArcData& a = *std::get<ArcTo>(n.category).data;
            inside = geo::shape::arc::is_arc_inside_polygons(a.clockwise, polygons, c.xy(), n.end.xy(), {a.i, a.j});
        } else {
            const BezierData& b = *std::get<BezierTo>(n.category).data;
            inside = geo::shape::bezier::is_bezier_inside_polygons(polygons, c.xy(), b.control1.xy(),
                                                                    b.control2.xy(), n.end.xy());
        }
        // Both tests must agree before the original curve is copied, which keeps it a true arc or
        // cubic along with its snapshot.
        if (inside && curve_wholly_inside(cutter, run, c)) {
            move_if_apart(out, c, cont);
            (void)out.copy_command_from(*this, i);
            cont = n.end;
        } else {
            refit_crossing(out, n, cutter, run, c, tolerance, cont);
        }
        // True even when nothing of the curve was kept; false would make clip_walk add the same
        // pieces again as lines.
        return true;
    });
}

}  // namespace kelvane::ops::container
