// The view encoder as the engine runs it: its name, its View output, the "no geometry to render" text,
// no progress and no cancellation poll; and a zoomed view of far lines against the same lines drawn whole.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/convert/encoder.hpp"
#include "ops/convert/view.hpp"
#include "image/wu_line.hpp"

namespace test_ops_view {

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

// A toolpath that exercises every stroke kind, heavily overlapping and translucent so that any blend out
// of order, lost or doubled changes bytes: travel, zero-power cuts (also a NaN power), powered cuts at
// many levels, arcs, cubics, quadratics, scan lines with zero runs, and a few lines far outside the view.
Ops mixed_ops(std::uint64_t seed, int segments) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(-2.0, 34.0), far(-1e7, 1e7), unit(0.0, 1.0);
    Ops ops;
    ops.move_to(d(rng), d(rng), 0);
    for (int i = 0; i < segments; ++i) {
        const double u = unit(rng);
        if (i % 40 == 0) ops.set_power(i % 80 == 0 ? 0.0 : i % 120 == 40 ? std::nan("") : unit(rng));
        if (u < 0.08)
            ops.move_to(d(rng), d(rng), 0);
        else if (u < 0.09)
            ops.arc_to(d(rng), d(rng), 3 * unit(rng) - 1.5, 3 * unit(rng) - 1.5, u < 0.085, 0);
        else if (u < 0.13)
            ops.bezier_to({d(rng), d(rng), 0}, {d(rng), d(rng), 0}, {d(rng), d(rng), 0});
        else if (u < 0.15)
            ops.quadratic_bezier_to({d(rng), d(rng), 0}, {d(rng), d(rng), 0});
        else if (u < 0.17) {
            std::vector<std::uint8_t> power(17);
            for (auto& p : power) p = unit(rng) < 0.4 ? 0 : static_cast<std::uint8_t>(256 * unit(rng));
            ops.scan_to(d(rng), d(rng), 0, kelvane::ops::PowerValues::copy_of(power));
        } else if (u < 0.18) {
            ops.line_to(far(rng), far(rng), 0);
            ops.move_to(d(rng), d(rng), 0);  // back, so that no curve starts far away
        } else
            ops.line_to(d(rng), d(rng), 0);
    }
    return ops;
}

conv::ViewSpec translucent_spec(bool show_travel) {
    conv::ViewSpec s;
    s.travel_color = {40, 60, 20, 90};
    s.zero_power_color = {0, 70, 110, 130};
    for (std::size_t k = 0; k < 256; ++k) {
        const auto a = static_cast<std::uint8_t>(k * 7 % 256);
        s.cut_lut[k] = {static_cast<std::uint8_t>(a / 3), static_cast<std::uint8_t>(a / 2), a, a};
        s.engrave_lut[k] = {static_cast<std::uint8_t>(k / 2), 0, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)};
    }
    s.show_travel_moves = show_travel;
    return s;
}

TEST(View, EveryBandCountDrawsTheReferenceBytes) {
    // The streamed, banded renderer against the composition as first written (whole vertex arrays, one
    // thread), onto a bitmap that already holds an image, for views that fit, zoom in and cut the rows.
    const std::vector<std::array<double, 4>> boxes{{0, 0, 32, 32}, {7.3, 4.1, 15.9, 29.7}, {-50, -50, 90, 90}};
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes{{64, 64}, {37, 91}, {200, 3}};
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const Ops ops = mixed_ops(seed, 1500);
        for (bool show : {true, false}) {
            const auto spec = translucent_spec(show);
            for (const auto& box : boxes)
                for (const auto& [w, h] : sizes) {
                    std::vector<std::uint8_t> background(w * h * 4);
                    std::mt19937_64 fill(seed);
                    for (auto& b : background) b = static_cast<std::uint8_t>(fill());
                    auto expect = background;
                    ASSERT_TRUE(*conv::render_ops_into_reference(ops, spec, expect.data(), expect.size(), w, h, box));
                    for (std::size_t bands : {0u, 1u, 2u, 3u, 7u, 500u}) {
                        auto ours = background;
                        ASSERT_TRUE(*conv::render_ops_into_bands(ops, spec, ours.data(), ours.size(), w, h, box, bands));
                        ASSERT_EQ(ours, expect) << seed << " " << show << " " << box[0] << " " << w << "x" << h
                                                << " bands " << bands;
                    }
                }
        }
    }
}

TEST(View, AutomaticBandsOfALargeViewDrawTheReferenceBytes) {
    // Enough strokes and rows for render_ops and the batch to split the rows among the pool's threads.
    const Ops ops = mixed_ops(9, 60000);
    auto spec = translucent_spec(true);
    spec.pixels_per_mm = {9.5, 9.5};
    spec.render_bbox = {-1, -1, 35, 35};
    auto view = conv::render_ops(ops, spec);
    ASSERT_TRUE(view.has_value() && view->has_value());
    const auto& r = **view;
    std::vector<std::uint8_t> expect(r.bitmap.size(), 0);
    ASSERT_TRUE(*conv::render_ops_into_reference(ops, spec, expect.data(), expect.size(), r.width, r.height, spec.render_bbox));
    EXPECT_EQ(r.bitmap, expect);
    std::vector<conv::ViewJob> jobs{{ops, spec}, {mixed_ops(10, 3000), translucent_spec(false)}};
    jobs[1].spec.pixels_per_mm = {3, 3};
    jobs[1].spec.render_bbox = {0, 0, 40, 30};
    const auto batch = conv::render_ops_batch(jobs);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0]->bitmap, expect);
    EXPECT_EQ(batch[1], conv::render_ops(jobs[1].ops, jobs[1].spec)->value());
}

TEST(View, StrokesWalkedInStretchesDrawTheReferenceBytes) {
    // Far more commands than one stretch of the stroke walk holds: a power change as the last command of
    // a stretch and as the first of the next, a stretch of state commands and markers only (the walk
    // must carry the power and the current point across it), a move as a stretch's first command, and
    // arcs, curves and scan lines in between.
    constexpr std::size_t stretch = std::size_t{1} << 16;
    // Few strokes over most of the view, so that no pixel is drawn over often enough to forget a stroke.
    Ops ops = mixed_ops(11, 2000);
    ops.set_power(0.6);
    while (ops.size() % stretch != stretch - 1 || ops.size() < stretch) ops.line_to(static_cast<double>(ops.size() % 31), 3, 0);
    ops.set_power(0.9);
    ops.set_power(0.2);
    while (ops.size() % stretch != 0 || ops.size() < 3 * stretch) ops.set_feed_rate(static_cast<int>(ops.size() % 900 + 1));
    ops.line_to(20, 20, 0);
    while (ops.size() % stretch != 0) ops.line_to(static_cast<double>(ops.size() % 29), 17, 0);
    ops.move_to(5, 30, 0);
    ops.extend(mixed_ops(12, 2000));
    for (const bool show : {true, false}) {
        auto spec = translucent_spec(show);
        spec.pixels_per_mm = {4, 4};
        spec.render_bbox = {-1, -1, 35, 35};
        auto view = conv::render_ops(ops, spec);
        ASSERT_TRUE(view.has_value() && view->has_value());
        const auto& r = **view;
        std::vector<std::uint8_t> expect(r.bitmap.size(), 0);
        ASSERT_TRUE(*conv::render_ops_into_reference(ops, spec, expect.data(), expect.size(), r.width, r.height,
                                                     spec.render_bbox));
        EXPECT_EQ(r.bitmap, expect) << show;
    }
}

// Segments chosen against the shortcut for lines well inside the bitmap: ends at its borders and beyond,
// near-horizontal and near-vertical ones, diagonals (gradient exactly 1), zero-length and sub-pixel ones
// (both ends on one position), ends on whole and half pixels (coverages exactly 0 and 1) and long ones.
Ops edge_segments(std::uint64_t seed, double w, double h, int count) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto x_in = [&](double margin) { return -margin + (w + 2 * margin) * unit(rng); };
    auto y_in = [&](double margin) { return -margin + (h + 2 * margin) * unit(rng); };
    Ops ops;
    for (int i = 0; i < count; ++i) {
        if (i % 25 == 0) ops.set_power(i % 100 == 0 ? 0.0 : unit(rng));
        double x0 = x_in(4), y0 = y_in(4), x1, y1;
        const double d = 12 * unit(rng) - 6;
        switch (i % 10) {
            case 0: x1 = x0 + d, y1 = y0 + 1e-3 * unit(rng) - 5e-4; break;        // near-horizontal
            case 1: x1 = x0 + 1e-3 * unit(rng) - 5e-4, y1 = y0 + d; break;        // near-vertical
            case 2: x1 = x0 + d, y1 = y0 + d; break;                              // diagonal
            case 3: x1 = x0 + 1e-10 * unit(rng), y1 = y0; break;                  // zero length
            case 4: x1 = x0 + 0.6 * unit(rng) - 0.3, y1 = y0 + 0.6 * unit(rng) - 0.3; break;  // one position
            case 5:  // whole and half pixels
                x0 = std::round(x0) + (i % 20 == 5 ? 0.5 : 0.0), y0 = std::round(y0);
                x1 = x0 + std::round(d), y1 = y0 + std::round(d / 2) + (i % 40 == 5 ? 0.5 : 0.0);
                break;
            case 6: x0 = unit(rng) * 3, x1 = x0 + d; y1 = y0 + d / 3; break;      // at the left border
            case 7: y0 = h - unit(rng) * 3, y1 = y0 - d; x1 = x0 + d / 2; break;  // at the bottom border
            case 8: x1 = x_in(40), y1 = y_in(40); break;                          // long, often leaving
            default: x1 = x0 + d, y1 = y0 + 12 * unit(rng) - 6; break;
        }
        ops.move_to(x0, h - y0, 0);  // the view's rows run down: y in mm is h − row
        ops.line_to(x1, h - y1, 0);
    }
    return ops;
}

class ViewInsideWalk : public ::testing::TestWithParam<bool> {};

TEST_P(ViewInsideWalk, DrawsTheReferenceBytes) {
    // render_ops and render_ops_into on the caller's thread (the shortcut and its batched blends, wide or
    // not) against the composition as first written, over an image and onto a fresh bitmap.
    kelvane::image::wu_line::allow_wide_blend(GetParam());
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes{{64, 48}, {7, 300}, {301, 5}, {5, 5}};
    for (std::uint64_t seed = 1; seed <= 3; ++seed)
        for (const auto& [w, h] : sizes) {
            const Ops ops = edge_segments(seed, static_cast<double>(w), static_cast<double>(h), 4000);
            for (bool show : {true, false}) {
                auto spec = translucent_spec(show);
                const std::array<double, 4> box{0, 0, static_cast<double>(w), static_cast<double>(h)};
                std::vector<std::uint8_t> background(w * h * 4);
                std::mt19937_64 fill(seed);
                for (auto& b : background) b = static_cast<std::uint8_t>(fill());
                auto expect = background, ours = background;
                ASSERT_TRUE(*conv::render_ops_into_reference(ops, spec, expect.data(), expect.size(), w, h, box));
                ASSERT_TRUE(*conv::render_ops_into(ops, spec, ours.data(), ours.size(), w, h, box));
                ASSERT_EQ(ours, expect) << seed << " " << w << "x" << h << " " << show;
                // A zoomed view: 2.5 pixels per mm, lines crossing the box's edges.
                const std::array<double, 4> zoom{2, 3, 2 + w / 2.5, 3 + h / 2.5};
                expect = ours = background;
                ASSERT_TRUE(*conv::render_ops_into_reference(ops, spec, expect.data(), expect.size(), w, h, zoom));
                ASSERT_TRUE(*conv::render_ops_into(ops, spec, ours.data(), ours.size(), w, h, zoom));
                ASSERT_EQ(ours, expect) << seed << " " << w << "x" << h << " " << show << " zoomed";
                // The allocating form, on its zeroed bitmap.
                spec.pixels_per_mm = {1, 1};
                spec.render_bbox = box;
                const auto view = conv::render_ops(ops, spec);
                ASSERT_TRUE(view.has_value() && view->has_value());
                std::vector<std::uint8_t> zero(w * h * 4, 0);
                ASSERT_TRUE(*conv::render_ops_into_reference(ops, spec, zero.data(), zero.size(), w, h, box));
                ASSERT_EQ((*view)->bitmap, zero) << seed << " " << w << "x" << h << " " << show << " render_ops";
            }
        }
    kelvane::image::wu_line::allow_wide_blend(true);
}

INSTANTIATE_TEST_SUITE_P(WideAndBaselineBlend, ViewInsideWalk, ::testing::Bool());

}  // namespace

}  // namespace test_ops_view
