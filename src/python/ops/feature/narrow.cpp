// kelvane.ops.feature.narrow
#include "ops/feature/narrow.hpp"

#include <cmath>
#include <string>
#include <tuple>

#include "lib/float_format.hpp"
#include "python/ops/feature/arguments.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

bind::Out analyze_pocket(const bind::Call& a) {
    const Pocket pocket = read_pocket(a);
    core::AnalysisOptions options;
    options.tool_radius = finite_number(a, 2, 3.0);
    options.tolerance = finite_number(a, 3, 0.5);
    options.min_slot_width = named(a, 4, [&] { return a.get_optional<double>(4).value_or(0.0); });
    if (auto refused = not_finite_got("min_slot_width", options.min_slot_width)) bind::raise(PyExc_ValueError, *refused);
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
        "analyze_pocket(polygon, holes=None, tool_radius=3.0, tolerance=0.5, min_slot_width=None)\n--\n\n"
        "Find the passages of a pocket narrower than 1.5 tool diameters, widest first, and classify\n"
        "each against the tool: ``\"narrow\"`` (the tool passes), ``\"slot\"`` (only as a straight slot of\n"
        "at least min_slot_width) or ``\"unreachable\"``.  Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.\n\n"
        ":param polygon: Outer outline of the pocket (at least 3 points, else ValueError).\n"
        ":param holes: Optional island outlines (None: no holes).\n"
        ":param tool_radius: Tool radius in mm (positive and finite, else ValueError).\n"
        ":param tolerance: Extra width in mm on top of the tool diameter for the class ``\"narrow\"``.\n"
        ":param min_slot_width: Narrowest slot the tool may cut, in mm; None or 0 means the tool diameter.\n"
        ":returns: A list of ``(polygon, narrow_class, min_width, entry_edge_indices)`` tuples, one per\n"
        "    passage: its outline, its class text, its narrowest width in mm and the ascending indices of\n"
        "    the edges (edge j runs from vertex j to j + 1) through which it opens into the pocket.");
}

}  // namespace kelvane::python::ops::feature
