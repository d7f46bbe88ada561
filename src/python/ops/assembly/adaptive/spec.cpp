// The Python AdaptiveClearingSpec: a read-only value compared field by field against its own class.
#include "python/ops/assembly/adaptive/spec.hpp"

#include <cmath>

#include "ops/assembly/adaptive/assembler.hpp"
#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/assembly/tool_checks.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace kelvane::python::ops::assembly::adaptive {
namespace {

namespace core = ::kelvane::ops::assembly::adaptive;
using Spec = PyAdaptiveClearingSpec;

Spec make_spec(PyTypeObject*, const bind::Call& a) {
    Spec s;
    read_adaptive_clearing_fields<std::uint64_t>(a, s);
    if (auto refused = core::refused_clearing_parameter(into_core(s))) bind::raise(PyExc_ValueError, *refused);
    return s;
}

PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<Spec>(a) || !bind::is_instance<Spec>(b))
        Py_RETURN_NOTIMPLEMENTED;
    const bool same = bind::value_of<Spec>(a) == bind::value_of<Spec>(b);
    return PyBool_FromLong((op == Py_EQ) == same);
}

constexpr const char* k_spec_doc =
    "AdaptiveClearingSpec(tool_radius=3.0, step_over=1.5, step_length=0.6, target_z=..., safe_z=2.0, "
    "max_deflection_deg=30.0, wall_margin=0.0, area_tolerance=1.0, cut_direction='ccw', start_pos=None, "
    "start_heading=None, expansion_batch_size=20, trace_path=None, tolerance=0.1)\n--\n\n"
    "Parameters for the adaptive-clearing assembler.";

// The Assembler wrapper's conversion: the fields copied into the engine record.
std::unique_ptr<::kelvane::ops::assembly::Assembler> adaptive_clearing_into_core(PyObject* spec) {
    return core::make_assembler(into_core(bind::value_of<Spec>(spec)));
}

}  // namespace

template <class Count>
void read_adaptive_clearing_fields(const bind::Call& a, Spec& s) {
    core::AdaptiveClearingSpec& c = s.spec;
    a.read<double>("tool_radius", c.tool_radius);
    a.read<double>("step_over", c.step_over);
    a.read<double>("step_length", c.step_length);
    a.read<double>("target_z", c.target_z);
    a.read<double>("safe_z", c.safe_z);
    a.read<double>("max_deflection_deg", c.max_deflection_deg);
    a.read<double>("wall_margin", c.wall_margin);
    a.read<double>("area_tolerance", c.area_tolerance);
    a.read<std::string>("cut_direction", s.cut_direction);
    std::optional<::kelvane::geo::Point2> start;
    a.read<bind::PyPoint2D>("start_pos", start);
    c.start_pos.reset();
    if (start) c.start_pos = ::kelvane::geo::Point3{start->x, start->y, c.target_z};
    a.read<double>("start_heading", c.start_heading);
    typename bind::Converter<Count>::value_type batch = c.expansion_batch_size;
    a.read<Count>("expansion_batch_size", batch);
    c.expansion_batch_size = batch;
    a.read<std::string>("trace_path", c.trace_path);
    a.read<double>("tolerance", c.tolerance);
}
template void read_adaptive_clearing_fields<std::uint32_t>(const bind::Call&, Spec&);
template void read_adaptive_clearing_fields<std::uint64_t>(const bind::Call&, Spec&);

std::optional<Spec> extract_adaptive_clearing_spec(PyObject* o) {
    if (!bind::is_instance<Spec>(o)) return std::nullopt;
    return bind::value_of<Spec>(o);
}

core::AdaptiveClearingSpec into_core(const Spec& s) {
    core::AdaptiveClearingSpec c = s.spec;
    c.cut_direction = core::parse_cut_direction(s.cut_direction);
    return c;
}

namespace {

// The start (x, y) as given, or None.
std::optional<::kelvane::geo::Point2> spec_start_pos(const Spec& s) {
    if (!s.spec.start_pos) return std::nullopt;
    return s.spec.start_pos->xy();
}

}  // namespace

void add_adaptive_clearing_spec(bind::Module& m) {
    bind::Class<Spec> c("kelvane.ops.assembly.adaptive.AdaptiveClearingSpec", k_spec_doc, {.subclassable = true});
    c.init<make_spec>(k_spec_doc)
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::tool_radius>("tool_radius")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::step_over>("step_over")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::step_length>("step_length")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::target_z>("target_z")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::safe_z>("safe_z")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::max_deflection_deg>("max_deflection_deg")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::wall_margin>("wall_margin")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::area_tolerance>("area_tolerance")
        .readonly<&Spec::cut_direction>("cut_direction",
                                        "Cut direction: \"cw\" (clockwise) or \"ccw\" (counter-clockwise).")
        .readonly<spec_start_pos>("start_pos", "Optional override of the start (x, y): a tuple or None.")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::start_heading>("start_heading")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::expansion_batch_size>("expansion_batch_size")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::trace_path>("trace_path", "Optional path to write a binary trace file.")
        .readonly<&Spec::spec, &core::AdaptiveClearingSpec::tolerance>("tolerance")
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare))
        .unhashable();
    c.finish(m, "AdaptiveClearingSpec");
    register_spec_slot(SpecSlot::AdaptiveClearing, bind::type_of<Spec>(), adaptive_clearing_into_core);
}

}  // namespace kelvane::python::ops::assembly::adaptive
