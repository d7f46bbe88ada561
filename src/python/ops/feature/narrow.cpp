// kelvane.ops.feature.narrow
#include "ops/feature/narrow.hpp"

#include <cmath>
#include <string>
#include <tuple>

#include "lib/float_format.hpp"
#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

bind::Out analyze_pocket(const bind::Call& a) {
    const Pocket pocket = read_pocket(a);
    core::AnalysisOptions options;
    options.tool_radius = finite_number(a, 2, 3.0);
    options.tolerance = finite_number(a, 3, 0.5);
    options.min_slot_width = named(a, 4, [&] { return a.get_optional<double>(4).value_or(0.0); });
    if (!std::isfinite(options.min_slot_width))
        bind::raise(PyExc_ValueError, "min_slot_width must be finite (got " + format_float_repr(options.min_slot_width) + ")");
    auto regions = bind::unwrap(released_if_large(pocket_analysis_work(pocket.outline, pocket.islands, options.tool_radius),
                                                  [&] { return core::analyze_pocket(pocket.outline, pocket.islands, options); }));
    std::vector<std::tuple<Polygon, const char*, double, std::vector<std::size_t>>> out;
    out.reserve(regions.size());
    for (core::NarrowRegion& r : regions)
        out.emplace_back(std::move(r.polygon), core::narrow_class_text(r.narrow_class), r.min_width,
                         std::move(r.entry_edge_indices));
    return out;
}

}  // namespace

void fill_narrow(bind::Module& m) {
    m.def<analyze_pocket>(
        "analyze_pocket(polygon, holes=None, tool_radius=3.0, tolerance=0.5, min_slot_width=None)\n--\n\n");
}

}  // namespace kelvane::python::ops::feature
