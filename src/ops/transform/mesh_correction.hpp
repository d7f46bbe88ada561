#pragma once
// Bed-mesh correction: every moving command's Z (and the Z of Bézier control points) is raised by the
// surface height at its X and Y, bilinearly interpolated in a probed grid and clamped to the grid's
// edges, plus a constant offset.  No command is added, removed or subdivided.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "ops/transform/transformer.hpp"

namespace kelvane::ops::transform {

// A probed height map.  Grid point (i, j), i < nx, j < ny, lies at (x0 + i·dx, y0 + j·dy) with height
// heights[i + nx·j] (row-major, rows along Y).
struct MeshCorrectionSpec {
    static constexpr std::string_view k_name = "mesh_correction";
    static constexpr Phase k_phase = Phase::PostProcessing;

    double x0 = 0, y0 = 0, dx = 0, dy = 0;
    std::vector<double> heights;
    std::size_t nx = 0, ny = 0;
    double z_offset = 0;

    // IEEE comparison of every field (a NaN never matches).
    bool operator==(const MeshCorrectionSpec&) const = default;

    // InvalidCommand for the first broken invariant: an empty grid, a height count other than nx·ny,
    // a spacing that is not finite and positive along an axis with two or more samples, a non-finite
    // x0, y0 or z_offset, a non-finite height (its flat index).
    Status validate() const;
    // The interpolated height at (x, y), z_offset not included; outside the grid the nearest edge's.
    // Requires a valid record.
    double sample(double x, double y) const;
    std::uint64_t cache_key() const;
    // Runs mesh_correction with the context's callbacks; an invalid grid leaves the Ops unchanged and a
    // cancellation sets context.cancelled.
    void apply(TransformContext& context) const;
};

enum class MeshOutcome : std::uint8_t {
    Done,       // corrected (or nothing to correct)
    Cancelled,  // the callbacks cancelled before any change; the Ops is unchanged
};

// Validates the grid (its error leaves the Ops untouched), asks the callbacks' `is_cancelled()` once,
// then corrects in place: end points whose X and Y are finite, Bézier control points, last_move_to.
// Progress "mesh_correction" every max(1, n / 8) commands and 1.0 at the end; an empty Ops reports
// nothing and keeps its time cache, otherwise the cache is marked stale.
Result<MeshOutcome> mesh_correction(Ops& ops, const MeshCorrectionSpec& spec, const callbacks::Callbacks& callbacks);

}  // namespace kelvane::ops::transform
