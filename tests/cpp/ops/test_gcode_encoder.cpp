// The G-code encoder's native contracts: cancellation polling, the 32-bit range of the line maps and a
// loop without allocations per command.
#include <gtest/gtest.h>

#include "counting_new.hpp"
#include "ops/convert/gcode.hpp"

namespace test_gcode_encoder {

namespace {

namespace conv = kelvane::ops::convert;
using kelvane::ops::Ops;

struct Counting final : kelvane::ops::callbacks::Callbacks {
    mutable int polls = 0;
    int cancel_at_poll = -1;
    void report_progress(double, std::string_view) const override {}
    bool is_cancelled() const override { return polls++ == cancel_at_poll; }
    void emit_chunk(kelvane::ops::callbacks::ChunkPayload) const override {}
};

TEST(GcodeEncoder, PollsEveryThousandCommandsFromTheFirst) {
    Ops ops;
    for (int i = 0; i < 2500; ++i) ops.line_to(i, 0, 0);
    Counting cb;
    ASSERT_TRUE(conv::encode_gcode(ops, {}, {}, cb).has_value());
    EXPECT_EQ(cb.polls, 3);

    Ops one;
    one.move_to(1, 0, 0);
    Counting first;
    first.cancel_at_poll = 0;
    EXPECT_EQ(conv::encode_gcode(one, {}, {}, first).error(), kelvane::KelvaneError::runtime_error("cancelled"));
    Counting later;
    later.cancel_at_poll = 2;
    EXPECT_EQ(conv::encode_gcode(ops, {}, {}, later).error(), kelvane::KelvaneError::runtime_error("cancelled"));
}

TEST(GcodeEncoder, LineMapsFitSigned32BitUpToTwoToThe31Minus1) {
    constexpr std::uint64_t max = (std::uint64_t{1} << 31) - 1;
    EXPECT_TRUE(conv::line_maps_fit_int32(max, max));
    EXPECT_FALSE(conv::line_maps_fit_int32(max + 1, 0));
    EXPECT_FALSE(conv::line_maps_fit_int32(0, max + 1));
}

TEST(GcodeEncoder, PacksLittleEndianAndNegativeOwnersAsMinusOne) {
    std::uint8_t r[8], o[8];
    conv::pack_op_to_machine_code({{0x01020304, -2}}, r);
    conv::pack_machine_code_to_op({-7, 0x0A0B0C0D}, o);
    const std::uint8_t want_r[8] = {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF};
    const std::uint8_t want_o[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(0, std::memcmp(r, want_r, 8));
    EXPECT_EQ(0, std::memcmp(o, want_o, 8));
}

Ops line_and_scan_job(int pairs) {
    Ops ops;
    ops.set_feed_rate(1000);
    ops.set_power(0.5);
    const std::uint8_t powers[] = {0, 0, 128, 128, 255, 255, 10, 10};
    for (int i = 0; i < pairs; ++i) {
        ops.line_to(i * 0.37, i * 0.11, 0);
        ops.scan_to(i * 0.37 + 1.25, i * 0.11, 0, kelvane::ops::PowerValues::copy_of(powers));
    }
    return ops;
}

// Allocations of one encoding, in stretches of `stretch` commands (0: one pass).
long allocations_of_encoding(const Ops& ops, std::size_t stretch) {
    const conv::GcodeDialectSpec dialect;
    conv::EncodeContext context;
    context.default_head_uid = "a long head uid that does not fit a short string";
    context.heads.push_back({context.default_head_uid, 1, 1000.0});
    const kelvane::ops::callbacks::NoCallbacks cb;
    long blocks = 0;
    {
        const kelvane::test::Counting counting;
        auto r = conv::encode_gcode_in_stretches(ops, dialect, context, cb, stretch);
        blocks = counting.count().blocks;
        EXPECT_TRUE(r.has_value());
    }
    return blocks;
}

TEST(GcodeEncoder, MakesNoAllocationPerCommand) {
    const Ops small = line_and_scan_job(25000);
    const Ops large = line_and_scan_job(50000);  // 10^5 line and scan commands
    allocations_of_encoding(small, 0);           // warms the per-thread scratch of the lineariser
    const long a = allocations_of_encoding(small, 0);
    const long b = allocations_of_encoding(large, 0);
    // Only the geometric growth of the text and the line map remains: a few blocks, whatever the size.
    EXPECT_LT(b, 100);
    EXPECT_LE(b - a, 8);
    // In stretches: a state, an encoder and its pieces per stretch (10 of them here), not per command.
    allocations_of_encoding(large, 10000);  // warms the workers' scratch
    EXPECT_LT(allocations_of_encoding(large, 10000), 2000);
}

}  // namespace

}  // namespace test_gcode_encoder
