#include "ops/transform/tabs.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "ops/transform/clip.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::transform {

using geo::Point3;

namespace {

constexpr int k_chords = 200;

Point3 bezier_point(Point3 p0, Point3 p1, Point3 p2, Point3 p3, double t) {
    const double s = 1.0 - t;
    return p0 * (s * s * s) + p1 * (3 * s * s * t) + p2 * (3 * s * t * t) + p3 * (t * t * t);
}

}  // namespace

std::vector<std::pair<double, double>> compute_kept_ranges(std::span<const TabRegion> regions, double d0, double d1) {
    std::vector<std::pair<double, double>> pieces{{d0, d1}};
    for (const TabRegion& g : tab_overlaps_of_piece(regions, d0, d1)) {
        std::vector<std::pair<double, double>> next;
        next.reserve(pieces.size() + 1);
        for (const auto& [p, q] : pieces) {
            if (p < g.start) next.emplace_back(p, std::min(q, g.start));
            if (q > g.end) next.emplace_back(std::max(p, g.end), q);
        }
        pieces = std::move(next);
    }
    return pieces;
}

std::array<Point3, 4> extract_bezier_subsegment_3d(Point3 p0, Point3 p1, Point3 p2, Point3 p3, double t0, double t1) {
    if (t0 <= k_tab_t_lo) {
        if (t1 >= k_tab_t_hi) return {p0, p1, p2, p3};
        const Point3 a = lerp(p0, p1, t1), b = lerp(p1, p2, t1), c = lerp(p2, p3, t1);
        const Point3 ab = lerp(a, b, t1), bc = lerp(b, c, t1);
        return {p0, a, ab, lerp(ab, bc, t1)};
    }
    // Second part of a split at t0.
    const Point3 a = lerp(p0, p1, t0), b = lerp(p1, p2, t0), c = lerp(p2, p3, t0);
    const Point3 ab = lerp(a, b, t0), bc = lerp(b, c, t0);
    const Point3 q0 = lerp(ab, bc, t0), q1 = bc, q2 = c, q3 = p3;
    if (t1 >= k_tab_t_hi) return {q0, q1, q2, q3};
    const double u = (t1 - t0) / (1.0 - t0);
    const Point3 e = lerp(q0, q1, u), f = lerp(q1, q2, u), g = lerp(q2, q3, u);
    const Point3 ef = lerp(e, f, u), fg = lerp(f, g, u);
    return {q0, e, ef, lerp(ef, fg, u)};
}

double bezier_chord_length(Point3 p0, Point3 p1, Point3 p2, Point3 p3) {
    double sum = 0;
    Point3 prev = p0;
    for (int i = 1; i <= k_chords; ++i) {
        const Point3 cur = bezier_point(p0, p1, p2, p3, static_cast<double>(i) / k_chords);
        sum += xy_dist(prev, cur);
        prev = cur;
    }
    return sum;
}

double bezier_t_at_distance(Point3 p0, Point3 p1, Point3 p2, Point3 p3, double dist) {
    double cum = 0;
    Point3 prev = p0;
    for (int i = 1; i <= k_chords; ++i) {
        const double ti = static_cast<double>(i) / k_chords;
        const Point3 cur = bezier_point(p0, p1, p2, p3, ti);
        const double chord = xy_dist(prev, cur);
        if (cum + chord >= dist - 1e-9) {
            if (chord < 1e-9) return std::min(ti, 1.0);
            const double f = std::clamp((dist - cum) / chord, 0.0, 1.0);
            return (i - 1 + f) / k_chords;
        }
        cum += chord;
        prev = cur;
    }
    return 1.0;
}

void append_clip_regions(std::vector<TabRegion>& out, double centre, double width, double total, bool closed) {
    const double half = width * 0.5, a = centre - half, b = centre + half;
    const auto clamp = [total](double v) { return std::clamp(v, 0.0, total); };
    if (closed && a < 0) {
        out.push_back({std::max(total + a, 0.0), total});
        if (b > total) out.push_back({0.0, std::min(b - total, total)});
    } else if (closed && b > total) {
        out.push_back({0.0, std::min(b - total, total)});
    }
    out.push_back({clamp(a), clamp(b)});
}

std::vector<TabEvent> collect_events(std::span<const TabRegion> regions, double d0, double d1) {
    std::vector<TabEvent> events;
    for (const TabRegion& r : regions) {
        if (r.end > d0 && r.start < d1) {
            events.push_back({std::max(r.start, d0), EventType::TabStart});
            events.push_back({std::min(r.end, d1), EventType::TabEnd});
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TabEvent& x, const TabEvent& y) { return x.position < y.position; });
    return events;
}

namespace {

// The walk of closest_on_geometry over a run of path commands, the current point starting at the origin.
std::optional<GeometryHit> closest_on_commands(std::span<const geo::Command> cmds, geo::Point2 q) {
    std::optional<GeometryHit> best;
    Point3 cur{};
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const geo::Command& c = cmds[i];
        if (!c.is_move()) {
            if (const auto hit = c.closest_point_to(cur, q); hit && (!best || hit->distance_sq < best->distance_sq))
                best = GeometryHit{i, hit->t, hit->distance_sq};
        }
        cur = c.end;
    }
    return best;
}

}  // namespace

std::optional<GeometryHit> closest_on_geometry(const geo::Geometry& g, geo::Point2 q) {
    return closest_on_commands(g.commands, q);
}

namespace {


// A run [begin, end) of positions in a range's content list.
struct Run {
    std::size_t begin = 0, end = 0;
};

// The sub-paths of a content list as runs: every MoveTo but the first starts a new one (the split of
// subpath_indices).
std::vector<Run> subpath_runs(const Ops& ops, std::span<const std::size_t> content) {
    std::vector<Run> out;
    bool seen_move = false;
    std::size_t open = 0;
    for (std::size_t p = 0; p < content.size(); ++p) {
        const bool move = ops[content[p]].tag() == OpTag::MoveTo;
        if (move && seen_move) {
            out.push_back({open, p});
            open = p;
        }
        seen_move = seen_move || move;
    }
    if (open < content.size()) out.push_back({open, content.size()});
    return out;
}

// Where a sub-path's straightened quadratics and scans start before its first moving command: the end
// of its first MoveTo, else the origin (the start rule of linearize_all, which the polyline form uses).
template <class At>
Point3 straightening_start(std::size_t count, At&& at) {
    for (std::size_t p = 0; p < count; ++p)
        if (at(p).tag() == OpTag::MoveTo) return at(p).end;
    return {};
}

bool straightened(const OpNode& n) { return n.tag() == OpTag::QuadraticBezierTo || n.tag() == OpTag::ScanTo; }

// The path commands the tab forms measure for the sub-path at `run`, into a reused geometry: its
// Ops::to_geometry with quadratics and scans straightened as the forms straighten them, so that a
// clip on one of them finds its sub-path.
void subpath_geometry(geo::Geometry& g, const Ops& ops, std::span<const std::size_t> content, Run run,
                      Ops& pieces) {
    g.commands.clear();
    const auto at = [&](std::size_t p) -> const OpNode& { return ops[content[run.begin + p]]; };
    Point3 cur = straightening_start(run.end - run.begin, at);
    for (std::size_t p = run.begin; p < run.end; ++p) {
        const OpNode& n = ops[content[p]];
        if (straightened(n)) {
            pieces.clear();
            linearize_node_into(pieces, n, cur);
            for (const OpNode& piece : pieces.commands()) container::append_to_geometry(g, piece);
        } else {
            container::append_to_geometry(g, n);
        }
        if (n.is_moving()) cur = n.end;
    }
}

// std::fmin and std::fmax (a NaN gives way to the other value), inline: the box scan calls them per line.
double min_number(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b < a ? b : a); }
double max_number(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b > a ? b : a); }

// The box of what the sub-path at `run` draws (the union of the boxes of its geometry's commands, from
// the origin), read off the commands: lines directly, arcs and cubics through their path command.
std::optional<geo::Rect> subpath_box(std::span<const OpNode> cmds, std::span<const std::size_t> content, Run run,
                                     geo::Geometry& scratch, Ops& pieces) {
    std::optional<geo::Rect> box;
    const auto add = [&box](const geo::Rect& b) {
        if (!box) box = b;
        else box = geo::Rect{std::min(box->x_min, b.x_min), std::min(box->y_min, b.y_min),
                             std::max(box->x_max, b.x_max), std::max(box->y_max, b.y_max)};
    };
    Point3 cur{};
    bool moved = false;  // a moving command has set cur
    for (std::size_t p = run.begin; p < run.end; ++p) {
        const OpNode& n = cmds[content[p]];
        switch (n.tag()) {
            case OpTag::MoveTo:
                break;
            case OpTag::LineTo:
                add({min_number(cur.x, n.end.x), min_number(cur.y, n.end.y), max_number(cur.x, n.end.x),
                     max_number(cur.y, n.end.y)});
                break;
            case OpTag::ArcTo:
            case OpTag::BezierTo:
                scratch.commands.clear();
                container::append_to_geometry(scratch, n);
                if (const auto b = scratch.commands.front().bounding_box(cur.xy())) add(*b);
                break;
            case OpTag::QuadraticBezierTo:
            case OpTag::ScanTo: {
                // Their straight pieces, as subpath_geometry draws them: cut from the straightening
                // start before any move, each drawn from where the geometry stands.
                const auto at = [&](std::size_t q) -> const OpNode& { return cmds[content[run.begin + q]]; };
                pieces.clear();
                linearize_node_into(pieces, n, moved ? cur : straightening_start(run.end - run.begin, at));
                Point3 from = cur;
                for (const OpNode& piece : pieces.commands()) {
                    if (!piece.is_moving()) continue;
                    if (piece.tag() != OpTag::MoveTo)
                        add({min_number(from.x, piece.end.x), min_number(from.y, piece.end.y),
                             max_number(from.x, piece.end.x), max_number(from.y, piece.end.y)});
                    from = piece.end;
                }
                break;
            }
            default:
                continue;  // no path command: the next one starts where this one started
        }
        cur = n.end;
        moved = true;
    }
    return box;
}

double box_distance_sq(const geo::Rect& b, geo::Point2 q) {
    const double dx = std::max({b.x_min - q.x, 0.0, q.x - b.x_max});
    const double dy = std::max({b.y_min - q.y, 0.0, q.y - b.y_max});
    return dx * dx + dy * dy;
}

geo::Rect box_union(const geo::Rect& a, const geo::Rect& b) {
    return {std::min(a.x_min, b.x_min), std::min(a.y_min, b.y_min), std::max(a.x_max, b.x_max),
            std::max(a.y_max, b.y_max)};
}

constexpr double k_inf = std::numeric_limits<double>::infinity();
constexpr geo::Rect k_everywhere{-k_inf, -k_inf, k_inf, k_inf};

// A sub-path that can take clips: where its commands are, and the box of what it draws.
struct Candidate {
    SubpathKey key;
    std::size_t range = 0;
    Run run;
    geo::Rect box;
};

// A box below which the nearest point cannot lie farther than `best` (the margin covers rounding in
// the box distance).
bool strictly_farther(double box_d, double best_d) { return box_d > best_d * (1 + 1e-12) + 1e-300; }

// The candidates' boxes packed into a tree (sort-tile-recursive leaves of up to 8, parents over runs of
// 8 children), searched nearest box first.  A candidate is measured unless its box lies strictly
// farther than the best so far, and among equally near candidates the first in list order wins, so the
// result is that of measuring every candidate in order.
class CandidateTree {
public:
    explicit CandidateTree(const std::vector<Candidate>& cands) {
        if (cands.empty()) return;
        std::vector<std::uint32_t> order(cands.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        // Packing keys only: any finite value keeps the sorts well ordered.
        const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
        const auto cx = [&](std::uint32_t i) { return finite(cands[i].box.x_min + cands[i].box.x_max); };
        const auto cy = [&](std::uint32_t i) { return finite(cands[i].box.y_min + cands[i].box.y_max); };
        std::sort(order.begin(), order.end(), [&](auto a, auto b) { return cx(a) < cx(b) || (cx(a) == cx(b) && a < b); });
        const std::size_t leaves = (order.size() + k_fan - 1) / k_fan;
        const auto slabs = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(leaves))));
        const std::size_t per_slab = slabs * k_fan;
        for (std::size_t s = 0; s < order.size(); s += per_slab) {
            const auto last = order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), s + per_slab));
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(s), last,
                      [&](auto a, auto b) { return cy(a) < cy(b) || (cy(a) == cy(b) && a < b); });
        }
        items_ = std::move(order);
        for (std::size_t s = 0; s < items_.size(); s += k_fan) {
            Node n{cands[items_[s]].box, static_cast<std::uint32_t>(s),
                   static_cast<std::uint32_t>(std::min(items_.size(), s + k_fan)), true};
            for (std::size_t i = s + 1; i < n.last; ++i) n.box = box_union(n.box, cands[items_[i]].box);
            nodes_.push_back(n);
        }
        std::size_t level = 0, level_end = nodes_.size();
        while (level_end - level > 1) {
            for (std::size_t s = level; s < level_end; s += k_fan) {
                Node n{nodes_[s].box, static_cast<std::uint32_t>(s),
                       static_cast<std::uint32_t>(std::min(level_end, s + k_fan)), false};
                for (std::size_t i = s + 1; i < n.last; ++i) n.box = box_union(n.box, nodes_[i].box);
                nodes_.push_back(n);
            }
            level = level_end;
            level_end = nodes_.size();
        }
    }

    // The search's queue, one per calling thread.
    using Heap = std::vector<std::pair<double, std::uint32_t>>;

    // The first nearest candidate (index, squared distance) by `measure` (nullopt: draws nothing).
    template <class Measure>
    std::optional<std::pair<std::size_t, double>> nearest(const std::vector<Candidate>& cands, geo::Point2 q,
                                                          Measure&& measure, Heap& heap) const {
        std::optional<std::pair<std::size_t, double>> best;
        if (nodes_.empty()) return best;
        using Entry = std::pair<double, std::uint32_t>;
        heap.clear();
        const auto push = [&](std::uint32_t n) {
            heap.push_back({box_distance_sq(nodes_[n].box, q), n});
            std::push_heap(heap.begin(), heap.end(), std::greater<Entry>{});
        };
        push(static_cast<std::uint32_t>(nodes_.size() - 1));
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<Entry>{});
            const auto [d, n] = heap.back();
            heap.pop_back();
            if (best && strictly_farther(d, best->second)) break;
            const Node& node = nodes_[n];
            for (std::uint32_t i = node.first; i < node.last; ++i) {
                if (!node.leaf) {
                    push(i);
                    continue;
                }
                const std::size_t c = items_[i];
                if (best && strictly_farther(box_distance_sq(cands[c].box, q), best->second)) continue;
                const std::optional<double> got = measure(cands[c]);
                if (got && (!best || *got < best->second || (*got == best->second && c < best->first)))
                    best = std::pair{c, *got};
            }
        }
        return best;
    }

private:
    static constexpr std::size_t k_fan = 8;
    struct Node {
        geo::Rect box;
        std::uint32_t first, last;  // children: nodes, or positions in items_ for a leaf
        bool leaf;
    };
    std::vector<std::uint32_t> items_;
    std::vector<Node> nodes_;
};

}  // namespace

namespace {

using Ranges = std::span<const container::structure::OpsSectionRange>;

// The least number of clips searched as one task of the pool.
constexpr std::size_t k_clips_per_task = 16;

// The sub-path runs of every VECTOR_OUTLINE range (none for the others), by range.
std::vector<std::vector<Run>> vector_runs(const Ops& ops, Ranges ranges) {
    std::vector<std::vector<Run>> out(ranges.size());
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t r) {
        if (ranges[r].section_type == SectionType::VECTOR_OUTLINE) out[r] = subpath_runs(ops, ranges[r].content_indices);
    });
    return out;
}

ClipAssignment assign_with_runs(const Ops& ops, Ranges ranges, const std::vector<std::vector<Run>>& runs,
                                std::span<const TabClip> clips) {
    ClipAssignment out;
    if (std::none_of(clips.begin(), clips.end(), usable_clip)) return out;
    // The candidates of each range are found apart and joined in range order.
    std::vector<std::vector<Candidate>> by_range(ranges.size());
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t r) {
        const std::span<const std::size_t> content = ranges[r].content_indices;
        geo::Geometry scratch;
        Ops pieces;
        for (std::size_t s = 0; s < runs[r].size(); ++s) {
            // A sub-path that draws nothing has no nearest point; one whose box holds a NaN is
            // measured for every clip.
            if (auto box = subpath_box(ops.commands(), content, runs[r][s], scratch, pieces)) {
                if (std::isnan(box->x_min) || std::isnan(box->y_min) || std::isnan(box->x_max) || std::isnan(box->y_max))
                    box = k_everywhere;
                by_range[r].push_back({{r, s}, r, runs[r][s], *box});
            }
        }
    });
    std::vector<Candidate> candidates;
    for (auto& c : by_range) candidates.insert(candidates.end(), c.begin(), c.end());
    const CandidateTree tree(candidates);
    // Each clip's nearest sub-path is found on its own, side by side; the clips then join their
    // sub-paths in clip order.
    std::vector<std::optional<std::pair<std::size_t, double>>> nearest(clips.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, clips.size(), k_clips_per_task),
                      [&](const tbb::blocked_range<std::size_t>& r) {
        geo::Geometry scratch;
        Ops pieces;
        CandidateTree::Heap heap;
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            if (!usable_clip(clips[i])) continue;
            const geo::Point2 q{clips[i].x, clips[i].y};
            nearest[i] = tree.nearest(candidates, q, [&](const Candidate& c) -> std::optional<double> {
                subpath_geometry(scratch, ops, ranges[c.range].content_indices, c.run, pieces);
                const auto hit = closest_on_commands(scratch.commands, q);
                // A NaN distance is no distance: it neither wins nor blocks a later candidate.
                return hit && !std::isnan(hit->distance_sq) ? std::optional<double>(hit->distance_sq) : std::nullopt;
            }, heap);
        }
    });
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const double reach = 2 * clips[i].width;
        if (nearest[i] && nearest[i]->second <= reach * reach) out[candidates[nearest[i]->first].key].push_back(clips[i]);
    }
    return out;
}

}  // namespace

ClipAssignment assign_clips_to_subpaths(const Ops& ops, Ranges ranges, std::span<const TabClip> clips) {
    return assign_with_runs(ops, ranges, vector_runs(ops, ranges), clips);
}


TabMeasure polyline_tab_regions(const Ops& p, const geo::Geometry& g, std::span<const TabClip> clips) {
    TabMeasure m;
    const auto cmds = p.commands();
    std::size_t s = 0;
    while (s < cmds.size() && cmds[s].tag() != OpTag::MoveTo) ++s;
    if (s == cmds.size()) s = 0;
    // The chain: the start point, then the end of every LineTo after it.
    std::vector<Point3> chain;
    if (!cmds.empty()) chain.push_back(cmds[s].end);
    for (std::size_t i = s + 1; i < cmds.size(); ++i)
        if (cmds[i].tag() == OpTag::LineTo) chain.push_back(cmds[i].end);
    for (std::size_t i = 1; i < chain.size(); ++i) m.total += xy_dist(chain[i - 1], chain[i]);
    const bool closed = geometry_closed(g);
    for (const TabClip& clip : clips) {
        const auto hit = hit_in_reach(g, clip);
        if (!hit) continue;
        double c = 0;
        for (std::size_t i = 1; i < chain.size(); ++i) {
            const double len = xy_dist(chain[i - 1], chain[i]);
            if (i == hit->index) {
                c += hit->t * len;
                break;
            }
            c += len;
        }
        append_clip_regions(m.regions, c, clip.width, m.total, closed);
    }
    return m;
}

Ops polyline_tab_gaps(const Ops& subpath, std::span<const TabClip> clips) {
    Ops with_state = subpath;
    with_state.preload_state();
    Ops p = with_state;
    p.linearize_all();
    const TabMeasure m = polyline_tab_regions(p, p.to_geometry(), clips);
    if (m.regions.empty()) return with_state;
    Ops out = build_clipped_subpath(p, m.regions);
    const std::optional<Point3> out_end = last_moving_end(out), end = last_moving_end(subpath);
    if (out_end && end && xy_dist(*out_end, *end) > 1e-6 && !within_region(m.regions, m.total))
        out.move_to(end->x, end->y, end->z);
    return out;
}

namespace {

bool is_section_start(const OpNode& n) {
    const auto* m = std::get_if<Marker>(&n.category);
    return m && m->kind == MarkerKind::OpsSectionStart;
}

// The records a rebuilt sequence's output is filled in by one task of the pool.
constexpr std::size_t k_fill_chunk = std::size_t{1} << 14;

// The rebuilt sequence as it is gathered: stretches of source commands, merged while they follow on,
// and sub-paths to be tabbed.  The sub-paths are tabbed in parallel (each one alone, so the result is
// the same as one after the other), then every piece is copied into its place of a pre-sized output in
// fixed chunks of records on the pool; a sequence that comes out as every source command in order is
// not copied at all.
class Rebuild {
public:
    explicit Rebuild(const Ops& source) : source_(source) {}

    // Source commands [first, end), which follow on (a range's content is a run of consecutive indices).
    void copy_run(std::size_t first, std::size_t end) {
        if (first >= end) return;
        if (!pieces_.empty() && !pieces_.back().clips && pieces_.back().end == first) pieces_.back().end = end;
        else pieces_.push_back({first, end, {}, nullptr});
    }
    // Source commands [first, end), to be replaced by their tabbed form with `clips`.
    void tab(std::size_t first, std::size_t end, const std::vector<TabClip>& clips) {
        pieces_.push_back({first, end, {}, &clips});
    }

    // True when the gathered sequence is the source's own commands, in order.
    bool unchanged() const {
        return source_.empty() ||
               (pieces_.size() == 1 && !pieces_[0].clips && pieces_[0].begin == 0 && pieces_[0].end == source_.size());
    }

    void run_tabs(const TabbedForm& tabbed) {
        std::vector<Piece*> todo;
        for (Piece& p : pieces_)
            if (p.clips) todo.push_back(&p);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, todo.size()), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                Piece& p = *todo[i];
                p.ops = tabbed(source_.extract_range(p.begin, p.end), *p.clips);
            }
        });
    }

    Ops build() const {
        // Each piece's records and where they start in the output.
        std::vector<std::span<const OpNode>> from(pieces_.size());
        std::vector<std::size_t> at(pieces_.size() + 1, 0);
        for (std::size_t k = 0; k < pieces_.size(); ++k) {
            const Piece& p = pieces_[k];
            from[k] = p.clips ? p.ops.commands() : source_.commands().subspan(p.begin, p.end - p.begin);
            if (from[k].size() > container::NodeBuffer::max_size() - at[k]) throw std::bad_alloc();
            at[k + 1] = at[k] + from[k].size();
        }
        const std::size_t total = at.back();
        Ops out;
        out.append_made(total, [&](OpNode* to) {
            const std::size_t chunks = (total + k_fill_chunk - 1) / k_fill_chunk;
            std::vector<std::size_t> made(chunks, 0);  // records made from each chunk's start
            try {
                tbb::this_task_arena::isolate([&] {
                    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
                        const std::size_t lo = c * k_fill_chunk, hi = std::min(total, lo + k_fill_chunk);
                        // The last piece starting at or before lo (empty pieces skipped by the loop).
                        std::size_t k = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), lo) - at.begin()) - 1;
                        for (std::size_t i = lo; i < hi; ++k) {
                            const std::size_t stop = std::min(hi, at[k + 1]);
                            container::NodeBuffer::copy_records(to + lo, from[k].subspan(i - at[k], stop - i), made[c]);
                            i = stop;
                        }
                    });
                });
            } catch (...) {
                for (std::size_t c = 0; c < chunks; ++c)
                    for (std::size_t n = made[c]; n > 0; --n) to[c * k_fill_chunk + n - 1].~OpNode();
                throw;
            }
        });
        return out;
    }

    // Frees the tabbed forms side by side once they are copied.
    void release() {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces_.size()), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t k = r.begin(); k != r.end(); ++k) pieces_[k].ops = Ops{};
        });
    }

private:
    struct Piece {
        std::size_t begin, end;  // source commands [begin, end): copied, or tabbed when clips is set
        Ops ops;                 // the tabbed form
        const std::vector<TabClip>* clips;
    };
    const Ops& source_;
    std::vector<Piece> pieces_;
};

// The commands scanned for section markers, and the content indices written, by one task of the pool.
constexpr std::size_t k_scan_chunk = std::size_t{1} << 15;

}  // namespace

std::vector<container::structure::OpsSectionRange> tab_section_ranges(const Ops& ops) {
    using container::structure::OpsSectionRange;
    const auto cmds = ops.commands();
    // The section markers' positions, found per fixed chunk and joined in order.
    const std::size_t chunks = (cmds.size() + k_scan_chunk - 1) / k_scan_chunk;
    std::vector<std::vector<std::size_t>> found(chunks);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        const std::size_t hi = std::min(cmds.size(), (c + 1) * k_scan_chunk);
        for (std::size_t i = c * k_scan_chunk; i < hi; ++i)
            if (const auto* m = std::get_if<Marker>(&cmds[i].category);
                m && (m->kind == MarkerKind::OpsSectionStart || m->kind == MarkerKind::OpsSectionEnd))
                found[c].push_back(i);
    });
    // The walk of iter_section_ranges over the markers alone: the commands between two markers are the
    // content of the range open there, each range's content one run [first, end).
    std::vector<OpsSectionRange> out;
    std::vector<std::pair<std::size_t, std::size_t>> content;
    OpsSectionRange open;
    std::pair<std::size_t, std::size_t> open_content{0, 0};
    const auto close = [&] {
        out.push_back(std::move(open));
        content.push_back(open_content);
        open = OpsSectionRange{};
        open_content = {0, 0};
    };
    std::size_t pos = 0;
    const auto take_content = [&](std::size_t end) {
        if (pos < end) open_content = {pos, end};
    };
    for (const auto& part : found)
        for (const std::size_t i : part) {
            take_content(i);
            pos = i + 1;
            const Marker& m = std::get<Marker>(cmds[i].category);
            if (m.kind == MarkerKind::OpsSectionStart) {
                if (!open.marker_indices.empty() || open_content.first < open_content.second) close();
                open.section_type = m.section_type;
                open.raster_mode = m.raster();
                open.marker_indices = {i};
            } else {
                open.marker_indices.push_back(i);
                close();
            }
        }
    take_content(cmds.size());
    if (!open.marker_indices.empty() || open_content.first < open_content.second) close();
    // Each range's content indices, sized and written on the pool (a long run in fixed chunks).
    tbb::parallel_for(std::size_t{0}, out.size(), [&](std::size_t r) {
        auto& idx = out[r].content_indices;
        idx.resize(content[r].second - content[r].first);
        tbb::parallel_for(std::size_t{0}, (idx.size() + k_scan_chunk - 1) / k_scan_chunk, [&](std::size_t c) {
            const std::size_t hi = std::min(idx.size(), (c + 1) * k_scan_chunk);
            for (std::size_t k = c * k_scan_chunk; k < hi; ++k) idx[k] = content[r].first + k;
        });
    });
    return out;
}

namespace {

// The last_move_to of a rebuilt sequence: the end of its last MoveTo, else the source's.
Point3 rebuilt_last_move_to(const Ops& rebuilt, Point3 fallback) {
    const auto cmds = rebuilt.commands();
    for (auto it = cmds.rbegin(); it != cmds.rend(); ++it)
        if (it->tag() == OpTag::MoveTo) return it->end;
    return fallback;
}

}  // namespace

void rebuild_with_tabs(Ops& ops, std::span<const TabClip> clips, const TabbedForm& tabbed) {
    if (clips.empty() || ops.commands().empty()) return;
    const auto ranges = tab_section_ranges(ops);
    const std::vector<std::vector<Run>> runs = vector_runs(ops, ranges);
    const ClipAssignment assigned = assign_with_runs(ops, ranges, runs, clips);
    Rebuild rebuild(ops);
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        const auto& range = ranges[r];
        std::optional<std::size_t> start, end;
        for (std::size_t m : range.marker_indices) (is_section_start(ops[m]) ? start : end) = m;
        if (start) rebuild.copy_run(*start, *start + 1);
        const std::span<const std::size_t> content = range.content_indices;
        if (range.section_type == SectionType::VECTOR_OUTLINE) {
            for (std::size_t s = 0; s < runs[r].size(); ++s) {
                const Run run = runs[r][s];
                const std::size_t first = content[run.begin], last = content[run.end - 1] + 1;
                const auto it = assigned.find(SubpathKey{r, s});
                if (it == assigned.end()) rebuild.copy_run(first, last);
                else rebuild.tab(first, last, it->second);
            }
        } else if (!content.empty()) {
            rebuild.copy_run(content.front(), content.back() + 1);
        }
        if (end) rebuild.copy_run(*end, *end + 1);
    }
    if (rebuild.unchanged()) {
        ops.set_last_move_to(rebuilt_last_move_to(ops, ops.last_move_to()));
        return;
    }
    rebuild.run_tabs(tabbed);
    Ops result = rebuild.build();
    rebuild.release();
    result.set_last_move_to(rebuilt_last_move_to(result, ops.last_move_to()));
    ops.replace_with(result);
}

Ops straighten_quadratics_and_scans(const Ops& subpath) {
    Ops out;
    const auto cmds = subpath.commands();
    Point3 cur = straightening_start(cmds.size(), [&](std::size_t p) -> const OpNode& { return cmds[p]; });
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        if (straightened(n)) linearize_node_into(out, n, cur);
        else (void)out.copy_command_from(subpath, i);
        if (n.is_moving()) cur = n.end;
    }
    out.set_last_move_to(subpath.last_move_to());
    return out;
}

double curve_aware_length(const OpNode& n, Point3 start) {
    if (const auto* b = std::get_if<BezierTo>(&n.category))
        return bezier_chord_length(start, b->data->control1, b->data->control2, n.end);
    if (n.tag() == OpTag::ArcTo) {
        geo::Geometry g;
        container::append_to_geometry(g, n);
        if (!g.commands.empty()) return g.commands.back().length(start);
    }
    return xy_dist(start, n.end);
}

// The length of the sub-path in the measure of its walk, so that a tab reaching the end covers the
// last command whole (a cubic's 200-chord length differs from its kernel length).
double curve_aware_total(const Ops& subpath) {
    double total = 0;
    std::optional<Point3> at;
    for (const OpNode& n : subpath.commands()) {
        if (!n.is_moving()) continue;
        // The walks restart their distance at a MoveTo (lines straightened from before it come first).
        if (n.tag() == OpTag::MoveTo) total = 0;
        else if (at) total += curve_aware_length(n, *at);
        at = n.end;
    }
    return total;
}

bool usable_clip(const TabClip& c) {
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.width) && c.width >= 0;
}

std::optional<GeometryHit> hit_in_reach(const geo::Geometry& g, const TabClip& clip) {
    if (!usable_clip(clip)) return std::nullopt;
    const auto hit = closest_on_geometry(g, {clip.x, clip.y});
    const double reach = 2 * clip.width;
    if (!hit || hit->distance_sq > reach * reach) return std::nullopt;
    return hit;
}

bool geometry_closed(const geo::Geometry& g) {
    if (g.commands.size() < 2 || !g.commands.front().is_move()) return false;
    const Point3 d = g.commands.back().end - g.commands.front().end;
    return d.x * d.x + d.y * d.y + d.z * d.z < 1e-12;
}

bool within_region(std::span<const TabRegion> regions, double d) {
    return std::any_of(regions.begin(), regions.end(), [d](const TabRegion& r) { return r.start <= d && d <= r.end; });
}

std::optional<Point3> last_moving_end(const Ops& o) {
    const auto cmds = o.commands();
    for (auto it = cmds.rbegin(); it != cmds.rend(); ++it)
        if (it->is_moving()) return it->end;
    return std::nullopt;
}

bool has_curves(const Ops& o) {
    for (const OpNode& n : o.commands())
        if (n.tag() == OpTag::BezierTo || n.tag() == OpTag::QuadraticBezierTo) return true;
    return false;
}

ArcPieces arc_pieces(const OpNode& arc, Point3 start, double d0, double len) {
    ArcPieces a;
    a.points.push_back(start);
    const Ops pieces = linearize_node(arc, start);
    for (const OpNode& m : pieces.commands())
        if (m.is_moving()) a.points.push_back(m.end);
    double chord_total = 0;
    for (std::size_t j = 1; j < a.points.size(); ++j) chord_total += xy_dist(a.points[j - 1], a.points[j]);
    a.at.push_back(d0);
    double acc = 0;
    for (std::size_t j = 1; j < a.points.size(); ++j) {
        acc += xy_dist(a.points[j - 1], a.points[j]);
        a.at.push_back(chord_total > 0 ? d0 + len * acc / chord_total : d0);
    }
    if (a.points.size() > 1) a.at.back() = d0 + len;
    return a;
}

void apply_tabs(Ops& ops, const TabsSpec& spec) {
    if (spec.tab_power > 0.0) apply_tab_power(ops, spec.clips, spec.tab_power * spec.original_power, spec.original_power);
    else apply_tab_gaps(ops, spec.clips);
}

void TabsSpec::apply(TransformContext& context) const { apply_tabs(context.ops, *this); }

}  // namespace kelvane::ops::transform
