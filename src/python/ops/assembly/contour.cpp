// kelvane.ops.assembly.contour: ContourSpec and contour().
#include "ops/assembly/contour.hpp"
#include "python/bind/fields.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The fields of ContourSpec and of contour(), by name.
core::ContourSpec contour_args(const bind::Call& a) {
    using S = core::ContourSpec;
    return bind::read_record<S>(
        a, bind::field<double>("offset_mm", &S::offset_mm), bind::field<std::string>("cut_side", &S::cut_side),
        bind::field<double>("overcut", &S::overcut), bind::field<std::string>("cut_order", &S::cut_order),
        bind::field<bool>("remove_inner", &S::remove_inner), bind::field<double>("arc_tolerance", &S::arc_tolerance),
        bind::field<bool>("allow_arcs", &S::allow_arcs), bind::field<bool>("supports_curves", &S::supports_curves));
}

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

#define KELVANE_CONTOUR_SIGNATURE                                                                              \
    "(offset_mm=0.0, cut_side=\"centerline\", overcut=0.0, cut_order=\"inside_outside\", remove_inner=False, " \
    "arc_tolerance=0.0, allow_arcs=True, supports_curves=False)"

constexpr const char* k_contour_spec_doc =
    "ContourSpec" KELVANE_CONTOUR_SIGNATURE "\n--\n\n"
    "Parameters for the ``contour`` assembler, to be wrapped in an\n"
    "``Assembler``: every outline of a face cut once, optionally offset,\n"
    "ordered, overcut and fitted with arcs or curves.";
constexpr const char* k_contour_doc =
    "contour(part, offset_mm=0.0, cut_side=\"centerline\", overcut=0.0, cut_order=\"inside_outside\", "
    "remove_inner=False, arc_tolerance=0.0, allow_arcs=True, supports_curves=False)\n--\n\n"
    "Cut the contours of the part's default face as an AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param offset_mm: Total path offset distance in mm.\n"
    ":param cut_side: Cut side: \"centerline\", \"outside\" or \"inside\" (any case; other texts mean centerline).\n"
    ":param overcut: Distance to extend closed contours past their start point (mm).\n"
    ":param cut_order: Cut order: \"inside_outside\" (any case) cuts inner contours first; any other text, \"outside_inside\" in particular, outer ones first.\n"
    ":param remove_inner: Remove inner edges instead of ordering contours.\n"
    ":param arc_tolerance: Curve fitting tolerance in mm; when > 0 arcs/beziers are fitted.\n"
    ":param allow_arcs: Fit arcs when arc_tolerance > 0.\n"
    ":param supports_curves: Keep Bézier curves when arc_tolerance > 0.";

}  // namespace

void fill_contour(bind::Module& m) {
    m.def<contour>(k_contour_doc);
    bind::Class<core::ContourSpec> c("kelvane.ops.assembly.contour.ContourSpec", k_contour_spec_doc, k_spec_options);
    c.init<make_contour_spec>("ContourSpec" KELVANE_CONTOUR_SIGNATURE)
        .readonly<&core::ContourSpec::offset_mm>("offset_mm", "Total path offset distance in mm.")
        .readonly<&core::ContourSpec::cut_side>("cut_side",
                                                "Cut side: \"centerline\", \"outside\" or \"inside\" (any case; other\n"
                                                "texts mean centerline).")
        .readonly<&core::ContourSpec::overcut>("overcut",
                                               "Distance to extend closed contours past their start point (mm).")
        .readonly<&core::ContourSpec::cut_order>("cut_order",
                                                 "Cut order: \"inside_outside\" (any case) cuts inner contours first;\n"
                                                 "any other text, \"outside_inside\" in particular, outer ones first.")
        .readonly<&core::ContourSpec::remove_inner>("remove_inner",
                                                    "Remove inner edges instead of ordering contours.")
        .readonly<&core::ContourSpec::arc_tolerance>("arc_tolerance",
                                                     "Curve fitting tolerance in mm; when > 0 arcs/beziers are fitted.")
        .readonly<&core::ContourSpec::allow_arcs>("allow_arcs", "Fit arcs when arc_tolerance > 0.")
        .readonly<&core::ContourSpec::supports_curves>("supports_curves", "Keep Bézier curves when arc_tolerance > 0.");
    finish_spec(c, m, "ContourSpec");
    register_spec_slot(SpecSlot::Contour, bind::type_of<core::ContourSpec>(), contour_into_core);
}

}  // namespace kelvane::python::ops::assembly
