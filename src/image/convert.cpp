#include "image/convert.hpp"

#include <algorithm>
#include <array>
#include <vector>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define KELVANE_CONVERT_AVX2 1
#include <immintrin.h>
#endif
#include <atomic>

#include "image/row_bands.hpp"
#include "image/srgb.hpp"
#include "lib/memory.hpp"

namespace kelvane::image::convert {
namespace {

constexpr float k_red = 0.2989f, k_green = 0.587f, k_blue = 0.114f;

// Linear light of colour byte c under alpha byte a, unpremultiplied and composited over white, at index
// a·256 + c.  Each entry is the per-pixel float arithmetic done once, so lookups give the same values.
using OverWhiteTable = std::array<float, 256 * 256>;

std::unique_ptr<OverWhiteTable> build_over_white() {
    const auto& to_linear = srgb::SRGB_TO_LINEAR();
    auto t = std::make_unique<OverWhiteTable>();
    for (int alpha = 0; alpha < 256; ++alpha) {
        const float a = static_cast<float>(alpha) / 255.0f;
        const float d = a > 1e-6f ? a : 1e-6f;
        for (int c = 0; c < 256; ++c) {
            float u = static_cast<float>(c) / d;
            u = u > 0.0f ? (u < 255.0f ? u : 255.0f) : 0.0f;
            const float l = to_linear[static_cast<std::size_t>(u)];
            (*t)[static_cast<std::size_t>(alpha * 256 + c)] = 1.0f - (1.0f - l) * a;
        }
    }
    return t;
}

const OverWhiteTable& over_white() {
    static const std::unique_ptr<OverWhiteTable> table = build_over_white();
    return *table;
}

inline float luma(float r, float g, float b) { return (k_red * r + k_green * g) + k_blue * b; }

// Pixels per block: the lookups and the luma run per pixel, the clamp, scaling and rounding to a table
// index of a whole block four at a time in SSE2, with the same float operations as the scalar formula.
constexpr std::size_t k_block = 256;

struct Block {
    alignas(16) float luma[k_block];
    alignas(16) std::int32_t index[k_block];
};

// index[i] = srgb::linear_index(luma[i]) for i < n.
void luma_indices(Block& k, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), steps = _mm_set1_ps(32768.0f);
    const __m128d half = _mm_set1_pd(0.5);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_load_ps(k.luma + i);
        // max(v, 0) gives 0 for NaN, as the scalar clamp does; the product by 32768 is exact.
        const __m128 t = _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, zero), one), steps);
        const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(t), half));
        const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(t, t)), half));
        _mm_store_si128(reinterpret_cast<__m128i*>(k.index + i), _mm_unpacklo_epi64(lo, hi));
    }
#endif
    for (; i < n; ++i) k.index[i] = static_cast<std::int32_t>(srgb::linear_index(k.luma[i]));
}

// Gray bytes of `n` pixels starting at p (4 bytes each), by `linear(pixel, channel)`, into out.
template <class Linear>
void gray_row(const std::uint8_t* p, std::size_t n, std::uint8_t* out, Block& k, Linear&& linear) {
    const auto& enc = srgb::LINEAR_TO_SRGB();
    for (std::size_t start = 0; start < n; start += k_block) {
        const std::size_t m = std::min(k_block, n - start);
        const std::uint8_t* q = p + 4 * start;
        for (std::size_t i = 0; i < m; ++i, q += 4) {
            float r, g, b;
            linear(q, r, g, b);
            k.luma[i] = luma(r, g, b);
        }
        luma_indices(k, m);
        for (std::size_t i = 0; i < m; ++i) out[start + i] = enc[static_cast<std::size_t>(k.index[i])];
    }
}

// Linear values of the stored colour bytes (no unpremultiplying).
auto stored_linear(const float* lin) {
    return [lin](const std::uint8_t* q, float& r, float& g, float& b) {
        r = lin[q[2]];
        g = lin[q[1]];
        b = lin[q[0]];
    };
}

#if defined(KELVANE_CONVERT_AVX2)
// The sRGB byte table with three bytes after its end, so that a 4-byte gather at any index stays inside.
using PaddedEncodeTable = std::array<std::uint8_t, 32769 + 3>;

const PaddedEncodeTable& padded_encode() {
    static const PaddedEncodeTable table = [] {
        PaddedEncodeTable t{};
        const auto& enc = srgb::LINEAR_TO_SRGB();
        std::copy(enc.begin(), enc.end(), t.begin());
        return t;
    }();
    return table;
}

// Gray bytes and alpha floats of `n` pixels (a multiple of 8), eight at a time, with the operations of
// the plain path: the same table entries, the luma's products and sums in the same order (no fused
// multiply-add), the same clamp, and round-half-up of the exact index product as integer part plus a
// comparison of the exact fraction.
__attribute__((target("avx2"))) void gray_alpha_run_avx2(const std::uint8_t* p, std::size_t n, std::uint8_t* out,
                                                          float* al, const float* over, const std::uint8_t* enc) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256 kr = _mm256_set1_ps(k_red), kg = _mm256_set1_ps(k_green), kb = _mm256_set1_ps(k_blue);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), steps = _mm256_set1_ps(32768.0f);
    const __m256 half = _mm256_set1_ps(0.5f), full = _mm256_set1_ps(255.0f);
    // The low byte of each 32-bit lane to the lane's first four bytes.
    const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (std::size_t i = 0; i < n; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * i));
        // Reads ahead of the hardware's own prefetch (a quarter less time on large images); only a hint,
        // so an address past the buffer does no harm (formed as an integer, not as a pointer past it).
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + 4 * i + 2048), _MM_HINT_T0);
        const __m256i a = _mm256_srli_epi32(v, 24);
        const __m256i row = _mm256_slli_epi32(a, 8);
        const __m256 b = _mm256_i32gather_ps(over, _mm256_add_epi32(row, _mm256_and_si256(v, byte)), 4);
        const __m256 g = _mm256_i32gather_ps(over, _mm256_add_epi32(row, _mm256_and_si256(_mm256_srli_epi32(v, 8), byte)), 4);
        const __m256 r = _mm256_i32gather_ps(over, _mm256_add_epi32(row, _mm256_and_si256(_mm256_srli_epi32(v, 16), byte)), 4);
        const __m256 luma = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, r), _mm256_mul_ps(kg, g)), _mm256_mul_ps(kb, b));
        // max(luma, 0) gives 0 for NaN, as the plain clamp does; the product by 32768 is exact, and so is
        // its fraction, so rounding half up is adding 1 where the fraction is at least one half.
        const __m256 x = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(luma, zero), one), steps);
        const __m256i whole = _mm256_cvttps_epi32(x);
        const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(whole)), half, _CMP_GE_OQ);
        const __m256i index = _mm256_sub_epi32(whole, _mm256_castps_si256(up));
        // Four table bytes from each index (the padding keeps the last inside), the first one kept.
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(enc), index, 1), low_bytes);
        const __m128i gray = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        const __m256 alpha = _mm256_div_ps(_mm256_cvtepi32_ps(a), full);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), gray);
        _mm256_storeu_ps(al + i, alpha);
    }
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

std::atomic<bool> g_wide_kernels{true};

bool use_wide_kernels() {
#if defined(KELVANE_CONVERT_AVX2)
    static const bool avx2 = cpu_has_avx2();
    return avx2 && g_wide_kernels.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

Status check(std::size_t size, std::size_t width, std::size_t height, std::size_t stride, bool through_red) {
    if (auto s = check_layout(size, width, height, stride, through_red); !s)
        return fail(KelvaneError::image_error(s.error().text()));
    return {};
}

Status check_output(std::size_t size, std::size_t width, std::size_t height) {
    if (width != 0 && size / width < height) return fail(KelvaneError::image_error("output too short"));
    return {};
}

}  // namespace

void allow_wide_kernels(bool allow) { g_wide_kernels.store(allow, std::memory_order_relaxed); }

std::optional<std::size_t> layout_bytes(std::size_t width, std::size_t height, std::size_t stride,
                                        bool through_red) {
    if (width == 0 || height == 0) return 0;
    std::size_t pixels = 0, bytes = 0;
    if (__builtin_mul_overflow(height - 1, stride, &pixels) || __builtin_add_overflow(pixels, width, &pixels) ||
        __builtin_mul_overflow(pixels, std::size_t{4}, &bytes))
        return std::nullopt;
    return through_red ? bytes - 1 : bytes;
}

Status check_layout(std::size_t size, std::size_t width, std::size_t height, std::size_t stride,
                    bool through_red) {
    const auto need = layout_bytes(width, height, stride, through_red);
    if (!need)
        return fail(KelvaneError::value_error(
            "buffer too short: a layout of width " + std::to_string(width) + ", height " + std::to_string(height) +
            " and stride " + std::to_string(stride) + " needs more bytes than can be addressed, got " +
            std::to_string(size)));
    if (size >= *need) return {};
    return fail(KelvaneError::value_error("buffer too short: need " + std::to_string(*need) + " bytes, got " +
                                          std::to_string(size)));
}

Status rgba_to_grayscale(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                         std::size_t stride, std::span<std::uint8_t> gray, std::span<float> alpha) {
    if (auto s = check(rgba.size(), width, height, stride, false); !s) return s;
    if (auto s = check_output(gray.size(), width, height); !s) return s;
    if (auto s = check_output(alpha.size(), width, height); !s) return s;
    if (width == 0 || height == 0) return {};
    const float* over = over_white().data();
    std::array<float, 256> alphas;
    for (int a = 0; a < 256; ++a) alphas[static_cast<std::size_t>(a)] = static_cast<float>(a) / 255.0f;
    advise_huge_pages(gray.data(), width * height);
    advise_huge_pages(alpha.data(), width * height * sizeof(float));
    // Pixels [from, to) of row y by the plain path.
    const auto plain = [&](std::size_t y, std::size_t from, std::size_t to, Block& block) {
        if (from == to) return;
        const std::uint8_t* p = rgba.data() + 4 * (y * stride + from);
        float* al = alpha.data() + y * width + from;
        gray_row(p, to - from, gray.data() + y * width + from, block,
                 [over, &alphas, p, al](const std::uint8_t* q, float& r, float& g, float& b) {
                     const float* row = over + std::size_t{q[3]} * 256;
                     r = row[q[2]];
                     g = row[q[1]];
                     b = row[q[0]];
                     al[(q - p) / 4] = alphas[q[3]];
                 });
    };
#if defined(KELVANE_CONVERT_AVX2)
    const bool wide = use_wide_kernels();
    const std::uint8_t* enc = padded_encode().data();
#endif
    // Rows are independent: bands of rows go to the pool, each pixel computed as on one thread.
    for_row_bands(width, height, [&](std::size_t y0, std::size_t y1) {
        Block block;
        for (std::size_t y = y0; y < y1; ++y) {
            std::size_t done = 0;
#if defined(KELVANE_CONVERT_AVX2)
            if (wide) {
                done = width / 8 * 8;
                gray_alpha_run_avx2(rgba.data() + 4 * y * stride, done, gray.data() + y * width,
                                    alpha.data() + y * width, over, enc);
            }
#endif
            plain(y, done, width, block);
        }
    });
    return {};
}

Status rgba_to_grayscale_inplace(std::span<std::uint8_t> rgba, std::size_t width, std::size_t height,
                                 std::size_t stride) {
    if (auto s = check(rgba.size(), width, height, stride, true); !s) return s;
    if (width == 0 || height == 0) return {};
    const float* lin = srgb::SRGB_TO_LINEAR().data();
    Block block;
    std::vector<std::uint8_t> row(std::min(width, k_block));
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* p = rgba.data() + 4 * y * stride;
        // Rows may overlap (stride below width): each block is read before its pixels are written.
        for (std::size_t start = 0; start < width; start += k_block) {
            const std::size_t m = std::min(k_block, width - start);
            gray_row(p + 4 * start, m, row.data(), block, stored_linear(lin));
            for (std::size_t i = 0; i < m; ++i) {
                std::uint8_t* q = p + 4 * (start + i);
                q[0] = q[1] = q[2] = row[i];
            }
        }
    }
    return {};
}

Status rgba_to_binary(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                      std::size_t stride, std::uint8_t threshold, bool invert, std::span<std::uint8_t> output) {
    if (auto s = check(rgba.size(), width, height, stride, false); !s) return s;
    if (auto s = check_output(output.size(), width, height); !s) return s;
    if (width == 0 || height == 0) return {};
    const float* lin = srgb::SRGB_TO_LINEAR().data();
    Block block;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* p = rgba.data() + 4 * y * stride;
        std::uint8_t* out = output.data() + y * width;
        gray_row(p, width, out, block, stored_linear(lin));
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t g = out[x];
            out[x] = p[4 * x + 3] != 0 && (invert ? g > threshold : g < threshold);
        }
    }
    return {};
}

}  // namespace kelvane::image::convert
