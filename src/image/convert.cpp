#include "image/convert.hpp"

#include <array>
#include <memory>

#include "image/srgb.hpp"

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

// Gray byte of the stored colour bytes of the pixel at p (no unpremultiplying).
inline std::uint8_t stored_gray(const srgb::SrgbToLinearTable& lin, const srgb::LinearToSrgbTable& enc,
                                const std::uint8_t* p) {
    return srgb::linear_to_byte(enc, luma(lin[p[2]], lin[p[1]], lin[p[0]]));
}

Status check(std::size_t size, std::size_t width, std::size_t height, std::size_t stride, bool through_red) {
    if (auto message = layout_error(size, width, height, stride, through_red))
        return fail(KelvaneError::image_error(std::move(*message)));
    return {};
}

Status check_output(std::size_t size, std::size_t width, std::size_t height) {
    if (width != 0 && size / width < height) return fail(KelvaneError::image_error("output too short"));
    return {};
}

}  // namespace

std::optional<std::size_t> layout_bytes(std::size_t width, std::size_t height, std::size_t stride,
                                        bool through_red) {
    if (width == 0 || height == 0) return 0;
    std::size_t pixels = 0, bytes = 0;
    if (__builtin_mul_overflow(height - 1, stride, &pixels) || __builtin_add_overflow(pixels, width, &pixels) ||
        __builtin_mul_overflow(pixels, std::size_t{4}, &bytes))
        return std::nullopt;
    return through_red ? bytes - 1 : bytes;
}

std::optional<std::string> layout_error(std::size_t size, std::size_t width, std::size_t height,
                                        std::size_t stride, bool through_red) {
    const auto need = layout_bytes(width, height, stride, through_red);
    if (!need)
        return "buffer too short: a layout of width " + std::to_string(width) + ", height " +
               std::to_string(height) + " and stride " + std::to_string(stride) +
               " needs more bytes than can be addressed, got " + std::to_string(size);
    if (size >= *need) return std::nullopt;
    return "buffer too short: need " + std::to_string(*need) + " bytes, got " + std::to_string(size);
}

Status rgba_to_grayscale(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                         std::size_t stride, std::span<std::uint8_t> gray, std::span<float> alpha) {
    if (auto s = check(rgba.size(), width, height, stride, false); !s) return s;
    if (auto s = check_output(gray.size(), width, height); !s) return s;
    if (auto s = check_output(alpha.size(), width, height); !s) return s;
    if (width == 0 || height == 0) return {};
    const auto& enc = srgb::LINEAR_TO_SRGB();
    const auto& over = over_white();
    std::uint8_t* g = gray.data();
    float* al = alpha.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* p = rgba.data() + 4 * y * stride;
        for (std::size_t x = 0; x < width; ++x, p += 4) {
            const std::size_t a = p[3];
            const float* row = over.data() + a * 256;
            *g++ = srgb::linear_to_byte(enc, luma(row[p[2]], row[p[1]], row[p[0]]));
            *al++ = static_cast<float>(a) / 255.0f;
        }
    }
    return {};
}

Status rgba_to_grayscale_inplace(std::span<std::uint8_t> rgba, std::size_t width, std::size_t height,
                                 std::size_t stride) {
    if (auto s = check(rgba.size(), width, height, stride, true); !s) return s;
    if (width == 0 || height == 0) return {};
    const auto& lin = srgb::SRGB_TO_LINEAR();
    const auto& enc = srgb::LINEAR_TO_SRGB();
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* p = rgba.data() + 4 * y * stride;
        for (std::size_t x = 0; x < width; ++x, p += 4) {
            const std::uint8_t v = stored_gray(lin, enc, p);
            p[0] = p[1] = p[2] = v;
        }
    }
    return {};
}

Status rgba_to_binary(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                      std::size_t stride, std::uint8_t threshold, bool invert, std::span<std::uint8_t> output) {
    if (auto s = check(rgba.size(), width, height, stride, false); !s) return s;
    if (auto s = check_output(output.size(), width, height); !s) return s;
    if (width == 0 || height == 0) return {};
    const auto& lin = srgb::SRGB_TO_LINEAR();
    const auto& enc = srgb::LINEAR_TO_SRGB();
    std::uint8_t* out = output.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* p = rgba.data() + 4 * y * stride;
        for (std::size_t x = 0; x < width; ++x, p += 4) {
            const std::uint8_t g = stored_gray(lin, enc, p);
            *out++ = p[3] != 0 && (invert ? g > threshold : g < threshold);
        }
    }
    return {};
}

}  // namespace kelvane::image::convert
