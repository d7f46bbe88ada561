#include "image/pbr.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "lib/numeric.hpp"
#include "lib/numbers.hpp"

namespace kelvane::image::pbr {
namespace {

// Samples are prepared per row in blocks of this many, so memory stays small for any sample count.
constexpr std::uint64_t k_block = 1024;

double radical_inverse(std::uint64_t i) {
    auto bits = static_cast<std::uint32_t>(i);
    bits = (bits << 16) | (bits >> 16);
    bits = ((bits & 0x55555555u) << 1) | ((bits & 0xAAAAAAAAu) >> 1);
    bits = ((bits & 0x33333333u) << 2) | ((bits & 0xCCCCCCCCu) >> 2);
    bits = ((bits & 0x0F0F0F0Fu) << 4) | ((bits & 0xF0F0F0F0u) >> 4);
    bits = ((bits & 0x00FF00FFu) << 8) | ((bits & 0xFF00FF00u) >> 8);
    return static_cast<double>(bits) * 0x1p-32;
}

// Two columns side by side, one SSE2 register.  Each lane's arithmetic is the scalar arithmetic (IEEE, no
// contraction), so every cell sums exactly what it would alone.
using Lanes = double __attribute__((vector_size(16)));
constexpr std::size_t k_lanes = 2;

inline Lanes splat(double v) { return Lanes{v, v}; }
// std::max(a, b): b when a < b, else a (so a NaN a stays).
inline Lanes max_of(Lanes a, Lanes b) { return a < b ? b : a; }

}  // namespace

std::vector<float> generate_brdf_lut(std::uint64_t size, std::uint64_t sample_count) {
    const std::optional<std::size_t> cells = checked_mul(size, size);
    const std::optional<std::size_t> count = cells ? checked_mul(*cells, 2) : std::nullopt;
    if (!count || *count > std::vector<float>().max_size()) throw std::bad_alloc();
    std::vector<float> table(*count);
    if (size == 0) return table;

    const double n_samples = static_cast<double>(sample_count);
    const double dsize = static_cast<double>(size);
    // Each cell sums its samples in order; the cells of one row are summed side by side, sample by
    // sample, which keeps every cell's order of additions and lets the columns share the sample's work.
    const std::size_t groups = (size + k_lanes - 1) / k_lanes;
    std::vector<Lanes> cv(groups), vx(groups), g1v(groups), sum_a(groups), sum_b(groups);
    double cos_phi[k_block], nh[k_block], sin_th[k_block];

    for (std::uint64_t row = 0; row < size; ++row) {
        const double r = (static_cast<double>(row) + 0.5) / dsize;
        const double alpha = r * r;
        const double alpha2 = alpha * alpha;
        const double k = (r + 1) * (r + 1) / 8;
        auto g1 = [k](double x) { return x / (x * (1 - k) + k); };
        for (std::size_t c = 0; c < groups * k_lanes; ++c) {
            // Lanes past the last column compute a copy of it and are not stored.
            const double v = (static_cast<double>(std::min<std::uint64_t>(c, size - 1)) + 0.5) / dsize;
            cv[c / k_lanes][c % k_lanes] = v;
            vx[c / k_lanes][c % k_lanes] = std::sqrt(std::max(1 - v * v, 0.0));
            g1v[c / k_lanes][c % k_lanes] = g1(v);
        }
        std::fill(sum_a.begin(), sum_a.end(), splat(0.0));
        std::fill(sum_b.begin(), sum_b.end(), splat(0.0));
        const Lanes zero = splat(0.0), one = splat(1.0), two = splat(2.0), kk = splat(k), one_k = splat(1 - k),
                    tiny = splat(1e-7);
        for (std::uint64_t block = 0; block < sample_count; block += k_block) {
            const std::uint64_t m = std::min(k_block, sample_count - block);
            for (std::uint64_t j = 0; j < m; ++j) {
                const std::uint64_t i = block + j;
                const double u1 = static_cast<double>(i) / n_samples, u2 = radical_inverse(i);
                cos_phi[j] = std::cos(k_two_pi * u1);
                const double cos2 = (1 - u2) / (1 + (alpha2 - 1) * u2);
                // A sample with cos²θh = 0 is passed over: n·h = 0 makes n·l = −n·v < 0 below, which
                // every column passes over.
                nh[j] = std::sqrt(cos2);
                sin_th[j] = std::sqrt(std::max(1 - nh[j] * nh[j], 0.0));
            }
            for (std::uint64_t j = 0; j < m; ++j) {
                const Lanes cs = splat(cos_phi[j] * sin_th[j]), h = splat(nh[j]);
                for (std::size_t g = 0; g < groups; ++g) {
                    const Lanes vh = max_of(cs * vx[g] + cv[g] * h, zero);
                    const Lanes nl = two * vh * h - cv[g];
                    const Lanes g1l = nl / (nl * one_k + kk);
                    const Lanes gvis = g1l * g1v[g] * vh / max_of(h * cv[g], tiny);
                    const Lanes f = one - vh, f2 = f * f;
                    const Lanes fc = f2 * f2 * f;
                    // Adding +0 for a passed-over sample (n·l <= 0) leaves the non-negative sums unchanged.
                    const auto take = nl > zero;
                    sum_a[g] += take ? (one - fc) * gvis : zero;
                    sum_b[g] += take ? fc * gvis : zero;
                }
            }
        }
        float* out = table.data() + row * size * 2;
        for (std::uint64_t c = 0; c < size; ++c) {
            out[2 * c] = static_cast<float>(sum_a[c / k_lanes][c % k_lanes] / n_samples);
            out[2 * c + 1] = static_cast<float>(sum_b[c / k_lanes][c % k_lanes] / n_samples);
        }
    }
    return table;
}

}  // namespace kelvane::image::pbr
