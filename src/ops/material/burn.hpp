#pragma once
// The laser burn model: the fluence one pixel receives at a power fraction, and the outline burn map
// that stamps the beam along the outlines an operation cuts.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"
#include "lib/compressed_array.hpp"
#include "ops/container/ops.hpp"
#include "ops/material/effect.hpp"

namespace kelvane::ops::material {

// A record left as made burns nothing (no power); a compute node burns with k_node_burn in place of
// every value its payload leaves unset (0 or below).
inline constexpr double k_default_spot_mm = 0.1;
inline constexpr double k_default_scan_speed_mm_per_s = 100;

struct BurnParams {
    geo::Point2 spot_size_mm{k_default_spot_mm, k_default_spot_mm};
    double wavelength_nm = 0;  // not read by the burn maps
    double max_power_watts = 0;
    double scan_speed_mm_per_s = k_default_scan_speed_mm_per_s;

    // Both spot sizes and the scan speed are positive.
    bool configured() const { return spot_size_mm.x > 0 && spot_size_mm.y > 0 && scan_speed_mm_per_s > 0; }
};

inline constexpr BurnParams k_node_burn{
    {k_default_spot_mm, k_default_spot_mm}, 455.0, 1.0, k_default_scan_speed_mm_per_s};

// The fluence in J/cm² of a pixel burned at power fraction f (capped at 1): the beam's power over the
// spot's dwell time, spread over the spot's area.  Evaluated in doubles; 0 when not configured.
float pixel_fluence(const BurnParams& params, double f);

// A burn map: float32 [height, width] fluence, row 0 at the smallest y, pixel (0, 0)'s corner at origin.
struct FluenceMap {
    CompressedArray fluence;
    geo::Point2 origin_mm;
    geo::Point2 px_per_mm;
    PixelSize size_px;
};

// The map as a raster effect without a cut threshold.
RasterEffect to_raster_effect(FluenceMap map);

// The burned band of the outlines: every pixel within radius_px of a sample taken every half pixel along
// the edges holds F(power).  At most 4096 pixels per side (the density is lowered to fit).  closed[i]
// says whether outline i joins its last point back to its first; an outline without a flag is closed.
// Nothing for no outline, a power of 0 or below, or a map that no stamp wrote (unconfigured parameters,
// outlines without an edge).
std::optional<FluenceMap> outline_fluence_map(std::span<const geo::Polygon> polygons, const std::vector<bool>& closed,
                                              std::int32_t radius_px, const BurnParams& params, double px_per_mm,
                                              double power);
// Every outline closed.
std::optional<FluenceMap> outline_fluence_map(std::span<const geo::Polygon> polygons, std::int32_t radius_px,
                                              const BurnParams& params, double px_per_mm, double power);

// The burn of the scan lines of `ops` over a part of size_mm: each pixel of their power texture (row 0 at
// y = 0, origin (0, 0)) at F(byte / 255).  The density is the smaller of the two (a NaN one yields the other),
// lowered to at most 4096 pixels per side.  Nothing for a size that is not positive, a texture that cannot be
// made, or a map without a non-zero value (no scan lines, unconfigured parameters).
std::optional<FluenceMap> scanline_fluence_map(const Ops& ops, const BurnParams& params, geo::Point2 size_mm,
                                               geo::Point2 pixels_per_mm);

}  // namespace kelvane::ops::material
