#pragma once
// Row-independent image work split over the TBB pool: fixed bands of rows, each computed exactly as on one
// thread, so the output never depends on the number of threads or on timing.
#include <algorithm>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

namespace kelvane::image {

// f(y0, y1) for bands of about 2¹⁶ pixels covering rows 0..height, on the pool; f must write only rows
// y0..y1 of its outputs.  Exceptions from f propagate to the caller.
template <class F>
void for_row_bands(std::size_t width, std::size_t height, F&& f) {
    constexpr std::size_t k_band_pixels = std::size_t{1} << 16;
    const std::size_t rows = std::max<std::size_t>(1, k_band_pixels / std::max<std::size_t>(width, 1));
    const std::size_t bands = height / rows + (height % rows != 0);
    if (bands <= 1) {
        f(std::size_t{0}, height);
        return;
    }
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, bands, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t b = r.begin(); b != r.end(); ++b) f(b * rows, std::min(height, (b + 1) * rows));
        },
        tbb::simple_partitioner());
}

}  // namespace kelvane::image
