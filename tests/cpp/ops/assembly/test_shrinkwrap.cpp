// The shrinkwrap assembler from the engine side: what it refuses before the hull, the failures of the
// hull, the assembler's checks, cancellation around the hull, and what it leaves untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ops/assembly/assembly.hpp"
#include "ops/assembly/custom.hpp"
#include "ops/assembly/shrinkwrap.hpp"
#include "progress_recorder.hpp"

namespace test_shrinkwrap {

namespace asm_ = kelvane::ops::assembly;
using kelvane::geo::Point2;
using kelvane::ops::Ops;
using kelvane::ops::State;
using kelvane::ops::part::ImageDimensions;
using kelvane::ops::part::Part;
using kelvane::ops::part::Pixels;
using kelvane::ops::part::WholeImageSource;

namespace {

using Recorder = kelvane::test::PollRecorder;

// A source whose whole read is `bytes` (none: it cannot hand the image over), whatever its dimensions say.
class FakeSource final : public kelvane::ops::part::ImageSource {
public:
    FakeSource(std::uint32_t w, std::uint32_t h, std::optional<std::vector<std::uint8_t>> bytes)
        : w_(w), h_(h), bytes_(std::move(bytes)) {}
    // Mutable because read_all() is const. The count tells a refusal made before the image was
    // read from one made after.
    mutable int whole_reads = 0;
    ImageDimensions dimensions() const override { return {w_, h_}; }
    kelvane::Result<std::uint32_t> read_slab(std::uint32_t, std::uint32_t, std::span<std::uint8_t>) const override {
        return 0u;
    }
    std::optional<Pixels> read_all() const override {
        // Counted before the check for missing bytes, so a read that fails still counts as one
        // attempt.
        ++whole_reads;
        if (!bytes_) return std::nullopt;
        return Pixels::copy_of(*bytes_);
    }
    bool is_cancelled() const override { return false; }

private:
    std::uint32_t w_, h_;
    std::optional<std::vector<std::uint8_t>> bytes_;
};

// A w x h image with the rectangle x0 <= x < x1, y0 <= y < y1 set to `level`.
std::vector<std::uint8_t> block(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                                std::uint32_t y1, std::uint8_t level = 255) {
    // Widening w before the multiplication keeps the product out of 32-bit arithmetic, where a
    // large image would wrap; the row index below does the same.
    std::vector<std::uint8_t> px(std::size_t{w} * h, 0);
    // Nothing clips the rectangle, so callers must keep x1 <= w and y1 <= h. For example,
    // block(10, 10, 2, 2, 8, 8) sets 6 x 6 = 36 pixels, and an empty range sets none.
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) px[std::size_t{y} * w + x] = level;
    return px;
}

WholeImageSource whole(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
    return {Pixels::copy_of(px), w, h};
}

// The placeholder makes an unexpected success show up as a plain text mismatch, without asking a
// successful result for its error.
std::string error_of(const kelvane::Result<Ops>& r) { return r ? std::string("<ok>") : r.error().message(); }

bool same_commands(const Ops& a, const Ops& b) {
    // The sizes must be compared first: std::equal is given no end for b and would read past it if
    // b were shorter.
    return a.size() == b.size() && std::equal(a.commands().begin(), a.commands().end(), b.commands().begin());
}

// NaN compares false with everything, so a size test written only as "size <= 0" would let it
// through; infinity passes such a test too. Both need cases of their own.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(ShrinkwrapAssembler, RefusedBeforeTheHull) {
    const std::vector<std::uint8_t> px = block(10, 10, 2, 2, 8, 8);
    struct Case {
        const char* name;
        Point2 size;
        std::optional<std::vector<std::uint8_t>> bytes;
        const char* error;
        // Zero means the part size was refused before the image was touched; one means the buffer
        // was asked for once and then found missing or of the wrong length.
        int whole_reads;
    };
    // A 10 x 10 image needs 100 bytes, so these hold 99 and 101, one off on each side.
    std::vector<std::uint8_t> short_buffer(px.begin(), px.end() - 1), long_buffer = px;
    long_buffer.push_back(0);
    const char* bad_size = "contour error: Part has invalid or zero size";
    const std::vector<Case> cases = {
        {"zero width", {0, 10}, px, bad_size, 0},
        {"negative height", {10, -1}, px, bad_size, 0},
        {"NaN width", {k_nan, 10}, px, bad_size, 0},
        {"infinite height", {10, k_inf}, px, bad_size, 0},
        {"no whole buffer", {10, 10}, std::nullopt,
         "contour error: Part's image source cannot materialise a full buffer — shrinkwrap requires an in-memory "
         "image",
         1},
        {"short buffer", {10, 10}, short_buffer, "contour error: image buffer does not match its dimensions", 1},
        {"long buffer", {10, 10}, long_buffer, "contour error: image buffer does not match its dimensions", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source claims 10 x 10 in every case, so only the part size or the bytes can cause
        // the refusal.
        FakeSource src(10, 10, c.bytes);
        EXPECT_EQ(error_of(asm_::assemble_shrinkwrap(src, {}, c.size)), c.error);
        EXPECT_EQ(src.whole_reads, c.whole_reads);
    }
}

TEST(ShrinkwrapAssembler, BlankImagesGiveNothingAndHulllessContentFails) {
    // The widths give buffers of 0, 7 and 2100 bytes. A blank image, even one without pixels, is a
    // success with no commands, not an error.
    for (std::uint32_t w : {0u, 1u, 300u}) {
        SCOPED_TRACE(w);
        auto r = asm_::assemble_shrinkwrap(whole(std::vector<std::uint8_t>(std::size_t{w} * 7, 0), w, 7), {}, {5, 5});
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->size(), 0u);
    }
    // Content in the last byte only, past every whole 4 KiB block, is still found.
    std::vector<std::uint8_t> last(100 * 100, 0);
    // Index 9999 lies beyond the two whole blocks, which end at 8192, and 1 is the smallest
    // nonzero level.
    last.back() = 1;
    // One pixel, and a straight run of pixels, trace no hull.
    for (const auto& px : {last, block(100, 100, 10, 50, 60, 51)}) {
        EXPECT_EQ(error_of(asm_::assemble_shrinkwrap(whole(px, 100, 100), {}, {5, 5})),
                  "contour error: Could not compute concave hull from image");
    }
}

TEST(ShrinkwrapAssembler, TraceLine) {
    // The sizes keep a decimal on whole numbers (50.0), while gravity drops it (1.0 prints as 1).
    EXPECT_EQ(asm_::shrinkwrap_trace_line("", {50, 25}, 0.1),
              "[hull] shrinkwrap face= size_mm=(50.0, 25.0) gravity=0.1\n");
    EXPECT_EQ(asm_::shrinkwrap_trace_line("2", {0.1, 1e16}, 1.0),
              "[hull] shrinkwrap face=2 size_mm=(0.1, 1e16) gravity=1\n");
    // Negative zero keeps its sign, and a small gravity is written out in decimals, not with an
    // exponent.
    EXPECT_EQ(asm_::shrinkwrap_trace_line("a b", {-0.0, k_nan}, 1e-7),
              "[hull] shrinkwrap face=a b size_mm=(-0.0, NaN) gravity=0.0000001\n");
}

TEST(ShrinkwrapAssembler, ThroughTheFaceLoop) {
    const auto run = [](Part& part, const Recorder& cb, const asm_::ShrinkwrapSpec& spec = {}) {
        return asm_::assemble_faces(*asm_::make_assembler(spec), part, State{}, cb, {}, std::nullopt);
    };
    // The image has 4 pixels per millimetre on the 10 x 5 mm part, so the 25 x 10 pixel block
    // measures 6.25 x 2.5 mm.
    const std::vector<std::uint8_t> px = block(40, 20, 5, 5, 30, 15);
    {
        Part part(std::nullopt, {10, 5});
        const Recorder cb;
        auto out = run(part, cb);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "Part has no image — set part.image before calling shrinkwrap");
    }
    for (int poll : {0, 1}) {  // before the work, then right after the hull
        SCOPED_TRACE(poll);
        Part part(std::nullopt, {10, 5});
        (void)part.set_image_source(std::make_unique<WholeImageSource>(whole(px, 40, 20)));
        Recorder cb;
        cb.cancel_at_poll = poll;
        auto out = run(part, cb);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "cancelled");
        // Polls count from zero, so cancelling at poll 1 makes two polls. An exact count shows
        // that work stopped at the first poll that reported cancellation.
        EXPECT_EQ(cb.polls, poll + 1);
    }
    Part part(std::nullopt, {10, 5});
    (void)part.set_image_source(std::make_unique<WholeImageSource>(whole(px, 40, 20)));
    asm_::ShrinkwrapSpec spec;
    spec.cut_side = "Outside";
    spec.offset_mm = 0.5;
    const Recorder cb;
    auto out = run(part, cb, spec);
    ASSERT_TRUE(out.has_value()) << out.error();
    auto built = asm_::assemble_shrinkwrap(*part.image_source(), spec, {10, 5});
    ASSERT_TRUE(built.has_value());
    // Without this, an empty outline would let the comparison below pass without proving anything.
    ASSERT_GT(built->size(), 2u);
    // The state the face loop writes first, then the outline unchanged: the assembler adds no state.
    const Recorder quiet;
    // A custom spec without lines leaves just the commands the face loop writes itself, so prefix
    // plus outline is the whole expected output.
    auto prefix =
        asm_::assemble_faces(*asm_::make_assembler(asm_::CustomSpec{}), part, State{}, quiet, {}, std::nullopt);
    ASSERT_TRUE(prefix.has_value());
    Ops expected = prefix->ops;
    expected.extend(*built);
    EXPECT_TRUE(same_commands(out->ops, expected));
    EXPECT_FALSE(out->is_scalable);
    EXPECT_TRUE(!out->material_effects || out->material_effects->empty());
    EXPECT_TRUE(!out->cleared_fragments || out->cleared_fragments->empty());
    // Running the assembler leaves the face's cleared area empty.
    EXPECT_TRUE(part.face("")->cleared.is_empty());
    EXPECT_EQ(out->start, kelvane::ops::ToolPose{});
    EXPECT_EQ(out->end, kelvane::ops::ToolPose{});
    // With exactly two reports, front and back are the whole sequence; an extra one in between
    // would fail here.
    ASSERT_EQ(cb.reports.size(), 2u);
    EXPECT_EQ(cb.reports.front(), (std::pair<double, std::string>{0.0, "shrinkwrap: assemble"}));
    EXPECT_EQ(cb.reports.back(), (std::pair<double, std::string>{1.0, "shrinkwrap: done"}));

    const auto a = asm_::make_assembler(spec);
    EXPECT_EQ(a->name(), "shrinkwrap");
    EXPECT_FALSE(a->is_scalable());
    EXPECT_FALSE(a->whole_part_only());
    // The clone is reached through the type-erased interface, so its spec is fetched by type and
    // compared by value.
    EXPECT_EQ(*a->boxed_clone()->as_any().get<asm_::ShrinkwrapSpec>(), spec);
}

}  // namespace test_shrinkwrap
