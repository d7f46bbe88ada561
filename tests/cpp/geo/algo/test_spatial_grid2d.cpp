// The grid with a large-box list against the plain grid and against the definition of a candidate (an
// item whose cell span meets the query's), under insertions, removals and reinsertions of small,
// threshold-sized and pocket-sized boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "geo/algo/spatial_grid2d.hpp"

namespace test_spatial_grid2d {

using kelvane::geo::Rect;
using kelvane::geo::algo::spatial_grid2d::SpatialGrid;

namespace {

constexpr double k_cell = 10.0;

struct Span {
    std::int32_t ix0, iy0, ix1, iy1;
};

Span span_of(const SpatialGrid& g, const Rect& b) {
    return {g.cell_of(b.x_min), g.cell_of(b.y_min), g.cell_of(b.x_max), g.cell_of(b.y_max)};
}

bool meet(const Span& a, const Span& b) {
    return a.ix0 <= a.ix1 && a.iy0 <= a.iy1 && b.ix0 <= b.ix1 && b.iy0 <= b.iy1 && a.ix0 <= b.ix1 &&
           b.ix0 <= a.ix1 && a.iy0 <= b.iy1 && b.iy0 <= a.iy1;
}

// A box of w x h cells (fractional offsets, so that the cell count is what the test means), anywhere in
// a 60 x 60 cell pocket.
Rect box_cells(std::mt19937& rng, double w, double h) {
    std::uniform_real_distribution<double> at(-300.0, 300.0);
    const double x = at(rng), y = at(rng);
    return {x, y, x + w * k_cell - 0.5, y + h * k_cell - 0.5};
}

Rect random_box(std::mt19937& rng, std::uint64_t threshold) {
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_real_distribution<double> small(0.1, 3.0), pocket(40.0, 70.0);
    switch (kind(rng)) {
        case 0: return box_cells(rng, small(rng), small(rng));
        case 1: return box_cells(rng, pocket(rng), pocket(rng));
        case 2: {  // a strip of exactly threshold - 1, threshold or threshold + 1 cells
            std::uniform_int_distribution<int> d(-1, 1);
            const double n = static_cast<double>(threshold) + d(rng);
            std::uniform_real_distribution<double> at(-300.0, 300.0);
            const double x = std::floor(at(rng) / k_cell) * k_cell + 0.25, y = std::floor(at(rng) / k_cell) * k_cell + 0.25;
            return {x, y, x + (n - 1) * k_cell, y};
        }
        case 3: {  // 8 or 9 cells each way: 64 cells, or more
            std::uniform_int_distribution<int> d(0, 1);
            const double n = 8 + d(rng);
            std::uniform_real_distribution<double> at(-300.0, 300.0);
            const double x = std::floor(at(rng) / k_cell) * k_cell + 0.25, y = std::floor(at(rng) / k_cell) * k_cell + 0.25;
            return {x, y, x + (n - 1) * k_cell, y + (7 + d(rng)) * k_cell};
        }
        case 4: return box_cells(rng, small(rng) * 4, small(rng) * 4);
        default: {  // degenerate: a point, or a reversed box
            std::uniform_real_distribution<double> at(-300.0, 300.0);
            const double x = at(rng), y = at(rng);
            return rng() % 2 ? Rect{x, y, x, y} : Rect{x, y, x - 1.0, y + 5.0};
        }
    }
}

std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

class SpatialGridLargeList : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(SpatialGridLargeList, ReportsWhatThePlainGridReports) {
    const std::uint64_t threshold = GetParam();
    std::mt19937 rng(static_cast<std::uint32_t>(1234 + threshold));
    SpatialGrid plain(k_cell), split(k_cell, threshold);
    std::map<std::uint64_t, Rect> live;  // index -> box it was inserted with
    std::uint64_t next = 0;
    for (int step = 0; step < 1500; ++step) {
        const int op = static_cast<int>(rng() % 10);
        if (step % 500 == 499) {
            plain.clear();
            split.clear();
            live.clear();
        } else if (op < 5 || live.empty()) {
            const Rect b = random_box(rng, threshold);
            plain.insert(next, b);
            split.insert(next, b);
            live[next++] = b;
        } else if (op < 7) {  // a removal
            auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
            plain.remove(it->first, it->second);
            split.remove(it->first, it->second);
            live.erase(it);
        } else {  // the same index reinserted with a new box (the tracker's swap and move)
            auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
            plain.remove(it->first, it->second);
            split.remove(it->first, it->second);
            it->second = random_box(rng, threshold);
            plain.insert(it->first, it->second);
            split.insert(it->first, it->second);
        }
        // Queries small, threshold-sized, pocket-sized (more cells than the grid holds) and reversed.
        for (int q = 0; q < 4; ++q) {
            const Rect qb = random_box(rng, threshold);
            std::vector<std::uint64_t> expected;
            for (const auto& [i, b] : live)
                if (meet(span_of(plain, b), span_of(plain, qb))) expected.push_back(i);
            std::vector<std::uint64_t> got;
            split.query_sorted(qb, got);
            ASSERT_EQ(got, expected) << "step " << step;
            ASSERT_EQ(plain.query_sorted(qb), expected) << "step " << step;
            ASSERT_EQ(sorted(plain.query(qb)), expected) << "step " << step;
            ASSERT_EQ(sorted(split.query(qb)), expected) << "step " << step;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, SpatialGridLargeList, ::testing::Values(0, 1, 4, 64, 1000));

TEST(SpatialGridLargeList, QueryReportsTheLargeItemsAfterTheCellItemsInInsertionOrder) {
    SpatialGrid g(k_cell, 4);
    g.insert(7, {0, 0, 95, 95});   // 100 cells: large
    g.insert(3, {50, 50, 55, 55});  // one cell
    g.insert(5, {0, 0, 95, 5});     // 10 cells: large
    g.insert(1, {10, 10, 15, 15});  // one cell
    EXPECT_EQ(g.query({0, 0, 99, 99}), (std::vector<std::uint64_t>{1, 3, 7, 5}));
    EXPECT_EQ(g.query({0, 40, 99, 99}), (std::vector<std::uint64_t>{3, 7}));
    g.remove(7, {0, 0, 95, 95});
    EXPECT_EQ(g.query({0, 0, 99, 99}), (std::vector<std::uint64_t>{1, 3, 5}));
    EXPECT_EQ(g.cell_count(), 2u);  // the large items made no cells
}

TEST(SpatialGridLargeList, ThePlainGridKeepsItsOrder) {
    SpatialGrid g(k_cell);
    g.insert(7, {0, 0, 95, 95});
    g.insert(3, {50, 50, 55, 55});
    g.insert(1, {10, 10, 15, 15});
    EXPECT_EQ(g.query({0, 0, 99, 99}), (std::vector<std::uint64_t>{7, 1, 3}));
}

}  // namespace test_spatial_grid2d
