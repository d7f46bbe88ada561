#pragma once
// get_polygon_heading_at for many points of one polygon: the same edges tested in the same order, so
// the same angle, but only the edges whose boxes lie near the point are visited (a grid of edge boxes).
#include <cstdint>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::ops::cut {

class HeadingIndex {
public:
    // Borrows the polygon: it must outlive this value.
    explicit HeadingIndex(std::span<const geo::Point2> polygon);
    // get_polygon_heading_at(polygon, point).
    double at(geo::Point2 point) const;

private:
    std::span<const geo::Point2> poly_;
    bool ccw_ = true;
    bool plain_ = false;  // a non-finite coordinate: every query walks the whole polygon
    double x0_ = 0, y0_ = 0, inv_cell_ = 0;
    std::size_t cols_ = 0, rows_ = 0;
    std::vector<std::uint32_t> start_;  // edges_[start_[c] .. start_[c + 1]) lie in cell c
    std::vector<std::uint32_t> edges_;
    std::vector<std::uint32_t> wide_;  // edges over too many cells, tested for every query
    mutable std::vector<std::uint32_t> scratch_;
};

}  // namespace kelvane::ops::cut
