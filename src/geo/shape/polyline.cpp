/*
 * Projects points onto open 2D polylines, cuts and resamples paths, and removes sharp hooks at
 * their ends. Trimming and closest-point queries share one nearest-segment search, which returns a
 * segment index and t. Splitting cuts where the vertex angle dips below both neighbours, then
 * hands each piece, as a ring of its own, to the end trimmer. Resampling leaves the point walk to
 * the header template and only counts and collects here.
 */
#include "geo/shape/polyline.hpp"

#include <algorithm>
#include <cmath>

#include "geo/vec.hpp"
#include "lib/numeric.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::shape::polyline {

using vec::dot;
using vec::length_sq;
namespace {


// Projection of q onto a->b: t clamped to [0, 1] and the squared distance.
struct Projection {
    double t;
    double dist_sq;
};
inline Projection project(Point2 q, Point2 a, Point2 b) {
    const Point2 d = b - a;
    const double l = length_sq(d);
    // A nearly empty segment would divide by about zero, so it counts as its start point a.
    double t = l < k_parameter_tolerance ? 0.0 : dot(q - a, d) / l;
    t = std::clamp(t, 0.0, 1.0);
    return {t, length_sq(q - (a + d * t))};
}

// Nearest position over all segments; a later segment wins only when strictly nearer.  Needs 2+ points.
PolylinePosition nearest_position(std::span<const Point2> pl, Point2 q) {
    PolylinePosition best{0, 0.0};
    double best_d = 0;
    for (std::size_t i = 0; i + 1 < pl.size(); ++i) {
        const Projection p = project(q, pl[i], pl[i + 1]);
        // The first segment seeds best_d. On (0,0), (1,0), (2,0) the query (1,0) gives {0, 1.0},
        // because segment 1 only ties.
        if (i == 0 || p.dist_sq < best_d) {
            best = {i, p.t};
            best_d = p.dist_sq;
        }
    }
    return best;
}

inline Point2 point_at(std::span<const Point2> pl, PolylinePosition pos) {
    const Point2 a = pl[pos.segment], b = pl[pos.segment + 1];
    return a + (b - a) * pos.t;
}

// Angle at v between the legs to u and w: 0 (folded back) to pi (straight); 0 for a (nearly) empty leg.
inline double vertex_angle(Point2 u_pt, Point2 v, Point2 w_pt) {
    const Point2 u = u_pt - v, w = w_pt - v;
    const double h = length_sq(u) * length_sq(w);
    if (h < k_angle_legs_tolerance) return 0.0;
    // Rounding can push the cosine just past 1 or -1, where acos returns NaN.
    return std::acos(std::clamp(dot(u, w) / std::sqrt(h), -1.0, 1.0));
}

}  // namespace

std::vector<Point2> trim_polyline_at(std::span<const Point2> pl, Point2 a, Point2 b) {
    if (pl.empty()) return {};
    if (pl.size() == 1) return {pl[0]};
    PolylinePosition pa = nearest_position(pl, a), pb = nearest_position(pl, b);
    // Compares segments first, then t: with a at {2, 0.5} and b at {0, 0.25} the output starts at
    // b.
    const bool b_first = pb.segment < pa.segment || (pb.segment == pa.segment && pb.t < pa.t);
    const PolylinePosition start = b_first ? pb : pa, end = b_first ? pa : pb;

    std::vector<Point2> out;
    out.reserve(end.segment - start.segment + 2);
    auto add = [&out](Point2 p) {
        // A projection that lands on a vertex would otherwise repeat it. When a and b project to
        // the same place, one point remains.
        if (out.empty() || length_sq(p - out.back()) >= k_parameter_tolerance) out.push_back(p);
    };
    add(point_at(pl, start));
    for (std::size_t i = start.segment + 1; i <= end.segment; ++i) add(pl[i]);
    add(point_at(pl, end));
    return out;
}

std::size_t resample_polyline_size(std::span<const Point2> pl, double max_len) {
    if (pl.size() < 2 || !(max_len > 0.0)) return pl.size();
    // Starts with the first point; each piece then adds its end point. One segment of length 10 at
    // max_len 4 has 3 pieces, so 4 points.
    std::size_t total = 1;
    for (std::size_t i = 0; i + 1 < pl.size(); ++i) {
        const double len = std::sqrt(length_sq(pl[i + 1] - pl[i]));
        const std::size_t n = detail::resample_pieces(len, max_len, SIZE_MAX);
        total = checked_add(total, n).value_or(SIZE_MAX);
    }
    return total;
}

std::vector<Point2> resample_polyline(std::span<const Point2> pl, double max_len) {
    std::vector<Point2> out;
    // The size ignores the insertion budget, so the reservation is capped at the most points the
    // walk can emit.
    out.reserve(std::min(resample_polyline_size(pl, max_len), pl.size() + k_max_resample_inserted));
    for_each_resampled_point(pl, max_len, [&out](Point2 p) { out.push_back(p); });
    return out;
}

Run trim_polyline_angular_ends(std::span<const Point2> ring, Run run, double threshold) {
    KELVANE_PROFILE("kelvane::geo::shape::polyline::trim_polyline_angular_ends");
    const std::uint64_t m = ring.size();
    if (m < 3 || run.length < 3) return run;
    std::uint64_t start = run.start % m, length = run.length;
    // A run longer than the ring has no single meaning; and trimming one vertex per pass, it could take
    // up to 2^64 passes.  It is returned as it is.
    if (length == 3 || length > m) return {start, length};
    auto at = [&](std::uint64_t i) { return ring[i % m]; };
    // Vertex angle at index i (any non-negative index, taken modulo m) between i - 1 and i + 1.
    auto angle = [&](std::uint64_t i) { return vertex_angle(at(i + m - 1), at(i), at(i + 1)); };
    for (;;) {
        bool trimmed = false;
        // The run's first vertex goes when the corner after it is sharper than the next by more
        // than threshold: angles 0.3 and 3.0 with threshold 0.5 give 3.0 > 0.8.
        if (angle(start + 2) > angle(start + 1) + threshold) {
            start = (start + 1) % m;
            --length;
            trimmed = true;
        }
        // Last inner vertex of the run. A front trim raises start and lowers length by one, so
        // this vertex stays the same.
        const std::uint64_t e = start + length - 2;
        if (angle(e - 1) > angle(e) + threshold) {
            --length;
            trimmed = true;
        }
        // A pass that trims nothing ends the loop. So does length 3, where only one inner vertex
        // is left to compare.
        if (!trimmed || length <= 3) break;
    }
    return {start, length};
}

std::vector<std::vector<Point2>> split_polyline_at_v_junctions(std::span<const Point2> pl, double threshold) {
    KELVANE_PROFILE("kelvane::geo::shape::polyline::split_polyline_at_v_junctions");
    const std::size_t n = pl.size();
    std::vector<std::vector<Point2>> out;
    // Fallback that returns the input as a single piece; an empty input thus gives one empty
    // polyline.
    auto whole = [&] {
        out.clear();
        out.emplace_back(pl.begin(), pl.end());
        return std::move(out);
    };
    if (n < 5) return whole();

    std::vector<std::size_t> cuts;
    std::vector<double> angles(n, 0.0);  // angles[i] at vertex i, for 1 <= i <= n - 2
    for (std::size_t i = 1; i + 1 < n; ++i) angles[i] = vertex_angle(pl[i - 1], pl[i], pl[i + 1]);
    // j stays within 2 to n - 3 so that both neighbours have an angle, hence the minimum of 5
    // points. With a threshold of at least 0, adjacent vertices cannot both be cuts, so pieces
    // have 3 or more points.
    for (std::size_t j = 2; j + 3 <= n; ++j)
        if (angles[j - 1] > angles[j] + threshold && angles[j + 1] > angles[j] + threshold) cuts.push_back(j);
    if (cuts.empty()) return whole();

    auto emit = [&](std::size_t b, std::size_t e) {  // points b ... e inclusive
        const std::span<const Point2> piece = pl.subspan(b, e - b + 1);
        const Run r = trim_polyline_angular_ends(piece, {0, piece.size()}, threshold);
        if (r.length < 3) return;
        std::vector<Point2>& dst = out.emplace_back();
        dst.reserve(r.length);
        for (std::uint64_t k = 0; k < r.length; ++k) dst.push_back(piece[(r.start + k) % piece.size()]);
    };
    std::size_t b = 0;
    for (std::size_t j : cuts) {
        // The cut vertex ends this piece and also starts the next one.
        emit(b, j);
        b = j;
    }
    emit(b, n - 1);
    if (out.empty()) return whole();
    return out;
}

Rect get_polyline_bounds(std::span<const Point2> pl) {
    KELVANE_PROFILE("kelvane::geo::shape::polyline::get_polyline_bounds");
    if (pl.empty()) return {0.0, 0.0, 0.0, 0.0};
    Rect r{pl[0].x, pl[0].y, pl[0].x, pl[0].y};
    for (const Point2& p : pl.subspan(1)) {
        if (p.x < r.x_min) r.x_min = p.x;
        if (p.x > r.x_max) r.x_max = p.x;
        if (p.y < r.y_min) r.y_min = p.y;
        if (p.y > r.y_max) r.y_max = p.y;
    }
    return r;
}

std::optional<PolylinePosition> get_polyline_closest_point(std::span<const Point2> pl, Point2 point) {
    // nearest_position would return segment 0 even for a single point, which has no segment.
    if (pl.size() < 2) return std::nullopt;
    return nearest_position(pl, point);
}

}  // namespace kelvane::geo::shape::polyline
