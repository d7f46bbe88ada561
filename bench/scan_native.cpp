// The native raster scan pass as the image-to-toolpath conversion runs it: generate_scan_lines over the
// whole image, then compute_power_values for every line.  Reads a gray and an alpha plane (raw bytes,
// rows × cols each) and prints one line per angle: "angle lines samples seconds" (best of three).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <vector>

#include <sys/mman.h>

#include "image/scan.hpp"

namespace scan = kelvane::image::scan;

namespace {

// A plane in memory as NumPy keeps a large array: on huge pages where the system offers them.
struct Plane {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ~Plane() { std::free(data); }
    operator std::span<const std::uint8_t>() const { return {data, size}; }
};

bool read_file(const char* path, Plane& plane) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    plane.size = static_cast<std::size_t>(in.tellg());
    constexpr std::size_t k_huge = 2u << 20;
    plane.data = static_cast<std::uint8_t*>(std::aligned_alloc(k_huge, (plane.size + k_huge - 1) / k_huge * k_huge));
    if (!plane.data) return false;
    madvise(plane.data, plane.size, MADV_HUGEPAGE);
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(plane.data), static_cast<std::streamsize>(plane.size)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s GRAY ALPHA ROWS COLS PX_PER_MM INTERVAL_MM [ANGLE...]\n", argv[0]);
        return 2;
    }
    Plane gray, alpha;
    const auto rows = static_cast<std::size_t>(std::atoll(argv[3])), cols = static_cast<std::size_t>(std::atoll(argv[4]));
    const double density = std::atof(argv[5]), interval = std::atof(argv[6]);
    if (!read_file(argv[1], gray) || !read_file(argv[2], alpha) || gray.size < rows * cols || alpha.size < rows * cols) {
        std::fprintf(stderr, "planes shorter than rows x cols\n");
        return 2;
    }
    const scan::BoundingBox box{0, static_cast<std::int32_t>(rows) - 1, 0, static_cast<std::int32_t>(cols) - 1};
    const scan::ImageSize size{static_cast<std::int32_t>(cols), static_cast<std::int32_t>(rows)};
    for (int a = 7; a < argc; ++a) {
        const double angle = std::atof(argv[a]);
        double best = 1e30;
        std::size_t lines = 0, samples = 0;
        unsigned long long sink = 0;
        for (int rep = 0; rep < 3; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto scan_lines =
                scan::generate_scan_lines(box, size, {density, density}, interval, angle, 0, 0, std::nullopt);
            samples = 0;
            for (const scan::ScanLine& line : scan_lines) {
                const auto power = scan::compute_power_values(gray, alpha, rows, cols, 0.0, 1.0, 1.0, line.pixels, 256);
                samples += power->size();
                sink += power->empty() ? 0 : power->front();
            }
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            lines = scan_lines.size();
        }
        std::printf("%g %zu %zu %.6f\n", angle, lines, samples, best);
        std::fprintf(stderr, "%llu\n", sink);
    }
    return 0;
}
