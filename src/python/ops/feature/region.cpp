// kelvane.ops.feature.region
#include "ops/feature/region.hpp"

#include <tuple>

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

bind::Out find_regions(const bind::Call& a) {
    const PocketCall c = bind::read_record(a, k_pocket_fields);
    // Sized by pocket_analysis_work because a few long edges can yield many boundary samples.
    // Unlike in analyze_pocket there is nothing to unwrap: the core hands back a plain list, and a
    // failed analysis reaches Python as an empty one.
    auto regions = released_if_large(pocket_analysis_work(c.pocket.outline, c.pocket.islands, c.tool_radius), [&] {
        return core::find_regions(c.pocket.outline, c.pocket.islands, c.tool_radius, c.tolerance);
    });
    std::vector<std::tuple<Polygon, double, Point2, double>> out;
    out.reserve(regions.size());
    // Moves each outline out of `regions`, which is not read again; the order the core gave is
    // kept.
    for (core::Region& r : regions) out.emplace_back(std::move(r.polygon), r.area, r.entry_pt, r.r_max);
    return out;
}

}  // namespace

// The end index 4 is exclusive, so max_ramp_angle_deg stays out of the signature. With the default
// radius 3.0 and tolerance 0.5 a passage counts as narrow up to about 2 * 3.0 + 0.5 = 6.5 mm.
void fill_region(bind::Module& m) {
    def_finder<find_regions>(
        m, bind::Door("find_regions").fields(k_pocket_fields, 0, 4),
        "Cut the narrow passages of a pocket out of it and return the wide regions left, largest first,\n"
        "each with the centre and radius of its largest inscribed circle (where an entry can start).\n"
        "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.",
        ":returns: A list of ``(polygon, area, entry_pt, r_max)`` tuples: the region's outer ring\n"
        "    (counter-clockwise), its area in mm², the ``(x, y)`` centre of its largest inscribed circle\n"
        "    (the ring's centroid when it has none) and that circle's radius in mm (0 for the centroid).\n"
        "    Empty when the analysis fails or a number is not finite.");
}

}  // namespace kelvane::python::ops::feature
