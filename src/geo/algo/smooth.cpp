#include "geo/algo/smooth.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/shape/polygon3d/polyline3d.hpp"
#include "geo/shape/polyline.hpp"
#include "lib/memory.hpp"
#include "prof/prof.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define KELVANE_SMOOTH_AVX2 1
#include <immintrin.h>
#endif

namespace kelvane::geo::algo::smooth {
namespace {

using shape::polygon::SweepObstacles;

// A closed chain repeats its first point within this 3D distance.
constexpr double k_closed_distance = 1e-6;
// A corner must lie below the threshold by more than this (radians).
constexpr double k_corner_tie = 1e-12;
// Vectors whose length product is below this give the straight angle.
constexpr double k_min_length_product = 1e-9;
// A relaxation move longer than 0.01 mm counts as a change.
constexpr double k_relax_change_sq = 1e-4;
// Chains filtered in blocks of this many points over the thread pool once they need this many taps.
constexpr std::size_t k_block_points = 8192;
constexpr std::size_t k_parallel_taps = std::size_t{1} << 20;
// The link builder smooths with at least this amount.
constexpr std::int32_t k_link_min_amount = 120;

std::int32_t saturating_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Reserves room for `count` items of T, or throws std::bad_alloc when the process cannot afford them.
template <class T>
void reserve_checked(std::vector<T>& v, std::size_t count) {
    if (count > v.max_size() || !can_afford(count * sizeof(T))) throw std::bad_alloc();
    v.reserve(count);
}

std::atomic<bool> g_wide_kernels{true};

#if defined(KELVANE_SMOOTH_AVX2)
// Points from .. to - 1 of the open pass, sixteen then eight at a time in four lanes per register, from
// the padded coordinates (point i's tap k is px[i + k]).  Each lane keeps its point's own sums in tap
// order, a multiply then an add (no fused multiply-add), from 0: the bits of the one-point loop; eight
// chains of additions overlap.  Returns the first point not done (fewer than eight are left).
__attribute__((target("avx2"))) std::size_t open_pass_avx2(const double* px, const double* py, const double* wp,
                                                           std::size_t len, const Point3* src, Point3* dst,
                                                           std::size_t from, std::size_t to) {
    std::size_t i = from;
    alignas(32) double xs[16], ys[16];
    for (; i + 16 <= to; i += 16) {
        const double* sx = px + i;
        const double* sy = py + i;
        __m256d x0 = _mm256_setzero_pd(), x1 = x0, x2 = x0, x3 = x0, y0 = x0, y1 = x0, y2 = x0, y3 = x0;
        for (std::size_t k = 0; k < len; ++k) {
            const __m256d wk = _mm256_broadcast_sd(wp + k);
            const double* ax = sx + k;
            const double* ay = sy + k;
            x0 = _mm256_add_pd(x0, _mm256_mul_pd(wk, _mm256_loadu_pd(ax)));
            x1 = _mm256_add_pd(x1, _mm256_mul_pd(wk, _mm256_loadu_pd(ax + 4)));
            x2 = _mm256_add_pd(x2, _mm256_mul_pd(wk, _mm256_loadu_pd(ax + 8)));
            x3 = _mm256_add_pd(x3, _mm256_mul_pd(wk, _mm256_loadu_pd(ax + 12)));
            y0 = _mm256_add_pd(y0, _mm256_mul_pd(wk, _mm256_loadu_pd(ay)));
            y1 = _mm256_add_pd(y1, _mm256_mul_pd(wk, _mm256_loadu_pd(ay + 4)));
            y2 = _mm256_add_pd(y2, _mm256_mul_pd(wk, _mm256_loadu_pd(ay + 8)));
            y3 = _mm256_add_pd(y3, _mm256_mul_pd(wk, _mm256_loadu_pd(ay + 12)));
        }
        _mm256_store_pd(xs, x0), _mm256_store_pd(xs + 4, x1), _mm256_store_pd(xs + 8, x2), _mm256_store_pd(xs + 12, x3);
        _mm256_store_pd(ys, y0), _mm256_store_pd(ys + 4, y1), _mm256_store_pd(ys + 8, y2), _mm256_store_pd(ys + 12, y3);
        for (std::size_t l = 0; l < 16; ++l) dst[i + l] = {xs[l], ys[l], src[i + l].z};
    }
    for (; i + 8 <= to; i += 8) {
        const double* sx = px + i;
        const double* sy = py + i;
        __m256d x0 = _mm256_setzero_pd(), x1 = _mm256_setzero_pd(), y0 = _mm256_setzero_pd(),
                y1 = _mm256_setzero_pd();
        for (std::size_t k = 0; k < len; ++k) {
            const __m256d wk = _mm256_broadcast_sd(wp + k);
            x0 = _mm256_add_pd(x0, _mm256_mul_pd(wk, _mm256_loadu_pd(sx + k)));
            x1 = _mm256_add_pd(x1, _mm256_mul_pd(wk, _mm256_loadu_pd(sx + k + 4)));
            y0 = _mm256_add_pd(y0, _mm256_mul_pd(wk, _mm256_loadu_pd(sy + k)));
            y1 = _mm256_add_pd(y1, _mm256_mul_pd(wk, _mm256_loadu_pd(sy + k + 4)));
        }
        _mm256_store_pd(xs, x0);
        _mm256_store_pd(xs + 4, x1);
        _mm256_store_pd(ys, y0);
        _mm256_store_pd(ys + 4, y1);
        for (std::size_t l = 0; l < 8; ++l) dst[i + l] = {xs[l], ys[l], src[i + l].z};
    }
    return i;
}

bool wide_kernels() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2 && g_wide_kernels.load(std::memory_order_relaxed);
}
#endif

// Writes the open pass of src[0 .. n) into dst[0 .. n) (ends copied).  The taps are applied in tap
// order for every point; a tap beyond an end reads that end (the index clamped).
void smooth_open_into(const Point3* src, std::size_t n, std::span<const double> w, Point3* dst) {
    if (n <= 2) {
        std::copy(src, src + n, dst);
        return;
    }
    const std::size_t len = w.size();
    const std::size_t h = len > 0 ? (len - 1) / 2 : 0;
    const std::size_t last = n - 1;
    // The coordinates laid out apart in the calling thread's buffers, padded with copies of each end so
    // that the clamped taps read them in place: point i's tap k is pad[i + k].
    // An even kernel reaches one tap further right than left.
    const std::size_t right = len > 0 ? len - 1 - h : 0;
    thread_local std::vector<double> xs, ys;
    xs.resize(h + n + right);
    ys.resize(h + n + right);
    for (std::size_t j = 0; j < h; ++j) xs[j] = src[0].x, ys[j] = src[0].y;
    for (std::size_t j = 0; j < right; ++j) xs[h + n + j] = src[last].x, ys[h + n + j] = src[last].y;
    for (std::size_t j = 0; j < n; ++j) xs[h + j] = src[j].x, ys[h + j] = src[j].y;
    // Four points at a time, two per vector of two lanes: each point keeps its own sums in tap order, a
    // multiply then an add, so the result is the same as one at a time, but the chains of additions overlap.
    using Pair = double __attribute__((vector_size(16)));
    const auto load = [](const double* p) {
        Pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const double* wp = w.data();
    dst[0] = src[0];
    dst[last] = src[last];
    // Pointers, not the buffers: a thread_local named in a lambda is the running thread's own.
    const double* px = xs.data();
    const double* py = ys.data();
#if defined(KELVANE_SMOOTH_AVX2)
    const bool wide = wide_kernels();
#endif
    auto interior = [&](std::size_t from, std::size_t to) {  // points from .. to - 1
        std::size_t i = from;
#if defined(KELVANE_SMOOTH_AVX2)
        if (wide) i = open_pass_avx2(px, py, wp, len, src, dst, i, to);
#endif
        for (; i + 4 <= to; i += 4) {
            const double* sx = px + i;
            const double* sy = py + i;
            Pair x01{0.0, 0.0}, x23{0.0, 0.0}, y01{0.0, 0.0}, y23{0.0, 0.0};
            for (std::size_t k = 0; k < len; ++k) {
                const Pair wk{wp[k], wp[k]};
                x01 += wk * load(sx + k);
                x23 += wk * load(sx + k + 2);
                y01 += wk * load(sy + k);
                y23 += wk * load(sy + k + 2);
            }
            dst[i] = {x01[0], y01[0], src[i].z};
            dst[i + 1] = {x01[1], y01[1], src[i + 1].z};
            dst[i + 2] = {x23[0], y23[0], src[i + 2].z};
            dst[i + 3] = {x23[1], y23[1], src[i + 3].z};
        }
        for (; i < to; ++i) {
            double sx = 0.0, sy = 0.0;
            for (std::size_t k = 0; k < len; ++k) {
                sx += wp[k] * px[i + k];
                sy += wp[k] * py[i + k];
            }
            dst[i] = {sx, sy, src[i].z};
        }
    };
    // Every point is computed alone from the padded coordinates, so a long chain is filtered in fixed
    // blocks side by side with the same result.
    const std::size_t count = last - 1;
    if (len > 0 && count >= k_parallel_taps / len) {
        const std::size_t blocks = (count + k_block_points - 1) / k_block_points;
        // Isolated: while it waits, this thread must not take up another chain that would refill its
        // buffers under the blocks still reading them.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
                const std::size_t from = 1 + b * k_block_points;
                interior(from, std::min(last, from + k_block_points));
            });
        });
    } else {
        interior(1, last);
    }
}

double distance_3d(Point3 a, Point3 b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The resampling spacing of a kernel.
double resample_spacing(double sigma) { return std::max(0.25 * sigma, 0.1); }

// The corner rule: a vertex whose XY angle between the vectors to its neighbours (pi when either has
// no length) lies below the threshold by more than k_corner_tie.
class CornerRule {
public:
    explicit CornerRule(double threshold) : threshold_(threshold) {
        // acos is exact to an ulp and its slope is at least 1, so a cosine 1e-9 below cos(threshold - tie)
        // is an angle well above it: such vertices need no acos.  A threshold at or below the tie (or NaN)
        // has no corner at all.
        none_ = !(threshold > k_corner_tie);
        const double limit = threshold - k_corner_tie;
        if (!none_ && limit <= std::numbers::pi) skip_below_ = std::cos(limit) - 1e-9;
    }
    bool none() const { return none_; }

    bool is_corner(Point3 prev, Point3 at, Point3 next) const {
        const double ax = prev.x - at.x, ay = prev.y - at.y, bx = next.x - at.x, by = next.y - at.y;
        const double prod = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
        double angle = std::numbers::pi;
        if (!(prod < k_min_length_product)) {
            const double c = (ax * bx + ay * by) / prod;
            if (c <= skip_below_) return false;
            // Bounded above only: a cosine below -1 by rounding gives NaN, which is never a corner.
            angle = std::acos(std::min(c, 1.0));
        }
        return angle < threshold_ && threshold_ - angle > k_corner_tie;
    }

private:
    double threshold_;
    double skip_below_ = -std::numeric_limits<double>::infinity();
    bool none_ = false;
};

std::vector<Point3> lift(std::span<const Point2> p) {
    std::vector<Point3> out;
    reserve_checked(out, p.size());
    for (const Point2& q : p) out.push_back({q.x, q.y, 0.0});
    return out;
}

// The guarded relaxation: none when the kernel has one tap or the resampled chain 2 points or fewer.
std::optional<std::vector<Point2>> relax(std::span<const Point2> path, const SweepObstacles& obstacles,
                                         double clearance, std::int32_t amount, int pass_limit) {
    const GaussianKernel kernel = compute_gaussian_kernel(amount);
    if (kernel.weights.size() == 1) return std::nullopt;
    std::vector<Point3> cur;
    shape::polygon3d::resample_polyline_3d(lift(path), false, cur, resample_spacing(kernel.sigma));
    const std::size_t m = cur.size();
    if (m <= 2) return std::nullopt;
    std::vector<Point3> candidates(m);
    // Per point, the last move path found clear with a margin: a later path whose three points each lie
    // within the margin of it is clear too, without a test.
    // A point whose last path was blocked is tested plainly first (it mostly stays blocked), its last
    // blocking edge before anything else.
    struct Certified {
        Point2 path[3];
        double margin = 0;
        bool blocked = false;
        shape::polygon::SweepWitness witness;
    };
    std::vector<Certified> certified(m);
    // Each point moved less than the margin (squares compared a little inside it, well beyond rounding).
    const auto within = [](const Certified& c, const Point2 (&path)[3]) {
        const double m = c.margin * (1 - 1e-9), m2 = m * m;
        for (int k = 0; k < 3; ++k) {
            const double dx = path[k].x - c.path[k].x, dy = path[k].y - c.path[k].y;
            if (!(dx * dx + dy * dy < m2)) return false;
        }
        return true;
    };
    for (int pass = 0;; ++pass) {
        smooth_open_into(cur.data(), m, kernel.weights, candidates.data());
        bool changed = false;
        for (std::size_t j = 1; j + 1 < m; ++j) {
            const Point2 test[3] = {{cur[j - 1].x, cur[j - 1].y},
                                    {candidates[j].x, candidates[j].y},
                                    {cur[j + 1].x, cur[j + 1].y}};
            Certified& c = certified[j];
            if (!(c.margin > 0 && within(c, test))) {
                c.margin = 0;
                if (c.blocked && (obstacles.witness_hits(c.witness, test, clearance) ||
                                  obstacles.hits(test, clearance, &c.witness)))
                    continue;
                c.blocked = false;
                if (const auto margin = obstacles.clear_margin(test, clearance, clearance)) {
                    c = {{test[0], test[1], test[2]}, *margin, false, {}};
                } else if (obstacles.hits(test, clearance, &c.witness)) {
                    c.blocked = true;
                    continue;
                }
            }
            const double dx = candidates[j].x - cur[j].x, dy = candidates[j].y - cur[j].y;
            if (dx * dx + dy * dy > k_relax_change_sq) changed = true;
            cur[j] = candidates[j];
        }
        if (!changed || pass >= pass_limit) break;
    }
    std::vector<Point2> out;
    out.reserve(m);
    for (const Point3& q : cur) out.push_back({q.x, q.y});
    return out;
}

std::vector<Point2> shortcut(std::span<const Point2> points, const SweepObstacles& obstacles, double clearance) {
    std::vector<Point2> path(points.begin(), points.end());
    if (path.size() <= 2) return path;
    std::vector<Point2> next;
    next.reserve(path.size());
    // One pass walks the path once: `mid` is the point under test between the last kept point and the
    // one after it; a clear skip drops it and tests the following point in its place.
    while (path.size() >= 3) {
        next.clear();
        next.push_back(path[0]);
        Point2 mid = path[1];
        bool changed = false;
        for (std::size_t k = 2; k < path.size(); ++k) {
            const Point2 segment[2] = {next.back(), path[k]};
            if (obstacles.hits(segment, clearance))
                next.push_back(mid);
            else
                changed = true;
            mid = path[k];
        }
        next.push_back(mid);
        path.swap(next);
        if (!changed) break;
    }
    return path;
}

}  // namespace

void allow_wide_kernels(bool allow) { g_wide_kernels.store(allow, std::memory_order_relaxed); }

GaussianKernel compute_gaussian_kernel(std::int32_t amount) {
    GaussianKernel k;
    if (amount <= 0) {
        k.weights = {1.0};
        return k;
    }
    k.sigma = static_cast<double>(amount) / 100.0 * 5.0 + 0.1;
    const std::int32_t h = saturating_int32(std::ceil(3.0 * k.sigma));
    const std::size_t taps = 2 * static_cast<std::size_t>(h) + 1;
    reserve_checked(k.weights, taps);
    double sum = 0.0;
    for (std::size_t j = 0; j < taps; ++j) {
        const double x = (static_cast<double>(j) - static_cast<double>(h)) / k.sigma;
        k.weights.push_back(std::exp(-0.5 * x * x));
        sum += k.weights.back();
    }
    for (double& w : k.weights) w /= sum;
    return k;
}

Polygon3 smooth_sub_segment(std::span<const Point3> points, std::span<const double> weights) {
    Polygon3 out(points.size());
    smooth_open_into(points.data(), points.size(), weights, out.data());
    return out;
}

Polygon3 smooth_circularly(std::span<const Point3> p, std::span<const double> w) {
    const std::size_t n = p.size();
    if (n <= 2) return Polygon3(p.begin(), p.end());
    Polygon3 out;
    reserve_checked(out, n + 1);
    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(w.size());
    const std::ptrdiff_t h = len > 0 ? (len - 1) / 2 : 0;
    const std::ptrdiff_t sn = static_cast<std::ptrdiff_t>(n);
    for (std::ptrdiff_t k = 0; k < sn; ++k) {
        double sx = 0.0, sy = 0.0;
        const std::ptrdiff_t first = k - h;
        if (first >= 0 && first + len <= sn) {
            for (std::ptrdiff_t l = 0; l < len; ++l) {
                sx += w[static_cast<std::size_t>(l)] * p[static_cast<std::size_t>(first + l)].x;
                sy += w[static_cast<std::size_t>(l)] * p[static_cast<std::size_t>(first + l)].y;
            }
        } else {
            std::ptrdiff_t j = ((first % sn) + sn) % sn;
            for (std::ptrdiff_t l = 0; l < len; ++l) {
                sx += w[static_cast<std::size_t>(l)] * p[static_cast<std::size_t>(j)].x;
                sy += w[static_cast<std::size_t>(l)] * p[static_cast<std::size_t>(j)].y;
                if (++j == sn) j = 0;
            }
        }
        out.push_back({sx, sy, p[static_cast<std::size_t>(k)].z});
    }
    out.push_back(out.front());
    return out;
}

Polygon3 smooth_polyline_3d(std::span<const Point3> points, std::int32_t amount, std::optional<bool> is_closed,
                            double corner_angle_threshold) {
    auto unchanged = [&] { return Polygon3(points.begin(), points.end()); };
    if (points.size() <= 2 || amount <= 0) return unchanged();
    const GaussianKernel kernel = compute_gaussian_kernel(amount);
    if (kernel.weights.size() == 1) return unchanged();

    const bool closed = is_closed ? *is_closed : distance_3d(points.back(), points.front()) < k_closed_distance;
    std::span<const Point3> chain = closed ? points.first(points.size() - 1) : points;
    // The chain itself when the resampling would insert nothing (its result would be a copy).
    const double spacing = resample_spacing(kernel.sigma);
    std::vector<Point3> resampled;
    std::span<const Point3> r = chain;
    if (shape::polygon3d::resample_polyline_3d_inserts(chain, closed, spacing)) {
        shape::polygon3d::resample_polyline_3d(chain, closed, resampled, spacing);
        r = resampled;
    }
    const std::size_t m = r.size();
    if (m <= 2) return unchanged();

    // Corners in ascending order: every index is visited once, in order, so only the ends an open chain
    // already holds can repeat.
    const CornerRule rule(corner_angle_threshold * std::numbers::pi / 180.0);
    std::vector<std::size_t> corners;
    if (!closed) corners.push_back(0);
    for (std::size_t j = 0; j < m && !rule.none(); ++j) {
        if (!closed && (j == 0 || j + 1 == m)) continue;
        if (rule.is_corner(r[j == 0 ? m - 1 : j - 1], r[j], r[j + 1 == m ? 0 : j + 1])) corners.push_back(j);
    }
    if (!closed) corners.push_back(m - 1);

    if (closed && corners.empty()) return smooth_circularly(r, kernel.weights);

    Polygon3 out;
    if (!closed) {
        // Each stretch is written in place; the corner it shares with the next one is the unchanged
        // resampled point either way.
        reserve_checked(out, m);
        out.resize(m);
        for (std::size_t c = 0; c + 1 < corners.size(); ++c) {
            const std::size_t a = corners[c], b = corners[c + 1];
            smooth_open_into(r.data() + a, b - a + 1, kernel.weights, out.data() + a);
        }
        return out;
    }
    reserve_checked(out, m + 2);
    std::vector<Point3> stretch, smoothed;
    stretch.reserve(m + 1);
    smoothed.resize(m + 1);
    for (std::size_t c = 0; c < corners.size(); ++c) {
        const std::size_t h = corners[c], g = corners[c + 1 == corners.size() ? 0 : c + 1];
        stretch.clear();
        if (h < g) {
            stretch.insert(stretch.end(), r.begin() + static_cast<std::ptrdiff_t>(h),
                           r.begin() + static_cast<std::ptrdiff_t>(g) + 1);
        } else {
            stretch.insert(stretch.end(), r.begin() + static_cast<std::ptrdiff_t>(h), r.end());
            stretch.insert(stretch.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(g) + 1);
        }
        smooth_open_into(stretch.data(), stretch.size(), kernel.weights, smoothed.data());
        out.insert(out.end(), smoothed.begin(), smoothed.begin() + static_cast<std::ptrdiff_t>(stretch.size() - 1));
    }
    out.push_back(out.front());
    return out;
}

std::vector<Point2> shortcut_path(std::span<const Point2> points, std::span<const Polygon> obstacles,
                                  std::span<const Rect> bounds, double clearance) {
    const SweepObstacles set(obstacles, bounds);
    return shortcut(points, set, clearance);
}

std::vector<Point2> smooth_path(std::span<const Point2> points, std::span<const Polygon> obstacles,
                                double clearance, std::int32_t amount) {
    if (points.size() <= 2) return {points.begin(), points.end()};
    const std::vector<Rect> bounds = shape::polygon::compute_polygon_bounds(obstacles);
    const SweepObstacles set(obstacles, bounds);
    std::vector<Point2> path = shortcut(points, set, clearance);
    if (path.size() <= 2 || amount <= 0) return path;
    if (auto relaxed = relax(path, set, clearance, amount, 9)) return std::move(*relaxed);
    return path;
}

std::vector<Point2> build_smoothed_path(std::span<const Point2> waypoints, std::span<const Polygon> obstacles,
                                        std::span<const Rect> bounds, Point2 last, Point2 first, double clearance,
                                        std::int32_t amount) {
    if (waypoints.size() < 2) {
        KELVANE_PROFILE("kelvane::geo::algo::smooth::build_smoothed_path");
        return {last, first};
    }
    const SweepObstacles set(obstacles, bounds);
    return build_smoothed_path(waypoints, set, last, first, clearance, amount);
}

std::vector<Point2> build_smoothed_path(std::span<const Point2> waypoints, const SweepObstacles& set, Point2 last,
                                        Point2 first, double clearance, std::int32_t amount) {
    KELVANE_PROFILE("kelvane::geo::algo::smooth::build_smoothed_path");
    if (waypoints.size() < 2) return {last, first};
    std::vector<Point2> raw;
    reserve_checked(raw, waypoints.size() + 2);
    raw.push_back(last);
    raw.insert(raw.end(), waypoints.begin(), waypoints.end());
    raw.push_back(first);
    std::vector<Point2> path = shortcut(raw, set, clearance);
    if (path.size() == raw.size()) return raw;
    std::vector<Point2> resampled = shape::polyline::resample_polyline(path, 0.5 * std::max(clearance, 0.5));
    if (resampled.size() <= 2) return path;
    if (auto relaxed = relax(resampled, set, clearance, std::max(amount, k_link_min_amount), 29))
        return std::move(*relaxed);
    return resampled;
}

std::vector<Point2> chaikin_corner_cut(std::span<const Point2> points, std::span<const Polygon> obstacles,
                                       std::span<const Rect> bounds, double clearance, std::uint64_t iterations) {
    KELVANE_PROFILE("kelvane::geo::algo::smooth::chaikin_corner_cut");
    std::vector<Point2> path(points.begin(), points.end());
    if (path.size() <= 2 || iterations == 0) return path;
    const SweepObstacles set(obstacles, bounds);
    std::vector<Point2> next;
    for (std::uint64_t it = 0; it < iterations; ++it) {
        next.clear();
        reserve_checked(next, 2 * path.size());
        next.push_back(path[0]);
        bool changed = false;
        for (std::size_t i = 1; i + 1 < path.size(); ++i) {
            const Point2 p = path[i - 1], c = path[i], n = path[i + 1];
            const Point2 u = c - p, v = n - c;
            const double lu = std::hypot(u.x, u.y), lv = std::hypot(v.x, v.y);
            if (lu >= k_parameter_tolerance && lv >= k_parameter_tolerance &&
                (u.x * v.x + u.y * v.y) / (lu * lv) < 0.707) {
                const Point2 a{0.25 * p.x + 0.75 * c.x, 0.25 * p.y + 0.75 * c.y};
                const Point2 b{0.25 * n.x + 0.75 * c.x, 0.25 * n.y + 0.75 * c.y};
                const Point2 test[4] = {p, a, b, n};
                if (!set.hits(test, clearance)) {
                    next.push_back(a);
                    next.push_back(b);
                    changed = true;
                    continue;
                }
            }
            next.push_back(c);
        }
        next.push_back(path.back());
        path.swap(next);
        // A pass that cut nothing leaves the path as it was: every further pass would do the same.
        if (!changed) break;
    }
    return path;
}

void blend_tangent(std::vector<Point2>& link, std::span<const Point2> prev_tail, std::span<const Point2> next_head,
                   double margin) {
    KELVANE_PROFILE("kelvane::geo::algo::smooth::blend_tangent");
    const double m = std::fmax(margin, 2.0);
    if (link.size() >= 2 && prev_tail.size() >= 2) {
        const Point2 f = link[0] - prev_tail[prev_tail.size() - 2];
        const Point2 e = link[1] - link[0];
        const double lf = std::hypot(f.x, f.y), le = std::hypot(e.x, e.y);
        if (lf > k_parameter_tolerance && le > k_parameter_tolerance && (e.x * f.x + e.y * f.y) / (le * lf) < 0.9) {
            const double s = std::min(0.4 * le, m) / lf;
            link.insert(link.begin() + 1, Point2{link[0].x + s * f.x, link[0].y + s * f.y});
        }
    }
    if (link.size() >= 2 && next_head.size() >= 2) {
        const Point2 last = link.back();
        const Point2 f = last - link[link.size() - 2];
        const Point2 e = next_head[1] - last;
        const double lf = std::hypot(f.x, f.y), le = std::hypot(e.x, e.y);
        if (lf > k_parameter_tolerance && le > k_parameter_tolerance && (f.x * e.x + f.y * e.y) / (lf * le) < 0.9) {
            const double s = std::min(0.4 * lf, m) / le;
            link.insert(link.end() - 1, Point2{last.x - s * e.x, last.y - s * e.y});
        }
    }
}

}  // namespace kelvane::geo::algo::smooth
