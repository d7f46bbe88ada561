// kelvane.ops.assembly.contour: ContourSpec and contour().
#include "ops/assembly/contour.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using core::ContourSpec;

// The fields of ContourSpec and of contour().
constexpr bind::Row<ContourSpec> k_contour_fields[] = {
    offset_row<ContourSpec>(),
    cut_side_row<ContourSpec>(),
    bind::row<double, &ContourSpec::overcut>("overcut", "0.0",
                                             "Distance to extend closed contours past their start point (mm)."),
    bind::row<std::string, &ContourSpec::cut_order>("cut_order", "\"inside_outside\"",
        "Cut order: \"inside_outside\" (any case) cuts inner contours first;\n"
        "any other text, \"outside_inside\" in particular, outer ones first."),
    bind::row<bool, &ContourSpec::remove_inner>("remove_inner", "False",
                                                "Remove inner edges instead of ordering contours."),
    bind::row<double, &ContourSpec::arc_tolerance>("arc_tolerance", "0.0",
                                                   "Curve fitting tolerance in mm; when > 0 arcs/beziers are fitted."),
    bind::row<bool, &ContourSpec::allow_arcs>("allow_arcs", "True", "Fit arcs when arc_tolerance > 0."),
    bind::row<bool, &ContourSpec::supports_curves>("supports_curves", "False",
                                                   "Keep Bézier curves when arc_tolerance > 0."),
};

// Runs the contour assembler on the part's default face and returns only the Ops. Everything that
// touches Python objects, reading the arguments and raising errors, happens outside the stretch
// that runs without the interpreter lock.
bind::Out contour(const bind::Call& a) {
    // A borrow for reading is enough, as the face is only looked at. The generators that go
    // through run_on_default_face borrow the part for writing instead.
    auto part = a.get<part::PartArg>("part");
    const core::ContourSpec spec = bind::read_record(a, k_contour_fields);
    const core::FaceState* face = part->face("");
    // The default face is not created here when it is missing, unlike in run_on_default_face, so
    // its absence has to be reported.
    if (!face) bind::raise(PyExc_ValueError, "no default face");
    // The part stays borrowed for reading, so the work runs without the interpreter lock.  The outlines
    // and effects are not returned, so they are not made.
    auto built = bind::without_gil([&] { return core::assemble_contour(*face, spec, false); });
    // Only the Ops are filled in; the other members of the result keep their default values.
    core::AssemblyResult r;
    // A failure is unwrapped here and not inside the lambda, because raising a Python exception
    // needs the interpreter lock, which is held again by now.
    r.ops = std::move(bind::unwrap(std::move(built)).ops);
    return new_result(std::move(r));
}

}  // namespace

void fill_contour(bind::Module& m) {
    // One table serves both the function and the spec class, so a row added to k_contour_fields
    // becomes an argument of contour() and a field of ContourSpec at once.
    add_function_and_spec<k_contour_fields, contour>(
        m, "contour", "Cut the contours of the part's default face as an AssemblyResult.",
        "kelvane.ops.assembly.contour.ContourSpec",
        "Parameters for the ``contour`` assembler, to be wrapped in an\n"
        "``Assembler``: every outline of a face cut once, optionally offset,\n"
        "ordered, overcut and fitted with arcs or curves.",
        SpecSlot::Contour);
}

}  // namespace kelvane::python::ops::assembly
