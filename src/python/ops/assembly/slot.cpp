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

core::SlotSpec slot_args(const bind::Call& a) { return bind::read_record(a, k_fields); }

core::SlotSpec make_slot_spec(PyTypeObject*, const bind::Call& a) { return slot_args(a); }

std::unique_ptr<core::Assembler> slot_into_core(PyObject* spec) {
    return core::make_assembler(*bind::Shared<core::SlotSpec>(spec));
}

bind::Out generate_slot(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>("part");
    const core::SlotSpec spec = slot_args(a);
    const ::kelvane::ops::State state = a.get<StateOrNoneArg>("state", ::kelvane::ops::State{});
    return run_generator(part, state, [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
        return core::generate_slot(face, tracelet, spec, s);
    });
}

constexpr const char* k_generate_summary =
    "Run along the ``carrier`` polyline at ``target_z`` and back to its start on\n"
    "the part's default face; the slot of half-width ``tool_radius`` is cut\n"
    "into its cleared area.  Returns an AssemblyResult.";

}  // namespace

void fill_slot(bind::Module& m) {
    m.def<generate_slot>(generator_door("generate_slot", k_fields).summary(k_generate_summary).text());
    constexpr const char* name = "kelvane.ops.assembly.slot.SlotSpec";
    spec_class<S, make_slot_spec>(
        name, k_fields, spec_door(name, k_fields).summary("Parameters for the ``slot`` assembler.").text())
        .finish(m);
    register_spec_slot(SpecSlot::Slot, bind::type_of<core::SlotSpec>(), slot_into_core);
}

}  // namespace kelvane::python::ops::assembly
