// kelvane.ops.assembly.slot: generate_slot and SlotSpec.
#include "ops/assembly/slot.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using core::SlotSpec;

// The fields of SlotSpec and of generate_slot.
constexpr bind::Row<SlotSpec> k_slot_fields[] = {
    bind::row<bind::Seq<bind::PyPoint2D>, &SlotSpec::carrier>("carrier", nullptr, "``(x, y)`` carrier waypoints."),
    bind::row<double, &SlotSpec::tool_radius>("tool_radius", nullptr, "Tool radius in mm: half the slot width."),
    bind::row<double, &SlotSpec::target_z>("target_z", nullptr, "Cutting height of the whole slot in mm."),
};

// The radius is half the width: a tool_radius of 3.0 describes a slot 6 mm wide.
constexpr const char* k_slot_summary =
    "Run along the ``carrier`` polyline at ``target_z`` and back to its start on\n"
    "the part's default face; the slot of half-width ``tool_radius`` is cut\n"
    "into its cleared area.  Returns an AssemblyResult.";

}  // namespace

// Needs no reader of its own, unlike ramp, because no field has to be derived from another. The
// table and the engine function are template arguments, so the fields of SlotSpec and
// generate_slot are changed in k_slot_fields.
void fill_slot(bind::Module& m) {
    TableGenerator<k_slot_fields, core::generate_slot>::add(m, k_slot_summary, SpecSlot::Slot);
}

}  // namespace kelvane::python::ops::assembly
