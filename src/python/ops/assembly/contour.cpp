// kelvane.ops.assembly.contour: ContourSpec and contour().
#include "ops/assembly/contour.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using S = core::ContourSpec;

// The fields of ContourSpec and of contour().
constexpr bind::Row<S> k_fields[] = {
    bind::row<double, &S::offset_mm>("offset_mm", "0.0", "Total path offset distance in mm."),
    bind::row<std::string, &S::cut_side>("cut_side", "\"centerline\"", k_cut_side_doc),
    bind::row<double, &S::overcut>("overcut", "0.0", "Distance to extend closed contours past their start point (mm)."),
    bind::row<std::string, &S::cut_order>("cut_order", "\"inside_outside\"",
                                          "Cut order: \"inside_outside\" (any case) cuts inner contours first;\n"
                                          "any other text, \"outside_inside\" in particular, outer ones first."),
    bind::row<bool, &S::remove_inner>("remove_inner", "False", "Remove inner edges instead of ordering contours."),
    bind::row<double, &S::arc_tolerance>("arc_tolerance", "0.0",
                                         "Curve fitting tolerance in mm; when > 0 arcs/beziers are fitted."),
    bind::row<bool, &S::allow_arcs>("allow_arcs", "True", "Fit arcs when arc_tolerance > 0."),
    bind::row<bool, &S::supports_curves>("supports_curves", "False", "Keep Bézier curves when arc_tolerance > 0."),
};

core::ContourSpec contour_args(const bind::Call& a) { return bind::read_record(a, k_fields); }

core::ContourSpec make_contour_spec(PyTypeObject*, const bind::Call& a) { return contour_args(a); }

std::unique_ptr<core::Assembler> contour_into_core(PyObject* spec) {
    return core::make_assembler(*bind::Shared<core::ContourSpec>(spec));
}

bind::Out contour(const bind::Call& a) {
    auto part = a.get<part::PartArg>("part");
    const core::ContourSpec spec = contour_args(a);
    const core::FaceState* face = part->face("");
    if (!face) bind::raise(PyExc_ValueError, "no default face");
    // The part stays borrowed for reading, so the work runs without the interpreter lock.  The outlines
    // and effects are not returned, so they are not made.
    auto built = bind::without_gil([&] { return core::assemble_contour(*face, spec, false); });
    core::AssemblyResult r;
    r.ops = std::move(bind::unwrap(std::move(built)).ops);
    return new_result(std::move(r));
}

}  // namespace

void fill_contour(bind::Module& m) {
    m.def<contour>(bind::Door("contour")
                       .param(k_part_param)
                       .fields(k_fields)
                       .summary("Cut the contours of the part's default face as an AssemblyResult.")
                       .text());
    constexpr const char* name = "kelvane.ops.assembly.contour.ContourSpec";
    spec_class<S, make_contour_spec>(name, k_fields,
                                     spec_door(name, k_fields)
                                         .summary("Parameters for the ``contour`` assembler, to be wrapped in an\n"
                                                  "``Assembler``: every outline of a face cut once, optionally offset,\n"
                                                  "ordered, overcut and fitted with arcs or curves.")
                                         .text())
        .finish(m);
    register_spec_slot(SpecSlot::Contour, bind::type_of<core::ContourSpec>(), contour_into_core);
}

}  // namespace kelvane::python::ops::assembly
