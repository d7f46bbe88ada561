/*
 * Reduces the effects of many operations on one stock to a MaterialState: outlines removed through
 * the full depth, one map of maximum fluence, and the sources involved. fold_effects validates the
 * spec, then picks the plate or the cylinder fold. Both gather into a FoldParts, finish its
 * provenance and end in finish_state, which builds the map and moves the parts out. Rasters enter
 * through make_raster_view, whose checks let the sampling loop index the fluence buffer directly.
 * The map is filled by inverse mapping: a surface pixel's centre is carried back into a view and
 * reads the pixel it lands in.
 */
#include "ops/material/fold.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <string>
#include <variant>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/transform.hpp"

namespace kelvane::ops::material {
namespace {

namespace poly = geo::shape::polygon;

// The smallest normal double. As a floor for the density it keeps 1 / p finite.
constexpr double k_min_positive = std::numeric_limits<double>::min();  // 2.2250738585072014e-308
// An interval starting this close below the surface still counts as open to it; a bottom this close
// above -thickness still reaches through.
constexpr double k_depth_tolerance = 1e-9;

// NaN fails as well, since NaN > 0 is false.
bool positive_finite(double v) { return v > 0 && std::isfinite(v); }

// NaN and negatives give 0, values beyond the range the largest size.
std::size_t saturate_size(double v) {
    // The negated test also catches NaN, which v <= 0 would let through to the cast.
    if (!(v > 0)) return 0;
    // The bound is 2^64, the first value past a 64-bit size; casting it or anything larger is
    // undefined behaviour.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

// Gives the message of the first failed check. Entries are not looked at: a raster that cannot be
// sampled is dropped later by make_raster_view instead of failing the fold.
std::optional<std::string> validate(const MaterialFoldSpec& spec) {
    if (const auto* c = std::get_if<CylinderStock>(&spec.stock)) {
        if (!positive_finite(c->diameter)) return "stock diameter must be a positive finite number";
        if (!positive_finite(c->length)) return "stock length must be a positive finite number";
    } else {
        const auto& p = std::get<PrismaticStock>(spec.stock);
        if (p.polygons.empty()) return "stock has no polygons";
        if (!positive_finite(p.thickness)) return "stock thickness must be a positive finite number";
    }
    if (!positive_finite(spec.grid.px_per_mm)) return "grid px_per_mm must be a positive finite number";
    return std::nullopt;
}

// What the entries contribute: provenance, the first escalation, placed void footprints, raster views.
struct FoldParts {
    std::optional<Escalation> escalation;
    std::vector<std::string> provenance;
    geo::PolygonGroup voids;
    std::vector<RasterView> views;
    std::vector<geo::Matrix> placements;

    // Keeps views and placements in step, because build_surface_map pairs them by index; a
    // rejected effect adds to neither.
    bool add_raster(const RasterEffect& effect, const geo::Matrix& placement) {
        auto view = make_raster_view(effect, placement);
        if (!view) return false;
        views.push_back(std::move(*view));
        placements.push_back(placement);
        return true;
    }
    // Later violations are ignored, so the state names the earliest one in entry order.
    void escalate(EscalationKind kind, const std::string& key) {
        if (!escalation) escalation = Escalation{kind, key};
    }
    // std::unique drops only neighbouring duplicates, hence the sort first: b, a, b becomes a, b.
    void finish_provenance() {
        std::sort(provenance.begin(), provenance.end());
        provenance.erase(std::unique(provenance.begin(), provenance.end()), provenance.end());
    }
};

// Consumes the parts: provenance and escalation are moved out, so this has to be the last step of
// a fold.
Result<MaterialState> finish_state(MaterialProfile profile, FoldParts& parts,
                                   geo::PolygonGroup voids, const MaterialFoldSpec& spec,
                                   geo::Point2 minimum, geo::Point2 maximum) {
    auto map = build_surface_map(spec.grid.px_per_mm, parts.views, parts.placements, minimum, maximum,
                                 spec.grid.max_px);
    if (!map) return fail(std::move(map.error()));
    MaterialState state;
    state.profile = profile;
    state.void_polygons = std::move(voids);
    state.surface_map = std::move(map->surface);
    state.grid = map->grid;
    state.provenance = std::move(parts.provenance);
    state.escalation = std::move(parts.escalation);
    state.wavelength_nm = spec.wavelength_nm;
    state.max_power_watts = spec.max_power_watts;
    return state;
}

Result<MaterialState> fold_prismatic(const MaterialFoldSpec& spec, const PrismaticStock& stock) {
    FoldParts parts;
    // For a 3 mm plate this is -2.999999999, so a z_to of -3 counts as through and one of -2.5
    // does not.
    const double bottom = k_depth_tolerance - stock.thickness;
    for (const FoldEntry& entry : spec.entries) {
        if (entry.effects.empty()) continue;
        // Recorded before the effects are examined, so an entry counts as a source even when each
        // of its effects is skipped below.
        parts.provenance.push_back(entry.source_key);
        for (const MaterialEffect& effect : entry.effects) {
            if (const auto* v = std::get_if<VectorEffect>(&effect)) {
                if (v->polygons.empty()) continue;
                // Negated so that a NaN start escalates too. A cut starting at -1 is not open to
                // the surface: it adds no void, and the fold goes on with the next effect.
                if (v->z_from && !(*v->z_from >= -k_depth_tolerance)) {
                    parts.escalate(EscalationKind::TopOpenViolation, entry.source_key);
                    continue;
                }
                // A pocket that stops above the bottom is left out without an escalation, because
                // void_polygons holds only removal through the full thickness.
                if (v->z_to && !(*v->z_to <= bottom)) continue;
                auto placed = poly::transform_polygons(v->polygons, entry.placement);
                parts.voids.insert(parts.voids.end(), std::make_move_iterator(placed.begin()),
                                   std::make_move_iterator(placed.end()));
            } else if (const auto* r = std::get_if<RasterEffect>(&effect)) {
                parts.add_raster(*r, entry.placement);
            } else {
                parts.escalate(EscalationKind::SolidProfileRequired, entry.source_key);
            }
        }
    }
    parts.finish_provenance();
    geo::PolygonGroup voids;
    // The union merges overlapping footprints before the intersection trims what overhangs the
    // plate's outline.
    if (!parts.voids.empty()) voids = poly::get_polygons_group_intersection(poly::get_polygons_union(parts.voids), stock.polygons);
    const geo::Rect b = poly::get_polygon_group_bounds(stock.polygons);
    return finish_state(MaterialProfile::Prismatic, parts, std::move(voids), spec, {b.x_min, b.y_min},
                        {b.x_max, b.y_max});
}

// Only rasters count here: vector and volume effects add neither a void nor an escalation, and an
// entry becomes a source only if at least one of its rasters could be sampled.
Result<MaterialState> fold_cylindrical(const MaterialFoldSpec& spec, const CylinderStock& stock) {
    FoldParts parts;
    for (const FoldEntry& entry : spec.entries) {
        bool used = false;
        for (const MaterialEffect& effect : entry.effects)
            if (const auto* r = std::get_if<RasterEffect>(&effect)) used |= parts.add_raster(*r, entry.placement);
        if (used) parts.provenance.push_back(entry.source_key);
    }
    parts.finish_provenance();
    // Half the circumference, which puts y = 0 in the middle of the unrolled strip: a diameter of
    // 50 gives rows from about -78.54 to 78.54.
    const double h = stock.diameter * std::numbers::pi * 0.5;
    return finish_state(MaterialProfile::Cylindrical, parts, {}, spec, {0, -h}, {stock.length, h});
}

// One view prepared for a row sweep: the inverse placement and the view's grid.
struct Sampler {
    const RasterView* view;
    geo::Matrix inverse;
    double width, height;

    // The half-open range of surface columns outside which the row's samples certainly fall outside
    // the view: the sample coordinate is linear in the column, so the range is solved from its two ends
    // with a pixel of margin plus a bound on the rounding.  The full row whenever anything is not finite.
    std::pair<std::size_t, std::size_t> columns(double py, double min_x, double p, std::size_t cols) const {
        const auto& m = inverse.m;
        const double x_far = std::fabs(min_x) + (static_cast<double>(cols) + 1.0) / p;
        double lo = 0, hi = static_cast<double>(cols);
        auto clip = [&](double m_x, double m_y, double m_t, double origin, double density, double size) {
            // u(c) = ((m_x·(min_x + (c + 0.5)/p) + m_y·py + m_t) − origin)·density = u0 + c·du
            const double u0 = (m_x * (min_x + 0.5 / p) + m_y * py + m_t - origin) * density;
            const double du = m_x * density / p;
            const double slack =
                1.0 + 1e-12 * (std::fabs(m_x) * x_far + std::fabs(m_y * py) + std::fabs(m_t) + std::fabs(origin)) *
                          std::fabs(density);
            if (!std::isfinite(u0) || !std::isfinite(du) || !std::isfinite(slack)) return;
            // Example with an identity inverse, min_x 0, p 10 and a view at origin 10 with density
            // 10 and width 100: u0 is -99.5 and du is 1, so the solved ends are about 98.5 and
            // 200.5 and the range becomes [97, 203). The columns that really hit are 100 to 199;
            // sample_row rejects the rest.
            const double a = -slack, b = size + slack;
            // The coordinate is constant along the row, as v is for an unrotated placement. The
            // row is then wholly in or wholly out, and hi below lo marks it empty; the second clip
            // can only narrow the range, so it stays empty.
            if (du == 0) {
                if (!(u0 >= a && u0 <= b)) hi = lo - 1;
                return;
            }
            double c0 = (a - u0) / du, c1 = (b - u0) / du;
            // A mirrored or half-turned placement has a negative du, which swaps the two ends.
            if (c0 > c1) std::swap(c0, c1);
            lo = std::fmax(lo, std::floor(c0) - 1.0);
            hi = std::fmin(hi, std::ceil(c1) + 2.0);
        };
        clip(m[0], m[3], m[6], view->origin_mm.x, view->px_per_mm.x, width);
        clip(m[1], m[4], m[7], view->origin_mm.y, view->px_per_mm.y, height);
        if (!(hi > lo)) return {0, 0};
        return {saturate_size(lo), std::min(saturate_size(hi), cols)};
    }

    // Raises row[c] to this view's sample at each surface point (px[c], py) for c in [begin, end).
    void sample_row(float* row, const double* px, double py, std::size_t begin, std::size_t end) const {
        const auto& m = inverse.m;
        // The y terms are constant along a row, so they are computed once outside the loop.
        const double yx = m[3] * py, yy = m[4] * py;
        const double ox = view->origin_mm.x, oy = view->origin_mm.y;
        const double sx = view->px_per_mm.x, sy = view->px_per_mm.y;
        const std::size_t w = view->size_px.width;
        const float* data = view->values.data();
        for (std::size_t c = begin; c < end; ++c) {
            const double lx = m[0] * px[c] + yx + m[6];
            const double ly = m[1] * px[c] + yy + m[7];
            // floor(u) in [0, size) exactly when u is; NaN converts to index 0.
            const double u = (lx - ox) * sx, v = (ly - oy) * sy;
            std::size_t ci, ri;
            // The range is tested before the cast, since truncation would turn -0.3 into column 0.
            // The upper end is open: with a width of 100, u = 99.9 reads column 99 and u = 100 is
            // skipped.
            if (u >= 0 && u < width) ci = static_cast<std::size_t>(u);
            else if (u != u) ci = 0;
            else continue;
            if (v >= 0 && v < height) ri = static_cast<std::size_t>(v);
            else if (v != v) ri = 0;
            else continue;
            const float s = data[ri * w + ci];
            // A NaN sample fails this comparison, and rows start at 0, so neither NaN nor a
            // negative fluence reaches the map.
            if (s > row[c]) row[c] = s;
        }
    }
};

bool all_finite(const geo::Matrix& m) {
    return std::all_of(m.m.begin(), m.m.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

std::optional<RasterView> make_raster_view(const RasterEffect& effect, const geo::Matrix& placement) {
    const PixelSize size = effect.size_px;
    if (size.width == 0 || size.height == 0) return std::nullopt;
    if (!positive_finite(effect.px_per_mm.x) || !positive_finite(effect.px_per_mm.y)) return std::nullopt;
    if (!std::isfinite(effect.origin_mm.x) || !std::isfinite(effect.origin_mm.y)) return std::nullopt;
    if (!all_finite(geo::invert(placement))) return std::nullopt;
    std::size_t count = 0;
    // sample_row reads up to index width × height - 1, so the buffer must hold count values. A
    // wrapped product could be small enough to pass that size test.
    if (__builtin_mul_overflow(size.width, size.height, &count)) return std::nullopt;
    auto values = effect.fluence.decompress_to_vec_f32();
    if (!values || values->size() < count) return std::nullopt;
    return RasterView{std::move(*values), effect.origin_mm, effect.px_per_mm, size};
}

Result<SurfaceMap> build_surface_map(double px_per_mm, std::span<const RasterView> views,
                                     std::span<const geo::Matrix> placements,
                                     geo::Point2 minimum, geo::Point2 maximum,
                                     std::size_t max_px) {
    const std::size_t used = std::min(views.size(), placements.size());
    if (views.empty()) return SurfaceMap{};
    const double ex = std::fmax(maximum.x - minimum.x, 0.0), ey = std::fmax(maximum.y - minimum.y, 0.0);
    // fmax ignores a NaN operand, so a NaN density falls back to the floor, as zero and negative
    // ones do.
    double p = std::fmax(px_per_mm, k_min_positive);
    const double cap = static_cast<double>(std::max<std::size_t>(max_px, 1));
    // A 200 mm side at 50 px/mm would need 10000 pixels; with a cap of 8192, p drops to 40.96 for
    // both axes, keeping pixels square. A zero extent cannot pass the test, so there is no
    // division by zero.
    if (ex * p > cap) p = cap / ex;
    if (ey * p > cap) p = std::fmin(p, cap / ey);
    // Rounded up to cover a partial last pixel: 10.05 mm at 10 px/mm gives 101. A zero extent
    // still gets one pixel.
    const std::size_t width = std::max<std::size_t>(saturate_size(std::ceil(ex * p)), 1);
    const std::size_t height = std::max<std::size_t>(saturate_size(std::ceil(ey * p)), 1);
    std::size_t pixels = 0;
    if (__builtin_mul_overflow(width, height, &pixels) || pixels > k_max_surface_pixels)
        return fail(KelvaneError::value_error("surface map of " + std::to_string(width) + "×" +
                                              std::to_string(height) + " pixels exceeds the limit of " +
                                              std::to_string(k_max_surface_pixels)));

    std::vector<Sampler> samplers;
    samplers.reserve(used);
    for (std::size_t k = 0; k < used; ++k)
        samplers.push_back({&views[k], geo::invert(placements[k]), static_cast<double>(views[k].size_px.width),
                            static_cast<double>(views[k].size_px.height)});
    // Everything is allocated here, on the calling thread, so that running out of memory is one
    // std::bad_alloc before any worker starts.
    std::vector<float> map(pixels, 0.0f);
    // Pixel centres, shared by the rows: with minimum.x 0 and p 10 they are 0.05, 0.15 and so on.
    std::vector<double> column_x(width);
    for (std::size_t c = 0; c < width; ++c) column_x[c] = minimum.x + (static_cast<double>(c) + 0.5) / p;

    // A task writes only the rows of its own range and just reads the samplers and column_x, so no
    // locking is needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height), [&](const tbb::blocked_range<std::size_t>& rows) {
        for (std::size_t r = rows.begin(); r != rows.end(); ++r) {
            const double py = minimum.y + (static_cast<double>(r) + 0.5) / p;
            float* row = map.data() + r * width;
            // The maximum does not depend on the order of the views, so each view sweeps the row in turn.
            for (const Sampler& s : samplers) {
                const auto [begin, end] = s.columns(py, minimum.x, p, width);
                if (begin < end) s.sample_row(row, column_x.data(), py, begin, end);
            }
        }
    });

    auto surface = CompressedArray::from_bytes(std::as_bytes(std::span<const float>(map)), {height, width},
                                               Dtype::Float32);
    if (!surface) throw std::bad_alloc();
    // Reports the density after capping, which is the one the pixels were laid out with.
    return SurfaceMap{std::move(*surface), GridSpec{minimum, {p, p}, {width, height}}};
}

Result<MaterialState> fold_effects(const MaterialFoldSpec& spec) {
    if (auto message = validate(spec)) return fail(KelvaneError::value_error(std::move(*message)));
    if (const auto* c = std::get_if<CylinderStock>(&spec.stock)) return fold_cylindrical(spec, *c);
    return fold_prismatic(spec, std::get<PrismaticStock>(spec.stock));
}

}  // namespace kelvane::ops::material
