// The cap triangulation alone: reads rings from a file written by bench_prism.py (u64 point count, u64
// ring count, the ring end offsets as u64, then x, y as f64 per point) and prints "seconds triangles",
// the best of several ear-clipping runs over the same points.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mesh/ear_clip.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 2;
    std::uint64_t n = 0, rings = 0;
    if (std::fread(&n, 8, 1, f) != 1 || std::fread(&rings, 8, 1, f) != 1) return 2;
    std::vector<std::uint64_t> ends(rings);
    std::vector<kelvane::geo::Point2> points(n);
    if (std::fread(ends.data(), 8, rings, f) != rings || std::fread(points.data(), 16, n, f) != n) return 2;
    std::fclose(f);
    std::vector<std::size_t> hole_starts(ends.begin(), ends.end() - (rings ? 1 : 0));
    double best = 1e30;
    std::size_t triangles = 0;
    for (int rep = 0; rep < 7; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto out = kelvane::mesh::ear_clip(points, hole_starts);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        triangles = out.size() / 3;
    }
    std::printf("%.9f %zu\n", best, triangles);
    return 0;
}
