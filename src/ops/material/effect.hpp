#pragma once
// What one operation removes from the stock, independent of the toolpath that removes it: a footprint
// over a Z interval, a laser burn as a fluence map, or closed solids.  Plain values, never mutated
// after construction; copying one copies its polygons, its compressed bytes or its meshes.
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "geo/types.hpp"
#include "lib/compressed_array.hpp"
#include "mesh/solid.hpp"

namespace kelvane::ops::material {

// A (width, height) size in pixels.
struct PixelSize {
    std::size_t width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};

// A footprint removed over a Z interval.  Z follows the toolpath convention (surface at 0, bottom at
// -thickness); an absent z_from is open to the surface, an absent z_to goes through the bottom.
struct VectorEffect {
    geo::PolygonGroup polygons;  // workpiece-local mm
    std::optional<double> z_from;
    std::optional<double> z_to;
};

// A laser burn: a float32 [height, width] fluence map in J/cm², row 0 at the smallest y.  Pixel (c, r)
// covers [origin.x + c / px_per_mm.x, origin.x + (c + 1) / px_per_mm.x) and likewise in y.
// `size_px` always equals (shape[1], shape[0]) of the fluence; the threshold is carried for consumers.
struct RasterEffect {
    CompressedArray fluence;
    geo::Point2 origin_mm;
    geo::Point2 px_per_mm;
    std::optional<float> cut_fluence_threshold;
    PixelSize size_px;
};

// Closed solids to remove.  The meshes are stored as given (triangle indices unchecked).
struct VolumeEffect {
    std::vector<mesh::SolidMesh> solids;
};

using MaterialEffect = std::variant<VectorEffect, RasterEffect, VolumeEffect>;

}  // namespace kelvane::ops::material
