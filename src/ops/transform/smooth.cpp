// Ops::smooth: the line-only sub-paths through the corner-keeping Gaussian filter, everything else
// copied in place.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "geo/algo/smooth.hpp"
#include "ops/container/ops.hpp"
#include "ops/container/structure.hpp"

namespace kelvane::ops::container {

void Ops::smooth(std::uint32_t amount, double corner_angle_threshold) {
    if (amount == 0) return;
    linearize_arcs();
    const auto groups = structure::segment_indices(*this);
    const Ops source = *this;
    clear();
    const auto cmds = source.commands();
    // The filter takes a signed amount; beyond 2^31 − 1 the kernel is already wider than any real path.
    const auto filter_amount = static_cast<std::int32_t>(
        std::min<std::uint32_t>(amount, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
    std::vector<Point3> points;
    for (const auto& g : groups) {
        bool lines = g.size() >= 2 && cmds[g[0]].tag() == OpTag::MoveTo;
        for (std::size_t k = 1; lines && k < g.size(); ++k) lines = cmds[g[k]].tag() == OpTag::LineTo;
        if (!lines) {
            for (std::size_t idx : g) (void)transfer_command_from(source, idx);
            continue;
        }
        points.clear();
        for (std::size_t idx : g) points.push_back(cmds[idx].end);
        const geo::Polygon3 smoothed =
            geo::algo::smooth::smooth_polyline_3d(points, filter_amount, std::nullopt, corner_angle_threshold);
        if (smoothed.empty()) continue;
        move_to(smoothed[0].x, smoothed[0].y, smoothed[0].z);
        for (std::size_t k = 1; k < smoothed.size(); ++k) line_to(smoothed[k].x, smoothed[k].y, smoothed[k].z);
    }
}

}  // namespace kelvane::ops::container
