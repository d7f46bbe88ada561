// Wavefront clearing internals: the indexed frontier clearance against the plain nearest-point search,
// the runs an outline is cut in, and how often a run asks for its cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <random>

#include "geo/shape/polygon/measures.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/assembly/wavefront.hpp"
#include "ops/callbacks.hpp"
#include "ops/part/part.hpp"

namespace test_wavefront {

namespace {

namespace asm_ = kelvane::ops::assembly;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;

bool plain_is_clear(const PolygonGroup& frontier, Point2 p, double limit_sq) {
    const auto c = kelvane::geo::shape::polygon::get_polygons_closest_point(frontier, p.x, p.y);
    return !c || c->distance_sq > limit_sq;
}

// Frontiers that break a box index: long diagonal edges (boxes far larger than the reach), a 2-point
// ring (both directions of one edge), a 1-point ring (no edge), far coordinates, repeated vertices.
std::vector<PolygonGroup> hostile_frontiers() {
    return {
        {{{0, 0}, {100, 100}, {0, 100}}},
        {{{5, 5}, {6, 5}}, {{3, 3}}},
        {{{1e6, 1e6}, {1e6 + 10, 1e6}, {1e6 + 10, 1e6 + 10}, {1e6, 1e6 + 10}}},
        {{{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}}, {{2, 2}, {4, 2}, {4, 4}, {2, 4}}},
        {},
        {{{7, 7}}},
    };
}

TEST(FrontierClearance, AgreesWithThePlainSearchEverywhere) {
    std::mt19937_64 rng(42);
    for (const PolygonGroup& f : hostile_frontiers()) {
        for (const double limit_sq : {0.0, 0.25, 1.0, 30.0}) {
            const asm_::FrontierClearance clearance(f, limit_sq);
            std::vector<Point2> probes;
            // Points exactly at the limit from vertices and edge interiors, and random ones around.
            for (const Polygon& ring : f)
                for (std::size_t i = 0; i < ring.size(); ++i) {
                    const Point2 a = ring[i], b = ring[(i + 1) % ring.size()];
                    const double d = std::sqrt(limit_sq);
                    probes.push_back({a.x + d, a.y});
                    probes.push_back({a.x, a.y - d});
                    probes.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2 + d});
                    probes.push_back({std::nextafter(a.x + d, 1e300), a.y});
                    probes.push_back({a.x + d / std::sqrt(2.0), a.y + d / std::sqrt(2.0)});
                }
            const double base = f.empty() || f[0].empty() ? 0.0 : f[0][0].x;
            std::uniform_real_distribution<double> u(base - 20, base + 120);
            for (int k = 0; k < 2000; ++k) probes.push_back({u(rng), u(rng)});
            for (const Point2& p : probes)
                ASSERT_EQ(clearance.is_clear(p), plain_is_clear(f, p, limit_sq)) << p.x << ", " << p.y;
        }
    }
}

std::vector<Point2> square_outline() { return {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}; }

TEST(WavefrontRuns, SplitsJoinsAcrossTheClosingEdgeAndCloses) {
    const auto q = square_outline();
    using Runs = std::vector<std::vector<Point2>>;
    // All kept: one closed loop.
    EXPECT_EQ(asm_::wavefront_runs(q, {true, true, true, true, true, true}),
              (Runs{{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {0, 0}}}));
    // Both ends kept: the last run goes in front of the first, the middle run follows.
    EXPECT_EQ(asm_::wavefront_runs(q, {true, false, true, true, false, true}),
              (Runs{{{3, 2}, {0, 0}}, {{2, 0}, {3, 0}}}));
    // One open run in the middle: no closing line.
    EXPECT_EQ(asm_::wavefront_runs(q, {false, true, true, true, false, false}), (Runs{{{1, 0}, {2, 0}, {3, 0}}}));
    // Single points are not cut; a joined pair across the seam is.
    EXPECT_EQ(asm_::wavefront_runs(q, {false, false, true, false, false, false}), Runs{});
    EXPECT_EQ(asm_::wavefront_runs(q, {true, false, false, true, false, false}), Runs{});
    EXPECT_EQ(asm_::wavefront_runs(q, {false, false, false, false, false, false}), Runs{});
}

// Counts the polls and the moves the tracelet held at each; answers true from poll `stop_at` on.
class PollRecorder final : public kelvane::ops::callbacks::Callbacks {
public:
    PollRecorder(const asm_::Tracelet& tracelet, std::size_t stop_at) : tracelet_(tracelet), stop_at_(stop_at) {}
    void report_progress(double, std::string_view) const override {}
    bool is_cancelled() const override {
        moves.push_back(tracelet_.ops().commands().size());
        return moves.size() >= stop_at_;
    }
    void emit_chunk(kelvane::ops::callbacks::ChunkPayload) const override {}
    mutable std::vector<std::size_t> moves;

private:
    const asm_::Tracelet& tracelet_;
    std::size_t stop_at_;
};

struct Waves {
    kelvane::ops::part::Part part = kelvane::ops::part::Part::from_polygons(
        std::vector<Point2>{{0, 0}, {100, 0}, {100, 60}, {0, 60}}, {}, {100, 60});
    asm_::Tracelet tracelet;
    kelvane::ops::State state;
    // Fine resampling: rings and waves of many points each.
    asm_::WavefrontResult run(const PollRecorder* cb) {
        return asm_::adaptive_wavefronts(part.face_mut(""), tracelet, {1.5, -1.0, 1.0, 0.05}, state, cb);
    }
};

TEST(WavefrontCancellation, PollsByWorkInsideTheRingsAndTheWaves) {
    Waves w;
    const PollRecorder cb(w.tracelet, SIZE_MAX);
    ASSERT_TRUE(w.run(&cb));
    const std::size_t total = w.tracelet.ops().commands().size();
    ASSERT_GT(total, 50'000u);
    // Every point cut is a unit of work: between two polls at most one poll's worth of moves is written,
    // and the outline that passed it (polled once per wave, every ring was written before the first
    // poll).
    std::size_t longest = 0, since_move = 0;
    for (const auto& n : w.tracelet.ops().commands()) {
        since_move = std::holds_alternative<kelvane::ops::MoveTo>(n.category) ? 1 : since_move + 1;
        longest = std::max(longest, since_move);
    }
    ASSERT_FALSE(cb.moves.empty());
    EXPECT_EQ(cb.moves.front(), 0u);
    std::size_t widest = total - cb.moves.back();
    for (std::size_t i = 1; i < cb.moves.size(); ++i) widest = std::max(widest, cb.moves[i] - cb.moves[i - 1]);
    EXPECT_LE(widest, asm_::k_wavefront_poll_work + longest + 2);
    EXPECT_LT(longest, 4000u);
    // The same moves as a run that nobody asks.
    Waves plain;
    ASSERT_TRUE(plain.run(nullptr));
    const auto a = plain.tracelet.ops().commands(), b = w.tracelet.ops().commands();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

TEST(WavefrontCancellation, StopsAtThePollThatAnswersTrue) {
    for (const std::size_t stop_at : {1u, 2u, 7u, 40u}) {
        Waves w;
        const PollRecorder cb(w.tracelet, stop_at);
        const asm_::WavefrontResult r = w.run(&cb);
        ASSERT_FALSE(r);
        EXPECT_EQ(std::get<kelvane::KelvaneError>(r.error()), kelvane::KelvaneError::cancelled());
        // Nothing is written after the answer, and it is not asked again.
        ASSERT_EQ(cb.moves.size(), stop_at);
        EXPECT_EQ(w.tracelet.ops().commands().size(), cb.moves.back());
    }
}

}  // namespace

}  // namespace test_wavefront
