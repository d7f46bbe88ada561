#pragma once
// The frame the primitive generators share (helix, ramp, spiral, slot, toroid, toroidal clear): the
// input checks, the one polyline written with the machine state, the cut after it, the poses, the
// assembler wrapper and the failure kinds.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "geo/algo/motion.hpp"
#include "ops/assembly/assembly.hpp"

namespace kelvane::ops::assembly {

// Why a generator stopped before it wrote or cut anything: an engine error, or a point count whose
// storage cannot be had.
using GeneratorFailure = std::variant<KelvaneError, geo::algo::PointsTooMany>;
using GeneratorResult = std::expected<Poses, GeneratorFailure>;

// The most points one generator path may have.
inline constexpr std::uint64_t k_max_generator_points = 10'000'000;

// The display text of a failure ("internal error: …", or the allocation failure).
std::string failure_text(const GeneratorFailure& failure);

struct NamedValue {
    const char* name;
    double value;
};
// InternalError "{name} must be finite" for the first value that is not finite.
Status require_finite(std::initializer_list<NamedValue> values);
// InternalError "{generator} would need {count} points (limit 10000000)" above the limit or for NaN:
// {count} is the whole number below 1e15, "about 1.23e+20" above, "an unbounded number of" for
// infinity and NaN.
Status require_point_count(std::string_view generator, double points);

// Rule 4: the first point with the heading of its first step (0 for one point or a step below 1e-12).
ToolPose start_pose(std::span<const Point3> path);

// Writes the path as one polyline (the state applied first, also for no points), then cuts `cleared`
// into the face (nothing for an empty list).  Returns the start pose and the end pose (last point,
// heading 0); both zero for an empty path.
Poses write_and_cut(FaceState& face, Tracelet& tracelet, const State& state, std::span<const Point3> path,
                    std::span<const Polygon> cleared);

// The wrapper: "{name}: assemble", one cancellation test, the generator on the context's face,
// tracelet and state, an error as its display text, "{name}: done".
template <class Generate>
AssembleResult assemble_generator(std::string_view name, AssembleCtx& ctx, Generate&& generate) {
    if (auto started = begin_assembly(name, ctx.callbacks); !started) return std::unexpected(started.error());
    GeneratorResult r = generate(ctx.face, ctx.tracelet, ctx.state);
    if (!r) return std::unexpected(failure_text(r.error()));
    end_assembly(name, ctx.callbacks);
    return *r;
}

}  // namespace kelvane::ops::assembly
