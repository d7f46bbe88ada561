// kelvane.ops.feature.narrow
#include "ops/feature/narrow.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <tuple>

#include "lib/float_format.hpp"
#include "python/ops/feature/arguments.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

// Target of the k_fields rows. Two-step member paths such as options, tool_radius let a row fill
// the core's own options struct, which then goes to the core call as it is.
struct AnalysisCall {
    Pocket pocket;
    core::AnalysisOptions options;
};

// None (the default) is 0, the tool diameter.
void read_min_slot_width(const bind::Call& a, AnalysisCall& c, const bind::Row<AnalysisCall>& row) {
    // The optional tells None from a number while reading. None and an explicit 0 both end as 0.0,
    // and the finite check runs on that final value, so None passes it while NaN or an infinity
    // raises ValueError.
    std::optional<double> width;
    named(a, a.index_of(row.name), [&] { a.read<double>(row.name, width); });
    c.options.min_slot_width = width.value_or(0.0);
    if (auto refused = not_finite_got(row.name, c.options.min_slot_width)) bind::raise(PyExc_ValueError, *refused);
}

// The same table drives the reading in analyze_pocket and the signature in fill_narrow, so a
// change to a row alters both.
constexpr bind::Row<AnalysisCall> k_fields[] = {
    finite_ring_arg<&AnalysisCall::pocket, &Pocket::outline>(
        "polygon", nullptr, "Outer outline of the pocket (at least 3 points, else ValueError)."),
    finite_rings_arg<&AnalysisCall::pocket, &Pocket::islands>("holes", "None", "Optional island outlines (None: no holes)."),
    finite_number_arg<&AnalysisCall::options, &core::AnalysisOptions::tool_radius>(
        "tool_radius", "3.0", "Tool radius in mm (positive and finite, else ValueError)."),
    finite_number_arg<&AnalysisCall::options, &core::AnalysisOptions::tolerance>(
        "tolerance", "0.5", "Extra width in mm on top of the tool diameter for the class ``\"narrow\"``."),
    bind::arg_row<void, &AnalysisCall::options, &core::AnalysisOptions::min_slot_width>(
        "min_slot_width", "None", "Narrowest slot the tool may cut, in mm; None or 0 means the tool diameter.")
        .read_by(read_min_slot_width),
};

bind::Out analyze_pocket(const bind::Call& a) {
    const auto [pocket, options] = bind::read_record(a, k_fields);
    // The lambda may run without the interpreter lock, so it touches only C++ data held by the
    // record. The unwrap stays outside it, where the lock is held again in case a failure has to
    // become a Python exception.
    auto regions = bind::unwrap(released_if_large(pocket_analysis_work(pocket.outline, pocket.islands, options.tool_radius),
                                                  [&] { return core::analyze_pocket(pocket.outline, pocket.islands, options); }));
    std::vector<std::tuple<Polygon, const char*, double, std::vector<std::size_t>>> out;
    out.reserve(regions.size());
    // The reference is not const so that the outline and the edge indices can be moved out;
    // `regions` is spent afterwards. The class text is kept as a bare pointer and must stay valid
    // until the tuples are converted.
    for (core::NarrowRegion& r : regions)
        out.emplace_back(std::move(r.polygon), core::narrow_class_text(r.narrow_class), r.min_width,
                         std::move(r.entry_edge_indices));
    return out;
}

}  // namespace

// The 1.5 tool diameters in this text are the 3.0 * tool_radius of pocket_analysis_work: for a 3
// mm radius both mean passages under 9 mm.
void fill_narrow(bind::Module& m) {
    def_finder<analyze_pocket>(m, bind::Door("analyze_pocket").fields(k_fields),
        "Find the passages of a pocket narrower than 1.5 tool diameters, widest first, and classify\n"
        "each against the tool: ``\"narrow\"`` (the tool passes), ``\"slot\"`` (only as a straight slot of\n"
        "at least min_slot_width) or ``\"unreachable\"``.  Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.",
        ":returns: A list of ``(polygon, narrow_class, min_width, entry_edge_indices)`` tuples, one per\n"
        "    passage: its outline, its class text, its narrowest width in mm and the ascending indices of\n"
        "    the edges (edge j runs from vertex j to j + 1) through which it opens into the pocket.");
}

}  // namespace kelvane::python::ops::feature
