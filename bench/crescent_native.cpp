// The crescent cut area against the 32-gon intersection area of the landed engagement kernel, without the
// Python layer, on the same fragments and centres.  Usage: kelvane_bench_crescent FILE [REPEATS]; prints
// "crescent SECONDS" and "intersection SECONDS" (per step, the minimum over the repeats, the two run
// interleaved in chunks of 64 steps), "steps N" and the sums of both areas.
//
// FILE, whitespace-separated: the radius, the window count and each window (its ring count, then each ring:
// its point count and x y per point), then the step count and each step (window index, c1 x y, c2 x y).
// The intersection kernel measures the cleared part of disk(c2) only; the crescent also subtracts disk(c1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geo/algo/engagement.hpp"
#include "ops/part/crescent.hpp"

using kelvane::geo::Point2;
using kelvane::geo::Polygon;

namespace {

struct Step {
    std::size_t window;
    Point2 c1, c2;
};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::FILE* f = std::fopen(argv[1], "r");
    if (!f) return 1;
    double radius = 0;
    std::size_t window_count = 0;
    if (std::fscanf(f, "%lf %zu", &radius, &window_count) != 2) return 1;
    std::vector<std::vector<Polygon>> windows(window_count);
    for (auto& w : windows) {
        std::size_t rings = 0;
        if (std::fscanf(f, "%zu", &rings) != 1) return 1;
        w.resize(rings);
        for (Polygon& r : w) {
            std::size_t n = 0;
            if (std::fscanf(f, "%zu", &n) != 1) return 1;
            r.resize(n);
            for (auto& p : r)
                if (std::fscanf(f, "%lf %lf", &p.x, &p.y) != 2) return 1;
        }
    }
    std::size_t step_count = 0;
    if (std::fscanf(f, "%zu", &step_count) != 1) return 1;
    std::vector<Step> steps(step_count);
    for (Step& s : steps)
        if (std::fscanf(f, "%zu %lf %lf %lf %lf", &s.window, &s.c1.x, &s.c1.y, &s.c2.x, &s.c2.y) != 5 ||
            s.window >= window_count)
            return 1;
    std::fclose(f);

    kelvane::ops::part::SweepWorkspace ws;
    double best_crescent = 1e300, best_intersection = 1e300, sum_crescent = 0, sum_intersection = 0;
    constexpr std::size_t chunk = 64;
    for (int rep = 0; rep < repeats; ++rep) {
        double t_crescent = 0, t_intersection = 0;
        sum_crescent = sum_intersection = 0;
        for (std::size_t i = 0; i < steps.size(); i += chunk) {
            const std::size_t end = std::min(steps.size(), i + chunk);
            double t0 = now();
            for (std::size_t k = i; k < end; ++k) {
                const Step& s = steps[k];
                sum_crescent += kelvane::ops::part::cut_area(windows[s.window], {}, s.c1, s.c2, radius, ws).total;
            }
            double t1 = now();
            for (std::size_t k = i; k < end; ++k)
                sum_intersection += kelvane::geo::algo::engagement::get_circle_polygon_intersection_area(
                    windows[steps[k].window], steps[k].c2, radius);
            double t2 = now();
            t_crescent += t1 - t0;
            t_intersection += t2 - t1;
        }
        best_crescent = std::min(best_crescent, t_crescent);
        best_intersection = std::min(best_intersection, t_intersection);
    }
    const double n = static_cast<double>(std::max<std::size_t>(steps.size(), 1));
    std::printf("crescent %.9f\nintersection %.9f\nsteps %zu\ncrescent_sum %.9f\nintersection_sum %.9f\n",
                best_crescent / n, best_intersection / n, steps.size(), sum_crescent, sum_intersection);
    return 0;
}
