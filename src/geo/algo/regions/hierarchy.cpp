#include "geo/algo/regions/hierarchy.hpp"
#include "geo/rtree.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <iterator>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/algo/regions/contours.hpp"
#include "geo/query.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/grid.hpp"

namespace kelvane::geo::algo::regions {
namespace {

using rtree::Item;

constexpr double k_margin = 1.000001;
constexpr double k_cover = 0.999;
// Contours per task: each contour's info and containers are found independently and written only to
// its own entries, so the pooled result is that of one thread.
constexpr std::size_t k_chunk = 32;

using rtree::box_of;

template <class T>
bool same_bits(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool same_info(const ContourInfo& a, const ContourInfo& b) {
    return same_bits(a.area, b.area) && same_bits(a.bbox, b.bbox) && a.polygon.size() == b.polygon.size() &&
           (a.polygon.empty() || std::memcmp(a.polygon.data(), b.polygon.data(), a.polygon.size() * sizeof(Point2)) == 0);
}

// ---- overlap tests decided without the clipping engine -------------------------------------------
// The engine rounds both rings onto its grid and intersects the rounded rings exactly.  When both rings
// are simple with room to spare and no edge of one comes near an edge of the other, rounding keeps them
// simple and apart, so the rounded inner ring lies wholly inside the rounded outer one or wholly outside
// it: the engine gives back the rounded inner ring, whose area is the inner ring's area within a bound,
// or nothing.  The test is then decided without the engine whenever the bound leaves no doubt.

// Rings of more vertices than this always go to the engine.
constexpr std::size_t k_quick_max_vertices = 256;
// Coordinates beyond this magnitude always go to the engine.
constexpr double k_quick_max_coord = 1e9;

// The most a vertex moves when rounded onto the grid, for coordinates up to m.
double grid_shift(double m) { return (1.0 + m * shape::polygon::GeoScale * 0x1p-50) / shape::polygon::GeoScale; }
// The distance edges keep apart so that rounding cannot make them meet, with the computation's error.
double clearance(double m) { return 6.0 * grid_shift(m) + m * 0x1p-40; }

struct Seg {
    Point2 a, b;
    double x0, x1, y0, y1;  // box
};

double point_segment_sq(Point2 p, Point2 a, Point2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

// The side of c from the line ab: +1, -1, or 0 when too near the line for the sign to be sure.
int side(Point2 a, Point2 b, Point2 c) {
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
    const double o = ux * vy - uy * vx;
    const double bound = 0x1p-40 * (std::fabs(ux * vy) + std::fabs(uy * vx));
    return o > bound ? 1 : o < -bound ? -1 : 0;
}

// Whether two segments are surely more than d apart: no crossing, and every end farther than d from the
// other segment.
bool apart(const Seg& s, const Seg& t, double d) {
    if (s.x1 + d < t.x0 || t.x1 + d < s.x0 || s.y1 + d < t.y0 || t.y1 + d < s.y0) return true;
    const int c1 = side(s.a, s.b, t.a), c2 = side(s.a, s.b, t.b);
    const int c3 = side(t.a, t.b, s.a), c4 = side(t.a, t.b, s.b);
    const bool separate = (c1 != 0 && c1 == c2) || (c3 != 0 && c3 == c4);
    if (!separate) return false;
    const double d2 = d * d;
    return point_segment_sq(t.a, s.a, s.b) > d2 && point_segment_sq(t.b, s.a, s.b) > d2 &&
           point_segment_sq(s.a, t.a, t.b) > d2 && point_segment_sq(s.b, t.a, t.b) > d2;
}

// A ring as the quick tests see it: its edges (the closing repeat is no edge), magnitude and perimeter;
// `simple` when its edges are long, non-neighbours far apart and neighbours do not fold back.
struct QuickRing {
    std::vector<Seg> edges;
    double magnitude = 0, perimeter = 0;
    bool simple = false;
};

QuickRing quick_ring(const Polygon& v) {
    QuickRing r;
    if (v.size() < 4 || v.size() > k_quick_max_vertices + 1 || !(v.front() == v.back())) return r;
    const std::size_t n = v.size() - 1;
    for (std::size_t i = 0; i < n; ++i) r.magnitude = std::max({r.magnitude, std::fabs(v[i].x), std::fabs(v[i].y)});
    if (!(r.magnitude < k_quick_max_coord)) return r;
    const double d = clearance(r.magnitude);
    r.edges.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = v[i], b = v[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        if (!(len2 > 4 * d * d)) return r;
        r.perimeter += std::sqrt(len2);
        r.edges.push_back({a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
    }
    // Neighbours: neither far end near the other edge.
    const double d2 = d * d;
    for (std::size_t i = 0; i < n; ++i) {
        const Seg& e = r.edges[i];
        const Seg& f = r.edges[(i + 1) % n];
        if (!(point_segment_sq(f.b, e.a, e.b) > d2 && point_segment_sq(e.a, f.a, f.b) > d2)) return r;
    }
    // Others: a sweep over the edges by their left ends.
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return r.edges[a].x0 < r.edges[b].x0; });
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = order[k];
        const Seg& e = r.edges[i];
        for (std::size_t m = k + 1; m < n && r.edges[order[m]].x0 <= e.x1 + d; ++m) {
            const std::size_t j = order[m];
            if (j == (i + 1) % n || i == (j + 1) % n) continue;
            if (!apart(e, r.edges[j], d)) return r;
        }
    }
    r.simple = n >= 3;
    return r;
}

// Whether p lies inside the ring, for a point far from its edges (the crossings are counted exactly
// enough then).
bool inside_ring(const QuickRing& r, Point2 p) {
    bool in = false;
    for (const Seg& e : r.edges) {
        if ((e.a.y <= p.y) == (e.b.y <= p.y)) continue;
        const double x = e.a.x + (p.y - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
        if (p.x < x) in = !in;
    }
    return in;
}

// The overlap test of inner ring j in outer ring i (overlap_area(i, j) >= area_j * k_cover), when the
// quick tests decide it.
std::optional<bool> quick_cover(const QuickRing& ri, const QuickRing& rj, double area_j, double cover) {
    if (!ri.simple || !rj.simple) return std::nullopt;
    const double m = std::max(ri.magnitude, rj.magnitude);
    const double d = clearance(m);
    // The edges of each ring near the other's box, then every pair of them apart.
    auto box_of_ring = [](const QuickRing& r) {
        Seg b{{}, {}, r.edges[0].x0, r.edges[0].x1, r.edges[0].y0, r.edges[0].y1};
        for (const Seg& e : r.edges) {
            b.x0 = std::min(b.x0, e.x0);
            b.x1 = std::max(b.x1, e.x1);
            b.y0 = std::min(b.y0, e.y0);
            b.y1 = std::max(b.y1, e.y1);
        }
        return b;
    };
    const Seg bi = box_of_ring(ri), bj = box_of_ring(rj);
    auto near = [&](const Seg& e, const Seg& b) {
        return !(e.x1 + d < b.x0 || b.x1 + d < e.x0 || e.y1 + d < b.y0 || b.y1 + d < e.y0);
    };
    std::vector<const Seg*> ni, nj;
    for (const Seg& e : ri.edges)
        if (near(e, bj)) ni.push_back(&e);
    for (const Seg& e : rj.edges)
        if (near(e, bi)) nj.push_back(&e);
    for (const Seg* e : ni)
        for (const Seg* f : nj)
            if (!apart(*e, *f, d)) return std::nullopt;
    if (inside_ring(ri, rj.edges[0].a)) {
        // The rounded inner ring: each vertex moved by at most s, so each edge sweeps at most 2 s len + 4 s^2;
        // the areas in double are off by a few units of n m^2 2^-52.
        const double s = grid_shift(m);
        const double n = static_cast<double>(rj.edges.size());
        const double bound = 2.0 * rj.perimeter * s + 4.0 * n * s * s + 64.0 * n * m * m * 0x1p-52;
        if (area_j - bound >= area_j * cover * (1.0 + 0x1p-40)) return true;
        return std::nullopt;
    }
    if (!inside_ring(rj, ri.edges[0].a)) return false;
    return std::nullopt;
}

}  // namespace

std::optional<ContourInfo> contour_info(const Geometry& contour, double closure) {
    const auto& cm = contour.commands;
    const double gap = std::fmax(closure, k_length_tolerance);
    if (!is_closed(cm, std::fmax(k_closed_contour_tolerance, gap * gap))) return std::nullopt;
    Polygon v = get_subpath_vertices_from_array(cm, 0);
    if (v.size() < 3) return std::nullopt;
    if (!(std::fabs(v.front().x - v.back().x) < gap && std::fabs(v.front().y - v.back().y) < gap))
        return std::nullopt;
    const double area = std::fabs(shape::polygon::signed_area(v));
    if (!(area >= k_area_tolerance)) return std::nullopt;
    return ContourInfo{std::move(v), query::get_bounding_rect_from_array(cm), area};
}

double overlap_area(std::span<const Point2> a, std::span<const Point2> b) {
    double sum = 0;
    for (const Polygon& piece : shape::polygon::get_polygons_intersection(a, b))
        sum += std::fabs(shape::polygon::signed_area(piece));
    return sum;
}

ContourHierarchy build_hierarchy(std::span<const Geometry* const> contours) {
    return build_hierarchy(contours, nullptr, nullptr, {});
}

ContourHierarchy build_hierarchy(std::span<const Geometry* const> contours, ContainmentMemo* keep,
                                 const ContainmentMemo* prior, std::span<const std::size_t> prior_index,
                                 double closure) {
    const std::size_t n = contours.size();
    ContourHierarchy h;
    h.infos.resize(n);
    h.depths.assign(n, -1);
    h.parents.assign(n, std::nullopt);
    // The prior entry of each contour whose info is unchanged; the quick view of the others (a test
    // between a reused contour and a changed one goes to the engine).
    std::vector<std::size_t> reused(prior ? n : 0, k_no_prior);
    std::vector<QuickRing> quick(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_chunk), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            h.infos[i] = contour_info(*contours[i], closure);
            if (!h.infos[i]) continue;
            const std::size_t p = prior && i < prior_index.size() ? prior_index[i] : k_no_prior;
            if (p != k_no_prior && p < prior->infos.size() && prior->infos[p] && same_info(*prior->infos[p], *h.infos[i]))
                reused[i] = p;
            else
                quick[i] = quick_ring(h.infos[i]->polygon);
        }
    });
    // The prior result of the test of j in i, when both are unchanged and the prior build made it.
    auto prior_test = [&](std::size_t i, std::size_t j) -> std::optional<bool> {
        if (!prior || reused[i] == k_no_prior || reused[j] == k_no_prior) return std::nullopt;
        const auto& row = prior->tests[reused[j]];
        const auto it = std::lower_bound(row.begin(), row.end(), reused[i], [](const auto& t, std::size_t v) { return t.first < v; });
        if (it == row.end() || it->first != reused[i]) return std::nullopt;
        return it->second;
    };
    if (keep) keep->tests.assign(n, {});
    std::vector<Item> items;
    for (std::size_t i = 0; i < n; ++i)
        if (h.infos[i]) items.emplace_back(box_of(h.infos[i]->bbox), i);
    if (items.empty()) return h;
    const rtree::BoxTree tree(items.begin(), items.end());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_chunk), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<Item> hits;
        for (std::size_t j = r.begin(); j < r.end(); ++j) {
            if (!h.infos[j]) continue;
            const ContourInfo& cj = *h.infos[j];
            rtree::intersecting(tree, box_of(cj.bbox), hits);
            // Input order, so that the parent among equal areas does not depend on the tree's layout.
            std::sort(hits.begin(), hits.end(), [](const Item& x, const Item& y) { return x.second < y.second; });
            std::int32_t depth = 0;
            double best = std::numeric_limits<double>::infinity();
            for (const Item& it : hits) {
                const std::size_t i = it.second;
                if (i == j) continue;
                const ContourInfo& ci = *h.infos[i];
                if (!(ci.area > cj.area * k_margin)) continue;
                const std::optional<bool> known = prior_test(i, j);
                const std::optional<bool> decided = known ? known : quick_cover(quick[i], quick[j], cj.area, k_cover);
                const bool inside = decided ? *decided : overlap_area(ci.polygon, cj.polygon) >= cj.area * k_cover;
                if (keep) keep->tests[j].emplace_back(i, inside);
                if (!inside) continue;
                ++depth;
                if (ci.area < best) {
                    best = ci.area;
                    h.parents[j] = i;
                }
            }
            h.depths[j] = depth;
        }
    });
    return h;
}

ContourHierarchy build_hierarchy(std::span<const Geometry> contours) {
    std::vector<const Geometry*> refs;
    refs.reserve(contours.size());
    for (const Geometry& g : contours) refs.push_back(&g);
    return build_hierarchy(std::span<const Geometry* const>(refs));
}

}  // namespace kelvane::geo::algo::regions
