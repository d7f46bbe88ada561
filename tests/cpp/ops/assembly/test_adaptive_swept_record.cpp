// The walk's record of what its sweeps removed, which the resume travels read.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/global_control.h>

#include "ops/assembly/adaptive/swept_record.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/stock_region.hpp"

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
namespace adaptive = kelvane::ops::assembly::adaptive;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::StockRegion;

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

std::vector<std::uint64_t> bits(const PolygonGroup& rings) {
    std::vector<std::uint64_t> out;
    for (const Polygon& ring : rings) {
        out.push_back(ring.size());
        for (const Point2& p : ring) out.insert(out.end(), {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y)});
    }
    return out;
}

// A merge started ahead of a read (on the pool, or in place on one thread) leaves the record as the merge at
// the read does: the same fragments, bit for bit, after each of a walk's segments.  The segments are wavy
// passes that join into one path each, then a jump; together they pass the record's first compaction (512
// points) and double it, so compactions run inside the merges started ahead too.
TEST(SweptRecord, AMergeStartedAheadLeavesTheRecordAsTheMergeAtTheRead) {
    const StockRegion region{rect(0, 0, 120, 80), {rect(50, 30, 60, 40)}};
    const ClearedArea start = ClearedArea::with_fragments(PolygonGroup{rect(5, 5, 15, 15)});
    std::vector<std::vector<Point2>> segments;
    for (int s = 0; s < 14; ++s) {
        std::vector<Point2> path;
        const double y = 8 + 4.5 * (s % 14);
        for (int k = 0; k <= 60; ++k) path.push_back({8 + 1.7 * k, y + 0.8 * std::sin(0.9 * k + s)});
        segments.push_back(path);
    }
    const auto run = [&](bool ahead) {
        adaptive::SweptRecord record(start, 3.0);
        std::vector<std::vector<std::uint64_t>> states;
        std::size_t compactions = 0, last = 0;
        for (const auto& path : segments) {
            for (std::size_t k = 1; k < path.size(); ++k) record.queue(path[k - 1], path[k]);
            if (ahead) record.merge_ahead(region);
            const ClearedArea& now = record.current(region);
            compactions += now.point_count() < last;
            last = now.point_count();
            states.push_back(bits(now.fragments()));
            // A read with nothing queued since starts nothing and changes nothing.
            if (ahead) record.merge_ahead(region);
            EXPECT_EQ(bits(record.current(region).fragments()), states.back());
        }
        return std::pair{states, compactions};
    };
    const auto [plain, compactions] = run(false);
    EXPECT_GE(compactions, 2u);
    EXPECT_EQ(run(true).first, plain);
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(run(true).first, plain);
}

}  // namespace
