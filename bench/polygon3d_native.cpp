// Time of the native resampler as the smoothing code calls it: a path of N random 3D steps resampled
// into one reused buffer.  Prints "resample_polyline_3d seconds" (the best of five runs).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geo/shape/polygon3d/polyline3d.hpp"

using kelvane::geo::Point3;

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const double maximum = argc > 2 ? std::strtod(argv[2], nullptr) : 0.3;
    std::vector<Point3> path(n);
    unsigned long long s = 12345;
    auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    Point3 at{};
    for (auto& p : path) {
        at = at + Point3{next(), next(), next()};
        p = at;
    }
    std::vector<Point3> out;
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        kelvane::geo::shape::polygon3d::resample_polyline_3d(path, false, out, maximum);
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        if (dt.count() < best) best = dt.count();
    }
    std::printf("resample_polyline_3d %.9f\npoints %zu\n", best, out.size());
    return 0;
}
