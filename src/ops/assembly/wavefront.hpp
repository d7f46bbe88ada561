#pragma once
// Wavefront clearing: the inside-out variant of adaptive clearing.  Rings around the pole of the face,
// then waves that grow the cleared area by the step-over and cut the new edge of each wave.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geo/types.hpp"
#include "ops/assembly/assembly.hpp"

namespace kelvane::ops::assembly {

struct AdaptiveWavefrontSpec {
    static constexpr std::string_view k_name = "wavefront";
    double step_over = 2.0;       // mm: growth of each wave, spacing of the rings
    double z = 0.0;               // mm: z of every move
    double area_tolerance = 1.0;  // mm^2: smallest outline cut, smallest growth that goes on
    double precision = 0.0;       // mm: resampling and frontier tolerance when positive
    bool operator==(const AdaptiveWavefrontSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &AdaptiveWavefrontSpec::step_over, &AdaptiveWavefrontSpec::z, &AdaptiveWavefrontSpec::area_tolerance,
            &AdaptiveWavefrontSpec::precision};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// The most rings one face may start with ((pole clearance - first radius) / step_over).
inline constexpr std::uint64_t k_max_wavefront_rings = 100'000;
// The most outline points one call may resample at a positive precision, all outlines together.
inline constexpr std::uint64_t k_max_wavefront_points = 10'000'000;
// The most waves one call tries.
inline constexpr int k_max_waves = 1000;
// Work (outline points made, tested or cut, fragment points clipped) between two polls of the cancellation.
inline constexpr std::uint64_t k_wavefront_poll_work = 4096;
// The fragments are compacted into the frontier once their points pass this many times the frontier's
// and the stock's, plus ClearedArea::k_full_union_points.
inline constexpr std::uint64_t k_wavefront_compaction_ratio = 4;

// A parameter that the face makes unusable: its name and the message ("step_over 1e-06 needs ...").
struct WavefrontParameterError {
    std::string parameter;
    std::string message;
    bool operator==(const WavefrontParameterError&) const = default;
};
using WavefrontFailure = std::variant<KelvaneError, WavefrontParameterError>;
using WavefrontResult = std::expected<Poses, WavefrontFailure>;

// The display text of a failure.
std::string failure_text(const WavefrontFailure& failure);

// Replaces the face's cleared area by the rings and grows it wave by wave, appending the cut outlines to
// the tracelet (the state just before the first cut).  Refuses, before anything is written or cut, a
// non-finite number or stock coordinate and more rings than k_max_wavefront_rings; stops with the same refusal when the
// resampled outlines would pass k_max_wavefront_points (the tracelet then holds what was written so
// far; callers discard it).  Records no trace event.  With callbacks, polls their cancellation at the
// start and then once per k_wavefront_poll_work units of work, inside the ring passes and each wave's
// loops too, and stops with KelvaneError::cancelled() (the tracelet and the face then hold what was cut
// so far).  The fragments stay in proportion to the frontier: a wave that leaves them more than
// k_wavefront_compaction_ratio times its size compacts them into it.
WavefrontResult adaptive_wavefronts(FaceState& face, Tracelet& tracelet, const AdaptiveWavefrontSpec& spec,
                                    const State& state, const callbacks::Callbacks* callbacks = nullptr);
AssembleResult assemble_spec(const AdaptiveWavefrontSpec& spec, AssembleCtx& ctx);

// Whether points lie farther than a distance from every edge of a polygon list (closing edges included,
// polygons below 2 vertices ignored): the squared distance to the nearest edge point, as
// get_polygons_closest_point measures it, is greater than `limit_sq`.  True for every point when no
// polygon has an edge.  Answers from an R-tree of the edges; the answers are those of the plain search.
class FrontierClearance {
public:
    FrontierClearance(std::span<const Polygon> frontier, double limit_sq);
    ~FrontierClearance();
    FrontierClearance(const FrontierClearance&) = delete;
    FrontierClearance& operator=(const FrontierClearance&) = delete;
    bool is_clear(Point2 p) const;

private:
    struct Index;
    std::span<const Polygon> frontier_;
    double limit_sq_;
    double reach_;
    std::unique_ptr<Index> index_;
};

// The pieces of a closed outline to cut given which of its points to keep: maximal runs of consecutive
// kept points, in order; with at least two runs and both ends kept, the last run joined in front of the
// first.  Runs below 2 points are dropped.  When every point is kept the one run ends with its first
// point again (the closed loop).
std::vector<std::vector<Point2>> wavefront_runs(std::span<const Point2> outline, const std::vector<bool>& kept);

}  // namespace kelvane::ops::assembly
