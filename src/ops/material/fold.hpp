#pragma once
// The fold: the material effects of many operations against one stock, into a MaterialState.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo/matrix.hpp"
#include "geo/types.hpp"
#include "lib/compressed_array.hpp"
#include "lib/error.hpp"
#include "ops/material/spec.hpp"
#include "ops/material/state.hpp"

namespace kelvane::ops::material {

// Surface maps above this many pixels are refused (the default budget gives at most 2^26).
inline constexpr std::size_t k_max_surface_pixels = std::size_t{1} << 30;

// One raster effect prepared for sampling: its decompressed fluence (at least width × height values)
// with its grid.
struct RasterView {
    std::vector<float> values;
    geo::Point2 origin_mm;
    geo::Point2 px_per_mm;
    PixelSize size_px;
};

// The surface array and its grid, both present or both absent.
struct SurfaceMap {
    std::optional<CompressedArray> surface;
    std::optional<GridSpec> grid;
};

// The view of a raster effect placed by `placement`, or nothing when it cannot be sampled: an empty
// size, a fluence that does not decompress or holds fewer than width × height values, a density that is
// not positive and finite, an origin that is not finite, or a placement whose inverse has a non-finite
// entry (each of which would make every surface pixel sample the view's pixel (0, 0)).
std::optional<RasterView> make_raster_view(const RasterEffect& effect, const geo::Matrix& placement);

// The per-pixel maximum fluence of the views (the first min(views, placements), each paired with its
// placement) on a grid over [minimum, maximum] at the requested density, scaled down so that no side
// exceeds max(max_px, 1).  Rows run in parallel on the TBB pool; the result does not depend on the
// scheduling.  Fails with a message when the map would exceed k_max_surface_pixels; out of memory is
// std::bad_alloc, thrown before any row is computed.
Result<SurfaceMap> build_surface_map(double px_per_mm, std::span<const RasterView> views,
                                     std::span<const geo::Matrix> placements,
                                     geo::Point2 minimum, geo::Point2 maximum,
                                     std::size_t max_px);

// The state of the spec's stock after its entries, or the message of the first failed check (the six
// stock and grid checks, then the surface-map size limit).  Reads the spec and does not change it.
Result<MaterialState> fold_effects(const MaterialFoldSpec& spec);

}  // namespace kelvane::ops::material
