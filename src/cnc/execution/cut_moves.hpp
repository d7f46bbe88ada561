#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::cnc::execution {

// The straight cutting moves a group has written, read once each as the group grows.  Arcs and curves
// are left out: the cut then reads smaller than it is, never larger.
class CutMoves {
public:
    // Reading from the command at `first` on.
    explicit CutMoves(std::size_t first) : read_(first) {}

    void read(const ops::Ops& out);

    // The area of the tool's footprint at p that no move at or below z has cut: the footprint shrunk by
    // the touch tolerance against the bands the tool swept, of the moves that come near it.  The bands are
    // taken off a few dozen moves at a time, each only where it comes near what is left, so a footprint
    // under many passes is settled by the first ones that cover it.
    double uncut_footprint(geo::Point2 p, double z, double r) const;

    // The moves swept by the last `uncut_footprint`.
    std::size_t last_swept() const { return last_swept_; }

    const std::vector<std::pair<ops::Point3, ops::Point3>>& segments() const { return segments_; }

private:
    std::size_t read_;
    std::optional<ops::Point3> at_;
    std::vector<std::pair<ops::Point3, ops::Point3>> segments_;
    mutable std::size_t last_swept_ = 0;
};

}  // namespace kelvane::cnc::execution
