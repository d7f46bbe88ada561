// The overscan writes its padded scans after the walk, on the pool for long jobs: the result is the
// line-by-line rewrite's, command for command and byte for byte, with the same snapshot sharing.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/transform/contour_rewrites.hpp"

namespace test_ops_overscan {

namespace {

using namespace kelvane::ops;
namespace tf = kelvane::ops::transform;

// `lines` raster lines of mixed kinds: scans of 0 to 1500 bytes (some sharing one array, some with
// extra axes), line runs, scans outside any section, a diagonal scan, a scan that ends where it starts,
// and power changes between them so that runs of lines share different snapshots.
Ops mixed_raster(int lines) {
    Ops o;
    std::vector<std::uint8_t> shared(700);
    for (std::size_t i = 0; i < shared.size(); ++i) shared[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const PowerValues shared_bytes = PowerValues::copy_of(shared);
    const AxisValue rotary[] = {{Axis::A, 45.0}};
    o.scan_to(3, 3, 0, shared_bytes);  // before any section: kept
    (void)o.ops_section_start(SectionType::RASTER_FILL, "w", RasterMode::CONSTANT_POWER);
    for (int k = 0; k < lines; ++k) {
        const double y = k * 0.1;
        if (k % 97 == 0) o.set_power(0.01 * (k % 50));
        const int kind = k % 8;
        if (kind == 5) {
            o.move_to(0, y, 0);
            o.line_to(4, y, 0);
            o.line_to(9, y, 0);
            continue;
        }
        if (kind == 6) {
            (void)o.ops_section_end(SectionType::RASTER_FILL, RasterMode::CONSTANT_POWER);
            o.move_to(0, y, 0);
            o.scan_to(10, y, 0, shared_bytes);
            (void)o.ops_section_start(SectionType::RASTER_FILL, "w", RasterMode::CONSTANT_POWER);
            continue;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>((k * 37) % 1501));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + k);
        if (kind == 1) o.move_to(0, y, 0, make_extra_axes(rotary));
        else o.move_to(0, y, 0);
        switch (kind) {
            case 0: o.scan_to(10, y, 0, shared_bytes); break;
            case 1: o.scan_to(10, y, 0, PowerValues::copy_of(bytes), make_extra_axes(rotary)); break;
            case 2: o.scan_to(7, y + 3, 0.5, PowerValues::copy_of(bytes)); break;
            case 3: o.scan_to(0, y, 0, PowerValues::copy_of(bytes)); break;  // no length: kept
            default: o.scan_to(k % 2 ? 0.5 : 12.5, y, 0, PowerValues::copy_of(bytes)); break;
        }
    }
    (void)o.ops_section_end(SectionType::RASTER_FILL, RasterMode::CONSTANT_POWER);
    return o;
}

void expect_same(const Ops& got, const Ops& want) {
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.last_move_to(), want.last_move_to());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << i;
        // Snapshots shared where the reference shares them.
        if (i > 0 && want[i].state && want[i - 1].state) {
            ASSERT_EQ(got[i].state.shares_with(got[i - 1].state), want[i].state.shares_with(want[i - 1].state)) << i;
        }
    }
}

TEST(OpsOverscan, PooledPaddingIsTheLineByLineRewrite) {
    // Few lines (written on the caller's thread), and enough to go to the pool, with ranges of lines
    // that do not divide the count.
    for (const int lines : {1, 9, 300, 5000, 20011}) {
        for (const double distance : {0.25, 2.0}) {
            SCOPED_TRACE(testing::Message() << lines << " lines, " << distance << " mm");
            const Ops source = mixed_raster(lines);
            Ops want = source;
            tf::detail::apply_overscan_line_by_line(want, {distance});
            Ops pooled = source;
            tf::apply_overscan(pooled, {distance});
            expect_same(pooled, want);
            Ops one_thread = source;
            {
                tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
                tf::apply_overscan(one_thread, {distance});
            }
            expect_same(one_thread, want);
            // The source's scans are read, not changed.
            const Ops fresh = mixed_raster(lines);
            for (std::size_t i = 0; i < fresh.size(); ++i) ASSERT_EQ(source[i], fresh[i]) << i;
        }
    }
}

}  // namespace

}  // namespace test_ops_overscan
