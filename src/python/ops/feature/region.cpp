// kelvane.ops.feature.region
#include "ops/feature/region.hpp"

#include <tuple>

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

struct RegionsCall {
    Pocket pocket;
    double tool_radius = 0, tolerance = 0;
};

constexpr bind::Row<RegionsCall> k_fields[] = {
    finite_ring_arg<&RegionsCall::pocket, &Pocket::outline>("boundary", nullptr, "Outer outline of the pocket."),
    finite_rings_arg<&RegionsCall::pocket, &Pocket::islands>("islands", "None",
                                                             "Optional island outlines (None: no islands)."),
    named_arg<double, &RegionsCall::tool_radius>("tool_radius", "3.0", "Tool radius in mm."),
    named_arg<double, &RegionsCall::tolerance>(
        "tolerance", "0.5", "Extra width in mm on top of the tool diameter for a passage to count as narrow."),
};

bind::Out find_regions(const bind::Call& a) {
    const auto [pocket, tool_radius, tolerance] = bind::read_record(a, k_fields);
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
    m.def<find_regions>(
        bind::Door("find_regions")
            .fields(k_fields)
            .summary("Cut the narrow passages of a pocket out of it and return the wide regions left, largest first,\n"
                     "each with the centre and radius of its largest inscribed circle (where an entry can start).\n"
                     "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.")
            .closing(":returns: A list of ``(polygon, area, entry_pt, r_max)`` tuples: the region's outer ring\n"
                     "    (counter-clockwise), its area in mm², the ``(x, y)`` centre of its largest inscribed circle\n"
                     "    (the ring's centroid when it has none) and that circle's radius in mm (0 for the centroid).\n"
                     "    Empty when the analysis fails or a number is not finite.")
            .text());
}

}  // namespace kelvane::python::ops::feature
