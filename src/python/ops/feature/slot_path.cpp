// kelvane.ops.feature.slot_path
#include "ops/feature/slot_path.hpp"

#include <string>

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

// `entry_edges` indexes the edges of `slot`, the last index being the edge that closes the ring.
// The two correspond to the last and first items of a tuple returned by analyze_pocket.
struct SlotCall {
    Polygon slot;
    std::vector<std::size_t> entry_edges;
    Point2 entry_point;
    double tool_radius = 0;
};

constexpr bind::Row<SlotCall> k_fields[] = {
    named_arg<Points, &SlotCall::slot>("slot_polygon", nullptr, "Outline of the slot passage."),
    named_arg<bind::Seq<std::size_t>, &SlotCall::entry_edges>(
        "entry_edges", nullptr, "Indices of the slot's entry edges (edge j runs from vertex j to j + 1)."),
    named_arg<bind::PyPoint2D, &SlotCall::entry_point>(
        "entry_point", nullptr, "``(x, y)`` point that decides the start side when the first entry edge is central."),
    named_arg<double, &SlotCall::tool_radius>("tool_radius", "3.0", "Tool radius in mm."),
};

// Checks the first entry index against the slot before the core sees it. Example: with 4 vertices,
// [3] is accepted and [4] raises ValueError, while [2, 9] passes because the 9 is not looked at.
// An empty index list, or a slot of 2 vertices with any index, goes on to the core unchecked.
bind::Out find_slot_path(const bind::Call& a) {
    const auto [slot, entry_edges, entry_point, tool_radius] = bind::read_record(a, k_fields);
    // Only the first entry edge is read; one past the polygon names an edge of another polygon.  A slot
    // below 3 vertices has no path whatever its edges.
    if (slot.size() >= 3 && !entry_edges.empty() && entry_edges.front() >= slot.size())
        bind::raise(PyExc_ValueError, "entry edge index " + std::to_string(entry_edges.front()) +
                                          " out of range for a slot of " + std::to_string(slot.size()) + " vertices");
    // Only the slot's vertices count towards releasing the lock; the length of the index list does
    // not.
    return released_if_large(slot.size(),
                             [&] { return core::find_slot_path(slot, entry_edges, entry_point, tool_radius); });
}

}  // namespace

// With the default 3 mm radius a step is 0.4 * 3 = 1.2 mm.
void fill_slot_path(bind::Module& m) {
    def_finder<find_slot_path>(m, bind::Door("find_slot_path").fields(k_fields),
        "Walk the tool centre through a slot-shaped passage along its longer axis, starting on the side\n"
        "of its first entry edge, in steps of 0.4 tool radii (at most 512).\n"
        "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.",
        ":returns: A list of at least two ``(x, y)`` tool-centre points, or None when there is no path.");
}

}  // namespace kelvane::python::ops::feature
