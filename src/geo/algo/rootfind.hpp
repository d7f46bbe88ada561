#pragma once
// One-dimensional root finders over any callable double(double): bisection, secant, Illinois (each
// also tracked, returning the abscissae tried) and a seven-sample sign-change scan.  Failures come back
// as a status, never as errors; exceptions thrown by the callable pass through unchanged.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace kelvane::geo::algo::rootfind {

enum class RootStatus : std::uint8_t { Converged = 0, NoBracket = 1, MaxIter = 2, Diverged = 3 };

constexpr std::string_view status_name(RootStatus s) {
    switch (s) {
        case RootStatus::Converged: return "Converged";
        case RootStatus::NoBracket: return "NoBracket";
        case RootStatus::MaxIter: return "MaxIter";
        case RootStatus::Diverged: return "Diverged";
    }
    return "Diverged";
}

struct RootResult {
    double root = 0;
    RootStatus status = RootStatus::Converged;
    std::uint64_t iterations = 0;
};

struct TrackedRootResult {
    double root = 0;
    RootStatus status = RootStatus::Converged;
    std::uint64_t iterations = 0;
    std::vector<double> history;
};

namespace detail {

inline constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double k_epsilon = 2.220446049250313e-16;

// Signs are sign bits, so +0.0 and -0.0 differ; exact zeros are tested before any sign comparison.
inline bool same_sign(double a, double b) { return std::signbit(a) == std::signbit(b); }

// Records abscissae in the tracked forms; does nothing in the plain ones.
template <bool Track>
struct History {
    std::vector<double> xs;
    void add(double x) {
        if constexpr (Track) xs.push_back(x);
    }
};

// The early exits shared by bisection and Illinois; true when `out` holds the answer.
inline bool bracket_exit(double lo, double hi, double fa, double fb, RootResult& out) {
    if (!std::isfinite(fa) || !std::isfinite(fb)) out = {k_nan, RootStatus::Diverged, 0};
    else if (fa == 0) out = {lo, RootStatus::Converged, 0};
    else if (fb == 0) out = {hi, RootStatus::Converged, 0};
    else if (same_sign(fa, fb)) out = {k_nan, RootStatus::NoBracket, 0};
    else return false;
    return true;
}

template <bool Track, class F>
RootResult bisect(F&& f, double lo, double hi, double tol, std::uint64_t max_iter, History<Track>& h) {
    double fa = f(lo);
    const double fb = f(hi);
    RootResult out;
    if (bracket_exit(lo, hi, fa, fb, out)) return out;
    for (std::uint64_t n = 0;;) {
        const double mid = (lo + hi) * 0.5;
        if (n >= max_iter) {
            // The tracked form reports the end that has kept the sign of f(lo).
            return {Track ? lo : mid, RootStatus::MaxIter, max_iter};
        }
        h.add(mid);
        const double fm = f(mid);
        ++n;
        if (!std::isfinite(fm)) return {mid, RootStatus::Diverged, n};
        if (fm == 0 || tol >= (hi - lo) * 0.5) return {mid, RootStatus::Converged, n};
        if (same_sign(fm, fa)) {
            lo = mid;
            fa = fm;
        } else {
            hi = mid;
        }
    }
}

template <bool Track, class F>
RootResult solve_secant(F&& f, double x0, double x1, double tol, std::uint64_t max_iter, History<Track>& h) {
    h.add(x0);
    h.add(x1);
    const double f0 = f(x0);
    if (!std::isfinite(f0)) return {x0, RootStatus::Diverged, 0};
    if (f0 == 0) return {x0, RootStatus::Converged, Track ? 1u : 0u};
    double xp = x0, fp = f0, xc = x1;
    for (std::uint64_t n = 1;; ++n) {
        if (n > max_iter) return {xc, RootStatus::MaxIter, max_iter};
        const double fc = f(xc);
        if (!std::isfinite(fc)) return {xc, RootStatus::Diverged, n};
        if (fc == 0) return {xc, RootStatus::Converged, n};
        if (std::fabs(fc - fp) < k_epsilon) return {xc, RootStatus::Diverged, n};
        const double next = xc - (xc - xp) * fc / (fc - fp);
        if (!std::isfinite(next)) return {xc, RootStatus::Diverged, n};
        h.add(next);
        if (tol >= std::fabs(next - xc)) return {next, RootStatus::Converged, n};
        xp = xc;
        fp = fc;
        xc = next;
    }
}

template <bool Track, class F>
RootResult solve_illinois(F&& f, double lo, double hi, double tol, std::uint64_t max_iter, History<Track>& h) {
    double fa = f(lo);
    double fb = f(hi);
    RootResult out;
    if (bracket_exit(lo, hi, fa, fb, out)) return out;
    double xa = lo, xb = hi;
    enum class Side { None, A, B } side = Side::None;
    for (std::uint64_t n = 1;; ++n) {
        if (n > max_iter) return {(xa + xb) * 0.5, RootStatus::MaxIter, max_iter};
        const double x = xb - (xb - xa) * fb / (fb - fa);
        if (!std::isfinite(x)) return {x, RootStatus::Diverged, n};
        h.add(x);
        const double fx = f(x);
        if (!std::isfinite(fx)) return {x, RootStatus::Diverged, n};
        if (fx == 0 || tol >= std::fabs(xb - xa) || tol >= std::fabs(fx)) return {x, RootStatus::Converged, n};
        if (same_sign(fx, fa)) {
            xa = x;
            fa = fx;
            side = Side::A;
        } else {
            xb = x;
            fb = fx;
            // Only the far end's value is ever halved: after two replacements of b in a row.
            if (side == Side::B) fa *= 0.5;
            side = Side::B;
        }
    }
}

template <bool Track>
TrackedRootResult tracked(RootResult r, History<Track>& h) {
    return {r.root, r.status, r.iterations, std::move(h.xs)};
}

}  // namespace detail

template <class F>
RootResult bisect(F&& f, double lo, double hi, double tol, std::uint64_t max_iter) {
    detail::History<false> h;
    return detail::bisect(f, lo, hi, tol, max_iter, h);
}
template <class F>
TrackedRootResult bisect_tracked(F&& f, double lo, double hi, double tol, std::uint64_t max_iter) {
    detail::History<true> h;
    return detail::tracked(detail::bisect(f, lo, hi, tol, max_iter, h), h);
}
template <class F>
RootResult solve_secant(F&& f, double x0, double x1, double tol, std::uint64_t max_iter) {
    detail::History<false> h;
    return detail::solve_secant(f, x0, x1, tol, max_iter, h);
}
template <class F>
TrackedRootResult solve_secant_tracked(F&& f, double x0, double x1, double tol, std::uint64_t max_iter) {
    detail::History<true> h;
    return detail::tracked(detail::solve_secant(f, x0, x1, tol, max_iter, h), h);
}
template <class F>
RootResult solve_illinois(F&& f, double lo, double hi, double tol, std::uint64_t max_iter) {
    detail::History<false> h;
    return detail::solve_illinois(f, lo, hi, tol, max_iter, h);
}
template <class F>
TrackedRootResult solve_illinois_tracked(F&& f, double lo, double hi, double tol, std::uint64_t max_iter) {
    detail::History<true> h;
    return detail::tracked(detail::solve_illinois(f, lo, hi, tol, max_iter, h), h);
}

// Seven samples at heading + {-1, -0.6, -0.2, 0, 0.2, 0.6, 1} x max_deflection (evaluated heading
// first): the first neighbouring pair of finite values of different sign is interpolated (Converged);
// otherwise the sample of least |y| (the leftmost of equals, NaN samples skipped; NaN when all are NaN)
// comes back with NoBracket.  Always 7 iterations.
template <class F>
RootResult bracket_grid(F&& f, double heading, double max_deflection) {
    static constexpr double offsets[7] = {-1.0, -0.6, -0.2, 0.0, 0.2, 0.6, 1.0};
    double xs[7], ys[7];
    for (int i = 0; i < 7; ++i) xs[i] = heading + offsets[i] * max_deflection;
    xs[3] = heading;
    ys[3] = f(xs[3]);
    for (int i : {0, 1, 2, 4, 5, 6}) ys[i] = f(xs[i]);
    for (int i = 0; i < 6; ++i) {
        const double y0 = ys[i], y1 = ys[i + 1];
        if (std::isfinite(y0) && std::isfinite(y1) && !detail::same_sign(y0, y1))
            return {xs[i] - (xs[i + 1] - xs[i]) * y0 / (y1 - y0), RootStatus::Converged, 7};
    }
    int best = -1;
    for (int i = 0; i < 7; ++i)
        if (!std::isnan(ys[i]) && (best < 0 || std::fabs(ys[i]) < std::fabs(ys[best]))) best = i;
    return {best < 0 ? detail::k_nan : xs[best], RootStatus::NoBracket, 7};
}

}  // namespace kelvane::geo::algo::rootfind
