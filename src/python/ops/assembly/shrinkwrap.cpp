// kelvane.ops.assembly.shrinkwrap: ShrinkwrapSpec and shrinkwrap().
#include "ops/assembly/shrinkwrap.hpp"
#include "python/bind/fields.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The fields of ShrinkwrapSpec and of shrinkwrap(), by name.
core::ShrinkwrapSpec shrinkwrap_args(const bind::Call& a) {
    using S = core::ShrinkwrapSpec;
    return bind::read_record<S>(a, bind::field<double>("gravity", &S::gravity),
                                bind::field<double>("offset_mm", &S::offset_mm),
                                bind::field<std::string>("cut_side", &S::cut_side),
                                bind::field<double>("arc_tolerance", &S::arc_tolerance),
                                bind::field<bool>("allow_arcs", &S::allow_arcs),
                                bind::field<bool>("supports_curves", &S::supports_curves));
}

core::ShrinkwrapSpec make_shrinkwrap_spec(PyTypeObject*, const bind::Call& a) { return shrinkwrap_args(a); }

std::unique_ptr<core::Assembler> shrinkwrap_into_core(PyObject* spec) {
    return core::make_assembler(*bind::Shared<core::ShrinkwrapSpec>(spec));
}

bind::Out shrinkwrap(const bind::Call& a) {
    auto part = a.get<part::PartArg>("part");
    const core::ShrinkwrapSpec spec = shrinkwrap_args(a);
    const ::kelvane::ops::part::ImageSource* source = part->image_source();
    if (!source) bind::raise(PyExc_ValueError, "Part has no image — set part.image before calling shrinkwrap");
    const ::kelvane::geo::Point2 size = part->size_mm();
    // Sources that read through Python take the interpreter lock themselves.
    auto built = bind::without_gil([&] { return core::assemble_shrinkwrap(*source, spec, size); });
    core::AssemblyResult r;
    r.ops = bind::unwrap(std::move(built));
    return new_result(std::move(r));
}

#define KELVANE_SHRINKWRAP_PARAMETERS                                                                 \
    "gravity=0.1, offset_mm=0.0, cut_side=\"centerline\", arc_tolerance=0.0, allow_arcs=True, " \
    "supports_curves=False"

constexpr const char* k_shrinkwrap_spec_doc =
    "ShrinkwrapSpec(" KELVANE_SHRINKWRAP_PARAMETERS ")\n--\n\n"
    "Parameters for the ``shrinkwrap`` assembler: one closed outline hugging\n"
    "the content of the part's image.\n\n"
    "Drive the spec by wrapping it in an ``Assembler``.";
constexpr const char* k_shrinkwrap_doc =
    "shrinkwrap(part, " KELVANE_SHRINKWRAP_PARAMETERS ")\n--\n\n"
    "Cut one closed outline shrunk around the content of the part's image,\n"
    "offset by the cut side, as an AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param gravity: Pull of the hull toward the content, 0 (convex hull) to 1 (tightest).\n"
    ":param offset_mm: Total path offset distance in mm.\n"
    ":param cut_side: Cut side: \"centerline\", \"outside\" or \"inside\" (any case; other texts mean centerline).\n"
    ":param arc_tolerance: Curve fitting tolerance in mm; when > 0 the outline is refitted or flattened.\n"
    ":param allow_arcs: Fit arcs when arc_tolerance > 0.\n"
    ":param supports_curves: Fit Bézier curves when arc_tolerance > 0.";

}  // namespace

void fill_shrinkwrap(bind::Module& m) {
    m.def<shrinkwrap>(k_shrinkwrap_doc);
    bind::Class<core::ShrinkwrapSpec> c("kelvane.ops.assembly.shrinkwrap.ShrinkwrapSpec", k_shrinkwrap_spec_doc,
                                        k_spec_options);
    c.init<make_shrinkwrap_spec>(k_shrinkwrap_spec_doc)
        .readonly<&core::ShrinkwrapSpec::gravity>(
            "gravity", "Pull of the hull toward the content, 0 (convex hull) to 1 (tightest).")
        .readonly<&core::ShrinkwrapSpec::offset_mm>("offset_mm", "Total path offset distance in mm.")
        .readonly<&core::ShrinkwrapSpec::cut_side>(
            "cut_side", "Cut side: \"centerline\", \"outside\" or \"inside\" (any case; other\n"
                        "texts mean centerline).")
        .readonly<&core::ShrinkwrapSpec::arc_tolerance>(
            "arc_tolerance", "Curve fitting tolerance in mm; when > 0 the outline is refitted or flattened.")
        .readonly<&core::ShrinkwrapSpec::allow_arcs>("allow_arcs", "Fit arcs when arc_tolerance > 0.")
        .readonly<&core::ShrinkwrapSpec::supports_curves>("supports_curves",
                                                          "Fit Bézier curves when arc_tolerance > 0.");
    finish_spec(c, m, "ShrinkwrapSpec");
    register_spec_slot(SpecSlot::Shrinkwrap, bind::type_of<core::ShrinkwrapSpec>(), shrinkwrap_into_core);
}

}  // namespace kelvane::python::ops::assembly
