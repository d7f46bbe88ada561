// kelvane.ops.assembly.toroid: generate_toroid, generate_toroidal_clear, ToroidSpec and
// ToroidalClearSpec.
#include "ops/assembly/toroid.hpp"
#include "python/ops/assembly/entry.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using PyToroidSpec = WithDirection<core::ToroidSpec>;
using PyToroidalClearSpec = WithDirection<core::ToroidalClearSpec>;

// Shared by the direction rows of both tables, so the wording has to stay true for generate_toroid
// and generate_toroidal_clear alike.
constexpr const char* k_kept_direction_doc =
    "Turning sense as given: \"CCW\" (exactly) or any other text (\"CW\"); kept with\n"
    "the spec, the loops always turn the same way.";
// Used by both angular_step rows, which also share the default text 0.1.
constexpr const char* k_angular_step_doc = "Angle step in radians; kept with the spec, the loops do not use it.";
// Used by the carrier rows of both tables.
constexpr const char* k_carrier_doc = "``(x, y)`` carrier waypoints.";
constexpr const char* k_step_over_doc = "Advance along the carrier per loop in mm.";

// The fields of ToroidSpec and of generate_toroid.
using TS = core::ToroidSpec;
// Apart from the direction row, each row reaches its field through two member pointers, first the
// wrapper's spec and then the member of core::ToroidSpec. The direction row is built for the
// wrapper type as a whole and gets its own text here.
constexpr bind::Row<PyToroidSpec> k_toroid_fields[] = {
    bind::row<bind::Seq<bind::PyPoint2D>, &PyToroidSpec::spec, &TS::carrier>("carrier", nullptr, k_carrier_doc),
    bind::row<double, &PyToroidSpec::spec, &TS::tool_radius>("tool_radius", nullptr, "Tool radius in mm."),
    bind::row<double, &PyToroidSpec::spec, &TS::step_over>("step_over", nullptr, k_step_over_doc),
    bind::row<double, &PyToroidSpec::spec, &TS::target_z>("target_z", nullptr, "Height of the whole path in mm."),
    direction_row<PyToroidSpec>(k_kept_direction_doc),
    bind::row<double, &PyToroidSpec::spec, &TS::angular_step>("angular_step", "0.1", k_angular_step_doc),
};

// The entry point is a tuple of three numbers.
void read_start(const bind::Call& a, PyToroidalClearSpec& s, const bind::Row<PyToroidalClearSpec>& row) {
    // The value is looked up by the row's own name, so renaming the row needs no change here. The
    // input (1.0, 2.0, 8.0) becomes a start of x 1.0, y 2.0 and z 8.0.
    const auto t = a.get<bind::PointArray3>(row.name);
    s.spec.start = {t[0], t[1], t[2]};
}

// The fields of ToroidalClearSpec and of generate_toroidal_clear.
using CS = core::ToroidalClearSpec;
constexpr bind::Row<PyToroidalClearSpec> k_clear_fields[] = {
    bind::row<bind::Seq<bind::PyPoint2D>, &PyToroidalClearSpec::spec, &CS::carrier>("carrier", nullptr, k_carrier_doc),
    bind::row<void, &PyToroidalClearSpec::spec, &CS::start>(
        "start", nullptr,
        "Entry point ``(x, y, z)``: x, y should match the first carrier point; z is\n"
        "the entry height in mm.")
        .read_by(read_start),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::target_z>("target_z", nullptr, "Final height in mm."),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::tool_radius>("tool_radius", nullptr, "Tool radius in mm."),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::step_over>("step_over", nullptr, k_step_over_doc),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::max_ramp_angle_deg>(
        "max_ramp_angle_deg", "5.0", "Steepest descent of a ramped pass in degrees."),
    direction_row<PyToroidalClearSpec>(k_kept_direction_doc),
    bind::row<double, &PyToroidalClearSpec::spec, &CS::angular_step>("angular_step", "0.1", k_angular_step_doc),
};

}  // namespace

// Two generators live in this module, so each is registered in two steps, a function and a class,
// with the names given here. The aliases tie a table to its core function, so both steps of one
// generator work from the same fields.
void fill_toroid(bind::Module& m) {
    using Toroid = TableGenerator<k_toroid_fields, core::generate_toroid>;
    using Clear = TableGenerator<k_clear_fields, core::generate_toroidal_clear>;
    // The function's arguments come from k_toroid_fields through the alias; this text describes
    // the run as a whole and leaves the fields to the rows.
    Toroid::add_function(m, "generate_toroid",
                         "Run trochoidal loops at ``target_z`` along the ``carrier`` polyline,\n"
                         "advancing ``step_over`` per loop, on the part's default face; the band the\n"
                         "tool sweeps along the carrier is cut into its cleared area.  Returns an\n"
                         "AssemblyResult.");
    // The text names start, target_z, carrier and max_ramp_angle_deg as they stand in
    // k_clear_fields; a renamed row needs the same change here.
    Clear::add_function(m, "generate_toroidal_clear",
                        "Descend from the height of ``start`` to ``target_z`` in trochoidal passes\n"
                        "along the ``carrier``, alternating direction and never steeper than\n"
                        "``max_ramp_angle_deg``, then run one pass at ``target_z``, on the part's\n"
                        "default face; the band the tool sweeps along the carrier is cut into its\n"
                        "cleared area.  Returns an AssemblyResult.");
    // The class takes the same alias as generate_toroid, and the slot has to be the one that
    // belongs to this spec.
    Toroid::add_class(m, "kelvane.ops.assembly.toroid.ToroidSpec",
                      "Parameters for the ``toroid`` (constant-Z trochoid along a carrier)\nassembler.",
                      SpecSlot::Toroid);
    // Clear goes with SpecSlot::ToroidalClear; the two specs hold different fields, so their slots
    // must not be swapped.
    Clear::add_class(m, "kelvane.ops.assembly.toroid.ToroidalClearSpec",
                     "Parameters for the ``toroidal_clear`` (ramped Z-descending trochoid)\nassembler.",
                     SpecSlot::ToroidalClear);
}

}  // namespace kelvane::python::ops::assembly
