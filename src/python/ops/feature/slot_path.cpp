// kelvane.ops.feature.slot_path
#include "ops/feature/slot_path.hpp"

#include <string>

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

bind::Out find_slot_path(const bind::Call& a) {
    const std::vector<Point2> slot = arg<Points>(a, 0);
    const std::vector<std::size_t> entry_edges = arg<bind::Seq<std::size_t>>(a, 1);
    const Point2 entry_point = arg<bind::PyPoint2D>(a, 2);
    const double tool_radius = arg<double>(a, 3, 3.0);
    // Only the first entry edge is read; one past the polygon names an edge of another polygon.  A slot
    // below 3 vertices has no path whatever its edges.
    if (slot.size() >= 3 && !entry_edges.empty() && entry_edges.front() >= slot.size())
        bind::raise(PyExc_ValueError, "entry edge index " + std::to_string(entry_edges.front()) +
                                          " out of range for a slot of " + std::to_string(slot.size()) + " vertices");
    return released_if_large(slot.size(),
                             [&] { return core::find_slot_path(slot, entry_edges, entry_point, tool_radius); });
}

}  // namespace

void fill_slot_path(bind::Module& m) {
    m.def<find_slot_path>("find_slot_path(slot_polygon, entry_edges, entry_point, tool_radius=3.0)\n--\n\n"
        "Walk the tool centre through a slot-shaped passage along its longer axis, starting on the side\n"
        "of its first entry edge, in steps of 0.4 tool radii (at most 512).\n"
        "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.\n\n"
        ":param slot_polygon: Outline of the slot passage.\n"
        ":param entry_edges: Indices of the slot's entry edges (edge j runs from vertex j to j + 1).\n"
        ":param entry_point: ``(x, y)`` point that decides the start side when the first entry edge is central.\n"
        ":param tool_radius: Tool radius in mm.\n"
        ":returns: A list of at least two ``(x, y)`` tool-centre points, or None when there is no path.");
}

}  // namespace kelvane::python::ops::feature
