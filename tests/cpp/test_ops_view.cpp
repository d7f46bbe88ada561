// The view encoder as the engine runs it: its name, its View output, the "no geometry to render" text,
// no progress and no cancellation poll; and a zoomed view of far lines against the same lines drawn whole.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/convert/encoder.hpp"
#include "ops/convert/view.hpp"

namespace {

namespace conv = kelvane::ops::convert;
using kelvane::ops::Ops;

// Records every report and answers the cancellation question with `cancelled`, counting the questions.
class Recorder final : public kelvane::ops::callbacks::Callbacks {
public:
    explicit Recorder(bool cancelled) : cancelled_(cancelled) {}
    void report_progress(double, std::string_view m) const override { reports.emplace_back(m); }
    bool is_cancelled() const override {
        ++polls;
        return cancelled_;
    }
    void emit_chunk(kelvane::ops::callbacks::ChunkPayload) const override {}
    mutable std::vector<std::string> reports;
    mutable int polls = 0;

private:
    bool cancelled_;
};

conv::ViewSpec spec_for(std::array<double, 4> box, double ppm) {
    conv::ViewSpec s;
    s.pixels_per_mm = {ppm, ppm};
    s.render_bbox = box;
    s.travel_color = {10, 20, 30, 40};
    for (std::size_t k = 0; k < 256; ++k) s.cut_lut[k] = {static_cast<std::uint8_t>(k), 0, 0, 255};
    return s;
}

TEST(ViewEncoder, RendersTheViewWithoutProgressOrCancellationPoll) {
    Ops ops;
    ops.move_to(1, 1, 0);
    ops.set_power(1.0);
    ops.line_to(9, 1, 0);
    const conv::ViewSpecEncoder encoder(spec_for({0, 0, 10, 10}, 2));
    EXPECT_EQ(encoder.name(), "view");
    for (bool cancelled : {false, true}) {
        const Recorder rec(cancelled);
        auto out = encoder.encode(ops, rec);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_EQ(out->index(), 3u);
        const auto& view = std::get<conv::RenderResult>(*out);
        EXPECT_EQ(view.width, 20u);
        EXPECT_EQ(view.height, 20u);
        EXPECT_EQ(view, conv::render_ops(ops, encoder.spec())->value());
        EXPECT_TRUE(rec.reports.empty());
        EXPECT_EQ(rec.polls, 0);
    }
}

TEST(ViewEncoder, DegenerateBoxIsNoGeometryToRender) {
    const Ops ops;
    for (const auto& box : {std::array<double, 4>{0, 0, 10, 0}, {0, 0, 0, 10}, {5, 0, 1, 10}}) {
        const Recorder rec(false);
        auto out = conv::ViewSpecEncoder(spec_for(box, 10)).encode(ops, rec);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "no geometry to render");
        EXPECT_TRUE(rec.reports.empty());
    }
}

TEST(ViewEncoder, TooLargeTexturePassesItsText) {
    auto spec = spec_for({0, 0, 65536, 32768}, 1);
    spec.max_dimension_px = 1u << 20;
    spec.max_total_pixels = 1ull << 40;
    auto out = conv::ViewSpecEncoder(spec).encode(Ops(), kelvane::ops::callbacks::NoCallbacks());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "texture too large: 65536x32768");
}

TEST(View, ZoomedViewOfFarLinesEqualsTheirWholeDrawing) {
    // Long powered lines mostly outside a 64 × 48 view: the view's bitmap equals the bounded drawer's cut
    // walk, which equals every position walked (tested with the drawer); here the view must add nothing
    // and lose nothing against drawing each segment itself onto a bitmap of the same size.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> d(-500.0, 500.0);
    Ops ops;
    ops.set_power(0.5);
    std::vector<std::array<double, 4>> segs;
    for (int i = 0; i < 300; ++i) {
        const double a = d(rng), b = d(rng), c = d(rng), e = d(rng);
        ops.move_to(a, b, 0);
        ops.line_to(c, e, 0);
        segs.push_back({a, b, c, e});
    }
    auto spec = spec_for({10, 20, 74, 68}, 1);
    spec.show_travel_moves = false;
    auto view = conv::render_ops(ops, spec);
    ASSERT_TRUE(view.has_value() && view->has_value());
    ASSERT_EQ((*view)->width, 64u);
    ASSERT_EQ((*view)->height, 48u);
    std::vector<std::uint8_t> expect(64 * 48 * 4, 0);
    const auto colour = conv::stroke_colour(spec.cut_lut[127]);
    for (const auto& s : segs) {
        const float f[4] = {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                            static_cast<float>(s[3])};
        kelvane::image::wu_line::draw_line_aa_bounded(expect, 64, 48, colour, f[0] - 10.0, 68.0 - f[1],
                                                      f[2] - 10.0, 68.0 - f[3]);
    }
    EXPECT_EQ((*view)->bitmap, expect);
}

}  // namespace
