#pragma once
// A uniform-grid index of items by bounding box.  Cells are squares of one size; an item is entered
// into every cell its box covers and a query reports the items of every cell the query box covers (a
// candidate list: items that share a cell, whether or not their boxes overlap).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::spatial_grid2d {

class SpatialGrid {
public:
    // A box covering more cells than this (about 100 MB of cell lists) goes to the overflow list
    // instead of the cells; every query reports it, as a candidate.
    static constexpr std::uint64_t k_max_box_cells = std::uint64_t{1} << 20;

    // The cell size should be positive and finite (the Python constructor refuses anything else); with
    // another value every box is reversed (negative) or covers extreme cells (zero), never more work.
    explicit SpatialGrid(double cell_size) : cell_size_(cell_size) {}
    // A grid whose boxes covering more than `large_box_cells` cells (and no more than the cap) are kept
    // with their cell span in a list of their own instead of the cells, so that such an item costs
    // one entry to insert, remove or report, whatever its size.  A query reports a large item when its
    // span meets the query span: when the item would share a cell with the query, as in the cells.
    // The sets reported are those of the plain grid provided every index is removed with the box it
    // was inserted with; query() then reports the large items after the cell items (in insertion
    // order) and before the overflow, and query_sorted() is unchanged.
    SpatialGrid(double cell_size, std::uint64_t large_box_cells)
        : cell_size_(cell_size), large_box_cells_(std::min(large_box_cells, k_max_box_cells)) {}

    double cell_size() const { return cell_size_; }
    // Cell coordinate of a value: floor(v / cell_size) saturated to 32 bits, NaN giving 0.
    std::int32_t cell_of(double v) const;

    // Appends the index to every covered cell (twice when inserted twice); a box over the cap is
    // appended to the overflow list.  A reversed box covers nothing.
    void insert(std::uint64_t index, const Rect& box);
    // Removes every occurrence of the index from the covered cells that exist (cells stay); a box over
    // the cap also removes it from the overflow list.
    void remove(std::uint64_t index, const Rect& box);
    // The indices of the covered cells, each once, in order of first appearance (cells by ix, then iy),
    // then the overflow items not yet seen, in insertion order.  A reversed box finds nothing.
    std::vector<std::uint64_t> query(const Rect& box) const;
    // The same indices in ascending order, written into `out` (cleared first).
    void query_sorted(const Rect& box, std::vector<std::uint64_t>& out) const;
    std::vector<std::uint64_t> query_sorted(const Rect& box) const;
    // Drops every cell and the large and overflow lists; the cell size and threshold stay.
    void clear();

    std::size_t cell_count() const { return cells_.size(); }

private:
    struct Span {
        std::int32_t ix0, iy0, ix1, iy1;
        std::uint64_t count;  // covered cells, saturated at k_max_box_cells + 1
    };
    struct KeyHash {
        std::size_t operator()(std::uint64_t k) const noexcept {
            k ^= k >> 33;
            k *= 0xff51afd7ed558ccdULL;
            k ^= k >> 33;
            return static_cast<std::size_t>(k);
        }
    };
    using Cells = std::unordered_map<std::uint64_t, std::vector<std::uint64_t>, KeyHash>;

    Span span_of(const Rect& box) const;
    // Calls f(list) for the existing covered cells, in (ix, iy) order when `ordered`.
    template <bool ordered, class F>
    void for_each_existing(const Span& s, F&& f) const;
    bool is_large(const Span& s) const { return s.count > large_box_cells_ && s.count <= k_max_box_cells; }
    struct Large {
        std::uint64_t index;
        Span span;
    };

    double cell_size_;
    std::uint64_t large_box_cells_ = k_max_box_cells;
    Cells cells_;
    std::vector<Large> large_;
    std::vector<std::uint64_t> overflow_;
};

}  // namespace kelvane::geo::algo::spatial_grid2d
