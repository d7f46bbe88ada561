// The concave shrink-wrap hull: the driver of the passes and the finishing steps.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "geo/algo/hull/band.hpp"
#include "geo/algo/hull/diagnostics.hpp"
#include "geo/algo/hull/hull.hpp"
#include "geo/algo/border.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/transform.hpp"

namespace kelvane::geo::algo::hull {

namespace dg = diagnostics;

std::optional<std::vector<Point2>> get_concave_hull(std::span<const std::uint8_t> image, std::size_t width,
                                                    std::size_t height, bool allow_si, double gravity) {
    std::size_t count = 0;
    if (!border::checked_pixel_count(width, height, count) || image.size() < count) return std::nullopt;
    image = image.first(count);

    bool tracing = dg::tracing();
    if (tracing)
        dg::write_line("[hull] image=" + std::to_string(width) + "x" + std::to_string(height) +
                       " gravity=" + dg::plain(gravity) + " allow_self_intersections=" + dg::boolean(allow_si) + "\n");
    if (auto path = dg::environment_text("KELVANE_HULL_DUMP")) dg::dump_image(*path, image, width, height);

    // NaN passes the clamp unchanged; it pulls nothing, like gravity 0.
    const double g = std::isnan(gravity) ? 0.0 : std::clamp(gravity, 0.0, 1.0);
    const double G = 6.0 * g * g;
    if (G < 1e-6) return get_enclosing_hull(image, width, height);

    const std::vector<border::Contour> contours = border::find_external_contours(image, width, height);
    if (contours.empty()) return std::nullopt;
    if (tracing)
        dg::write_line("[hull] contours=" + std::to_string(contours.size()) + " effective_gravity=" + dg::fixed(G, 3) +
                       "\n");
    std::size_t total = 0;
    for (const auto& c : contours) total += c.size();
    // Below 3 points, or with a degenerate hull, the enclosing hull is none as well.
    if (total < 3) return std::nullopt;
    std::vector<Point2> points;
    points.reserve(total);
    for (const auto& c : contours) points.insert(points.end(), c.begin(), c.end());
    const Polygon convex = shape::polygon::get_polygon_convex_hull(points);
    if (convex.size() < 3) return std::nullopt;
    // A perimeter beyond the resampling bound (only on enormous images) keeps the enclosing hull.
    if (shape::polygon::resample_polygon_size(convex, 1.0) > shape::polygon::k_max_resample_points) return convex;
    Band band = shape::polygon::resample_polygon(convex, 1.0);
    if (tracing) dg::write_line("[hull] initial band points=" + std::to_string(band.size()) + "\n");

    const Mask mask{image, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
    const ClearanceGrid grid = build_clearance_grid(mask);
    auto workspace = make_shrink_workspace();

    // The passes stop once the gravity applied is within this of the whole.
    constexpr double k_gravity_slack = 1e-9;
    double applied = 0;
    int passes = 0;
    // A pass is a pure function of the band and the step: when one leaves the band as it was, the next
    // with the same step repeats it exactly.  Its result is reused, unless the passes print fold lines.
    bool repeat = false;
    double repeat_step = 0;
    ShrinkStats repeat_stats;
    for (int i = 0; applied < G - k_gravity_slack;) {
        const double step = std::min(G - applied, 0.05);
        const auto start = std::chrono::steady_clock::now();
        ShrinkStats stats;
        stats.progress = 1.0;
        if (band.size() >= 3) {
            if (repeat && step == repeat_step && !tracing) {
                stats = repeat_stats;
            } else {
                auto [next, s] = shrink_band(band, mask, grid, step, allow_si, *workspace);
                // Bit for bit: a -0 in place of a 0 can turn an angle by a full turn.
                repeat = next.size() == band.size() &&
                         std::memcmp(next.data(), band.data(), band.size() * sizeof(Point2)) == 0;
                repeat_step = step;
                repeat_stats = s;
                band = std::move(next);
                stats = s;
            }
        }
        ++passes;
        if (tracing) {
            const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
            dg::write_line("[hull] pass=" + std::to_string(passes) + " applied=" + dg::fixed(applied + step, 3) + "/" +
                           dg::fixed(G, 3) + " step=" + dg::fixed(step, 3) + " progress=" + dg::fixed(stats.progress, 3) +
                           " band=" + std::to_string(band.size()) + " touches=" + std::to_string(stats.touches) +
                           " free=" + std::to_string(stats.free) + " max_depth=" + dg::fixed(stats.max_depth, 2) +
                           " clamped=" + std::to_string(stats.clamped) + " anchored=" + std::to_string(stats.anchored) +
                           " si_limited=" + dg::boolean(stats.si_limited) + " time=" + dg::fixed(ms.count(), 1) +
                           "ms\n");
        }
        applied += step;
        if (stats.progress < 0.1) {
            if (tracing)
                dg::write_line("[hull] stop: band converged (progress " + dg::fixed(stats.progress, 3) + " < 0.1)\n");
            break;
        }
        if (++i >= MAX_SHRINK_ITERATIONS) break;
    }
    if (tracing) {
        if (applied < G - k_gravity_slack && passes >= MAX_SHRINK_ITERATIONS)
            dg::write_line("[hull] stop: MAX_SHRINK_ITERATIONS (" + std::to_string(MAX_SHRINK_ITERATIONS) +
                           ") reached, applied=" + dg::fixed(applied, 3) + "/" + dg::fixed(G, 3) + "\n");
        dg::write_line("[hull] done: passes=" + std::to_string(passes) + " applied=" + dg::fixed(applied, 3) + "/" +
                       dg::fixed(G, 3) + " final band points=" + std::to_string(band.size()) + "\n");
    }
    if (auto path = dg::environment_text("KELVANE_HULL_DUMP")) dg::dump_band(*path, band);

    if (!allow_si) {
        const Band kept = band;
        if (band.size() >= 8) band = smooth_aligned_sections(band, mask.width, mask.height);
        if (first_band_crossing(band)) band = kept;
    }
    return remove_spikes(std::move(band));
}

}  // namespace kelvane::geo::algo::hull
