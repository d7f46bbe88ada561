#include "geo/algo/narrow.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>

#include "geo/algo/segment_index.hpp"
#include "geo/rtree.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/clean.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/transform.hpp"
#include "geo/vec.hpp"
#include "lib/memory.hpp"

#include <tbb/parallel_for.h>

namespace kelvane::geo::algo::narrow {

using vec::dot;
using vec::cross;
using vec::length_sq;

namespace {

namespace poly = shape::polygon;
namespace bgi = rtree::bgi;

// What one edge costs (its entry, its tree value and its pairs), generously.
constexpr std::size_t k_bytes_per_edge = 256;

struct EdgeEntry {
    Point2 mid, a, b;
    std::size_t ring, k;
};

struct Pair {
    Point2 a0, b0, a1, b1;
    std::size_t g0, g1, ring0, ring1, k0, k1;
    Point2 centre() const {
        return {(a0.x + b0.x + a1.x + b1.x) * 0.25, (a0.y + b0.y + a1.y + b1.y) * 0.25};
    }
};


}  // namespace


namespace {
double sample_spacing(double w) { return std::min(std::max(w * 0.25, 0.1), 5.0); }

using GridPoint = poly::GridPoint;
using i128 = __int128;

i128 grid_cross(GridPoint o, GridPoint a, GridPoint b) {
    return static_cast<i128>(a.x - o.x) * (b.y - o.y) - static_cast<i128>(a.y - o.y) * (b.x - o.x);
}

// The convex hull of a ring's grid points, counter-clockwise, no point on a line between its neighbours
// (exact: coordinates below 2^52 in magnitude).
std::vector<GridPoint> grid_hull(std::span<const Point2> ring) {
    std::vector<GridPoint> pts;
    pts.reserve(ring.size());
    for (Point2 p : ring) pts.push_back({poly::to_grid(p.x), poly::to_grid(p.y)});
    std::sort(pts.begin(), pts.end(), [](GridPoint a, GridPoint b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return pts;
    std::vector<GridPoint> hull(2 * pts.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && grid_cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    for (std::size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && grid_cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    hull.resize(k - 1);
    return hull;
}

// Whether an edge line of `a` (counter-clockwise, at least 3 points) has all of `b` on its outer side
// or on it, with the points of a and b on that line sharing at most one point.
bool separates(const std::vector<GridPoint>& a, const std::vector<GridPoint>& b) {
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) {
        const GridPoint p = a[i], q = a[(i + 1) % n];
        bool outside = true;
        std::size_t on = 0;
        GridPoint lo{}, hi{};  // b's points on the line, extreme along p -> q
        i128 tlo = 0, thi = 0;
        for (const GridPoint v : b) {
            const i128 c = grid_cross(p, q, v);
            if (c > 0) {
                outside = false;
                break;
            }
            if (c == 0) {
                const i128 t = static_cast<i128>(q.x - p.x) * (v.x - p.x) + static_cast<i128>(q.y - p.y) * (v.y - p.y);
                if (on == 0 || t < tlo) tlo = t, lo = v;
                if (on == 0 || t > thi) thi = t, hi = v;
                ++on;
            }
        }
        if (!outside) continue;
        if (on == 0 || lo == hi) return true;
        // a's points on the line are p and q alone (its hull keeps no straight vertex): the contact is
        // the overlap of [p, q] and [lo, hi] along the line, a point at most when they meet end to end.
        const i128 len = static_cast<i128>(q.x - p.x) * (q.x - p.x) + static_cast<i128>(q.y - p.y) * (q.y - p.y);
        if (std::min(len, thi) - std::max(i128{0}, tlo) <= 0) return true;
        return false;
    }
    return false;
}

// Whether two grid hulls share at most one point: then so do the rings they hold.
bool meet_at_most_at_a_point(const std::vector<GridPoint>& a, const std::vector<GridPoint>& b) {
    if (a.size() < 3 || b.size() < 3) return false;
    return separates(a, b) || separates(b, a);
}

// A cluster's hulls in parts (see union_of_hulls): two hulls share a part, transitively, when their boxes
// on the grid overlap or share more than one corner point and their grid points' hulls share more than
// one point.  Parts ascend by their first hull, hulls ascend within a part.  One part of every hull when
// a coordinate is too large for the boxes to be compared exactly.
std::vector<std::vector<std::size_t>> hull_parts(const std::vector<Polygon>& hulls) {
    const std::size_t n = hulls.size();
    struct GridBox {
        std::int64_t x0, y0, x1, y1;
    };
    // Grid coordinates below 2^52 in magnitude are exact as doubles, for the tree of the boxes.
    constexpr double k_exact = 0x1p52 / poly::GeoScale;
    std::vector<GridBox> boxes(n);
    std::vector<rtree::Item> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Rect r = poly::get_polygon_bounds(hulls[i]);
        if (!(std::max({std::abs(r.x_min), std::abs(r.y_min), std::abs(r.x_max), std::abs(r.y_max)}) < k_exact)) {
            std::vector<std::size_t> all(n);
            std::iota(all.begin(), all.end(), std::size_t{0});
            return {std::move(all)};
        }
        const GridBox b{poly::to_grid(r.x_min), poly::to_grid(r.y_min), poly::to_grid(r.x_max), poly::to_grid(r.y_max)};
        boxes[i] = b;
        items.emplace_back(rtree::Box(rtree::BPoint(static_cast<double>(b.x0), static_cast<double>(b.y0)),
                                      rtree::BPoint(static_cast<double>(b.x1), static_cast<double>(b.y1))),
                           i);
    }
    const rtree::BoxTree tree(items.begin(), items.end());
    std::vector<std::vector<GridPoint>> grid(n);
    std::vector<char> made(n, 0);
    auto grid_of = [&](std::size_t i) -> const std::vector<GridPoint>& {
        if (!made[i]) {
            grid[i] = grid_hull(hulls[i]);
            made[i] = 1;
        }
        return grid[i];
    };
    UnionFind sets(n);
    std::vector<rtree::Item> hits;
    for (std::size_t i = 0; i < n; ++i) {
        rtree::intersecting(tree, items[i].first, hits);
        for (const rtree::Item& h : hits) {
            const std::size_t j = h.second;
            if (j <= i) continue;
            const GridBox &a = boxes[i], &b = boxes[j];
            const std::int64_t wx = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
            const std::int64_t wy = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
            if (wx < 0 || wy < 0 || (wx == 0 && wy == 0)) continue;
            if (sets.find(i) == sets.find(j) || meet_at_most_at_a_point(grid_of(i), grid_of(j))) continue;
            sets.unite(i, j);
        }
    }
    return sets.groups();
}

// The window about a passage reaches this far beyond it: far above the grid's rounding, far below the
// spacing of any two walls a passage separates.
constexpr double k_window_margin = 1e-4;

// Rotated to start at its least vertex (x, then y; among equal vertices the least rotation).
void canonical_start(Polygon& ring) {
    const std::size_t n = ring.size();
    if (n < 2) return;
    auto less = [](Point2 a, Point2 b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); };
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (less(ring[i], ring[best])) {
            best = i;
        } else if (ring[i] == ring[best]) {
            for (std::size_t k = 1; k < n; ++k) {
                const Point2 a = ring[(i + k) % n], b = ring[(best + k) % n];
                if (a == b) continue;
                if (less(a, b)) best = i;
                break;
            }
        }
    }
    std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(best), ring.end());
}

double segment_distance_sq(Point2 p, Point2 a, Point2 b) {
    const Point2 d = b - a;
    const double l = length_sq(d);
    double t = l > 0 ? dot(p - a, d) / l : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return length_sq(p - Point2{a.x + t * d.x, a.y + t * d.y});
}

// The ring without the vertices that lie within `eps` of the segment between their neighbours: the
// points a clip may or may not give along a straight edge, by the order in which it met the edges
// crossing there (the same ring either way, within the grid's rounding).
void drop_straight_vertices(Polygon& ring, double eps) {
    bool changed = true;
    while (changed && ring.size() > 3) {
        changed = false;
        Polygon kept;
        kept.reserve(ring.size());
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 prev = kept.empty() ? ring[n - 1] : kept.back(), next = ring[(i + 1) % n];
            const Point2 d = next - prev;
            const double l = length_sq(d);
            const double t = l > 0 ? dot(ring[i] - prev, d) / l : -1.0;
            if (n - (i - kept.size()) > 3 && t > 0.0 && t < 1.0 && segment_distance_sq(ring[i], prev, next) <= eps * eps) {
                changed = true;
                continue;
            }
            kept.push_back(ring[i]);
        }
        ring = std::move(kept);
    }
}

// The clip's pieces of more than 2 points, cleaned, in the order of their first vertices.  Each piece
// loses its straight vertices first and starts at its least vertex (cleaning simplifies the path from
// the first to the last vertex, keeping both): what cleaning keeps hangs neither on where the clip began
// the ring nor on which of the points along a straight edge the clip gave.  A piece narrower than the
// cleaning tolerance all along (a needle under 0.01 mm wide) can collapse onto the line from its first
// vertex to its last and leave nothing, by which of its ends it starts at: it is cleaned from its
// greatest vertex then, and when that leaves nothing too, kept cleaned on the grid alone, so that no
// passage is lost.
std::vector<Polygon> finish_pieces(PolygonGroup pieces) {
    std::vector<Polygon> out;
    for (Polygon& piece : pieces) {
        if (piece.size() <= 2) continue;
        drop_straight_vertices(piece, 1e-6);
        canonical_start(piece);
        std::optional<Polygon> c = poly::clean_polygon(piece, 0.01);
        if (!c) {
            Polygon from_top = piece;
            const auto top = std::max_element(from_top.begin(), from_top.end(), [](Point2 a, Point2 b) {
                return std::tie(a.x, a.y) < std::tie(b.x, b.y);
            });
            std::rotate(from_top.begin(), top, from_top.end());
            c = poly::clean_polygon(from_top, 0.01);
        }
        if (!c) c = poly::clean_polygon(piece, 0.0);
        if (c) {
            canonical_start(*c);
            out.push_back(std::move(*c));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Polygon& a, const Polygon& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](Point2 p, Point2 q) {
            return std::tie(p.x, p.y) < std::tie(q.x, q.y);
        });
    });
    return out;
}

std::vector<Polygon> whole_pocket_clip(const Polygon& passage, std::span<const Polygon> domain) {
    return finish_pieces(poly::get_polygons_group_intersection(std::span<const Polygon>(&passage, 1), domain));
}

// The winding number of a closed ring about p (p off the ring).
int winding_number(std::span<const Point2> ring, Point2 p) {
    int w = 0;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = ring[i], b = ring[(i + 1) % n];
        const double side = cross(b - a, p - a);
        if (a.y <= p.y) {
            if (b.y > p.y && side > 0) ++w;
        } else if (b.y <= p.y && side < 0) {
            --w;
        }
    }
    return w;
}

// A point where a pocket edge meets the window's ring: at parameter t of the pocket edge, at parameter
// s of window edge `wedge`.
struct Cut {
    double t;
    std::uint32_t wedge;
    double s;
    Point2 p;
};

// Where pocket edge a-b meets window edge q-r: a crossing, or the ends of a collinear overlap.
template <class Emit>
void meet(Point2 a, Point2 b, Point2 q, Point2 r, Emit&& emit) {
    const Point2 d1 = b - a, d2 = r - q;
    const double l1 = length_sq(d1), l2 = length_sq(d2);
    if (!(l1 > 0.0) || !(l2 > 0.0)) return;
    const double den = cross(d1, d2);
    constexpr double tol = 1e-9;
    if (std::abs(den) > 1e-12 * std::sqrt(l1 * l2)) {
        const double t = cross(q - a, d2) / den, s = cross(q - a, d1) / den;
        if (t >= -tol && t <= 1.0 + tol && s >= -tol && s <= 1.0 + tol) {
            const double tc = std::clamp(t, 0.0, 1.0);
            emit(tc, std::clamp(s, 0.0, 1.0), Point2{a.x + tc * d1.x, a.y + tc * d1.y});
        }
        return;
    }
    // Parallel: an overlap when q lies on the line of a-b.
    if (std::abs(cross(q - a, d1)) > 1e-9 * std::sqrt(l1)) return;
    const double tq = dot(q - a, d1) / l1, tr = dot(r - a, d1) / l1;
    const double lo = std::max(0.0, std::min(tq, tr)), hi = std::min(1.0, std::max(tq, tr));
    if (lo > hi) return;
    for (const double t : {lo, hi}) {
        const Point2 p{a.x + t * d1.x, a.y + t * d1.y};
        emit(t, std::clamp(dot(p - q, d2) / l2, 0.0, 1.0), p);
    }
}

// A point given on the grid: its coordinates are grid values, exactly.
std::optional<GridPoint> exact_grid_point(Point2 p) {
    constexpr double k_exact = 0x1p52 / poly::GeoScale;
    if (!(std::abs(p.x) < k_exact && std::abs(p.y) < k_exact)) return std::nullopt;
    const GridPoint g{poly::to_grid(p.x), poly::to_grid(p.y)};
    if (poly::from_grid(g.x) != p.x || poly::from_grid(g.y) != p.y) return std::nullopt;
    return g;
}

// Whether segment q0-q1 meets the open interior of the strictly convex counter-clockwise ring p: an end
// strictly inside every edge's line, and vertices of p strictly on both sides of the segment's line (the
// edges of the difference p - segment, whose interior then holds the origin).
bool meets_interior(std::span<const GridPoint> p, GridPoint q0, GridPoint q1) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        const GridPoint a = p[i], b = p[(i + 1) % n];
        if (grid_cross(a, b, q0) <= 0 && grid_cross(a, b, q1) <= 0) return false;
    }
    if (q0 == q1) return true;
    bool left = false, right = false;
    for (const GridPoint v : p) {
        const i128 c = grid_cross(q0, q1, v);
        left = left || c > 0;
        right = right || c < 0;
    }
    return left && right;
}

// The clip of a convex passage that no pocket edge enters, without a boolean: the passage itself when it
// lies in the pocket, nothing when outside.  The passage and the pocket's edges are on the grid, and
// whether an edge meets the passage's interior is decided exactly there; the side is read at the middle
// of a passage edge that runs along exactly one pocket edge, whose left is the pocket (a boolean result's
// rings have the region on their left).  The passage is then the clip's ring as the engine gives it: its
// vertices in turn, none repeated or on a line between its neighbours, counter-clockwise.  Nothing when a
// step does not hold: a vertex off the grid, a ring not strictly convex or with a vertex near a line
// between its neighbours (which the finish may drop from either end), an edge entering it, no side read.
std::optional<std::vector<Polygon>> clip_untouched(const Polygon& passage, const SegmentIndex& index) {
    std::vector<GridPoint> ring;
    ring.reserve(passage.size());
    for (const Point2 p : passage) {
        const auto g = exact_grid_point(p);
        if (!g) return std::nullopt;
        if (ring.empty() || !(*g == ring.back())) ring.push_back(*g);
    }
    while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    // Without the vertices on a line through their neighbours, turned counter-clockwise.
    for (bool changed = true; changed && ring.size() >= 3;) {
        changed = false;
        for (std::size_t i = 0; i < ring.size() && ring.size() >= 3; ++i) {
            const std::size_t m = ring.size();
            if (grid_cross(ring[(i + m - 1) % m], ring[i], ring[(i + 1) % m]) == 0) {
                ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            }
        }
    }
    const std::size_t n = ring.size();
    if (n < 3) return std::nullopt;
    int turn = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int s = grid_cross(ring[i], ring[(i + 1) % n], ring[(i + 2) % n]) > 0 ? 1 : -1;
        if (turn != 0 && s != turn) return std::nullopt;
        turn = s;
    }
    if (turn < 0) std::reverse(ring.begin(), ring.end());
    Polygon out;
    out.reserve(n);
    for (const GridPoint g : ring) out.push_back({poly::from_grid(g.x), poly::from_grid(g.y)});
    for (std::size_t i = 0; i < n; ++i)
        if (segment_distance_sq(out[i], out[(i + n - 1) % n], out[(i + 1) % n]) <= 4e-12) return std::nullopt;

    // Every pocket edge the passage's box holds (grown past the index's rounding), tested exactly.
    Rect box = poly::get_polygon_bounds(out);
    const double m = 1e-6 + 1e-12 * std::max({std::abs(box.x_min), std::abs(box.x_max), std::abs(box.y_min), std::abs(box.y_max)});
    box = {box.x_min - m, box.y_min - m, box.x_max + m, box.y_max + m};
    thread_local std::vector<RingEdge> near;
    index.meeting(box, near);
    thread_local std::vector<std::pair<GridPoint, GridPoint>> edges;
    edges.clear();
    for (const RingEdge& e : near) {
        const auto q0 = exact_grid_point(index.start(e)), q1 = exact_grid_point(index.end(e));
        if (!q0 || !q1) return std::nullopt;
        if (meets_interior(ring, *q0, *q1)) return std::nullopt;
        edges.emplace_back(*q0, *q1);
    }
    // The side, at the middle of a passage edge (doubled, to stay on the grid).
    for (std::size_t i = 0; i < n; ++i) {
        const GridPoint a = ring[i], b = ring[(i + 1) % n];
        const GridPoint mid2{a.x + b.x, a.y + b.y};
        std::size_t along = 0;
        i128 direction = 0;
        for (const auto& [q0, q1] : edges) {
            const GridPoint r0{2 * q0.x, 2 * q0.y}, r1{2 * q1.x, 2 * q1.y};
            if (grid_cross(r0, r1, mid2) != 0) continue;
            const i128 t = static_cast<i128>(mid2.x - r0.x) * (r1.x - r0.x) + static_cast<i128>(mid2.y - r0.y) * (r1.y - r0.y);
            const i128 len = static_cast<i128>(r1.x - r0.x) * (r1.x - r0.x) + static_cast<i128>(r1.y - r0.y) * (r1.y - r0.y);
            if (t < 0 || t > len) continue;  // the middle off this edge
            ++along;
            // An edge through the middle that does not enter the passage runs along its edge; the middle
            // at its end, or two edges there, leave the side unread.
            if (t == 0 || t == len) along = 2;
            direction = static_cast<i128>(q1.x - q0.x) * (b.x - a.x) + static_cast<i128>(q1.y - q0.y) * (b.y - a.y);
        }
        if (along != 1 || direction == 0) continue;
        if (direction < 0) return std::vector<Polygon>{};
        return finish_pieces(PolygonGroup{std::move(out)});
    }
    // Or at a passage vertex that is a vertex of one pocket ring alone: whether the passage's corner there
    // (its bisector, strictly inside it and along no pocket edge) lies in the pocket's corner.
    for (std::size_t i = 0; i < n; ++i) {
        const GridPoint v = ring[i];
        std::size_t starts = 0, ends = 0;
        GridPoint next{}, prev{};
        for (const auto& [q0, q1] : edges) {
            if (q0 == v) ++starts, next = q1;
            if (q1 == v) ++ends, prev = q0;
        }
        if (starts != 1 || ends != 1 || next == v || prev == v) continue;
        const GridPoint a = ring[(i + n - 1) % n], b = ring[(i + 1) % n];
        const GridPoint d{v.x + (a.x - v.x) + (b.x - v.x), v.y + (a.y - v.y) + (b.y - v.y)};
        // The pocket lies counter-clockwise from the way out to the way back.
        const i128 turn_at = grid_cross(v, next, prev);
        const i128 ahead = static_cast<i128>(next.x - v.x) * (prev.x - v.x) + static_cast<i128>(next.y - v.y) * (prev.y - v.y);
        if (turn_at == 0 && ahead > 0) continue;  // a ring doubling back on itself
        const i128 out_d = grid_cross(v, next, d), d_back = grid_cross(v, d, prev);
        const bool inside = turn_at > 0 ? out_d > 0 && d_back > 0 : out_d > 0 || d_back > 0;
        if (!inside) return std::vector<Polygon>{};
        return finish_pieces(PolygonGroup{std::move(out)});
    }
    return std::nullopt;
}

// The domain as seen inside a window W about the passage: every domain ring that meets W, its pieces
// inside W kept and its runs outside W replaced by walks forward along W's ring.  Inside W each such
// ring differs from its original by a cycle that does not enter W, so by a winding constant over W; the
// constant is read beside a kept pocket edge, where the domain's winding is 1 on the left and 0 on the
// right.  The passage lies inside W, so its clip with these rings (and the constant as copies of W) is
// its clip with the whole domain.  Nothing when a step cannot be trusted: the caller clips the whole.
std::optional<std::vector<Polygon>> local_clip(const Polygon& passage, const SegmentIndex& index) {
    Polygon subject = passage;
    const double area = poly::signed_area(subject);
    if (!(std::abs(area) > 0.0)) return std::nullopt;
    if (area < 0) std::reverse(subject.begin(), subject.end());
    PolygonGroup grown = poly::offset_polygon(subject, k_window_margin, poly::JoinStyle::Miter);
    if (grown.size() != 1 || grown[0].size() < 3 || !(poly::signed_area(grown[0]) > 0.0)) return std::nullopt;
    const Polygon& window = grown[0];
    const std::size_t nw = window.size();
    const poly::PreparedRing window_ring(window);
    std::span<const Polygon> rings = index.rings();

    // Every cut of a domain edge by the window's ring, per ring.
    struct RingCut {
        std::uint32_t ring, edge;
        Cut cut;
    };
    std::vector<RingCut> cuts;
    std::vector<RingEdge> near;
    for (std::size_t i = 0; i < nw; ++i) {
        const Point2 q = window[i], r = window[(i + 1) % nw];
        index.meeting(q, r, near);
        for (const RingEdge& e : near)
            meet(index.start(e), index.end(e), q, r, [&](double t, double s, Point2 p) {
                cuts.push_back({e.ring, e.edge, {t, static_cast<std::uint32_t>(i), s, p}});
            });
    }
    // A cut at the end of an edge is the cut at the start of the next.
    for (RingCut& c : cuts)
        if (c.cut.t >= 1.0) {
            c.edge = static_cast<std::uint32_t>((c.edge + 1) % rings[c.ring].size());
            c.cut.t = 0.0;
        }
    std::sort(cuts.begin(), cuts.end(), [](const RingCut& a, const RingCut& b) {
        return std::tie(a.ring, a.edge, a.cut.t) < std::tie(b.ring, b.edge, b.cut.t);
    });

    std::vector<Polygon> local;             // the domain as seen inside the window
    std::vector<std::vector<char>> pocket;  // per ring of `local`, per edge: an edge of the domain
    std::vector<std::vector<std::pair<double, double>>> spans;  // its parameters inside the window
    auto walk = [&](Polygon& out, std::vector<char>& kind, const Cut& from, const Cut& to) {
        // Forward along the window from `from` to `to`, their own points excluded.
        std::size_t count = 0;
        if (from.wedge != to.wedge || to.s < from.s)
            count = (to.wedge + nw - from.wedge) % nw + (to.wedge == from.wedge ? nw : 0);
        for (std::size_t k = 1; k <= count; ++k) {
            out.push_back(window[(from.wedge + k) % nw]);
            kind.push_back(0);
        }
    };
    auto inside = [&](Point2 p) { return window_ring.in_box(p) && window_ring.contains(p); };

    std::vector<std::uint32_t> cut_rings;
    for (std::size_t a = 0; a < cuts.size();) {
        const std::uint32_t ri = cuts[a].ring;
        std::size_t b = a;
        std::vector<std::pair<std::uint32_t, Cut>> ring_cuts;
        for (; b < cuts.size() && cuts[b].ring == ri; ++b) {
            if (!ring_cuts.empty() && ring_cuts.back().first == cuts[b].edge &&
                cuts[b].cut.t - ring_cuts.back().second.t <= 1e-12)
                continue;  // the same point, met by two window edges
            ring_cuts.emplace_back(cuts[b].edge, cuts[b].cut);
        }
        a = b;
        cut_rings.push_back(ri);
        const Polygon& ring = rings[ri];
        const std::size_t n = ring.size(), m = ring_cuts.size();
        if (n < 3) continue;
        // Piece j runs from cut j to cut j + 1 (cyclically); it is inside the window or outside it.
        std::vector<char> in(m);
        for (std::size_t j = 0; j < m; ++j) {
            const auto& [k0, c0] = ring_cuts[j];
            const auto& [k1, c1] = ring_cuts[(j + 1) % m];
            const double t_end = (k1 == k0 && c1.t > c0.t) ? c1.t : 1.0;
            const double t = (c0.t + t_end) * 0.5;
            const Point2 x = ring[k0], y = ring[(k0 + 1) % n];
            in[j] = inside({x.x + t * (y.x - x.x), x.y + t * (y.y - x.y)});
        }
        if (std::none_of(in.begin(), in.end(), [](char c) { return c != 0; })) continue;
        Polygon out;
        std::vector<char> kind;  // per point: whether the edge it starts is a domain edge
        std::vector<std::pair<double, double>> span_of;  // and the part of that edge inside the window
        auto add = [&](Point2 p, bool domain_edge, double t0 = 0.0, double t1 = 1.0) {
            out.push_back(p);
            kind.push_back(domain_edge);
            span_of.emplace_back(t0, t1);
        };
        if (std::all_of(in.begin(), in.end(), [](char c) { return c != 0; })) {
            for (const Point2& p : ring) add(p, true);
        } else {
            std::size_t j0 = 0;  // an inside piece after an outside one
            while (!(in[j0] && !in[(j0 + m - 1) % m])) ++j0;
            bool have_prev = false;
            std::size_t prev_end = 0;  // the cut where the last inside piece ended
            for (std::size_t step = 0; step < m; ++step) {
                const std::size_t j = (j0 + step) % m;
                if (!in[j]) continue;
                const std::size_t jn = (j + 1) % m;
                const auto& [k0, c0] = ring_cuts[j];
                const auto& [k1, c1] = ring_cuts[jn];
                const bool one_edge = k1 == k0 && c1.t > c0.t;
                // A piece between outside ones keeps its first and last domain edges whole: it starts
                // with the way back from its cut to the edge's start and ends with the way from the edge's
                // end back to its cut, both outside the window, so that inside the window the edges are
                // the domain's own, not lines through rounded cut points.
                const bool from_start = !in[(j + m - 1) % m] && c0.t > 0.0 && ring_cuts[(j + m - 1) % m].first != k0;
                const bool to_end = !in[jn] && c1.t > 0.0 && ring_cuts[(jn + 1) % m].first != k1;
                if (have_prev && prev_end == j) {
                    kind.back() = 1;  // straight on from the piece before
                } else {
                    if (have_prev) walk(out, kind, ring_cuts[prev_end].second, c0);
                    while (span_of.size() < out.size()) span_of.emplace_back(0.0, 1.0);
                    if (from_start) {
                        add(c0.p, false);
                        add(ring[k0], true, c0.t, one_edge ? c1.t : 1.0);
                    } else {
                        add(c0.t == 0.0 ? ring[k0] : c0.p, true);
                    }
                }
                // The ring's vertices strictly between the two cuts; none on a piece within one edge.
                if (!one_edge) {
                    for (std::size_t k = (k0 + 1) % n;; k = (k + 1) % n) {
                        if (!(k == k1 && c1.t == 0.0))
                            add(ring[k], true, 0.0, k == k1 ? c1.t : 1.0);
                        if (k == k1) break;
                    }
                }
                if (to_end) {
                    add(ring[(k1 + 1) % n], false);
                    add(c1.p, false);
                } else {
                    add(c1.t == 0.0 ? ring[k1] : c1.p, false);
                }
                prev_end = jn;
                have_prev = true;
            }
            // Piece j0 - 1 is outside: back to the first piece's start along the window.
            walk(out, kind, ring_cuts[prev_end].second, ring_cuts[j0].second);
            while (span_of.size() < out.size()) span_of.emplace_back(0.0, 1.0);
        }
        local.push_back(std::move(out));
        pocket.push_back(std::move(kind));
        spans.push_back(std::move(span_of));
    }
    // Rings no window edge meets: inside the window whole, or outside it (a constant).
    const Rect wb = poly::get_polygon_bounds(window);
    std::vector<std::uint32_t> firsts;
    index.first_vertices_in(wb, firsts);
    for (std::uint32_t ri : firsts) {
        if (std::binary_search(cut_rings.begin(), cut_rings.end(), ri)) continue;
        const Polygon& ring = rings[ri];
        if (ring.size() < 3 || !inside(ring[0])) continue;
        local.push_back(ring);
        pocket.emplace_back(ring.size(), 1);
        spans.emplace_back(ring.size(), std::pair{0.0, 1.0});
    }
    if (local.empty()) {
        // No domain edge comes near: the passage lies inside the pocket or outside it, as any of its
        // points does (a passage of the finder holds the midpoints of its pairs, points of the pocket).
        int w = 0;
        for (const Polygon& r : rings) w += winding_number(r, passage[0]);
        if (w == 0) return std::vector<Polygon>{};
        return finish_pieces(poly::get_polygons_union(std::span<const Polygon>(&passage, 1)));
    }

    // The winding constant, beside the longest kept domain edges that nothing else comes near.
    struct Side {
        double len;
        std::size_t ring, i;
    };
    std::vector<Side> sides;
    for (std::size_t r = 0; r < local.size(); ++r)
        for (std::size_t i = 0; i < local[r].size(); ++i)
            if (pocket[r][i])
                sides.push_back({length_sq(local[r][(i + 1) % local[r].size()] - local[r][i]) *
                                     (spans[r][i].second - spans[r][i].first) * (spans[r][i].second - spans[r][i].first),
                                 r, i});
    const std::size_t tries = std::min<std::size_t>(sides.size(), 8);
    std::partial_sort(sides.begin(), sides.begin() + static_cast<std::ptrdiff_t>(tries), sides.end(),
                      [](const Side& a, const Side& b) { return a.len > b.len; });
    std::optional<int> constant;
    for (std::size_t t = 0; t < tries && !constant; ++t) {
        const Polygon& ring = local[sides[t].ring];
        const Point2 a = ring[sides[t].i], b = ring[(sides[t].i + 1) % ring.size()];
        const double len = std::sqrt(length_sq(b - a));
        if (!(sides[t].len > 0.0)) break;
        const double tm = (spans[sides[t].ring][sides[t].i].first + spans[sides[t].ring][sides[t].i].second) * 0.5;
        const Point2 mid{a.x + tm * (b.x - a.x), a.y + tm * (b.y - a.y)};
        double clear = std::numeric_limits<double>::infinity();
        for (std::size_t r = 0; r < local.size(); ++r)
            for (std::size_t i = 0; i < local[r].size(); ++i)
                if (r != sides[t].ring || i != sides[t].i)
                    clear = std::min(clear, segment_distance_sq(mid, local[r][i], local[r][(i + 1) % local[r].size()]));
        clear = std::sqrt(clear);
        if (!(clear > 1e-6)) continue;
        const double eps = std::min(clear, len) * 0.25;
        const Point2 left{mid.x - (b.y - a.y) / len * eps, mid.y + (b.x - a.x) / len * eps};
        const Point2 right{mid.x + (b.y - a.y) / len * eps, mid.y - (b.x - a.x) / len * eps};
        int wl = 0, wr = 0;
        for (const Polygon& r : local) {
            wl += winding_number(r, left);
            wr += winding_number(r, right);
        }
        if (wl - wr == 1) constant = 1 - wl;
    }
    if (!constant) return std::nullopt;
    Polygon reversed;
    if (*constant < 0) reversed.assign(window.rbegin(), window.rend());
    for (int k = 0; k < std::abs(*constant); ++k) local.push_back(*constant > 0 ? window : reversed);
    return finish_pieces(poly::get_polygons_group_intersection(std::span<const Polygon>(&passage, 1), local));
}

}  // namespace

// The most hulls a part merges in one pass.
constexpr std::size_t k_one_pass_hulls = 64;

std::vector<Polygon> union_of_hulls(std::vector<Polygon> hulls) {
    std::vector<Polygon> out;
    for (const std::vector<std::size_t>& part : hull_parts(hulls)) {
        // A hull alone: the merge's ring of it on the grid, as the union of many gives a lone ring.
        if (part.size() == 1)
            if (auto lone = poly::get_simple_ring_region(hulls[part[0]])) {
                out.push_back(std::move(*lone));
                continue;
            }
        std::vector<Polygon> members;
        members.reserve(part.size());
        for (std::size_t i : part) members.push_back(std::move(hulls[i]));
        // A part of few hulls is merged in one pass: the union's tree of merges pays for itself only on
        // many.
        const bool one_pass = part.size() > 1 && part.size() <= k_one_pass_hulls;
        PolygonGroup united = one_pass ? poly::get_polygons_group_difference(members, {}) : poly::get_polygons_union(members);
        for (Polygon& piece : united) out.push_back(std::move(piece));
    }
    return out;
}

std::vector<Polygon> clip_passage(const Polygon& passage, std::span<const Polygon> domain, const SegmentIndex* index,
                                  ClipWay* way) {
    ClipWay ignored;
    ClipWay& taken = way ? *way : ignored;
    if (index) {
        taken = ClipWay::Untouched;
        if (auto untouched = clip_untouched(passage, *index)) return std::move(*untouched);
        taken = ClipWay::Local;
        if (auto local = local_clip(passage, *index)) return std::move(*local);
    }
    taken = ClipWay::WholePocket;
    return whole_pocket_clip(passage, domain);
}

std::size_t narrow_passage_samples(std::span<const Point2> polygon, std::span<const Polygon> holes, double max_width) {
    if (!(max_width > 0.0)) return 0;
    const double spacing = sample_spacing(max_width);
    std::size_t total = poly::resample_polygon_size(polygon, spacing);
    for (const Polygon& h : holes) {
        const std::size_t m = poly::resample_polygon_size(h, spacing);
        total = m > SIZE_MAX - total ? SIZE_MAX : total + m;
    }
    return total;
}

Result<std::vector<Polygon>> find_narrow_passages(std::span<const Point2> polygon,
                                                  std::span<const Polygon> holes, double max_width,
                                                  PassageClip clip) {
    if (polygon.size() < 3) return fail(KelvaneError::runtime_error("polygon must have at least 3 vertices"));
    // A NaN width fails here too: its spacing clamp means nothing.
    if (!(max_width > 0.0)) return fail(KelvaneError::runtime_error("max_width must be positive"));
    const double w = max_width;
    const double spacing = sample_spacing(w);

    // Rings: the outer polygon, then the holes, each resampled; their sizes are bounded first.
    ItemBudget budget(k_bytes_per_edge, SIZE_MAX);
    std::size_t total = 0;
    std::vector<std::span<const Point2>> sources{polygon};
    for (const Polygon& h : holes) sources.emplace_back(h);
    for (auto src : sources) {
        const std::size_t m = poly::resample_polygon_size(src, spacing);
        if (!budget.admits(total, m))
            throw OutOfMemory("narrow passages would need " + std::to_string(total + std::min(m, SIZE_MAX - total)) +
                              " boundary samples, more than memory holds");
        total += m;
    }
    std::vector<Polygon> rings;
    rings.reserve(sources.size());
    for (auto src : sources) rings.push_back(poly::resample_polygon(src, spacing));

    std::vector<EdgeEntry> edges;
    edges.reserve(total);
    std::vector<std::size_t> ring_start(rings.size() + 1, 0);
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const Polygon& ring = rings[r];
        const std::size_t n = ring.size();
        ring_start[r] = edges.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Point2 a = ring[k], b = ring[(k + 1) % n];
            edges.push_back({{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}, a, b, r, k});
        }
    }
    ring_start[rings.size()] = edges.size();
    if (edges.empty()) return std::vector<Polygon>{};

    // Midpoints that are not finite can be no one's partner (their distances are never below w²): they
    // stay out of the tree, whose packing needs ordered coordinates.
    using Value = std::pair<rtree::BPoint, std::size_t>;
    std::vector<Value> values;
    values.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (std::isfinite(edges[i].mid.x) && std::isfinite(edges[i].mid.y))
            values.emplace_back(rtree::BPoint(edges[i].mid.x, edges[i].mid.y), i);
    const rtree::Tree<Value> tree(values.begin(), values.end());

    const poly::PreparedRing outer_ring(polygon);
    std::vector<poly::PreparedRing> hole_rings;
    hole_rings.reserve(holes.size());
    for (const Polygon& h : holes) hole_rings.emplace_back(h);
    // The holes whose box holds a point, through a tree of the boxes (a hole's box is empty below 3
    // vertices, infinite with a coordinate that is not finite: those are asked directly).
    std::vector<rtree::Item> hole_boxes;
    std::vector<std::size_t> unboxed;
    for (std::size_t i = 0; i < hole_rings.size(); ++i) {
        const Rect& b = hole_rings[i].box();
        if (b.x_min > b.x_max || b.y_min > b.y_max) continue;  // no point lies in it
        if (std::isfinite(b.x_min) && std::isfinite(b.y_min) && std::isfinite(b.x_max) && std::isfinite(b.y_max))
            hole_boxes.emplace_back(rtree::box_of(b), i);
        else
            unboxed.push_back(i);
    }
    const rtree::BoxTree hole_tree(hole_boxes.begin(), hole_boxes.end());
    std::vector<rtree::Item> hole_hits;
    std::vector<std::size_t> in_holes;
    auto in_pocket = [&](Point2 p) {
        if (!outer_ring.contains(p)) return false;
        if (!(std::isfinite(p.x) && std::isfinite(p.y))) {
            for (const poly::PreparedRing& r : hole_rings)
                if (r.in_box(p) && r.contains(p)) return false;
            return true;
        }
        rtree::intersecting(hole_tree, rtree::BPoint(p.x, p.y), hole_hits);
        in_holes = unboxed;
        for (const rtree::Item& h : hole_hits) in_holes.push_back(h.second);
        for (std::size_t i : in_holes)
            if (hole_rings[i].in_box(p) && hole_rings[i].contains(p)) return false;
        return true;
    };

    const double w2 = w * w;
    std::vector<Pair> pairs;
    std::vector<Value> found;
    const EdgeEntry* asked = nullptr;  // the hole edge whose query `found` answers
    for (const EdgeEntry& e : edges) {
        if (!std::isfinite(e.mid.x) || !std::isfinite(e.mid.y)) continue;
        const Point2 de = e.b - e.a;
        const double L = length_sq(de);
        const std::size_t n = rings[e.ring].size();
        const bool outer = e.ring == 0;
        auto passes = [&](const Value& v) {
            const EdgeEntry& f = edges[v.second];
            if (f.ring == e.ring) {
                if (!outer) return false;  // two edges of one hole never pair
                if (f.k == e.k || f.k == (e.k + n - 1) % n || f.k == (e.k + 1) % n) return false;
            }
            const Point2 df = f.b - f.a;
            const double c = dot(de, df);
            if (length_sq(df) * L * 0.03 > c * c) return false;
            if (outer && f.ring == 0) {
                const Point2 v2 = f.mid - e.mid;
                const double t = dot(de, v2);
                if (t * t > 0.25 * length_sq(v2) * L) return false;
            }
            return true;
        };
        // The nearest candidate that passes the gates, among those whose midpoint lies in the square of
        // half-side w about e's (borders included): the partner of the full scan, the R-tree deciding
        // between candidates at exactly equal distance.
        // The gates of a hole edge do not read its index: a run of equal edges of one hole (a point
        // repeated, whose own coincident edges the query would pass over one by one for every one of
        // them) asks the same question, answered once.
        const bool same = !outer && asked && asked->ring == e.ring && asked->a == e.a && asked->b == e.b;
        asked = outer ? nullptr : &e;
        if (!same) {
            const rtree::BPoint lo(e.mid.x - w, e.mid.y - w), hi(e.mid.x + w, e.mid.y + w);
            found.clear();
            tree.query(bgi::intersects(rtree::Box(lo, hi)) && bgi::satisfies(passes) &&
                           bgi::nearest(rtree::BPoint(e.mid.x, e.mid.y), 1),
                       std::back_inserter(found));
        }
        if (found.empty()) continue;
        const EdgeEntry& f = edges[found.front().second];
        if (!(length_sq(e.mid - f.mid) < w2)) continue;
        const Point2 p{(e.mid.x + f.mid.x) * 0.5, (e.mid.y + f.mid.y) * 0.5};
        if (!in_pocket(p)) continue;
        if (e.ring == 0 && f.ring == 0) {
            const Point2 df = f.b - f.a;
            const double D = std::sqrt(L) * std::sqrt(length_sq(df));
            const double C = cross(de, df);
            if (D > 1e-12 && std::abs(C) > 1e-9 * D) {
                const double t = cross(f.a - e.a, df) / C;
                const Point2 x{e.a.x + t * de.x, e.a.y + t * de.y};
                if (length_sq(x - e.mid) < w2 && length_sq(x - f.mid) < w2) continue;  // a corner, not a passage
            }
        }
        const std::size_t ge = ring_start[e.ring] + e.k, gf = ring_start[f.ring] + f.k;
        const bool e_first = std::tie(e.ring, e.k) < std::tie(f.ring, f.k);
        const EdgeEntry& x = e_first ? e : f;
        const EdgeEntry& y = e_first ? f : e;
        pairs.push_back({x.a, x.b, y.a, y.b, e_first ? ge : gf, e_first ? gf : ge, x.ring, y.ring, x.k, y.k});
    }
    if (pairs.empty()) return std::vector<Polygon>{};
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return std::tie(a.g0, a.g1) < std::tie(b.g0, b.g1); });
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const Pair& a, const Pair& b) { return a.g0 == b.g0 && a.g1 == b.g1; }),
                pairs.end());

    // Clusters along each ring: neighbouring edges whose pairs' centres lie within w / 2.
    const std::size_t np = pairs.size();
    std::vector<Point2> centres(np);
    for (std::size_t i = 0; i < np; ++i) centres[i] = pairs[i].centre();
    const double near2 = (w * 0.5) * (w * 0.5);
    auto close = [&](std::size_t i, std::size_t j) { return length_sq(centres[i] - centres[j]) <= near2; };
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> entries(rings.size());
    for (std::size_t i = 0; i < np; ++i) {
        entries[pairs[i].ring0].emplace_back(pairs[i].k0, i);
        entries[pairs[i].ring1].emplace_back(pairs[i].k1, i);
    }
    UnionFind sets(np);
    for (std::size_t r = 0; r < rings.size(); ++r) {
        auto& list = entries[r];
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t j = 1; j < list.size(); ++j)
            if (list[j].first - list[j - 1].first < 2 && close(list[j - 1].second, list[j].second))
                sets.unite(list[j - 1].second, list[j].second);
        const std::size_t n = rings[r].size();
        if (list.size() >= 2 && list.front().first + n < list.back().first + 2 &&
            close(list.front().second, list.back().second))
            sets.unite(list.front().second, list.back().second);
    }

    // Groups by root, in ascending order of the root's index; pairs ascending within a group.
    std::vector<std::size_t> root(np);
    for (std::size_t i = 0; i < np; ++i) root[i] = sets.find(i);
    std::vector<std::size_t> order(np);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return root[a] < root[b]; });

    std::vector<Polygon> raw;
    for (std::size_t s = 0; s < np;) {
        std::size_t t = s;
        std::vector<Polygon> hulls;
        for (; t < np && root[order[t]] == root[order[s]]; ++t) {
            const Pair& p = pairs[order[t]];
            const Point2 quad[4] = {p.a0, p.b0, p.a1, p.b1};
            Polygon hull = poly::get_polygon_convex_hull(quad);
            if (hull.size() >= 3) hulls.push_back(std::move(hull));
        }
        s = t;
        for (Polygon& piece : union_of_hulls(std::move(hulls)))
            if (piece.size() >= 3) raw.push_back(std::move(piece));
    }
    if (raw.empty()) return std::vector<Polygon>{};

    // The pocket as a boolean result (outer rings counter-clockwise, holes clockwise, its winding 1
    // inside and 0 outside): what each passage is clipped to, near it alone.
    // A ring shown simple with no holes is its own region: no sweep over every spike of a star.
    std::optional<Polygon> simple;
    if (holes.empty()) simple = poly::get_simple_ring_region(polygon);
    const std::vector<Polygon> domain =
        simple ? std::vector<Polygon>{std::move(*simple)}
               : poly::get_polygons_group_difference(std::vector<Polygon>{Polygon(polygon.begin(), polygon.end())}, holes);
    std::optional<SegmentIndex> index;
    if (clip == PassageClip::Local && SegmentIndex::usable(domain)) index.emplace(domain, spacing);
    // The passages are independent: they run on the TBB pool, each into its own slot, joined in order.
    std::vector<std::vector<Polygon>> clipped(raw.size());
    tbb::parallel_for(std::size_t{0}, raw.size(), [&](std::size_t i) {
        clipped[i] = clip_passage(raw[i], domain, index ? &*index : nullptr);
    });
    std::vector<Polygon> out;
    for (std::vector<Polygon>& pieces : clipped)
        for (Polygon& piece : pieces) out.push_back(std::move(piece));
    return out;
}

}  // namespace kelvane::geo::algo::narrow
