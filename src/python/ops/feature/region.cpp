// kelvane.ops.feature.region
#include "ops/feature/region.hpp"

#include <tuple>

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

bind::Out find_regions(const bind::Call& a) {
    const Pocket pocket = read_pocket(a);
    const double tool_radius = arg<double>(a, 2, 3.0);
    const double tolerance = arg<double>(a, 3, 0.5);
    auto regions = released_if_large(pocket_analysis_work(pocket.outline, pocket.islands, tool_radius), [&] {
        return core::find_regions(pocket.outline, pocket.islands, tool_radius, tolerance);
    });
    std::vector<std::tuple<Polygon, double, Point2, double>> out;
    out.reserve(regions.size());
    for (core::Region& r : regions) out.emplace_back(std::move(r.polygon), r.area, r.entry_pt, r.r_max);
    return out;
}

}  // namespace

void fill_region(bind::Module& m) {
    m.def<find_regions>("find_regions(boundary, islands=None, tool_radius=3.0, tolerance=0.5)\n--\n\n"
        "Cut the narrow passages of a pocket out of it and return the wide regions left, largest first,\n"
        "each with the centre and radius of its largest inscribed circle (where an entry can start).\n"
        "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.\n\n"
        ":param boundary: Outer outline of the pocket.\n"
        ":param islands: Optional island outlines (None: no islands).\n"
        ":param tool_radius: Tool radius in mm.\n"
        ":param tolerance: Extra width in mm on top of the tool diameter for a passage to count as narrow.\n"
        ":returns: A list of ``(polygon, area, entry_pt, r_max)`` tuples: the region's outer ring\n"
        "    (counter-clockwise), its area in mm², the ``(x, y)`` centre of its largest inscribed circle\n"
        "    (the ring's centroid when it has none) and that circle's radius in mm (0 for the centroid).\n"
        "    Empty when the analysis fails or a number is not finite.");
}

}  // namespace kelvane::python::ops::feature
