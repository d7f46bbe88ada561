#include "ops/part/tile_seams.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "geo/shape/polygon/clipper_adapter.hpp"

namespace kelvane::ops::part {

namespace {

using i128 = __int128;

// Largest tile edge: a tile corner of any point the clipping engine holds stays far inside int64.
constexpr std::int64_t k_max_edge = std::int64_t{1} << 40;

std::int64_t floor_div(std::int64_t v, std::int64_t d) {
    const std::int64_t q = v / d;
    return (v % d != 0 && v < 0) ? q - 1 : q;
}

std::int64_t saturate(i128 v) {
    constexpr i128 hi = std::numeric_limits<std::int64_t>::max();
    constexpr i128 lo = std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::clamp(v, lo, hi));
}

// Exact for coordinates within ±k_max_coord (differences below 2^62, products below 2^124).
i128 cross(GridPoint o, GridPoint a, GridPoint b) {
    return (i128(a.x) - o.x) * (i128(b.y) - o.y) - (i128(a.y) - o.y) * (i128(b.x) - o.x);
}

i128 cross_v(i128 ax, i128 ay, i128 bx, i128 by) { return ax * by - ay * bx; }

// Which half-turn a direction lies in, counted counter-clockwise from `ref`: 0 for [0, π), 1 for [π, 2π).
int half_from(i128 rx, i128 ry, i128 x, i128 y) {
    const i128 c = cross_v(rx, ry, x, y);
    if (c > 0) return 0;
    if (c < 0) return 1;
    return (rx * x + ry * y > 0) ? 0 : 1;
}

// Whether direction a comes before direction b, counter-clockwise from `ref` (ref itself first).
bool ccw_before(i128 rx, i128 ry, i128 ax, i128 ay, i128 bx, i128 by) {
    const int ha = half_from(rx, ry, ax, ay), hb = half_from(rx, ry, bx, by);
    if (ha != hb) return ha < hb;
    return cross_v(ax, ay, bx, by) > 0;
}

bool ring_is_flat(const GridPath& ring) {
    if (ring.size() < 3) return true;
    const GridPoint o = ring[0];
    std::size_t k = 1;
    while (k < ring.size() && ring[k] == o) ++k;
    if (k == ring.size()) return true;
    const GridPoint a = ring[k];
    for (std::size_t m = k + 1; m < ring.size(); ++m)
        if (cross(o, a, ring[m]) != 0) return false;
    return true;
}

bool inside(const TileSquare& s, GridPoint p) {
    return p.x >= s.lo.x && p.x <= s.hi.x && p.y >= s.lo.y && p.y <= s.hi.y;
}

// Whether tile a is tile b or shares a side with it.
bool side_neighbour_or_same(TileIndex a, TileIndex b) {
    const i128 di = i128(a.i) - b.i, dj = i128(a.j) - b.j;
    return (di == 0 && (dj >= -1 && dj <= 1)) || (dj == 0 && (di == -1 || di == 1));
}

// Rings in millimetres with a tile each, on the grid as entries of one ring each (those `keep` accepts;
// the others are left empty, so entry indices stay ring indices).
struct GridEntries {
    std::vector<GridPath> paths;
    std::vector<TileRings> entries;
};
template <class Keep>
GridEntries to_grid_entries(std::span<const geo::Polygon> rings, std::span<const TileIndex> tiles, Keep&& keep) {
    GridEntries out;
    out.paths.resize(rings.size());
    out.entries.reserve(rings.size());
    for (std::size_t k = 0; k < rings.size(); ++k) {
        if (keep(tiles[k])) out.paths[k] = geo::shape::polygon::polygon_to_path(rings[k]);
        out.entries.push_back({tiles[k], std::span<const GridPath>(&out.paths[k], 1)});
    }
    return out;
}

KelvaneError lengths_differ() { return KelvaneError::value_error("rings and tiles differ in length"); }

KelvaneError leaves_tile() { return KelvaneError::value_error("tile piece leaves its tile"); }
KelvaneError overlap_on_line() { return KelvaneError::internal_error("tile pieces overlap along a tile line"); }
KelvaneError open_chain() { return KelvaneError::internal_error("tile piece edges do not close into rings"); }

// An edge lying on a tile line.
using LineEdge = TileLineEdge;

// The edges on tile lines summed along each line: per line, the sorted break positions and the signed
// number of edges covering each stretch [pos[k], pos[k+1]).  The two sides of a seam run opposite ways
// and cancel; a stretch covered by one side only keeps its edge's sign.
class LineCover {
public:
    struct Event {
        std::uint8_t axis;
        std::int64_t line, pos;
        int up, down;  // changes of the number of edges running each way
    };
    struct Line {
        std::uint8_t axis;
        std::int64_t line;
        std::size_t begin, end;  // into pos/cover
    };

    void add_edge(const LineEdge& e) {
        const int up = e.sign > 0 ? 1 : 0, down = 1 - up;
        events_.push_back({e.axis, e.line, e.lo, up, down});
        events_.push_back({e.axis, e.line, e.hi, -up, -down});
    }
    // A break without cover.
    void add_break(std::uint8_t axis, std::int64_t line, std::int64_t pos) { events_.push_back({axis, line, pos, 0, 0}); }

    // False when a stretch is covered twice from one side.
    bool build() {
        std::sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
            return std::tie(a.axis, a.line, a.pos) < std::tie(b.axis, b.line, b.pos);
        });
        pos_.reserve(events_.size());
        cover_.reserve(events_.size());
        std::size_t k = 0;
        while (k < events_.size()) {
            const Event& first = events_[k];
            Line l{first.axis, first.line, pos_.size(), 0};
            int up = 0, down = 0;
            while (k < events_.size() && events_[k].axis == l.axis && events_[k].line == l.line) {
                const std::int64_t p = events_[k].pos;
                for (; k < events_.size() && events_[k].axis == l.axis && events_[k].line == l.line && events_[k].pos == p; ++k) {
                    up += events_[k].up;
                    down += events_[k].down;
                }
                if (up > 1 || down > 1) return false;
                pos_.push_back(p);
                cover_.push_back(static_cast<std::int8_t>(up - down));
            }
            l.end = pos_.size();
            lines_.push_back(l);
        }
        events_.clear();
        events_.shrink_to_fit();
        return true;
    }

    const std::vector<Line>& lines() const { return lines_; }
    std::int64_t pos(std::size_t k) const { return pos_[k]; }
    int cover(std::size_t k) const { return cover_[k]; }

    const Line* find(std::uint8_t axis, std::int64_t line) const {
        auto it = std::lower_bound(lines_.begin(), lines_.end(), std::pair{axis, line}, [](const Line& l, const auto& key) {
            return std::pair{l.axis, l.line} < key;
        });
        return (it != lines_.end() && it->axis == axis && it->line == line) ? &*it : nullptr;
    }
    std::size_t index_of(const Line& l, std::int64_t p) const {
        return static_cast<std::size_t>(std::lower_bound(pos_.begin() + l.begin, pos_.begin() + l.end, p) - pos_.begin());
    }

private:
    std::vector<Event> events_;
    std::vector<Line> lines_;
    std::vector<std::int64_t> pos_;
    std::vector<std::int8_t> cover_;
};

GridPoint line_point(std::uint8_t axis, std::int64_t line, std::int64_t pos) {
    return axis == 0 ? GridPoint{line, pos} : GridPoint{pos, line};
}

// The edges of the rings read: an on-line edge classified, an off-line edge kept whole.
struct EdgeRef {
    GridPoint a, b;
    std::uint32_t entry, ring, edge;
};

template <class Visit>
void for_each_edge(const GridPath& ring, const TileGrid& grid, Visit&& visit) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
        const GridPoint a = ring[i], b = ring[i + 1 == n ? 0 : i + 1];
        if (a == b) continue;
        std::optional<LineEdge> on;
        if (a.x == b.x && grid.on_line(a.x))
            on = LineEdge{0, a.x, std::min(a.y, b.y), std::max(a.y, b.y), b.y > a.y ? 1 : -1};
        else if (a.y == b.y && grid.on_line(a.y))
            on = LineEdge{1, a.y, std::min(a.x, b.x), std::max(a.x, b.x), b.x > a.x ? 1 : -1};
        visit(i, a, b, on);
    }
}

std::optional<KelvaneError> check_entry(const TileRings& entry, const TileGrid& grid) {
    using geo::shape::polygon::clipper::k_max_coord;
    const TileSquare s = grid.square(entry.tile);
    for (const GridPath& ring : entry.rings)
        for (GridPoint p : ring) {
            if (p.x < -k_max_coord || p.x > k_max_coord || p.y < -k_max_coord || p.y > k_max_coord)
                return KelvaneError::value_error("tile piece beyond the grid's range");
            if (!inside(s, p)) return leaves_tile();
        }
    return std::nullopt;
}

// Removes points collinear with their neighbours (spikes included) from a closed ring, in place.
void remove_collinear(GridPath& ring) {
    GridPath out;
    out.reserve(ring.size());
    for (GridPoint p : ring) {
        if (!out.empty() && out.back() == p) continue;
        while (out.size() >= 2 && cross(out[out.size() - 2], out.back(), p) == 0) out.pop_back();
        if (!out.empty() && out.back() == p) continue;
        out.push_back(p);
    }
    // The seam where the ring closes: trim at both ends until the wrap-around is clean.
    std::size_t b = 0, e = out.size();
    while (e - b >= 3) {
        if (out[e - 1] == out[b]) { --e; continue; }
        if (cross(out[e - 2], out[e - 1], out[b]) == 0) { --e; continue; }
        if (cross(out[e - 1], out[b], out[b + 1]) == 0) { ++b; continue; }
        break;
    }
    if (e - b < 3) {
        ring.clear();
        return;
    }
    ring.assign(out.begin() + static_cast<std::ptrdiff_t>(b), out.begin() + static_cast<std::ptrdiff_t>(e));
}

bool lower_left(GridPoint a, GridPoint b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); }

void start_canonically(GridPath& ring) {
    const auto it = std::min_element(ring.begin(), ring.end(), lower_left);
    std::rotate(ring.begin(), it, ring.end());
}

// Rings by start (lowest, then leftmost), then by the direction of their first edge from the +x axis.
bool ring_before(const GridPath& a, const GridPath& b) {
    if (a[0] != b[0]) return lower_left(a[0], b[0]);
    return ccw_before(1, 0, i128(a[1].x) - a[0].x, i128(a[1].y) - a[0].y, i128(b[1].x) - b[0].x, i128(b[1].y) - b[0].y);
}

struct DirectedEdge {
    GridPoint a, b;
};

// Follows the directed edges (each vertex with as many edges in as out) into closed rings.  At a vertex
// with several edges out, an edge coming in continues on the first edge out clockwise from the way it came,
// the edge bounding the same sector of the set; a ring that still passes a vertex twice is split there, so
// every ring is simple and rings touching at a vertex stay apart.
std::expected<GridPaths, KelvaneError> follow(std::vector<DirectedEdge>& edges) {
    const std::size_t n = edges.size();
    std::sort(edges.begin(), edges.end(), [](const DirectedEdge& l, const DirectedEdge& r) {
        return std::tie(l.a.x, l.a.y) < std::tie(r.a.x, r.a.y);
    });
    // Vertex groups: edges [group_begin[g], group_begin[g + 1]) start at one point.
    std::vector<std::uint32_t> group(n);
    std::vector<std::size_t> group_begin;
    group_begin.reserve(n + 1);
    for (std::size_t k = 0; k < n; ++k) {
        if (k == 0 || edges[k].a != edges[k - 1].a) group_begin.push_back(k);
        group[k] = static_cast<std::uint32_t>(group_begin.size() - 1);
    }
    group_begin.push_back(n);
    auto group_at = [&](GridPoint p) -> std::optional<std::size_t> {
        auto it = std::lower_bound(edges.begin(), edges.end(), p, [](const DirectedEdge& e, GridPoint q) {
            return std::tie(e.a.x, e.a.y) < std::tie(q.x, q.y);
        });
        if (it == edges.end() || it->a != p) return std::nullopt;
        return group[static_cast<std::size_t>(it - edges.begin())];
    };

    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> next(n, none);
    std::vector<bool> taken(n, false);
    for (std::size_t k = 0; k < n; ++k) {
        const auto g = group_at(edges[k].b);
        if (!g) return std::unexpected(open_chain());
        const std::size_t b = group_begin[*g], e = group_begin[*g + 1];
        std::size_t pick = b;
        if (e - b > 1) {
            // The edge out with the largest counter-clockwise angle from the way back (the way back itself
            // last): the first one clockwise from it.
            const GridPoint p = edges[k].b;
            const i128 rx = i128(edges[k].a.x) - p.x, ry = i128(edges[k].a.y) - p.y;
            for (std::size_t m = b + 1; m < e; ++m) {
                const i128 mx = i128(edges[m].b.x) - p.x, my = i128(edges[m].b.y) - p.y;
                const i128 px = i128(edges[pick].b.x) - p.x, py = i128(edges[pick].b.y) - p.y;
                if (ccw_before(rx, ry, px, py, mx, my)) pick = m;
            }
        }
        if (taken[pick]) return std::unexpected(open_chain());
        taken[pick] = true;
        next[k] = pick;
    }

    // Each edge has one successor and none is taken twice: the successors form closed cycles.
    GridPaths rings;
    std::vector<bool> visited(n, false);
    std::vector<std::size_t> on_stack(group_begin.size() - 1, none);  // stack position of a busy vertex
    std::vector<std::size_t> stack;
    auto emit = [&](std::size_t from) {
        GridPath ring;
        ring.reserve(stack.size() - from);
        for (std::size_t s = from; s < stack.size(); ++s) {
            ring.push_back(edges[stack[s]].a);
            on_stack[group[stack[s]]] = none;
        }
        stack.resize(from);
        remove_collinear(ring);
        if (ring.size() >= 3) rings.push_back(std::move(ring));
    };
    for (std::size_t s0 = 0; s0 < n; ++s0) {
        if (visited[s0]) continue;
        for (std::size_t k = s0; !visited[k]; k = next[k]) {
            const std::uint32_t g = group[k];
            if (on_stack[g] != none) emit(on_stack[g]);  // back at a vertex of this ring: close the loop
            on_stack[g] = stack.size();
            stack.push_back(k);
            visited[k] = true;
        }
        emit(0);
    }
    for (GridPath& r : rings) start_canonically(r);
    std::sort(rings.begin(), rings.end(), ring_before);
    return rings;
}

}  // namespace

std::optional<TileGrid> TileGrid::from_mm(double edge_mm) {
    if (!std::isfinite(edge_mm)) return std::nullopt;
    const std::int64_t e = geo::shape::polygon::to_grid(edge_mm);
    if (e < 1 || e > k_max_edge) return std::nullopt;
    return TileGrid{e};
}

double TileGrid::edge_mm() const { return geo::shape::polygon::from_grid(edge); }

TileIndex TileGrid::tile_of(GridPoint p) const { return {floor_div(p.x, edge), floor_div(p.y, edge)}; }

TileSquare TileGrid::square(TileIndex t) const {
    const i128 x0 = i128(t.i) * edge, y0 = i128(t.j) * edge;
    return {{saturate(x0), saturate(y0)}, {saturate(x0 + edge), saturate(y0 + edge)}};
}

std::expected<GridPaths, KelvaneError> stitch_pieces(std::span<const TileRings> pieces, const TileGrid& grid) {
    LineCover cover;
    std::vector<DirectedEdge> edges;
    std::size_t points = 0;
    for (const TileRings& entry : pieces) {
        if (auto err = check_entry(entry, grid)) return std::unexpected(std::move(*err));
        for (const GridPath& ring : entry.rings) points += ring.size();
    }
    edges.reserve(points);
    for (const TileRings& entry : pieces)
        for (const GridPath& ring : entry.rings) {
            if (ring_is_flat(ring)) continue;
            for_each_edge(ring, grid, [&](std::size_t, GridPoint a, GridPoint b, const std::optional<LineEdge>& on) {
                if (on) {
                    cover.add_edge(*on);
                    return;
                }
                edges.push_back({a, b});
            });
            // A vertex on a tile line may touch a stretch of that line from the other side: break the
            // stretch there, so that a ring passing the point twice has it as a vertex both times.
            for (GridPoint p : ring) {
                if (grid.on_line(p.x)) cover.add_break(0, p.x, p.y);
                if (grid.on_line(p.y)) cover.add_break(1, p.y, p.x);
            }
        }
    if (!cover.build()) return std::unexpected(overlap_on_line());
    for (const auto& l : cover.lines())
        for (std::size_t k = l.begin; k + 1 < l.end; ++k) {
            const int c = cover.cover(k);
            if (c == 0) continue;
            const GridPoint p = line_point(l.axis, l.line, cover.pos(k)), q = line_point(l.axis, l.line, cover.pos(k + 1));
            edges.push_back(c > 0 ? DirectedEdge{p, q} : DirectedEdge{q, p});
        }
    return follow(edges);
}

namespace {

// The boundary segments of the entries `emitted` accepts, their seams found against the edges on tile
// lines of the entries `read` accepts and the edges `across`.
template <class Read, class Emitted>
std::expected<std::vector<BoundarySegment>, KelvaneError> segments_of(std::span<const TileRings> pieces,
                                                                     const TileGrid& grid, Read&& read,
                                                                     Emitted&& emitted,
                                                                     std::span<const TileLineEdge> across) {
    LineCover cover;
    for (const TileLineEdge& e : across) cover.add_edge(e);
    for (const TileRings& entry : pieces) {
        if (!read(entry)) continue;
        if (auto err = check_entry(entry, grid)) return std::unexpected(std::move(*err));
        for (const GridPath& ring : entry.rings) {
            if (ring_is_flat(ring)) continue;
            for_each_edge(ring, grid, [&](std::size_t, GridPoint, GridPoint, const std::optional<LineEdge>& on) {
                if (on) cover.add_edge(*on);
            });
        }
    }
    if (!cover.build()) return std::unexpected(overlap_on_line());

    std::vector<BoundarySegment> out;
    for (std::size_t ei = 0; ei < pieces.size(); ++ei) {
        const TileRings& entry = pieces[ei];
        if (!emitted(entry)) continue;
        for (std::size_t ri = 0; ri < entry.rings.size(); ++ri) {
            const GridPath& ring = entry.rings[ri];
            if (ring_is_flat(ring)) continue;
            for_each_edge(ring, grid, [&](std::size_t i, GridPoint a, GridPoint b, const std::optional<LineEdge>& on) {
                const auto e32 = static_cast<std::uint32_t>(ei), r32 = static_cast<std::uint32_t>(ri),
                           i32 = static_cast<std::uint32_t>(i);
                if (!on) {
                    out.push_back({a, b, e32, r32, i32});
                    return;
                }
                // The stretches of the edge that no edge of the other side covers, merged across the breaks
                // that other edges' ends put inside it.
                const auto* l = cover.find(on->axis, on->line);
                const std::size_t first = out.size();
                std::optional<std::int64_t> run;
                for (std::size_t k = cover.index_of(*l, on->lo); k < l->end && cover.pos(k) < on->hi; ++k) {
                    if (cover.cover(k) != 0) {
                        if (!run) run = cover.pos(k);
                    } else if (run) {
                        out.push_back({line_point(on->axis, on->line, *run), line_point(on->axis, on->line, cover.pos(k)), e32, r32, i32});
                        run.reset();
                    }
                }
                if (run) out.push_back({line_point(on->axis, on->line, *run), line_point(on->axis, on->line, on->hi), e32, r32, i32});
                if (on->sign < 0) {
                    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
                    for (std::size_t s = first; s < out.size(); ++s) std::swap(out[s].a, out[s].b);
                }
            });
        }
    }
    return out;
}

}  // namespace

std::expected<std::vector<BoundarySegment>, KelvaneError> boundary_segments(std::span<const TileRings> pieces,
                                                                           const TileGrid& grid,
                                                                           std::optional<TileIndex> only_tile) {
    auto read = [&](const TileRings& entry) { return !only_tile || side_neighbour_or_same(entry.tile, *only_tile); };
    auto emitted = [&](const TileRings& entry) { return !only_tile || entry.tile == *only_tile; };
    return segments_of(pieces, grid, read, emitted, {});
}

std::expected<std::vector<BoundarySegment>, KelvaneError> tile_boundary_segments(std::span<const TileRings> pieces,
                                                                                std::span<const TileLineEdge> across,
                                                                                const TileGrid& grid) {
    auto all = [](const TileRings&) { return true; };
    return segments_of(pieces, grid, all, all, across);
}

std::vector<TileLineEdge> tile_line_edges(std::span<const GridPath> rings, const TileGrid& grid) {
    std::vector<TileLineEdge> out;
    for (const GridPath& ring : rings) {
        if (ring_is_flat(ring)) continue;
        for_each_edge(ring, grid, [&](std::size_t, GridPoint, GridPoint, const std::optional<LineEdge>& on) {
            if (on) out.push_back(*on);
        });
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::expected<GridPaths, KelvaneError> stitch_pieces(std::span<const geo::Polygon> rings,
                                                     std::span<const TileIndex> tiles, const TileGrid& grid) {
    if (rings.size() != tiles.size()) return std::unexpected(lengths_differ());
    const GridEntries g = to_grid_entries(rings, tiles, [](TileIndex) { return true; });
    return stitch_pieces(g.entries, grid);
}

std::expected<std::vector<BoundarySegment>, KelvaneError> boundary_segments(std::span<const geo::Polygon> rings,
                                                                           std::span<const TileIndex> tiles,
                                                                           const TileGrid& grid,
                                                                           std::optional<TileIndex> only_tile) {
    if (rings.size() != tiles.size()) return std::unexpected(lengths_differ());
    const GridEntries g = to_grid_entries(rings, tiles, [&](TileIndex t) { return !only_tile || side_neighbour_or_same(t, *only_tile); });
    return boundary_segments(g.entries, grid, only_tile);
}

}  // namespace kelvane::ops::part
