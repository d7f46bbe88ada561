// kelvane.ops.assembly.slot: generate_slot and SlotSpec.
#include "ops/assembly/slot.hpp"
#include "python/bind/fields.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The fields of SlotSpec and of generate_slot, by name.
core::SlotSpec slot_args(const bind::Call& a) {
    using S = core::SlotSpec;
    return bind::read_record<S>(a, bind::field<bind::Seq<bind::PyPoint2D>>("carrier", &S::carrier),
                                bind::field<double>("tool_radius", &S::tool_radius),
                                bind::field<double>("target_z", &S::target_z));
}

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

constexpr const char* k_spec_doc = "SlotSpec(carrier, tool_radius, target_z)\n--\n\nParameters for the ``slot`` assembler.";
constexpr const char* k_generate_doc =
    "generate_slot(part, carrier, tool_radius, target_z, state=None)\n--\n\n"
    "Run along the ``carrier`` polyline at ``target_z`` and back to its start on\n"
    "the part's default face; the slot of half-width ``tool_radius`` is cut\n"
    "into its cleared area.  Returns an AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param carrier: ``(x, y)`` carrier waypoints.\n"
    ":param tool_radius: Tool radius in mm: half the slot width.\n"
    ":param target_z: Cutting height of the whole slot in mm.\n"
    ":param state: Optional State of the emitted moves (None: a default State).";

}  // namespace

void fill_slot(bind::Module& m) {
    m.def<generate_slot>(k_generate_doc);
    bind::Class<core::SlotSpec> c("kelvane.ops.assembly.slot.SlotSpec", k_spec_doc, k_spec_options);
    c.init<make_slot_spec>("SlotSpec(carrier, tool_radius, target_z)")
        .readonly<&core::SlotSpec::carrier>("carrier", "``(x, y)`` carrier waypoints.")
        .readonly<&core::SlotSpec::tool_radius>("tool_radius", "Tool radius in mm: half the slot width.")
        .readonly<&core::SlotSpec::target_z>("target_z", "Cutting height of the whole slot in mm.");
    finish_spec(c, m, "SlotSpec");
    register_spec_slot(SpecSlot::Slot, bind::type_of<core::SlotSpec>(), slot_into_core);
}

}  // namespace kelvane::python::ops::assembly
