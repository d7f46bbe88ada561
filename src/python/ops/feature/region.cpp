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
    m.def<find_regions>("find_regions(boundary, islands=None, tool_radius=3.0, tolerance=0.5)\n--\n\n");
}

}  // namespace kelvane::python::ops::feature
