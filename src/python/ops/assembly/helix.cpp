// kelvane.ops.assembly.helix: generate_helix and HelixSpec.
#include "ops/assembly/helix.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using HelixParams = ::kelvane::geo::algo::helix::HelixParams;

using HelixArgs = WithDirection<core::HelixSpec>;

// The radius holds along the whole descent.
void read_radius(const bind::Call& a, HelixArgs& s, const bind::Row<HelixArgs>& row) {
    // The read must come before the copy: a start_radius of 4.0 then gives 4.0 at both ends.
    // Without the copy end_radius would keep whatever the record held before, and the path could
    // widen or narrow on its way down.
    a.read<double>(row.name, s.spec.params.start_radius);
    s.spec.params.end_radius = s.spec.params.start_radius;
}

// The fields of HelixSpec and of generate_helix.
constexpr bind::Row<HelixArgs> k_helix_fields[] = {
    kernel_row<HelixArgs, bind::PyPoint2D, &HelixParams::center>("center", nullptr, "Helix axis ``(x, y)`` in mm."),
    kernel_row<HelixArgs, double, &HelixParams::start_radius>("start_radius", nullptr, "Radius of the tool-centre path in mm.")
        .read_by(read_radius),
    kernel_row<HelixArgs, double, &HelixParams::z_start>("z_start", nullptr, "Height of the first point in mm."),
    kernel_row<HelixArgs, double, &HelixParams::z_end>("z_end", nullptr, "Height of the last point in mm."),
    kernel_row<HelixArgs, double, &HelixParams::pitch>("pitch", nullptr, "Drop in Z per full revolution in mm."),
    direction_row<HelixArgs>(),
    angular_step_row<HelixArgs>(),
};

// The constant radius promised here is kept by read_radius, not by HelixParams, which has separate
// start and end radii.
constexpr const char* k_helix_summary =
    "Descend on a helix of constant radius around ``center`` from ``z_start`` to\n"
    "``z_end``, ``pitch`` mm per revolution, on the part's default face; the\n"
    "disc of the path radius is cut into its cleared area.  Returns an\n"
    "AssemblyResult.";

}  // namespace

// There is no hand-written function or converter: the generator gets the rows, the core function
// and the slot. Rows must be typed for HelixArgs, which joins the core spec with the direction.
void fill_helix(bind::Module& m) {
    TableGenerator<k_helix_fields, core::generate_helix>::add(m, k_helix_summary, SpecSlot::Helix);
}

}  // namespace kelvane::python::ops::assembly
