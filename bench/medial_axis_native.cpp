// The native cleared-path queries on an axis written by bench_medial_axis.py, without the Python
// layer (path_between_cleared has no Python binding).  Usage: kelvane_bench_medial_axis FILE; prints
// "path_between_cleared SECONDS" (the best of 5 runs of all queries) and the number of paths found.
//
// FILE, whitespace-separated: the outer ring, the hole count and each hole, the cleared-polygon count and
// each polygon (a ring is its point count, then x y per point), then min_clearance, sampling_spacing, the
// query count and x0 y0 x1 y1 per query.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "geo/algo/medial_axis.hpp"

using kelvane::geo::Point2;
using kelvane::geo::Polygon;

namespace {

bool read_ring(std::FILE* f, Polygon& out) {
    std::size_t n = 0;
    if (std::fscanf(f, "%zu", &n) != 1) return false;
    out.resize(n);
    for (auto& p : out)
        if (std::fscanf(f, "%lf %lf", &p.x, &p.y) != 2) return false;
    return true;
}

bool read_rings(std::FILE* f, std::vector<Polygon>& out) {
    std::size_t n = 0;
    if (std::fscanf(f, "%zu", &n) != 1) return false;
    out.resize(n);
    for (auto& r : out)
        if (!read_ring(f, r)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::FILE* f = std::fopen(argv[1], "r");
    if (!f) return 1;
    Polygon outer;
    std::vector<Polygon> holes, cleared;
    double min_clearance = 0, spacing = 0;
    std::size_t nq = 0;
    if (!read_ring(f, outer) || !read_rings(f, holes) || !read_rings(f, cleared) ||
        std::fscanf(f, "%lf %lf %zu", &min_clearance, &spacing, &nq) != 3)
        return 1;
    std::vector<std::pair<Point2, Point2>> queries(nq);
    for (auto& [a, b] : queries)
        if (std::fscanf(f, "%lf %lf %lf %lf", &a.x, &a.y, &b.x, &b.y) != 4) return 1;
    std::fclose(f);
    auto axis = kelvane::geo::algo::medial_axis::MedialAxis::compute(outer, holes, min_clearance, spacing);
    if (!axis) return 1;
    double best = 1e300;
    std::size_t found = 0;
    for (int run = 0; run < 5; ++run) {
        found = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& [a, b] : queries) found += axis->path_between_cleared(cleared, a, b).has_value();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
    }
    std::printf("path_between_cleared %.9f\nfound %zu\nnodes %zu\n", best, found, axis->nodes.size());
    return 0;
}
