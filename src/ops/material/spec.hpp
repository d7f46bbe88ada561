#pragma once
// The complete input of a fold: one stock, the entries of the contributing nodes with their placements,
// the grid budget of the raster outputs and the laser values the renderer needs; and GridSpec, the
// resolved grid the fold reports back.  Nothing here is validated when built; the fold checks what it uses.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "geo/matrix.hpp"
#include "geo/types.hpp"
#include "ops/material/effect.hpp"

namespace kelvane::ops::material {

// A plate: its outline in world mm, top surface at z = 0 and bottom at z = -thickness.
struct PrismaticStock {
    geo::PolygonGroup polygons;
    double thickness = 0;
};

// A rotary stock folded in unrolled space: the axis along world x in [0, length], the circumference as
// arc length along world y in [-pi·diameter/2, pi·diameter/2].
struct CylinderStock {
    double diameter = 0;
    double length = 0;
};

using Stock = std::variant<PrismaticStock, CylinderStock>;

// The requested density and the per-side pixel cap of stock-grid outputs.
struct GridBudget {
    double px_per_mm = 50.0;
    std::size_t max_px = 8192;
};

// One node's contribution: its effects in workpiece-local mm and the placement that maps them to world mm.
struct FoldEntry {
    std::string source_key;
    std::vector<MaterialEffect> effects;
    geo::Matrix placement;
};

struct MaterialFoldSpec {
    Stock stock;
    std::vector<FoldEntry> entries;  // taken in list order
    GridBudget grid;
    double wavelength_nm = 0;      // 0: unconfigured
    double max_power_watts = 0;    // 0: unconfigured
};

// A resolved grid: the world corner of pixel (0, 0) at the smallest x and y, the density and the size.
struct GridSpec {
    geo::Point2 origin_mm;
    geo::Point2 px_per_mm;
    PixelSize size_px;
    bool operator==(const GridSpec&) const = default;
};

}  // namespace kelvane::ops::material
