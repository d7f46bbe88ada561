// Ops.linearize: one command of a kelvane.ops.Ops as straight moves.
#include <string>

#include "ops/enums.hpp"
#include "ops/transform/linearize.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

bind::Out linearize(const bind::Call& a) {
    // Both arguments are converted before the sequence is borrowed.
    const std::size_t idx = a.get<std::size_t>(0);
    const ::kelvane::geo::Point3 p = a.get<bind::PyPoint3D>(1);
    const bind::Shared<core::Ops> self(a.self);
    // The index is unsigned, so one comparison is enough: an index equal to the size is refused,
    // and an empty sequence refuses every index.
    if (idx >= self->size()) bind::raise(PyExc_IndexError, "index out of range");
    // This reference points into the borrowed sequence, so self has to stay alive until
    // linearize_node has returned.
    const core::OpNode& node = (*self)[idx];
    // State and marker commands have no path to cut. The message gives the index and the kind, so
    // index 4 reads "Cannot linearize command at index 4: " plus the variant name.
    if (!node.is_moving())
        bind::raise(PyExc_TypeError, "Cannot linearize command at index " + std::to_string(idx) + ": " +
                                         std::string(core::variant_name(node.command_type())));
    // The start point is the caller's, and it is not compared with the end of the preceding
    // command.
    return new_ops(core::transform::linearize_node(node, p));
}

}  // namespace

void add_linearization(OpsClass& c) {
    c.method<linearize>(
        "linearize($self, idx, start_point)\n--\n\n"
        "Decompose a curved command into linear segments.\n\n"
        "Arcs are cut at a resolution of 0.1 mm and Bezier curves flattened to\n"
        "0.01 mm; a scan line becomes one line per run of equal power, each after\n"
        "its SET_POWER. Moves and lines come back as they are.\n\n"
        ":param idx: Index of the command.\n"
        ":param start_point: Where the command starts, as (x, y, z).\n"
        ":returns: A new Ops containing the linearized sub-commands.\n"
        ":raises TypeError: for a state or marker command.\n"
        ":raises IndexError: for an index at or past the end.");
}

}  // namespace kelvane::python::ops
