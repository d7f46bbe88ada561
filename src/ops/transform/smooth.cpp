// Ops::smooth: the line-only sub-paths through the corner-keeping Gaussian filter, everything else
// copied in place.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/algo/smooth.hpp"
#include "ops/container/ops.hpp"
#include "ops/container/structure.hpp"

namespace kelvane::ops::container {

void Ops::smooth(std::uint32_t amount, double corner_angle_threshold) {
    if (amount == 0) return;
    linearize_arcs();  // leaves an Ops without arcs as it is
    const auto groups = structure::segment_indices(*this);
    const Ops source = *this;
    const auto cmds = source.commands();
    // The filter takes a signed amount; beyond 2^31 − 1 the kernel is already wider than any real path.
    const auto filter_amount = static_cast<std::int32_t>(
        std::min<std::uint32_t>(amount, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
    auto line_only = [&](const structure::IndexList& g) {
        bool lines = g.size() >= 2 && cmds[g[0]].tag() == OpTag::MoveTo;
        for (std::size_t k = 1; lines && k < g.size(); ++k) lines = cmds[g[k]].tag() == OpTag::LineTo;
        return lines;
    };
    // Each path is filtered on its own, so the paths are smoothed side by side and written in order.
    std::vector<std::optional<geo::Polygon3>> smoothed(groups.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<Point3> points;
        for (std::size_t gi = r.begin(); gi != r.end(); ++gi) {
            const auto& g = groups[gi];
            if (!line_only(g)) continue;
            points.clear();
            for (std::size_t idx : g) points.push_back(cmds[idx].end);
            smoothed[gi] = geo::algo::smooth::smooth_polyline_3d(points, filter_amount, std::nullopt,
                                                                 corner_angle_threshold);
        }
    });
    clear();
    std::size_t total = 0;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) total += smoothed[gi] ? smoothed[gi]->size() : groups[gi].size();
    reserve(total);
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        if (!smoothed[gi]) {
            for (std::size_t idx : groups[gi]) (void)transfer_command_from(source, idx);
            continue;
        }
        // A move to the first point and a line to each further one, made in one run.
        append_polyline(*smoothed[gi], true);
        smoothed[gi].reset();
    }
}

}  // namespace kelvane::ops::container
