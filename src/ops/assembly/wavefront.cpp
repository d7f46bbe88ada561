#include "ops/assembly/wavefront.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "geo/algo/polylabel.hpp"
#include "geo/rtree.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/transform.hpp"
#include "lib/float_format.hpp"
#include "ops/assembly/tracelet.hpp"
#include "prof/prof.hpp"
#include "lib/finite.hpp"

namespace kelvane::ops::assembly {

namespace poly = geo::shape::polygon;
namespace rtree = geo::rtree;

// ---- frontier clearance --------------------------------------------------------------------------

struct FrontierClearance::Index {
    std::vector<std::pair<Point2, Point2>> edges;
    rtree::BoxTree tree;
    mutable std::vector<rtree::Item> hits;
};

FrontierClearance::FrontierClearance(std::span<const Polygon> frontier, double limit_sq)
    : frontier_(frontier), limit_sq_(limit_sq), reach_(std::sqrt(std::max(limit_sq, 0.0))), index_(std::make_unique<Index>()) {
    std::vector<rtree::Item> items;
    for (const Polygon& ring : frontier) {
        const std::size_t n = ring.size();
        if (n < 2) continue;
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 a = ring[i], b = ring[(i + 1) % n];
            const geo::Rect box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
            items.emplace_back(rtree::box_of(box), index_->edges.size());
            index_->edges.emplace_back(a, b);
        }
    }
    index_->tree = rtree::BoxTree(items.begin(), items.end());
}

FrontierClearance::~FrontierClearance() = default;

bool FrontierClearance::is_clear(Point2 p) const {
    if (index_->edges.empty()) return true;
    // Every edge whose nearest point lies within the limit has its box within the reach of p; the
    // margin covers the rounding of the nearest point and of its distance, so the box query finds a
    // superset of those edges and the answer is the plain search's.
    const double slack = 1e-9 * (1.0 + reach_ + std::max(std::abs(p.x), std::abs(p.y)));
    const double d = reach_ + slack;
    rtree::intersecting(index_->tree, rtree::box_of(geo::Rect{p.x - d, p.y - d, p.x + d, p.y + d}), index_->hits);
    for (const rtree::Item& hit : index_->hits) {
        const auto& [a, b] = index_->edges[hit.second];
        if (!(geo::shape::line::get_line_segment_closest_point(a, b, p).distance_sq > limit_sq_)) return false;
    }
    return true;
}

// ---- runs ----------------------------------------------------------------------------------------

std::vector<std::vector<Point2>> wavefront_runs(std::span<const Point2> outline, const std::vector<bool>& kept) {
    const std::size_t n = outline.size();
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end)
    for (std::size_t i = 0; i < n;) {
        if (!kept[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && kept[j]) ++j;
        spans.emplace_back(i, j);
        i = j;
    }
    std::vector<std::vector<Point2>> runs;
    if (spans.empty()) return runs;
    const auto piece = [&](std::pair<std::size_t, std::size_t> s) {
        return std::vector<Point2>(outline.begin() + static_cast<std::ptrdiff_t>(s.first),
                                   outline.begin() + static_cast<std::ptrdiff_t>(s.second));
    };
    if (spans.size() == 1 && spans[0].first == 0 && spans[0].second == n) {
        std::vector<Point2> loop = piece(spans[0]);
        if (loop.size() >= 2) {
            loop.push_back(loop.front());
            runs.push_back(std::move(loop));
        }
        return runs;
    }
    std::size_t first = 0, last = spans.size();
    if (spans.size() >= 2 && kept[0] && kept[n - 1]) {
        // The run across the closing edge: the last run, then the first.
        std::vector<Point2> joined = piece(spans.back());
        const std::vector<Point2> head = piece(spans.front());
        joined.insert(joined.end(), head.begin(), head.end());
        runs.push_back(std::move(joined));
        first = 1;
        last = spans.size() - 1;
    }
    for (std::size_t k = first; k < last; ++k)
        if (spans[k].second - spans[k].first >= 2) runs.push_back(piece(spans[k]));
    return runs;
}

// ---- the waves -----------------------------------------------------------------------------------

std::string failure_text(const WavefrontFailure& failure) {
    if (const auto* e = std::get_if<KelvaneError>(&failure)) return e->message();
    return std::get<WavefrontParameterError>(failure).message;
}

namespace {

std::unexpected<WavefrontFailure> refuse(std::string parameter, std::string message) {
    return std::unexpected<WavefrontFailure>(WavefrontParameterError{std::move(parameter), std::move(message)});
}

// Appends the cut outlines and runs, the state before the first, and remembers the poses.
class WaveWriter {
public:
    WaveWriter(Tracelet& tracelet, const State& state, double z) : tracelet_(tracelet), state_(state), z_(z) {}

    // A rapid to the first point and a line to each further one; `last` is the end pose's point.
    void cut(std::span<const Point2> points, Point2 last) {
        path_.clear();
        path_.reserve(points.size());
        for (const Point2& p : points) path_.push_back({p.x, p.y, z_});
        tracelet_.write_polyline(path_, true, started_ ? nullptr : &state_);
        if (!started_) start_ = ToolPose{{points.front().x, points.front().y, z_}, 0.0};
        started_ = true;
        end_ = ToolPose{{last.x, last.y, z_}, 0.0};
    }
    // A closed outline: its points and a line back to the first; the end pose at its last vertex.
    void cut_closed(std::span<const Point2> outline) {
        closed_.assign(outline.begin(), outline.end());
        closed_.push_back(outline.front());
        cut(closed_, outline.back());
    }
    Poses poses() const {
        if (!started_) return {ToolPose{{0, 0, z_}, 0.0}, ToolPose{{0, 0, z_}, 0.0}};
        return {start_, end_};
    }

private:
    Tracelet& tracelet_;
    const State& state_;
    double z_;
    bool started_ = false;
    ToolPose start_, end_;
    std::vector<Point3> path_;
    std::vector<Point2> closed_;
};

// The outline as cut: resampled at a positive precision, within the call's point budget.
class Resampler {
public:
    explicit Resampler(double precision) : precision_(precision) {}
    bool active() const { return precision_ > 0; }
    // Refuses an outline whose resampling would pass the budget.
    std::expected<void, WavefrontFailure> reserve(std::span<const Point2> outline) {
        if (!active()) return {};
        const std::size_t n = poly::resample_polygon_size(outline, precision_);
        if (n > poly::k_max_resample_points || n > k_max_wavefront_points - used_) return too_many();
        used_ += n;
        return {};
    }
    Polygon apply(std::span<const Point2> outline) const { return poly::resample_polygon(outline, precision_); }

private:
    std::unexpected<WavefrontFailure> too_many() const {
        return refuse("precision", "precision " + format_float_repr(precision_) +
                                       " resamples the outlines into more than " +
                                       std::to_string(k_max_wavefront_points) + " points");
    }
    double precision_;
    std::uint64_t used_ = 0;
};

// The cancellation, polled by work done rather than by wave: at the first check, then whenever
// k_wavefront_poll_work more units (outline points made, tested or cut, fragment points clipped) have
// passed since the last poll.  A true answer is kept, so every later check answers at once.
class CancelPoll {
public:
    explicit CancelPoll(const callbacks::Callbacks* callbacks) : callbacks_(callbacks) {}
    bool operator()(std::uint64_t work) {
        if (!callbacks_) return false;
        if (cancelled_) return true;
        done_ += work;
        if (done_ < next_) return false;
        next_ = done_ + k_wavefront_poll_work;
        return cancelled_ = callbacks_->is_cancelled();
    }

private:
    const callbacks::Callbacks* callbacks_;
    std::uint64_t done_ = 0, next_ = 0;
    bool cancelled_ = false;
};

std::uint64_t points_of(std::span<const Polygon> rings) {
    std::uint64_t n = 0;
    for (const Polygon& r : rings) n += r.size();
    return n;
}

std::unexpected<WavefrontFailure> cancelled() {
    return std::unexpected<WavefrontFailure>(WavefrontFailure(KelvaneError::cancelled()));
}

}  // namespace

WavefrontResult adaptive_wavefronts(FaceState& face, Tracelet& tracelet, const AdaptiveWavefrontSpec& spec,
                                    const State& state, const callbacks::Callbacks* callbacks) {
    KELVANE_PROFILE("kelvane::ops::assembly::wavefront::adaptive_wavefronts");
    for (const auto& [name, value] : {std::pair<const char*, double>{"step_over", spec.step_over},
                                      {"z", spec.z},
                                      {"area_tolerance", spec.area_tolerance},
                                      {"precision", spec.precision}})
        if (auto refused = not_finite(name, value)) return refuse(name, *refused);

    const part::StockRegion& region = face.stock_region;
    const auto finite_ring = [](const Polygon& ring) {
        return std::all_of(ring.begin(), ring.end(), [](Point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    };
    if (!finite_ring(region.boundary) || !std::all_of(region.islands.begin(), region.islands.end(), finite_ring))
        return refuse("part", "the face's stock region has a coordinate that is not finite");
    // 1-2. The pole and its clearance; the boundary centroid and no clearance without a pole.
    Point2 c = poly::get_polygon_centroid(region.boundary);
    double r = 0.0;
    if (const auto pole = geo::algo::polylabel::find_largest_circle(region.boundary, region.islands, 0.1)) {
        c = pole->first;
        r = pole->second;
    }
    const double r0 = std::max(0.02 * r, 0.01);
    double top = std::max(r, r0);
    if (!std::isfinite(top)) top = r0;

    // 3. The rings, counted before any is made.
    const double step = spec.step_over;
    std::uint64_t ring_count = 1;
    if (step > 0) {
        const double steps = std::floor((top - r0) / step);
        if (!(steps < static_cast<double>(k_max_wavefront_rings)))
            return refuse("step_over", "step_over " + format_float_repr(step) + " needs more than " +
                                           std::to_string(k_max_wavefront_rings) + " rings around the pole (clearance " +
                                           format_float_repr(r) + ")");
        ring_count = static_cast<std::uint64_t>(steps) + 2;  // one more for the rounding of r0 + k * step
    }
    CancelPoll poll(callbacks);
    if (poll(0)) return cancelled();
    PolygonGroup rings;
    rings.reserve(static_cast<std::size_t>(ring_count));
    for (std::uint64_t k = 0; k < ring_count; ++k) {
        const double radius = r0 + static_cast<double>(k) * (step > 0 ? step : 0.0);
        if (k > 0 && (!(step > 0) || radius > top)) break;
        rings.push_back(poly::get_circle_polygon(c, radius, 64));
        if (poll(64)) return cancelled();
    }
    Resampler resampler(spec.precision);
    for (const Polygon& ring : rings)
        if (std::abs(poly::signed_area(ring)) >= spec.area_tolerance)
            if (auto ok = resampler.reserve(ring); !ok) return std::unexpected(ok.error());

    // 4. The rings are the cleared area.
    face.cleared = part::ClearedArea::with_fragments(rings);

    // 5. Ring passes, innermost first.
    WaveWriter writer(tracelet, state, spec.z);
    for (const Polygon& ring : rings) {
        if (poll(ring.size())) return cancelled();
        if (!(std::abs(poly::signed_area(ring)) >= spec.area_tolerance)) continue;
        const Polygon q = resampler.active() ? resampler.apply(ring) : ring;
        if (q.size() > 2) writer.cut_closed(q);
        if (poll(q.size())) return cancelled();
    }

    // 6. Waves.
    const double tol = spec.precision > 0 ? spec.precision : 0.01;
    const double h = (0.5 * step) * (0.5 * step);
    PolygonGroup frontier = face.cleared.frontier(region, tol);
    std::vector<bool> kept;
    const std::uint64_t stock_points = points_of(std::span<const Polygon>(&region.boundary, 1)) + points_of(region.islands);
    for (int k = 0; k < k_max_waves; ++k) {
        // Each clipping of the wave reads the fragments and the stock: their points are its work.
        const auto clipping = [&] { return face.cleared.point_count() + stock_points; };
        if (poll(clipping())) return cancelled();
        const PolygonGroup bites = face.cleared.bites(region, step, 0.0, tol);
        if (bites.empty()) break;
        if (poll(clipping() + points_of(bites))) return cancelled();
        const PolygonGroup fresh = face.cleared.cut_fast(bites);
        // Nothing new leaves the cleared area as it was, so every later wave would bite the same stock
        // and clear nothing again.
        if (fresh.empty()) break;
        // Fragments far beyond the frontier's size (slivers and specks that the bites leave and no union
        // merges) are replaced by the frontier, as the adaptive loop compacts its batches; once run, the
        // compaction waits for the fragments to double.  A wave whose fragments stay near the frontier's
        // size keeps them as they are.
        face.cleared.compact_if_needed_threshold(
            region, k_wavefront_compaction_ratio * (points_of(frontier) + stock_points) + part::ClearedArea::k_full_union_points,
            tol);
        if (poll(clipping() + points_of(fresh))) return cancelled();
        const FrontierClearance clearance(frontier, h);
        if (poll(points_of(frontier))) return cancelled();
        double grown = 0.0;
        for (const Polygon& p : fresh) {
            const double a = poly::signed_area(p);
            grown += a;
            if (poll(p.size())) return cancelled();
            if (!(a > 0) || !(std::abs(a) >= spec.area_tolerance)) continue;
            if (auto ok = resampler.reserve(p); !ok) return std::unexpected(ok.error());
            const Polygon q = resampler.active() ? resampler.apply(p) : p;
            if (q.size() <= 2) continue;
            kept.assign(q.size(), false);
            for (std::size_t i = 0; i < q.size(); ++i) {
                kept[i] = clearance.is_clear(q[i]);
                if (poll(1)) return cancelled();
            }
            const bool closed = std::all_of(kept.begin(), kept.end(), [](bool b) { return b; });
            for (const std::vector<Point2>& run : wavefront_runs(q, kept)) {
                writer.cut(run, closed ? q.back() : run.back());
                if (poll(run.size())) return cancelled();
            }
        }
        frontier = face.cleared.frontier(region, tol);
        if (grown < spec.area_tolerance || face.cleared.actionable_remaining(region, 0.0) < spec.area_tolerance)
            break;
    }
    return writer.poses();
}

AssembleResult assemble_spec(const AdaptiveWavefrontSpec& spec, AssembleCtx& ctx) {
    if (auto started = begin_assembly(AdaptiveWavefrontSpec::k_name, ctx.callbacks); !started)
        return std::unexpected(started.error());
    WavefrontResult r = adaptive_wavefronts(ctx.face, ctx.tracelet, spec, ctx.state, &ctx.callbacks);
    if (!r) return std::unexpected(failure_text(r.error()));
    end_assembly(AdaptiveWavefrontSpec::k_name, ctx.callbacks);
    return *r;
}

}  // namespace kelvane::ops::assembly
