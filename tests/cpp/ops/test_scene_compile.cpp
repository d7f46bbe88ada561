// Scene compilation internals: offset remapping onto wrapped ranges, the float32 world transform and
// the scene encoder's progress and cancellation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/convert/encoder.hpp"
#include "ops/convert/scene.hpp"
#include "progress_recorder.hpp"

namespace test_scene_compile {

namespace {

namespace conv = kelvane::ops::convert;
using kelvane::ops::Ops;

using Recorder = kelvane::test::ProgressRecorder;

// Each offset counts vertices, two per segment, and the lists such as a hold running piece counts,
// so the result is twice the pieces up to that offset. Offset 4 is one segment into A: 2 · a[1] =
// 6. Offset 12 passes all of A and reaches the end of B: 2 · (4 + 5) = 18. Offsets between the
// ranges, 8 and 10, stay at A's total of 8.
TEST(SceneRemapOffsets, CountsOnlyWrappedVerticesOfPassedAndReachedRanges) {
    // Range A: vertices 2..6 (two segments) wrapped into 3 + 1 pieces; range B: vertices 10..12 (one
    // segment) wrapped into 5 pieces.  Vertices 0..2, 6..10 and from 12 on lie outside every range.
    const std::vector<std::int32_t> a = {0, 3, 4}, b = {0, 5};
    const conv::WrappedRange ranges[] = {{2, a}, {10, b}};
    std::vector<std::int32_t> offsets = {0, 2, 4, 6, 8, 10, 12, 14};
    conv::remap_offsets(offsets, ranges);
    EXPECT_EQ(offsets, (std::vector<std::int32_t>{0, 0, 6, 8, 8, 8, 18, 18}));
}

TEST(SceneRemapOffsets, RestartsForASmallerOffsetAndHandlesNoRanges) {
    const std::vector<std::int32_t> a = {0, 2};
    const conv::WrappedRange ranges[] = {{0, a}};
    // The drop from 2 to 0 means that a scan carrying its range position and total forward must
    // start over here, or the second entry would keep the 4 of the first.
    std::vector<std::int32_t> offsets = {2, 0, 2};
    conv::remap_offsets(offsets, ranges);
    EXPECT_EQ(offsets, (std::vector<std::int32_t>{4, 0, 4}));
    // With no wrapped range every vertex lies outside, so each offset becomes 0 instead of staying
    // as it was.
    std::vector<std::int32_t> none = {0, 4};
    conv::remap_offsets(none, {});
    EXPECT_EQ(none, (std::vector<std::int32_t>{0, 0}));
}

TEST(SceneTransform, RowsInFloatArithmeticAndWholeTriplesOnly) {
    std::array<float, 16> m{};
    // The matrix is row-major with the translation in the fourth column: x = 0.1 · 3 + 1, y = 2 ·
    // 4, z = −5 + 0.5. The trailing 7 is no whole triple and must stay unchanged.
    m[0] = 0.1f, m[3] = 1.0f, m[5] = 2.0f, m[10] = -1.0f, m[11] = 0.5f;
    m[12] = 9.0f, m[15] = 9.0f;  // the fourth row is not used
    std::vector<float> v = {3.0f, 4.0f, 5.0f, 7.0f};
    conv::apply_transform(v, m);
    EXPECT_EQ(v, (std::vector<float>{0.1f * 3.0f + 1.0f, 8.0f, -5.0f + 0.5f, 7.0f}));
    std::vector<float> out;
    // The double coordinates are narrowed to float; 1e40 exceeds the largest float and arrives as
    // infinity.
    conv::push_segment(out, {0.1, 2, 3}, {4, 5, 1e40});
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], 0.1f);
    EXPECT_TRUE(std::isinf(out[5]));
}

TEST(SceneEncoder, ReportsAroundTheCompileAndChecksCancellationFirst) {
    Ops ops;
    ops.set_power(1.0);
    ops.line_to(1, 0, 0);
    conv::SceneSpec spec;
    // Ones on the first three diagonal entries keep coordinates unchanged, so the vertices below
    // can be compared with the command's own; the line starts at the origin because no move
    // precedes it.
    spec.world_to_visual[0] = spec.world_to_visual[5] = spec.world_to_visual[10] = 1.0f;
    const conv::SceneSpecEncoder enc(spec);
    EXPECT_EQ(enc.name(), "scene3d");
    Recorder cb;
    auto r = enc.encode(ops, cb);
    ASSERT_TRUE(r.has_value());
    const auto* scene = std::get_if<conv::Scene>(&*r);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->groups.size(), 1u);
    EXPECT_EQ(scene->groups[0].powered_verts, (std::vector<float>{0, 0, 0, 1, 0, 0}));
    const std::vector<std::pair<double, std::string>> want = {{0.0, "scene3d: compile"}, {1.0, "scene3d: done"}};
    EXPECT_EQ(cb.reports, want);

    Recorder cancelled;
    cancelled.cancelled = true;
    auto c = enc.encode(ops, cancelled);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "cancelled");
    // An empty list shows that cancellation is checked before the first progress report.
    EXPECT_TRUE(cancelled.reports.empty());
}

TEST(SceneCompile, GroupsWithoutWorkWriteNoOffsetsAndLaterEqualHeadsShareAnIndex) {
    Ops ops;
    for (int i = 0; i < 3; ++i) {
        ops.set_head(i == 1 ? "b" : "a");
        ops.set_power(0.5);
        ops.line_to(i, 1, 0);
    }
    const conv::CompiledSceneData s = ops.compile_scene_3d(conv::SceneSpec{});
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_FALSE(s.groups[0].is_rotary);
    EXPECT_EQ(s.laser_uid_order, (std::vector<std::string>{"a", "b"}));
    // Nine commands give ten entries: command k owns the vertices from entry k up to entry k + 1.
    // Only the lines, commands 2, 5 and 8, add two each.
    EXPECT_EQ(s.groups[0].powered_cmd_offsets, (std::vector<std::int32_t>{0, 0, 0, 2, 2, 2, 4, 4, 4, 6}));
}

TEST(SceneCompile, SequencesAreReservedFromTheCommandKindsOfTheirGroup) {
    // 5 powered lines, 5 zero-power lines, 2 moves (the first draws no travel), 40 state commands.
    Ops ops;
    ops.set_power(1.0);
    ops.move_to(0, 0, 0);
    for (int i = 1; i <= 5; ++i) ops.line_to(i, 0, 0);
    for (int i = 0; i < 40; ++i) ops.set_feed_rate(100 + i);
    ops.set_power(0.0);
    for (int i = 1; i <= 3; ++i) ops.line_to(i, 1, 0);
    ops.move_to(0, 2, 0);
    for (int i = 1; i <= 2; ++i) ops.line_to(i, 2, 0);
    const conv::CompiledSceneData s = ops.compile_scene_3d(conv::SceneSpec{});
    ASSERT_EQ(s.groups.size(), 1u);
    const conv::VertexGroupData& g = s.groups[0];
    // Five lines of two vertices with three coordinates make 30. The exact capacities show that
    // the 40 state commands reserve nothing.
    EXPECT_EQ(g.powered_verts.size(), 30u);
    EXPECT_EQ(g.powered_verts.capacity(), 30u);
    // Four values per vertex for the same ten vertices.
    EXPECT_EQ(g.powered_attrib.capacity(), 40u);
    EXPECT_EQ(g.zero_power_verts.size(), 30u);
    EXPECT_EQ(g.zero_power_verts.capacity(), 30u);
    EXPECT_EQ(g.travel_verts.size(), 6u);
    // Both moves are reserved at six floats each, although only the second one fills its share, so
    // capacity may exceed size here.
    EXPECT_EQ(g.travel_verts.capacity(), 12u);
    EXPECT_EQ(g.overlay_positions.capacity(), 0u);
}

}  // namespace

}  // namespace test_scene_compile
