// Throughput of the native curve kernels as path commands, encoders and transformers call them: one call per
// command, writing into a reused caller buffer.  Prints four lines "name value" (points or bounds per second).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"

namespace arc = kelvane::geo::shape::arc;
namespace bez = kelvane::geo::shape::bezier;
using kelvane::geo::Point2;
using kelvane::geo::Point3;

namespace {

struct ArcCase {
    Point3 start, end, offset;
};
struct CubicCase {
    Point3 p[4];
};

// A small fixed generator so the native and Python runs see comparable shapes.
struct Lcg {
    unsigned long long s = 12345;
    double next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
};

template <class F>
double seconds(F&& f) {
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    constexpr int k_n = 100'000;
    constexpr int k_steps = 32;
    Lcg rng;
    std::vector<ArcCase> arcs(k_n);
    std::vector<CubicCase> cubics(k_n);
    for (int i = 0; i < k_n; ++i) {
        const double cx = rng.next() * 100, cy = rng.next() * 100, r = 1 + rng.next() * 20;
        const double a0 = rng.next() * 6.283185307179586, sweep = 0.5 + rng.next() * 2.5;
        const Point3 s{cx + r * std::cos(a0), cy + r * std::sin(a0), 0};
        const Point3 e{cx + r * std::cos(a0 + sweep), cy + r * std::sin(a0 + sweep), 0};
        arcs[i] = {s, e, {cx - s.x, cy - s.y, 0}};
        for (auto& p : cubics[i].p) p = {rng.next() * 100, rng.next() * 100, 0};
    }
    std::vector<kelvane::geo::Segment3> segs;
    std::size_t arc_points = 0;
    const double t_arc = seconds([&] {
        arc_points = 0;
        for (const ArcCase& a : arcs) {
            Point3 cur = a.start;
            arc::linearize_arc(a.end, a.offset, {0, 0, 1}, cur, segs, 0.1);
            arc_points += segs.size() + 1;
        }
    });
    std::vector<kelvane::geo::Segment3> bsegs;
    const double t_bez = seconds([&] {
        for (const CubicCase& c : cubics) bez::linearize_bezier(c.p[0], c.p[1], c.p[2], c.p[3], k_steps, bsegs);
    });
    double sink = 0;
    const double t_arc_bounds = seconds([&] {
        for (const ArcCase& a : arcs)
            sink += arc::get_arc_bounds(false, a.start.xy(), a.end.xy(), a.offset.xy()).x_max;
    });
    const double t_bez_bounds = seconds([&] {
        for (const CubicCase& c : cubics)
            sink += bez::get_bezier_bounds(c.p[0].xy(), c.p[1].xy(), c.p[2].xy(), c.p[3].xy()).x_max;
    });
    std::printf("arc_points_per_s %.6g\n", static_cast<double>(arc_points) / t_arc);
    std::printf("bezier_points_per_s %.6g\n", static_cast<double>(k_n) * (k_steps + 1) / t_bez);
    std::printf("arc_bounds_per_s %.6g\n", k_n / t_arc_bounds);
    std::printf("bezier_bounds_per_s %.6g\n", k_n / t_bez_bounds);
    std::fprintf(stderr, "%g\n", sink);
    return 0;
}
