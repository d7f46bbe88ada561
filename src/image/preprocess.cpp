/*
 * Masks come from comparing gray values with a fixed or histogram-derived limit, and specks are
 * removed by labelling connected pixels and measuring them. Functions that can fail check the
 * buffer size first, since the labelling relies on width × height bytes being there.
 * connected_components_8 joins provisional labels in a DisjointSet, then renumbers them and counts
 * areas. filter_components and denoise_binary pass that result to keep_areas, which writes a 0/1
 * mask; the limit comes from the caller in one and from compute_adaptive_threshold in the other.
 */
#include "image/preprocess.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <new>

#include "prof/prof.hpp"

namespace kelvane::image::preprocess {

DisjointSet::DisjointSet(std::size_t n) {
    // Labels and indices are 32-bit, so n stays at most 2³² − 2; even a counter that reaches n + 1
    // then does not wrap.
    if (n >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    parent_.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) parent_[i] = static_cast<std::uint32_t>(i);
}

std::uint32_t DisjointSet::find(std::uint32_t label) {
    std::uint32_t root = label;
    while (parent_[root] != root) root = parent_[root];
    // Second walk, once the root is known: with 3→2→1, find(3) sets entry 3 to 1 and stops at 2,
    // which already points there. The old parent is read before it is overwritten, or the rest of
    // the path would be lost.
    while (parent_[label] != root) {
        const std::uint32_t next = parent_[label];
        parent_[label] = root;
        label = next;
    }
    return root;
}

namespace {

bool size_matches(std::size_t size, std::size_t width, std::size_t height) {
    // Dividing keeps a product that wraps round from matching size by chance; a zero height must
    // skip the division.
    if (height != 0 && width > std::numeric_limits<std::size_t>::max() / height) return false;
    return size == width * height;
}

bool any_set(std::span<const std::uint8_t> binary) {
    return std::any_of(binary.begin(), binary.end(), [](std::uint8_t b) { return b != 0; });
}

std::vector<std::uint8_t> keep_areas(const Components& c, std::size_t min_area) {
    std::vector<std::uint8_t> out(c.labels.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t l = c.labels[i];
        // The test for 0 must come first: background has no area entry, and l - 1 would wrap.
        out[i] = (l != 0 && c.areas[l - 1] >= min_area) ? 1 : 0;
    }
    return out;
}

KelvaneError binary_mismatch() { return KelvaneError::image_error("binary buffer size mismatch"); }

}  // namespace

std::expected<std::vector<std::uint8_t>, KelvaneError> grayscale_to_binary(std::span<const std::uint8_t> gray,
                                                                           std::size_t width, std::size_t height,
                                                                           std::uint8_t threshold, bool invert,
                                                                           bool auto_threshold) {
    if (!size_matches(gray.size(), width, height))
        return fail(KelvaneError::image_error("gray buffer size mismatch"));
    unsigned t = threshold;
    if (auto_threshold) {
        t = 128;
        if (!gray.empty()) {
            std::uint64_t h[256] = {};
            for (std::uint8_t g : gray) ++h[g];
            std::uint64_t total = 0;
            for (unsigned g = 0; g < 256; ++g) total += g * h[g];
            const std::uint64_t n = gray.size();
            // Stays 0 for an image of one gray value, since no split then leaves pixels on both
            // sides.
            t = 0;
            double best = 0.0;
            std::uint64_t wb = 0, sb = 0;
            for (unsigned g = 0; g < 256; ++g) {
                if (h[g] == 0) continue;
                wb += h[g];
                const std::uint64_t wf = n - wb;
                if (wf == 0) continue;
                sb += g * h[g];
                const double mb = static_cast<double>(sb) / static_cast<double>(wb);
                const double mf = static_cast<double>(total - sb) / static_cast<double>(wf);
                // The variance between the two groups, times n²; the constant factor does not move
                // the maximum. For pixels 10, 10, 200, 200 the split at 10 gives 2 · 2 · 190² =
                // 144400, so t = 10.
                const double sigma = (static_cast<double>(wf) * static_cast<double>(wb)) * ((mb - mf) * (mb - mf));
                if (sigma > best) {
                    best = sigma;
                    t = g;
                }
            }
        }
    }
    std::vector<std::uint8_t> out(gray.size());
    for (std::size_t i = 0; i < gray.size(); ++i) out[i] = ((gray[i] <= t) != invert) ? 1 : 0;
    return out;
}

Components connected_components_8(std::span<const std::uint8_t> binary, std::size_t width, std::size_t height) {
    const std::size_t n = width * height;
    DisjointSet set(n);  // refuses more pixels than 32-bit labels
    Components c;
    c.labels.assign(n, 0);
    std::uint32_t* lab = c.labels.data();
    std::uint32_t next = 1;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = y * width + x;
            if (binary[i] == 0) continue;
            std::uint32_t found[4];
            int k = 0;
            // Only the four neighbours already visited are looked at; the other four find this
            // pixel when their turn comes. The tests on x keep the index from running into the
            // adjacent row.
            if (x > 0 && binary[i - 1]) found[k++] = lab[i - 1];
            if (y > 0) {
                const std::size_t up = i - width;
                if (binary[up]) found[k++] = lab[up];
                if (x > 0 && binary[up - 1]) found[k++] = lab[up - 1];
                if (x + 1 < width && binary[up + 1]) found[k++] = lab[up + 1];
            }
            if (k == 0) {
                lab[i] = next++;
                continue;
            }
            // The pixel takes the smallest label and the others are joined to it. Rows 1 0 1 and 1
            // 1 1 start with labels 1 and 2; the middle pixel below sees both, so root 2 is hung
            // under root 1 and the five pixels end as one component.
            const std::uint32_t m = *std::min_element(found, found + k);
            lab[i] = m;
            for (int j = 0; j < k; ++j) {
                if (found[j] == m) continue;
                const std::uint32_t rm = set.find(m), rl = set.find(found[j]);
                if (rm != rl) set.set_parent(rl, rm);
            }
        }
    }
    // Roots get final labels in the raster order of their first pixel; a dense table since provisional
    // labels are 1..next − 1.
    std::vector<std::uint32_t> final_label(next, 0);
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (lab[i] == 0) continue;
        const std::uint32_t root = set.find(lab[i]);
        std::uint32_t& f = final_label[root];
        // 0 marks a root not met yet, as final labels start at 1. The areas entry is added
        // together with the new number, which keeps f - 1 a valid index.
        if (f == 0) {
            f = ++count;
            c.areas.push_back(0);
        }
        lab[i] = f;
        ++c.areas[f - 1];
    }
    return c;
}

std::expected<std::vector<std::uint32_t>, KelvaneError> get_component_areas(std::span<const std::uint8_t> binary,
                                                                            std::size_t width, std::size_t height) {
    if (!size_matches(binary.size(), width, height)) return fail(binary_mismatch());
    if (!any_set(binary)) return std::vector<std::uint32_t>{};
    std::vector<std::uint32_t> areas = connected_components_8(binary, width, height).areas;
    std::sort(areas.begin(), areas.end());
    return areas;
}

std::expected<std::vector<std::uint8_t>, KelvaneError> filter_components(std::span<const std::uint8_t> binary,
                                                                         std::size_t width, std::size_t height,
                                                                         std::size_t min_area) {
    if (!size_matches(binary.size(), width, height)) return fail(binary_mismatch());
    // A limit of 1 would drop nothing. The copy keeps the input's byte values, such as 255,
    // whereas keep_areas writes 1.
    if (min_area <= 1 || !any_set(binary)) return std::vector<std::uint8_t>(binary.begin(), binary.end());
    return keep_areas(connected_components_8(binary, width, height), min_area);
}

std::size_t compute_adaptive_threshold(std::span<const std::uint32_t> areas) {
    KELVANE_PROFILE("kelvane::image::preprocess::compute_adaptive_threshold");
    if (areas.empty()) return 0;
    // Counts of the distinct values: memory follows the number of distinct areas, not the largest.
    std::map<std::uint32_t, std::size_t> counts;
    for (std::uint32_t a : areas) ++counts[a];
    const bool noise_like = std::any_of(counts.begin(), counts.end(),
                                        [](const auto& e) { return e.first <= 10 || e.second >= 10; });
    if (!noise_like || counts.size() < 2) return 2;
    std::uint32_t below = 0, widest = 0;
    bool first = true;
    for (auto it = counts.begin(), nx = std::next(it); nx != counts.end(); ++it, ++nx) {
        const std::uint32_t gap = nx->first - it->first;
        // A tie keeps the gap between the smaller areas. For areas 1, 1, 2, 3, 50, 60 the distinct
        // values lie 1, 1, 47 and 10 apart, so below is 3 and the limit 4.
        if (first || gap > widest) {
            widest = gap;
            below = it->first;
            first = false;
        }
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(below) + 1, 2, 100);
}

std::expected<std::vector<std::uint8_t>, KelvaneError> denoise_binary(std::span<const std::uint8_t> binary,
                                                                      std::size_t width, std::size_t height) {
    if (!size_matches(binary.size(), width, height)) return fail(binary_mismatch());
    if (!any_set(binary)) return std::vector<std::uint8_t>(binary.begin(), binary.end());
    Components c = connected_components_8(binary, width, height);
    if (c.areas.size() < 2) return std::vector<std::uint8_t>(binary.begin(), binary.end());
    // Sorted in a copy, because keep_areas looks up c.areas by label.
    std::vector<std::uint32_t> sorted = c.areas;
    std::sort(sorted.begin(), sorted.end());
    return keep_areas(c, compute_adaptive_threshold(sorted));
}

}  // namespace kelvane::image::preprocess
