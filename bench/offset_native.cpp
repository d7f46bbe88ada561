// Offsets of many outlines at once, without the Python layer (the multi-path offset has no Python
// binding).  Usage: kelvane_bench_offset FILE; prints "grouped SECONDS" (the best of 3 runs on the pool),
// "serial SECONDS" (the same with one thread), "one_pass SECONDS" (one union of the whole raw outline),
// "area MM2" and "points N" of the result.
//
// FILE, whitespace-separated: the offset distance (mm), the ring count and each ring (its point count,
// then x y per point).  Round joins, closed polygons.
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/grid.hpp"

#include "best_of.hpp"

using namespace kelvane::geo::shape::polygon;
using kelvane::geo::Polygon;

using kelvane::bench::best_of;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::FILE* f = std::fopen(argv[1], "r");
    if (!f) return 1;
    double delta = 0;
    std::size_t rings = 0;
    if (std::fscanf(f, "%lf %zu", &delta, &rings) != 2) return 1;
    std::vector<Polygon> polygons(rings);
    for (Polygon& r : polygons) {
        std::size_t n = 0;
        if (std::fscanf(f, "%zu", &n) != 1) return 1;
        r.resize(n);
        for (auto& p : r)
            if (std::fscanf(f, "%lf %lf", &p.x, &p.y) != 2) return 1;
    }
    std::fclose(f);
    const GridPaths in = polygons_to_paths(polygons);
    const double d = delta * GeoScale;
    const auto end = clipper::EndKind::Polygon;
    GridPaths out;
    const double grouped = best_of(3, [&] { out = clipper::offset(in, d, JoinStyle::Round, end); });
    double serial = 0;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        serial = best_of(1, [&] { clipper::offset(in, d, JoinStyle::Round, end); });
    }
    const double one_pass = best_of(1, [&] { clipper::offset_unpruned(in, d, JoinStyle::Round, end); });
    double area = 0;
    std::size_t points = 0;
    for (const GridPath& p : out) {
        area += grid_area(p);
        points += p.size();
    }
    std::printf("grouped %.9f\nserial %.9f\none_pass %.9f\narea %.9f\npoints %zu\ngroups %zu\n", grouped, serial, one_pass,
                area / (GeoScale * GeoScale), points, clipper::offset_group_count(in, d, JoinStyle::Round, end));
    return 0;
}
