#include "ops/part/cleared_area_splice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/grid.hpp"

namespace kelvane::ops::part {
namespace {

namespace poly = ::kelvane::geo::shape::polygon;
using geo::Point2;
using geo::Polygon;
using geo::PolygonGroup;
using geo::Rect;
using poly::GridPath;
using poly::GridPoint;
using std::int64_t;

// Coordinates (grid units) within which the crossing arithmetic in doubles is exact enough to splice.
constexpr int64_t k_splice_range = int64_t{1} << 50;
// Tries of the window, each moved out by a few more grid units than the last.
constexpr int k_window_tries = 4;

struct Window {
    int64_t x0, y0, x1, y1;
};

bool strictly_inside(const Window& w, GridPoint p) { return w.x0 < p.x && p.x < w.x1 && w.y0 < p.y && p.y < w.y1; }
bool on_edge(const Window& w, GridPoint p) {
    const bool in_x = w.x0 <= p.x && p.x <= w.x1, in_y = w.y0 <= p.y && p.y <= w.y1;
    return ((p.x == w.x0 || p.x == w.x1) && in_y) || ((p.y == w.y0 || p.y == w.y1) && in_x);
}
// Whether the points lie on one line of the window's sides (an edge between two of them runs along it).
bool on_one_side(const Window& w, GridPoint a, GridPoint b) {
    return (a.x == b.x && (a.x == w.x0 || a.x == w.x1)) || (a.y == b.y && (a.y == w.y0 || a.y == w.y1));
}
bool on_one_side(const Window& w, GridPoint a, GridPoint b, GridPoint c) {
    return (a.x == b.x && b.x == c.x && (a.x == w.x0 || a.x == w.x1)) ||
           (a.y == b.y && b.y == c.y && (a.y == w.y0 || a.y == w.y1));
}
GridPoint clamp(const Window& w, GridPoint p) { return {std::clamp(p.x, w.x0, w.x1), std::clamp(p.y, w.y0, w.y1)}; }

GridPoint grid(Point2 p) { return {poly::to_grid(p.x), poly::to_grid(p.y)}; }
Point2 point(GridPoint p) { return {poly::from_grid(p.x), poly::from_grid(p.y)}; }

struct GridPointHash {
    std::size_t operator()(GridPoint p) const noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(p.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(p.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

// The clipped ring: each point clamped to the window, and a run of points along one side kept by its
// ends alone (the run goes back and forth on the side, round no point inside).
void push_on(const Window& w, GridPath& out, GridPoint p) {
    if (!out.empty() && out.back() == p) return;
    if (out.size() >= 2 && on_one_side(w, out[out.size() - 2], out.back(), p)) {
        out.back() = p;
        return;
    }
    out.push_back(p);
}

// Where a ring's edge crosses the window's edge into or out of it (a crossing point on the grid).
struct Crossing {
    std::size_t edge = 0;  // the edge from point `edge` to the next
    double t = 0;          // along the edge
    GridPoint at;
    bool entering = false;
};

constexpr std::size_t k_none = static_cast<std::size_t>(-1);

// A stretch of boundary: from a crossing point to the next, the points between copied.
struct Chain {
    Polygon points;  // from its start crossing to its end crossing, both included
    GridPoint end;
    bool used = false;
    // Where the ring's first point lies in `points` (none: the stretch does not hold it), and which
    // ring it came from: a spliced ring starts where its first source ring started, so that what lies far
    // from the window is read back the same after the merge.
    std::size_t first_at = k_none;
    std::size_t source = k_none;
};

enum class Step { Done, Retry, Fail };

struct Attempt {
    PolygonGroup united_input;
    PolygonGroup kept;  // whole rings outside the window, kept as they are
    std::unordered_map<GridPoint, Chain, GridPointHash> outside;  // by start (an exit from the window)
    std::vector<GridPoint> exits;  // the keys of `outside` in the order the rings gave them
    std::size_t crossings = 0;
    std::vector<GridPoint> points;  // every crossing point
};

// Crossings of the window's edge closer than this (grid units) along it: a feature of the rings thinner
// than the union's rounding, which the union of the whole rings would round away.
constexpr int64_t k_least_crossing_gap = 16;

// The position of a point of the window's edge along it, counter-clockwise from the lower left corner.
int64_t along(const Window& w, GridPoint p) {
    const int64_t dx = w.x1 - w.x0, dy = w.y1 - w.y0;
    if (p.y == w.y0) return p.x - w.x0;
    if (p.x == w.x1) return dx + (p.y - w.y0);
    if (p.y == w.y1) return dx + dy + (w.x1 - p.x);
    return 2 * dx + dy + (w.y1 - p.y);
}
bool crossings_apart(const Window& w, const std::vector<GridPoint>& points) {
    if (points.size() < 2) return true;
    std::vector<int64_t> s;
    s.reserve(points.size());
    for (const GridPoint& p : points) s.push_back(along(w, p));
    std::sort(s.begin(), s.end());
    const int64_t perimeter = 2 * ((w.x1 - w.x0) + (w.y1 - w.y0));
    for (std::size_t k = 1; k < s.size(); ++k)
        if (s[k] - s[k - 1] < k_least_crossing_gap) return false;
    return s.front() + perimeter - s.back() >= k_least_crossing_gap;
}

// The crossings of the edge a -> b with the lines of the window's sides, in order along it, each marked
// entering or leaving when it lies on a side proper; Retry when one falls on a corner.
Step edge_crossings(const Window& w, std::size_t edge, GridPoint a, GridPoint b, std::vector<Crossing>& out,
                    std::vector<std::pair<double, GridPoint>>& breaks) {
    breaks.clear();
    const auto line = [&](bool vertical, int64_t at) {
        const int64_t ca = vertical ? a.x : a.y, cb = vertical ? b.x : b.y;
        if (!((ca < at && at < cb) || (cb < at && at < ca))) return;
        const double t = static_cast<double>(at - ca) / static_cast<double>(cb - ca);
        const int64_t oa = vertical ? a.y : a.x, ob = vertical ? b.y : b.x;
        const int64_t other = std::llround(static_cast<double>(oa) + t * static_cast<double>(ob - oa));
        breaks.emplace_back(t, vertical ? GridPoint{at, other} : GridPoint{other, at});
    };
    line(true, w.x0);
    line(true, w.x1);
    line(false, w.y0);
    line(false, w.y1);
    std::sort(breaks.begin(), breaks.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
    for (const auto& [t, p] : breaks) {
        if (!on_edge(w, p)) continue;
        const bool corner = (p.x == w.x0 || p.x == w.x1) && (p.y == w.y0 || p.y == w.y1);
        if (corner) return Step::Retry;
        // Just past the crossing along the edge: inside when the edge moves into the window there.
        bool entering;
        if (p.x == w.x0) entering = b.x > a.x;
        else if (p.x == w.x1) entering = b.x < a.x;
        else if (p.y == w.y0) entering = b.y > a.y;
        else entering = b.y < a.y;
        out.push_back({edge, t, p, entering});
    }
    return Step::Done;
}

// Where a point rounds to against the window, decided in doubles with a margin of one grid unit: one of
// the eight open regions round it (3 * row + column, rows and columns 0 below, 1 between and 2 above the
// window's lines), or unsure (inside the window, or within a unit of one of its lines).  A point in a
// region rounds to a grid point in it: x * GeoScale < x0 - 1 rounds below x0, and so on.
constexpr std::uint8_t k_unsure = 0xFF;
std::uint8_t sure_region(const Window& w, Point2 p) {
    const auto band = [](double v, int64_t lo, int64_t hi) -> int {
        if (v < static_cast<double>(lo) - 1) return 0;
        if (v > static_cast<double>(hi) + 1) return 2;
        if (v > static_cast<double>(lo) + 1 && v < static_cast<double>(hi) - 1) return 1;
        return -1;
    };
    const int col = band(p.x * poly::GeoScale, w.x0, w.x1), row = band(p.y * poly::GeoScale, w.y0, w.y1);
    if (col < 0 || row < 0 || (col == 1 && row == 1)) return k_unsure;
    return static_cast<std::uint8_t>(3 * row + col);
}

// One ring crossing or reaching the window's edge: its clipped ring into the union and its stretches
// outside the window into the chains.
//
// A run of consecutive points in one region round the window is read by at most three of its points: an
// edge between two points of one region (an open convex set off every line of the window) crosses no
// line, and the run's clamped points lie on one side of the window (on one corner in a corner region),
// where push_on keeps the first of them and the first that differs from it, and then only ever replaces
// its last point.  `point_by_point` reads every point instead (the plain scan, with the same answer).
Step clip_ring(const Window& w, const Polygon& ring, std::size_t source, Attempt& at, SpliceWork& work,
               bool point_by_point) {
    const std::size_t n = ring.size();
    // Point i on the grid, counted as read.
    const auto at_grid = [&](std::size_t i) {
        ++work.read_points;
        return grid(ring[i]);
    };
    std::vector<std::uint8_t> region(n, k_unsure);
    for (std::size_t i = 0; i < n; ++i) {
        if (!point_by_point) region[i] = sure_region(w, ring[i]);
        if (region[i] == k_unsure && on_edge(w, at_grid(i))) return Step::Retry;
    }
    std::vector<Crossing> crossings;
    std::vector<std::pair<double, GridPoint>> breaks;
    GridPath clipped;
    // The edge from point i to the next, read in full unless both its ends lie in one region.
    const auto edge = [&](std::size_t i) {
        const std::size_t next = (i + 1) % n;
        if (region[i] != k_unsure && region[i] == region[next]) return Step::Done;
        const GridPoint a = at_grid(i), b = at_grid(next);
        if (a == b) return Step::Done;
        const std::size_t first = crossings.size();
        if (edge_crossings(w, i, a, b, crossings, breaks) == Step::Retry) return Step::Retry;
        for (const auto& [t, p] : breaks) push_on(w, clipped, clamp(w, p));
        // The crossings alternate, starting from the side of a, and end on the side of b; a straight edge
        // enters the window at most once and leaves it at most once, in that order (a crossing rounded past
        // a corner breaks that: another window misses the corner).
        const std::size_t here = crossings.size() - first;
        if (here > 2 || (here == 2 && !crossings[first].entering)) return Step::Retry;
        bool in = strictly_inside(w, a);
        for (std::size_t k = first; k < crossings.size(); ++k) {
            if (crossings[k].entering == in) return Step::Retry;
            in = crossings[k].entering;
        }
        if (in != strictly_inside(w, b)) return Step::Retry;
        return Step::Done;
    };
    for (std::size_t i = 0; i < n;) {
        std::size_t last = i;
        if (region[i] != k_unsure)
            while (last + 1 < n && region[last + 1] == region[i]) ++last;
        const GridPoint start = clamp(w, at_grid(i));
        push_on(w, clipped, start);
        // A run in a corner region clamps to the corner alone.
        const bool corner = region[i] != k_unsure && region[i] % 3 != 1 && region[i] / 3 != 1;
        if (last > i && !corner) {
            std::size_t k = i + 1;
            while (k <= last && clamp(w, at_grid(k)) == start) ++k;
            if (k <= last) {
                push_on(w, clipped, clamp(w, at_grid(k)));
                if (last > k) push_on(w, clipped, clamp(w, at_grid(last)));
            }
        }
        if (edge(last) == Step::Retry) return Step::Retry;
        i = last + 1;
    }
    if (clipped.size() >= 3) {
        Polygon c;
        c.reserve(clipped.size());
        for (const GridPoint& p : clipped) c.push_back(point(p));
        work.united_points += c.size();
        at.united_input.push_back(std::move(c));
    }
    if (crossings.empty()) {
        // Wholly inside the window (its boundary is the union's to give) or wholly outside it.
        if (!strictly_inside(w, grid(ring[0]))) {
            work.copied_points += n;
            at.kept.push_back(ring);
        }
        return Step::Done;
    }
    if (crossings.size() % 2 != 0) return Step::Fail;
    for (const Crossing& c : crossings) at.points.push_back(c.at);
    // The stretches outside, each from an exit to the next entry, starting at the first exit.
    std::size_t start = 0;
    while (crossings[start].entering) ++start;
    const std::size_t m = crossings.size();
    for (std::size_t s = 0; s < m; ++s) {
        const Crossing& exit = crossings[(start + s) % m];
        if (exit.entering) continue;
        const Crossing& entry = crossings[(start + s + 1) % m];
        if (!entry.entering) return Step::Fail;
        Chain chain;
        chain.source = source;
        chain.points.push_back(point(exit.at));
        // The ring points after the exit's edge up to the entry's edge.
        std::size_t i = exit.edge;
        const bool same_edge = entry.edge == exit.edge && entry.t > exit.t;
        if (!same_edge) {
            do {
                i = (i + 1) % n;
                if (ring[i] != chain.points.back()) chain.points.push_back(ring[i]);
                if (i == 0) chain.first_at = chain.points.size() - 1;
            } while (i != entry.edge);
        }
        chain.points.push_back(point(entry.at));
        chain.end = entry.at;
        work.copied_points += chain.points.size();
        if (!at.outside.emplace(exit.at, std::move(chain)).second) return Step::Fail;
        at.exits.push_back(exit.at);
    }
    at.crossings += m;
    return Step::Done;
}

std::optional<PolygonGroup> splice_in(const Window& w, std::span<const Polygon* const> rings,
                                      std::span<const Polygon> added, SpliceWork& work, bool point_by_point,
                                      bool& retry) {
    retry = false;
    Attempt at;
    for (const Polygon& r : added) {
        work.united_points += r.size();
        at.united_input.push_back(r);
    }
    for (std::size_t source = 0; source < rings.size(); ++source) {
        const Polygon* r = rings[source];
        if (r->size() < 3) {
            at.kept.push_back(*r);
            continue;
        }
        const Rect b = poly::get_polygon_bounds(*r);
        if (strictly_inside(w, grid({b.x_min, b.y_min})) && strictly_inside(w, grid({b.x_max, b.y_max}))) {
            work.united_points += r->size();
            at.united_input.push_back(*r);
            continue;
        }
        const Step s = clip_ring(w, *r, source, at, work, point_by_point);
        if (s == Step::Retry) {
            retry = true;
            return std::nullopt;
        }
        if (s == Step::Fail) return std::nullopt;
    }
    if (!crossings_apart(w, at.points)) return std::nullopt;
    PolygonGroup united = poly::get_polygons_union(at.united_input);
    PolygonGroup out = std::move(at.kept);
    // The united boundary inside the window, as stretches from an entry to an exit.
    std::unordered_map<GridPoint, Chain, GridPointHash> inside;
    for (Polygon& ring : united) {
        const std::size_t n = ring.size();
        GridPath g(n);
        bool touches = false;
        for (std::size_t i = 0; i < n; ++i) {
            g[i] = grid(ring[i]);
            touches = touches || on_edge(w, g[i]);
        }
        if (!touches) {
            out.push_back(std::move(ring));
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (!on_edge(w, g[k]) || on_one_side(w, g[k], g[(k + 1) % n])) continue;
            Chain chain;
            chain.points.push_back(ring[k]);
            std::size_t j = k;
            do {
                j = (j + 1) % n;
                chain.points.push_back(ring[j]);
            } while (!on_edge(w, g[j]) && j != k);
            if (j == k) return std::nullopt;
            chain.end = g[j];
            if (!inside.emplace(g[k], std::move(chain)).second) return std::nullopt;
        }
    }
    if (inside.size() != at.outside.size() || 2 * inside.size() != at.crossings) return std::nullopt;
    // Each ring alternates: a stretch outside (exit to entry), one inside (entry to exit), and so on.
    for (const GridPoint& first : at.exits) {
        Chain& chain = at.outside.find(first)->second;
        if (chain.used) continue;
        Polygon ring;
        Chain* c = &chain;
        std::size_t start = 0, start_source = k_none;
        for (;;) {
            c->used = true;
            if (c->first_at != k_none && c->first_at + 1 < c->points.size() && c->source < start_source) {
                start = ring.size() + c->first_at;
                start_source = c->source;
            }
            ring.insert(ring.end(), c->points.begin(), c->points.end() - 1);
            const auto in = inside.find(c->end);
            if (in == inside.end() || in->second.used) return std::nullopt;
            in->second.used = true;
            ring.insert(ring.end(), in->second.points.begin(), in->second.points.end() - 1);
            if (in->second.end == first) break;
            const auto next = at.outside.find(in->second.end);
            if (next == at.outside.end() || next->second.used) return std::nullopt;
            c = &next->second;
        }
        if (ring.size() > 2) {
            std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(start), ring.end());
            out.push_back(std::move(ring));
        }
    }
    return out;
}

}  // namespace

std::optional<PolygonGroup> splice_union(std::span<const Polygon* const> rings, std::span<const Polygon> added,
                                         double margin, SpliceWork* work, bool point_by_point) {
    SpliceWork local;
    SpliceWork& w = work ? *work : local;
    if (added.empty() || !(margin > 0)) return std::nullopt;
    const Rect box = poly::get_polygon_group_bounds(added);
    const auto in_range = [](double v) { return std::isfinite(v) && std::fabs(v) * poly::GeoScale < k_splice_range; };
    for (const Polygon* r : rings) {
        const Rect b = poly::get_polygon_bounds(*r);
        if (!in_range(b.x_min) || !in_range(b.y_min) || !in_range(b.x_max) || !in_range(b.y_max)) return std::nullopt;
    }
    if (!in_range(box.x_min - margin) || !in_range(box.y_min - margin) || !in_range(box.x_max + margin) ||
        !in_range(box.y_max + margin))
        return std::nullopt;
    Window win{poly::to_grid(box.x_min - margin), poly::to_grid(box.y_min - margin), poly::to_grid(box.x_max + margin),
               poly::to_grid(box.y_max + margin)};
    for (int attempt = 0; attempt < k_window_tries; ++attempt) {
        w = SpliceWork{};
        bool retry = false;
        auto out = splice_in(win, rings, added, w, point_by_point, retry);
        if (out || !retry) return out;
        // Moved out by 3, 5, 7 grid units more: a ring point on the edge or a crossing on a corner
        // is off it then.
        const int64_t d = 2 * attempt + 3;
        win = {win.x0 - d, win.y0 - d, win.x1 + d, win.y1 + d};
    }
    return std::nullopt;
}

}  // namespace kelvane::ops::part
