#include "geo/algo/curves/simplify.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kelvane::geo::algo::curves {
namespace {

using Span = std::pair<std::size_t, std::size_t>;
// How far left of its chord a dropped point of simplify_ring_within may lie: far below any length the
// clearing measures, far above the rounding of a cross product at its coordinates.
constexpr double k_left_allowance = 1e-9;

Point2 xy_of(const Point2& p) { return p; }
Point2 xy_of(const Command& c) { return {c.end.x, c.end.y}; }

struct Farthest {
    double distance_sq = 0.0;
    std::size_t index;  // the span's first index when no item lies off the chord
};

// Squared distance of P from the segment A-B, B = A + (bx, by), c = bx² + by² > 0: from the nearer end
// where the projection falls outside the segment, else cross² / c from the line.
inline double segment_distance_sq(Point2 P, Point2 A, Point2 B, double bx, double by, double c) {
    const double px = P.x - A.x, py = P.y - A.y;
    const double t = px * bx + py * by;
    if (t <= 0) return px * px + py * py;
    if (t >= c) {
        const double qx = P.x - B.x, qy = P.y - B.y;
        return qx * qx + qy * qy;
    }
    const double cr = px * by - py * bx;
    return cr * cr / c;
}

// The first strictly farthest of pts[lo, hi) from the segment A-B (direction (bx, by), squared length
// c > 0), each distance as segment_distance_sq computes it.
Farthest farthest_from_segment(const Point2* pts, std::size_t lo, std::size_t hi, Point2 A, Point2 B, double bx,
                               double by, double c, std::size_t none) {
    Farthest f{0.0, none};
    std::size_t k = lo;
#ifdef __SSE2__
    // Two lanes, even and odd offsets, each keeping its own first strict maximum; the packed operations
    // round exactly as the scalar ones, and the three distances are chosen by the same comparisons.  The
    // lanes are merged by value, then by the smaller index.
    if (hi - lo >= 4) {
        const __m128d ax = _mm_set1_pd(A.x), ay = _mm_set1_pd(A.y);
        const __m128d ex = _mm_set1_pd(B.x), ey = _mm_set1_pd(B.y);
        const __m128d vbx = _mm_set1_pd(bx), vby = _mm_set1_pd(by), vc = _mm_set1_pd(c);
        const __m128d zero = _mm_setzero_pd();
        __m128d best = _mm_setzero_pd();
        __m128i idx = _mm_set1_epi64x(static_cast<long long>(none));
        __m128i at = _mm_set_epi64x(static_cast<long long>(lo + 1), static_cast<long long>(lo));
        const __m128i two = _mm_set1_epi64x(2);
        auto select = [](__m128d mask, __m128d yes, __m128d no) {
            return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
        };
        for (; k + 2 <= hi; k += 2) {
            const __m128d p0 = _mm_loadu_pd(&pts[k].x), p1 = _mm_loadu_pd(&pts[k + 1].x);
            const __m128d x = _mm_unpacklo_pd(p0, p1), y = _mm_unpackhi_pd(p0, p1);
            const __m128d px = _mm_sub_pd(x, ax), py = _mm_sub_pd(y, ay);
            const __m128d t = _mm_add_pd(_mm_mul_pd(px, vbx), _mm_mul_pd(py, vby));
            const __m128d da = _mm_add_pd(_mm_mul_pd(px, px), _mm_mul_pd(py, py));
            const __m128d qx = _mm_sub_pd(x, ex), qy = _mm_sub_pd(y, ey);
            const __m128d db = _mm_add_pd(_mm_mul_pd(qx, qx), _mm_mul_pd(qy, qy));
            const __m128d cr = _mm_sub_pd(_mm_mul_pd(px, vby), _mm_mul_pd(py, vbx));
            const __m128d dl = _mm_div_pd(_mm_mul_pd(cr, cr), vc);
            // t <= 0: from A; else t >= c: from B; else from the line (a NaN t falls to the line, as
            // both scalar comparisons fail).
            const __m128d d = select(_mm_cmple_pd(t, zero), da, select(_mm_cmpge_pd(t, vc), db, dl));
            const __m128d gt = _mm_cmpgt_pd(d, best);  // false for NaN, as the scalar comparison
            best = select(gt, d, best);
            const __m128i m = _mm_castpd_si128(gt);
            idx = _mm_or_si128(_mm_and_si128(m, at), _mm_andnot_si128(m, idx));
            at = _mm_add_epi64(at, two);
        }
        double bv[2];
        long long bi[2];
        _mm_storeu_pd(bv, best);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bi), idx);
        for (int lane = 0; lane < 2; ++lane) {
            const auto i = static_cast<std::size_t>(bi[lane]);
            if (i == none) continue;
            if (bv[lane] > f.distance_sq || (bv[lane] == f.distance_sq && i < f.index)) f = {bv[lane], i};
        }
    }
#endif
    for (; k < hi; ++k) {
        const double d = segment_distance_sq(pts[k], A, B, bx, by, c);
        if (d > f.distance_sq) f = {d, k};
    }
    return f;
}

// Spans of points have no pinned items.
struct NoPins {
    bool operator()(std::size_t) const { return false; }
};

// Marks the interior items of (first, last) that the algorithm keeps.  `pinned(k)` items are kept
// without being measured and never split a span.  `stack` is the caller's, reused between spans.
template <class Item, class Pinned>
void mark_span(std::span<const Item> items, std::size_t first, std::size_t last, double tol_sq,
               std::vector<std::uint8_t>& keep, std::vector<Span>& stack, Pinned pinned) {
    stack.clear();
    stack.emplace_back(first, last);
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a <= 1) continue;
        const Point2 A = xy_of(items[a]), B = xy_of(items[b]);
        const double bx = B.x - A.x, by = B.y - A.y;
        const double c = bx * bx + by * by;
        double best = 0.0;
        std::size_t far = a;
        // One loop per case, so the distance rule is not re-decided for every item.
        if (c < k_parameter_tolerance) {
            for (std::size_t k = a + 1; k < b; ++k) {
                if (pinned(k)) {
                    keep[k] = 1;
                    continue;
                }
                const Point2 P = xy_of(items[k]);
                const double px = P.x - A.x, py = P.y - A.y;
                const double d = px * px + py * py;
                if (d > best) {
                    best = d;
                    far = k;
                }
            }
        } else if constexpr (std::is_same_v<Item, Point2> && std::is_same_v<Pinned, NoPins>) {
            const Farthest f = farthest_from_segment(items.data(), a + 1, b, A, B, bx, by, c, a);
            best = f.distance_sq;
            far = f.index;
        } else {
            for (std::size_t k = a + 1; k < b; ++k) {
                if (pinned(k)) {
                    keep[k] = 1;
                    continue;
                }
                const double d = segment_distance_sq(xy_of(items[k]), A, B, bx, by, c);
                if (d > best) {
                    best = d;
                    far = k;
                }
            }
        }
        if (far != a && best > tol_sq) {
            keep[far] = 1;
            stack.emplace_back(a, far);
            stack.emplace_back(far, b);
        }
    }
}

template <class Item>
std::vector<Item> kept(std::span<const Item> items, const std::vector<std::uint8_t>& keep) {
    std::size_t n = 0;
    for (std::uint8_t k : keep) n += k;
    std::vector<Item> out;
    out.reserve(n);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (keep[i]) out.push_back(items[i]);
    return out;
}

template <class Item>
std::vector<Item> simplify_points(std::span<const Item> items, double tolerance) {
    const std::size_t n = items.size();
    if (n <= 2) return {items.begin(), items.end()};
    std::vector<std::uint8_t> keep;
    if constexpr (std::is_same_v<Item, Point2>) {
        mark_kept_points(items, tolerance, keep);
    } else {
        // The spans are scanned many times over: a packed copy of x and y reads a third less memory than
        // the 3D points, with the same values measured.
        std::vector<Point2> xy(n);
        for (std::size_t i = 0; i < n; ++i) xy[i] = {items[i].x, items[i].y};
        mark_kept_points(xy, tolerance, keep);
    }
    return kept(items, keep);
}

}  // namespace

void mark_kept_points(std::span<const Point2> points, double tolerance, std::vector<std::uint8_t>& keep) {
    const std::size_t n = points.size();
    keep.assign(n, 1);
    if (n <= 2) return;
    std::fill(keep.begin() + 1, keep.end() - 1, std::uint8_t{0});
    std::vector<Span> stack;
    mark_span(points, 0, n - 1, tolerance * tolerance, keep, stack, NoPins{});
}

std::vector<Point2> simplify_polyline(std::span<const Point2> points, double tolerance) {
    return simplify_points(points, tolerance);
}

std::vector<Point2> simplify_ring_within(std::span<const Point2> ring, double tolerance) {
    const std::size_t n = ring.size();
    if (n <= 3) return {ring.begin(), ring.end()};
    const double tol_sq = tolerance * tolerance;
    std::vector<std::uint8_t> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    std::vector<Span> stack;
    stack.emplace_back(0, n - 1);
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a <= 1) continue;
        const Point2 A = ring[a], B = ring[b];
        const double bx = B.x - A.x, by = B.y - A.y;
        const double c = bx * bx + by * by;
        double best = 0.0, most_left = 0.0;
        std::size_t far = a, left = a;
        for (std::size_t k = a + 1; k < b; ++k) {
            const Point2 P = ring[k];
            const double px = P.x - A.x, py = P.y - A.y;
            const double d = c < k_parameter_tolerance ? px * px + py * py : segment_distance_sq(P, A, B, bx, by, c);
            if (d > best) best = d, far = k;
            // Left of the chord, in units of its length (the region lies left of the ring).
            const double cross = bx * py - by * px;
            if (cross > most_left) most_left = cross, left = k;
        }
        // A chord of no length has no side: its farthest point is kept.
        std::size_t split = a;
        if (far != a && (best > tol_sq || c < k_parameter_tolerance)) split = far;
        else if (left != a && most_left > k_left_allowance * std::sqrt(c)) split = left;
        if (split == a) continue;
        keep[split] = 1;
        stack.emplace_back(a, split);
        stack.emplace_back(split, b);
    }
    return kept(ring, keep);
}

std::vector<Point3> simplify_polyline_3d(std::span<const Point3> points, double tolerance) {
    return simplify_points(points, tolerance);
}

std::vector<Command> simplify_data(std::span<const Command> commands, double tolerance) {
    const std::size_t n = commands.size();
    if (n <= 2) return {commands.begin(), commands.end()};
    std::vector<std::uint8_t> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (commands[i].is_arc() || commands[i].is_bezier()) {
            keep[i] = 1;
            if (i > 0) keep[i - 1] = 1;
        }
    }
    // The anchors so far split the list into stretches, each simplified on its own; marks made inside a
    // stretch lie strictly between its ends, so the walk sees only the anchors.
    const double tol_sq = tolerance * tolerance;
    auto pinned = [&](std::size_t k) { return commands[k].is_move(); };
    std::vector<Span> stack;
    std::size_t a = 0;
    for (std::size_t b = 1; b < n; ++b) {
        if (!keep[b]) continue;
        if (b - a > 1) mark_span(commands, a, b, tol_sq, keep, stack, pinned);
        a = b;
    }
    return kept(commands, keep);
}

}  // namespace kelvane::geo::algo::curves
