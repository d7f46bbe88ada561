#include "geo/algo/border.hpp"

#include <cstring>
#include <utility>

namespace kelvane::geo::algo::border {
namespace {

// Direction d as (dx, dy), y down; increasing d turns clockwise as displayed.
constexpr int k_dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int k_dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// The column of the next non-zero byte of row[x, width), or width.
std::size_t next_set(const std::uint8_t* row, std::size_t x, std::size_t width) {
    while (x < width && (x & 7) != 0) {
        if (row[x]) return x;
        ++x;
    }
    while (x + 8 <= width) {
        std::uint64_t w;
        std::memcpy(&w, row + x, 8);
        if (w) break;
        x += 8;
    }
    while (x < width && !row[x]) ++x;
    return x;
}

// The column of the next zero byte of row[x, width), or width.
std::size_t next_clear(const std::uint8_t* row, std::size_t x, std::size_t width) {
    while (x < width && (x & 7) != 0) {
        if (!row[x]) return x;
        ++x;
    }
    constexpr std::uint64_t lows = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (x + 8 <= width) {
        std::uint64_t w;
        std::memcpy(&w, row + x, 8);
        if ((w - lows) & ~w & highs) break;  // some byte of w is zero
        x += 8;
    }
    while (x < width && row[x]) ++x;
    return x;
}

class BorderFollower {
public:
    BorderFollower(const std::uint8_t* image, std::int64_t width, std::int64_t height, std::uint64_t max_steps)
        : image_(image), width_(width), height_(height), max_steps_(max_steps),
          visited_((static_cast<std::size_t>(width * height) + 63) / 64, 0) {
        for (int d = 0; d < 8; ++d) offset_[d] = k_dy[d] * width + k_dx[d];
    }

    bool visited(std::int64_t index) const {
        const auto i = static_cast<std::size_t>(index);
        return (visited_[i >> 6] >> (i & 63)) & 1;
    }

    // Border following from start pixel (sx, sy); the contour begins with the start pixel.
    void follow(std::int32_t sx, std::int32_t sy, Contour& out) {
        out.clear();
        out.push_back({static_cast<double>(sx), static_cast<double>(sy)});
        std::int32_t x = sx, y = sy;
        const std::int64_t start = std::int64_t{sy} * width_ + sx;
        std::int64_t index = start;
        int v = 7;
        for (std::uint64_t k = 1;; ++k) {
            int found = -1;
            // Interior pixels have all eight neighbours inside: no bounds test.
            if (x > 0 && y > 0 && x + 1 < width_ && y + 1 < height_) {
                for (int i = 0; i < 8; ++i) {
                    const int d = (v + 6 + i) & 7;
                    if (image_[index + offset_[d]]) {
                        found = d;
                        break;
                    }
                }
            } else {
                for (int i = 0; i < 8; ++i) {
                    const int d = (v + 6 + i) & 7;
                    const std::int64_t nx = std::int64_t{x} + k_dx[d], ny = std::int64_t{y} + k_dy[d];
                    if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) continue;
                    if (image_[index + offset_[d]]) {
                        found = d;
                        break;
                    }
                }
            }
            if (found < 0) return;
            v = found;
            x += k_dx[v];
            y += k_dy[v];
            index += offset_[v];
            visited_[static_cast<std::size_t>(index) >> 6] |= std::uint64_t{1} << (static_cast<std::size_t>(index) & 63);
            out.push_back({static_cast<double>(x), static_cast<double>(y)});
            if (index == start || k >= max_steps_) return;
        }
    }

private:
    const std::uint8_t* image_;
    std::int64_t width_, height_;
    std::uint64_t max_steps_;
    // One bit per pixel: the mask is written only on boundary pixels, so its size is what costs.
    std::vector<std::uint64_t> visited_;
    std::int64_t offset_[8];
};

}  // namespace

bool checked_pixel_count(std::size_t width, std::size_t height, std::size_t& count) {
    return !__builtin_mul_overflow(width, height, &count);
}

std::vector<Contour> find_external_contours(std::span<const std::uint8_t> image, std::size_t width,
                                            std::size_t height) {
    std::vector<Contour> result;
    std::size_t count = 0;
    if (width == 0 || height == 0 || width > k_max_image_side || height > k_max_image_side) return result;
    if (!checked_pixel_count(width, height, count) || image.size() < count) return result;
    // The guard on the contour length, 2 x width x height steps (saturated).
    std::uint64_t max_steps = 0;
    if (__builtin_mul_overflow(std::uint64_t{count}, std::uint64_t{2}, &max_steps)) max_steps = UINT64_MAX;
    const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
    BorderFollower follower(image.data(), w, h, max_steps);
    Contour contour;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = image.data() + y * w;
        std::size_t x = 0;
        // Only the first pixel of a run of content has a background (or no) left neighbour.
        while ((x = next_set(row, x, width)) < width) {
            if (!follower.visited(y * w + static_cast<std::int64_t>(x))) {
                follower.follow(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), contour);
                if (contour.size() > 2) result.push_back(std::move(contour));
            }
            x = next_clear(row, x + 1, width);
        }
    }
    return result;
}

}  // namespace kelvane::geo::algo::border
