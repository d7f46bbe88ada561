// The walk's record of what its sweeps removed, which the resume travels read.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include <tbb/global_control.h>

#include "ops/assembly/adaptive/swept_record.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/part.hpp"
#include "ops/part/stock_region.hpp"

namespace test_adaptive_swept_record {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
namespace adaptive = kelvane::ops::assembly::adaptive;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::Part;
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
// points) and double it, so compactions run inside the merges started ahead too.  The travel obstacles
// read after each are those of the record as it is then.
TEST(SweptRecord, AMergeStartedAheadLeavesTheRecordAsTheMergeAtTheRead) {
    const Part part = Part::from_polygons_initial(rect(0, 0, 120, 80), PolygonGroup{rect(50, 30, 60, 40)},
                                                  PolygonGroup{rect(5, 5, 15, 15)}, {120, 80});
    const kelvane::ops::part::FaceState& face = *part.face("");
    const StockRegion& region = face.stock_region;
    const ClearedArea& start = face.cleared;
    std::vector<std::vector<Point2>> segments;
    for (int s = 0; s < 14; ++s) {
        std::vector<Point2> path;
        const double y = 8 + 4.5 * (s % 14);
        for (int k = 0; k <= 60; ++k) path.push_back({8 + 1.7 * k, y + 0.8 * std::sin(0.9 * k + s)});
        segments.push_back(path);
    }
    const auto run = [&](bool ahead) {
        adaptive::SweptRecord record(start, 3.0);
        std::vector<std::vector<std::uint64_t>> states, obstacles;
        std::size_t compactions = 0, last = 0;
        for (const auto& path : segments) {
            for (std::size_t k = 1; k < path.size(); ++k) record.queue(path[k - 1], path[k]);
            if (ahead) record.merge_ahead(region, face, 3.0);
            const ClearedArea& now = record.current(region);
            // The obstacles prepared beside the merge are those of the record it left.
            obstacles.push_back(bits(adaptive::travel_obstacles(now, face, 3.0)));
            compactions += now.point_count() < last;
            last = now.point_count();
            states.push_back(bits(now.fragments()));
            // A read with nothing queued since starts nothing and changes nothing.
            if (ahead) record.merge_ahead(region, face, 3.0);
            EXPECT_EQ(bits(record.current(region).fragments()), states.back());
        }
        return std::tuple{states, obstacles, compactions};
    };
    const auto [plain, plain_obstacles, compactions] = run(false);
    EXPECT_GE(compactions, 2u);
    const auto pooled = run(true);
    EXPECT_EQ(std::get<0>(pooled), plain);
    EXPECT_EQ(std::get<1>(pooled), plain_obstacles);
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    const auto one = run(true);
    EXPECT_EQ(std::get<0>(one), plain);
    EXPECT_EQ(std::get<1>(one), plain_obstacles);
}

}  // namespace

}  // namespace test_adaptive_swept_record
