#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/transform/merge_scanlines.hpp"

namespace test_ops_merge_scanlines {

using namespace kelvane::ops;
using namespace kelvane::ops::transform::scanline_merge;
using kelvane::ops::transform::MergeScanlinesSpec;

namespace {

Ops scan_rows(std::initializer_list<std::pair<std::pair<double, double>, std::vector<std::uint8_t>>> rows,
              double y = 0) {
    Ops ops;
    for (const auto& [xs, bytes] : rows) {
        ops.move_to(xs.first, y, 0);
        ops.scan_to(xs.second, y, 0, PowerValues::copy_of(bytes));
    }
    return ops;
}

}  // namespace

TEST(ScanlineMergeCandidate, BackwardScanCountsItsZerosFromTheLowEnd) {
    // Cut from x 6 to x 0: stored bytes run right to left, so the lo end (x 0) holds the last byte.
    Ops ops = scan_rows({{{6, 0}, {0, 9, 8, 7, 0, 0}}}, 2.0);
    const auto c = make_candidate(ops, 0, 1);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->forward);
    EXPECT_TRUE(c->is_scan);
    EXPECT_EQ(c->lo.x, 0);
    EXPECT_EQ(c->hi.x, 6);
    EXPECT_EQ(c->lead_zeros, 2u);
    EXPECT_EQ(c->trail_zeros, 1u);
    EXPECT_DOUBLE_EQ(c->power_lo, 2);
    EXPECT_DOUBLE_EQ(c->power_hi, 5);
    EXPECT_DOUBLE_EQ(c->perp, 2);  // θ folds to 0 for a row cut leftward
    EXPECT_EQ(c->angle_key, 0);
    EXPECT_EQ(c->power, &std::get<ScanTo>(ops[1].category).power_values);
}

TEST(ScanlineMergeCandidate, RowsThatAreNoCandidate) {
    Ops ops;
    ops.move_to(0, 0, 0);
    ops.line_to(5, 0, 0);  // no snapshot
    ops.move_to(0, 0, 0);
    ops.scan_to(5, 0, 0, PowerValues::copy_of(std::vector<std::uint8_t>{0, 0}));
    ops.move_to(1, 1, 0);
    ops.scan_to(1, 1 + 1e-10, 0, PowerValues::copy_of(std::vector<std::uint8_t>{255}));
    ops.move_to(0, 0, 0);
    ops.arc_to(2, 0, 1, 0, false, 0);
    ops.set_power(0.5);
    ops.move_to(0, 0, 0);
    ops.line_to(5, 0, 0);
    ops.preload_state();
    EXPECT_FALSE(make_candidate(ops, 0, 1));
    EXPECT_FALSE(make_candidate(ops, 2, 3));
    EXPECT_FALSE(make_candidate(ops, 4, 5));
    EXPECT_FALSE(make_candidate(ops, 6, 7));
    const auto line = make_candidate(ops, 9, 10);
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->is_scan);
    EXPECT_EQ(line->state->power, 0.5);
    EXPECT_DOUBLE_EQ(line->power_hi - line->power_lo, 5);
}

TEST(ScanlineMergeTiming, TrapezoidalMoveTime) {
    // 100 mm/s at 1000 mm/s²: 0.1 s to speed up and 10 mm to speed up and stop again.
    EXPECT_DOUBLE_EQ(move_time(20, 100, 1000), 0.3);
    EXPECT_DOUBLE_EQ(move_time(45, 100, 1000), 0.55);
    EXPECT_DOUBLE_EQ(move_time(5, 100, 1000), 2 * std::sqrt(5.0 / 1000));
    EXPECT_EQ(move_time(0, 100, 1000), 0);
    EXPECT_EQ(move_time(1, 0, 1000), std::numeric_limits<double>::infinity());
    EXPECT_EQ(move_time(1, 100, 0), std::numeric_limits<double>::infinity());
}

TEST(ScanlineMergeUnits, WorkpieceStartsBeforeASectionChangeBelongToTheLaterUnit) {
    Ops ops;
    for (const auto& [uid, mode] : {std::pair{"a", RasterMode::DITHER}, std::pair{"b", RasterMode::CONSTANT_POWER}}) {
        ops.workpiece_start(uid);
        ASSERT_TRUE(ops.ops_section_start(SectionType::RASTER_FILL, uid, mode));
        for (double x : {0.0, 11.0}) {
            ops.move_to(x, 0, 0);
            ops.scan_to(x + 10, 0, 0, PowerValues::copy_of(std::vector<std::uint8_t>(10, 255)));
        }
        ASSERT_TRUE(ops.ops_section_end(SectionType::RASTER_FILL, mode));
        ops.workpiece_end(uid);
    }
    ops.preload_state();
    const std::vector<Unit> units = find_units(ops);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].start, 0u);
    EXPECT_EQ(units[0].end, 8u);  // it ran to the second section's start, index 9
    EXPECT_EQ(units[1].start, 8u);
    EXPECT_EQ(units[1].end, ops.size());
    EXPECT_EQ(units[0].raster_mode, RasterMode::DITHER);
    EXPECT_EQ(units[1].raster_mode, RasterMode::CONSTANT_POWER);
    EXPECT_EQ(units[1].candidates.size(), 2u);
}

TEST(ScanlineMergeRows, AClusterAcross180DegreesIsComparedInOneFrame) {
    const double t = std::tan(0.05 * std::numbers::pi / 180);
    Ops ops;
    ops.move_to(0, 0, 0);
    ops.scan_to(10, 10 * t, 0, PowerValues::copy_of(std::vector<std::uint8_t>(10, 255)));
    ops.move_to(30, -30 * t, 0);  // cut leftward at 179.95°, on a line through the origin
    ops.scan_to(20, -20 * t, 0, PowerValues::copy_of(std::vector<std::uint8_t>{0, 255, 255, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<Candidate> cands{*make_candidate(ops, 0, 1), *make_candidate(ops, 2, 3)};
    EXPECT_EQ(cands[1].angle_key, 1799);
    EXPECT_TRUE(cands[1].forward);
    const auto rows = bucket_rows(cands, 0.05);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::size_t>{0, 1}));
    // Restated about the axis at −0.05°: lo is now the x 20 end, cut from the hi end.
    EXPECT_FALSE(cands[1].forward);
    EXPECT_NEAR(cands[1].lo.x, 20, 1e-12);
    EXPECT_NEAR(cands[1].perp, 0, 1e-12);
    EXPECT_EQ(cands[1].lead_zeros, 7u);
    EXPECT_EQ(cands[1].trail_zeros, 1u);
    EXPECT_NEAR(cands[1].power_lo, 27, 1e-4);  // along the tilted axis: 27 / cos 0.05°
    EXPECT_NEAR(cands[1].power_hi, 29, 1e-4);
}

TEST(ScanlineMergeTransformer, ACancelledMergeMarksTheContext) {
    struct CancelAll final : kelvane::ops::callbacks::Callbacks {
        void report_progress(double, std::string_view) const override {}
        bool is_cancelled() const override { return true; }
        void emit_chunk(kelvane::ops::callbacks::ChunkPayload) const override {}
    } cancel;
    Ops ops = scan_rows({{{0, 10}, std::vector<std::uint8_t>(10, 255)}, {{11, 21}, std::vector<std::uint8_t>(10, 255)}});
    const Ops before = ops.copy();
    kelvane::ops::transform::TransformContext context{ops, cancel};
    MergeScanlinesSpec{0, 6000, 12000, 100, 0.05}.apply(context);
    EXPECT_TRUE(context.cancelled);
    EXPECT_EQ(ops.size(), before.size());
    EXPECT_TRUE(ops[1].state);  // the snapshots stay
}

namespace {

// A long raster with everything the merge splits across chunks and threads: far more rows and commands
// than one chunk holds, rate and power changes near the chunk borders of the command list, serpentine
// rows cut in both directions, rows of equal start and equal offset, gaps too wide to bridge, line rows,
// rows at 179.95° beside rows at 0°, workpiece and section markers, a dwell and an arc that end or spoil
// units, and a lone MoveTo at NaN inside a unit.
Ops long_raster(std::uint64_t seed) {
    const auto next = [&seed](int n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(n));
    };
    const double t = std::tan(0.05 * std::numbers::pi / 180);
    Ops o;
    o.set_power(0.5);
    for (int part = 0; part < 3; ++part) {
        o.workpiece_start("w" + std::to_string(part));
        EXPECT_TRUE(o.ops_section_start(SectionType::RASTER_FILL, "w", RasterMode::DITHER).has_value());
        for (int line = 0; line < 120; ++line) {
            const double y = line * 0.1;
            for (int k = 0; k < 160; ++k) {
                if (o.size() % 16384 > 16380 || next(400) == 0) o.set_feed_rate(next(2) ? 6000 : 3000);
                if (next(700) == 0) o.set_power(next(2) ? 0.5 : 0.6);
                const int j = line % 2 == 0 ? k : 159 - k;  // serpentine
                const double x0 = j * 0.3 + (next(50) == 0 ? 5.0 : 0.0), x1 = x0 + (next(9) == 0 ? 0.1 : 0.2);
                const bool back = line % 2 == 1;
                if (line % 40 == 39 && k < 80) {
                    // Rows at 179.95° on the same line through the origin, leftward.
                    o.move_to(x1 + 100, y - (x1 + 100) * t, 0);
                    o.scan_to(x0 + 100, y - (x0 + 100) * t, 0, PowerValues::copy_of(std::vector<std::uint8_t>{0, 255}));
                } else if (next(6) == 0) {
                    o.move_to(back ? x1 : x0, y, 0);
                    o.line_to(back ? x0 : x1, y, 0);
                } else {
                    const std::uint8_t v = static_cast<std::uint8_t>(1 + next(3) * 100);
                    o.move_to(back ? x1 : x0, y, 0);
                    o.scan_to(back ? x0 : x1, y, 0, PowerValues::copy_of(std::vector<std::uint8_t>{v, 0, v}));
                }
                if (next(5000) == 0) o.move_to(std::nan(""), y, 0);
            }
        }
        EXPECT_TRUE(o.ops_section_end(SectionType::RASTER_FILL, RasterMode::DITHER).has_value());
        o.workpiece_end("w" + std::to_string(part));
        if (part == 0) o.dwell(10);
        if (part == 1) {
            o.move_to(0, -1, 0);
            o.arc_to(1, -1, 0.5, 0, false, 0);
        }
    }
    o.move_to(-1, -1, 0);
    o.set_last_move_to({-1, -1, 0});
    return o;
}

// Equal commands, a NaN end equal to the same NaN.
bool same_command(const OpNode& a, const OpNode& b) {
    return a.category == b.category && std::memcmp(&a.end, &b.end, sizeof a.end) == 0 && a.state == b.state &&
           a.extra_axes == b.extra_axes;
}

// The merge done plainly: snapshots written into the sequence first, each unit merged or copied command
// by command, on one thread.
Ops plain_merge(Ops ops, const MergeScanlinesSpec& spec) {
    Ops out;
    tbb::task_arena one(1);
    one.execute([&] {
        ops.preload_state();
        std::vector<Unit> units = find_units(ops);
        bool any = false, last_move_merged = false;
        std::size_t copied = 0;
        const auto copy = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                if (ops[i].tag() == OpTag::MoveTo) last_move_merged = false;
                ASSERT_TRUE(out.copy_command_from(ops, i));
            }
        };
        for (Unit& unit : units) {
            copy(copied, unit.start);
            if (try_emit_unit(ops, unit, spec, out)) any = last_move_merged = true;
            else copy(unit.start, unit.end);
            copied = unit.end;
        }
        if (!any) {
            out = ops;
            return;
        }
        copy(copied, ops.size());
        if (!last_move_merged) out.set_last_move_to(ops.last_move_to());
    });
    return out;
}

}  // namespace

TEST(ScanlineMergeWhole, LongSequencesMergeAsThePlainMerge) {
    for (const std::uint64_t seed : {3u, 8u}) {
        const Ops base = long_raster(seed);
        for (const MergeScanlinesSpec& spec : {MergeScanlinesSpec{1000, 6000, 12000, 0, 0.05},
                                               MergeScanlinesSpec{0, 6000, 12000, 0.5, 0.05},
                                               MergeScanlinesSpec{50, 6000, 12000, 0, 0.2}}) {
            Ops got = base;  // shares the list: the merge must leave `base` as it is
            EXPECT_FALSE(merge_scanlines(got, spec, kelvane::ops::callbacks::NoCallbacks{}));
            const Ops want = plain_merge(base, spec);
            ASSERT_NE(want.size(), base.size());
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_command(got[i], want[i])) << i;
            EXPECT_EQ(got.last_move_to(), want.last_move_to());
            for (const OpNode& n : base.commands()) ASSERT_FALSE(n.state);
        }
    }
}

TEST(ScanlineMergeWhole, CopiedCommandsGetThePlainSnapshotsAcrossChunkBorders) {
    // One unit that merges, then a long one that does not and is copied: its state commands fall first
    // and last in a chunk of the command list, a few commands into one, at random places, and not at
    // all for several chunks.
    Ops o;
    o.set_power(0.5);
    for (double x : {0.0, 11.0}) {
        o.move_to(x, 0, 0);
        o.scan_to(x + 10, 0, 0, PowerValues::copy_of(std::vector<std::uint8_t>(10, 255)));
    }
    o.dwell(5);
    for (int k = 0; k < 60000; ++k) {
        const std::size_t at = o.size() % 16384;
        if ((k < 20000 && (at == 0 || at == 3 || at == 16383)) || (k < 10000 && k % 997 == 5)) o.set_feed_rate(1000 + k);
        if (k == 40000) o.set_power(0.25);
        o.move_to(0, k + 1, 0);
        o.line_to(1, k + 1, 0);
    }
    const MergeScanlinesSpec spec{0, 6000, 12000, 2, 0.05};
    Ops got = o;
    EXPECT_FALSE(merge_scanlines(got, spec, kelvane::ops::callbacks::NoCallbacks{}));
    const Ops want = plain_merge(o, spec);
    ASSERT_EQ(want.size(), o.size() - 2);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(got.last_move_to(), want.last_move_to());
}

TEST(ScanlineMergeTiming, TheUnitsOwnMovesAreTimedInCommandOrder) {
    // Rate changes at and beside chunk borders, a NaN end and repeated points: the sum of the plain
    // loop, bit for bit.
    Ops o;
    o.ops_section_start(SectionType::RASTER_FILL, "w", RasterMode::DITHER);
    for (int k = 0; k < 50000; ++k) {
        if (o.size() % 16384 == 0 || k % 1013 == 0) o.set_feed_rate(600 + k % 7000);
        if (o.size() % 16384 == 1 || k % 777 == 0) o.set_rapid_rate(k % 3 == 0 ? 3000 : 9000 + k);
        o.move_to(k % 13 == 0 ? std::nan("") : k * 0.25, k * 0.01, 0);
        o.scan_to(k * 0.25 + (k % 11 == 0 ? 0.0 : 0.2), k * 0.01, 0, PowerValues::copy_of(std::vector<std::uint8_t>{9}));
    }
    o.preload_state();
    Unit unit;
    unit.start = 1;
    unit.end = o.size();
    for (const MergeScanlinesSpec& spec : {MergeScanlinesSpec{1000, 6000, 12000, 0, 0.05}, MergeScanlinesSpec{250, 4000, 15000, 0, 0.05}}) {
        double feed = spec.cut_speed, rapid = spec.rapid_speed, want = 0;
        std::optional<Point3> pos;
        for (std::size_t i = unit.start; i < unit.end; ++i) {
            if (const auto* s = std::get_if<StateCommand>(&o[i].category)) {
                if (s->kind == StateKind::SetFeedRate) feed = s->value.i32;
                if (s->kind == StateKind::SetRapidRate) rapid = s->value.i32;
                continue;
            }
            if (pos) {
                const double dx = pos->x - o[i].end.x, dy = pos->y - o[i].end.y, dz = pos->z - o[i].end.z;
                const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (d > 0) want += move_time(d, (o[i].tag() == OpTag::MoveTo ? rapid : feed) / 60.0, spec.acceleration);
            }
            pos = o[i].end;
        }
        ASSERT_TRUE(std::isfinite(want));
        const double got = unmerged_time(o, unit, spec);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
    }
}

namespace {

// A row's candidate computed plainly: the planar length through hypot, the angle through atan2 and
// fmod, its cosine and sine called for every row.
std::optional<Candidate> plain_candidate(const Ops& ops, std::size_t move, std::size_t cut) {
    const Point3 s = ops[move].end, e = ops[cut].end;
    if (std::hypot(e.x - s.x, e.y - s.y) < 1e-9) return std::nullopt;
    static const State empty{};
    Candidate c;
    c.state = ops[cut].state ? ops[cut].state.get() : &empty;
    std::size_t first = 0, last = 0;
    if (ops[cut].tag() == OpTag::LineTo) {
        if (!ops[cut].state || !(ops[cut].state->power > 0)) return std::nullopt;
    } else {
        const PowerValues& p = std::get<ScanTo>(ops[cut].category).power_values;
        std::size_t k = 0;
        while (k < p.size() && p[k] == 0) ++k;
        if (k == p.size()) return std::nullopt;
        first = k;
        last = p.size() - 1;
        while (p[last] == 0) --last;
        c.power = &p;
        c.is_scan = true;
    }
    double theta = std::fmod(std::atan2(e.y - s.y, e.x - s.x), std::numbers::pi);
    if (theta < 0) theta += std::numbers::pi;
    const double cs = std::cos(theta), sn = std::sin(theta);
    const double as = s.x * cs + s.y * sn, ae = e.x * cs + e.y * sn;
    c.forward = as <= ae;
    c.lo = c.forward ? s : e;
    c.hi = c.forward ? e : s;
    c.perp = s.y * cs - s.x * sn;
    c.angle_key = static_cast<std::int64_t>(std::floor(theta / 0.0017453292519943296));
    const double lo = std::min(as, ae), hi = std::max(as, ae);
    if (!c.is_scan) {
        c.power_lo = lo;
        c.power_hi = hi;
        return c;
    }
    const std::size_t n = c.power->size();
    c.lead_zeros = c.forward ? first : n - 1 - last;
    const std::size_t top = c.forward ? last : n - 1 - first;
    c.trail_zeros = n - 1 - top;
    const double step = (hi - lo) / static_cast<double>(n);
    c.power_lo = lo + static_cast<double>(c.lead_zeros) * step;
    c.power_hi = lo + static_cast<double>(top + 1) * step;
    return c;
}

template <class T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(ScanlineMergeCandidate, RowsAlongTheAxesAndRepeatedAnglesAsThePlainComputation) {
    // Signed zeros in every place the shortcut along the x axis looks at, lengths on both sides of the
    // limit and of twice the limit, a leg that overflows, vertical rows, and angles that repeat, change
    // and come back (the kept cosine must follow them), all in one stretch.
    const double z = 0.0, nz = -0.0, t = std::tan(0.05 * std::numbers::pi / 180);
    const std::vector<std::pair<Point3, Point3>> rows = {
        {{1, z, 0}, {3, z, 0}},        {{3, z, 0}, {1, z, 0}},        {{1, nz, 0}, {3, z, 0}},
        {{1, z, 0}, {3, nz, 0}},       {{3, z, 0}, {1, nz, 0}},       {{nz, 2, 0}, {4, 2, 0}},
        {{4, -2, 0}, {nz, -2, 0}},     {{z, 5, 0}, {nz, 5.5, 0}},     {{2, 1, 0}, {2, -3, 0}},
        {{nz, 1, 0}, {z, 4, 0}},       {{0, 0, 0}, {1.5e-9, 1.5e-9, 0}}, {{0, 0, 0}, {9e-10, 0, 0}},
        {{0, 0, 0}, {7.07e-10, 7.07e-10, 0}}, {{0, 0, 0}, {2e-9, 0, 0}}, {{5, 5, 0}, {5 + 1.99e-9, 5, 0}},
        {{-1e308, 7, 0}, {1e308, 7, 0}}, {{1e308, 8, 0}, {-1e308, 8, 0}}, {{0, 1, 0}, {10, 10 * t + 1, 0}},
        {{0, 1, 0}, {3, 2.7320508, 0}}, {{0, 2, 0}, {3, 3.7320508, 0}}, {{0, 1, 0}, {1, 3, 0}},
        {{0, 1, 0}, {3, 2.7320508, 0}}, {{30, -30 * t, 0}, {20, -20 * t, 0}}, {{7, 7, 0}, {9, 7, 0}},
        {{0, 1, 0}, {3, 2.7320508, 0}}, {{1, 9, 0.3}, {-4, 9, 0.3}},
    };
    const std::vector<std::vector<std::uint8_t>> bytes = {{0, 9, 8, 0}, {5}, {0, 0, 1}, {7, 0, 0, 0, 0}};
    Ops ops;
    ops.set_power(0.5);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ops.move_to(rows[k].first.x, rows[k].first.y, rows[k].first.z);
        if (k % 3 == 1) ops.line_to(rows[k].second.x, rows[k].second.y, rows[k].second.z);
        else ops.scan_to(rows[k].second.x, rows[k].second.y, rows[k].second.z, PowerValues::copy_of(bytes[k % 4]));
    }
    ops.preload_state();
    std::vector<Candidate> want;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto plain = plain_candidate(ops, 2 * k + 1, 2 * k + 2);  // after the SetPower
        const auto got = make_candidate(ops, 2 * k + 1, 2 * k + 2);
        ASSERT_EQ(got.has_value(), plain.has_value()) << k;
        if (plain) want.push_back(*plain);
    }
    ASSERT_EQ(want.size(), rows.size() - 2);  // the two rows below the limit
    const std::vector<Unit> units = find_units(ops);
    ASSERT_EQ(units.size(), 1u);
    const auto& got = units[0].candidates;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        const Candidate& a = got[k];
        const Candidate& b = want[k];
        EXPECT_TRUE(same_bits(a.lo, b.lo) && same_bits(a.hi, b.hi)) << k;
        EXPECT_TRUE(same_bits(a.power_lo, b.power_lo) && same_bits(a.power_hi, b.power_hi)) << k;
        EXPECT_TRUE(same_bits(a.perp, b.perp)) << k << " " << a.perp << " " << b.perp;
        EXPECT_EQ(a.angle_key, b.angle_key) << k;
        EXPECT_EQ(a.forward, b.forward) << k;
        EXPECT_EQ(a.is_scan, b.is_scan) << k;
        EXPECT_EQ(a.lead_zeros, b.lead_zeros) << k;
        EXPECT_EQ(a.trail_zeros, b.trail_zeros) << k;
        EXPECT_EQ(a.state, b.state) << k;
        EXPECT_EQ(a.power, b.power) << k;
    }
}

}  // namespace test_ops_merge_scanlines
