// kelvane.ops.assembly.slot: generate_slot and SlotSpec.
#include "ops/assembly/slot.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using S = core::SlotSpec;

// The fields of SlotSpec and of generate_slot.
constexpr bind::Row<S> k_fields[] = {
    bind::row<bind::Seq<bind::PyPoint2D>, &S::carrier>("carrier", nullptr, "``(x, y)`` carrier waypoints."),
    bind::row<double, &S::tool_radius>("tool_radius", nullptr, "Tool radius in mm: half the slot width."),
    bind::row<double, &S::target_z>("target_z", nullptr, "Cutting height of the whole slot in mm."),
};

constexpr const char* k_generate_summary =
    "Run along the ``carrier`` polyline at ``target_z`` and back to its start on\n"
    "the part's default face; the slot of half-width ``tool_radius`` is cut\n"
    "into its cleared area.  Returns an AssemblyResult.";

}  // namespace

void fill_slot(bind::Module& m) {
    TableGenerator<k_fields, core::generate_slot>::add(
        m, "generate_slot", k_generate_summary, "kelvane.ops.assembly.slot.SlotSpec",
        "Parameters for the ``slot`` assembler.", SpecSlot::Slot);
}

}  // namespace kelvane::python::ops::assembly
