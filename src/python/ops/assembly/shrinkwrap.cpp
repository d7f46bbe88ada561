// kelvane.ops.assembly.shrinkwrap: ShrinkwrapSpec and shrinkwrap().
#include "ops/assembly/shrinkwrap.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using core::ShrinkwrapSpec;

// The fields of ShrinkwrapSpec and of shrinkwrap().
constexpr bind::Row<ShrinkwrapSpec> k_shrinkwrap_fields[] = {
    bind::row<double, &ShrinkwrapSpec::gravity>("gravity", "0.1",
        "Pull of the hull toward the content, 0 (convex hull) to 1 (tightest)."),
    offset_row<ShrinkwrapSpec>(),
    cut_side_row<ShrinkwrapSpec>(),
    bind::row<double, &ShrinkwrapSpec::arc_tolerance>("arc_tolerance", "0.0",
        "Curve fitting tolerance in mm; when > 0 the outline is refitted or flattened."),
    bind::row<bool, &ShrinkwrapSpec::allow_arcs>("allow_arcs", "True", "Fit arcs when arc_tolerance > 0."),
    bind::row<bool, &ShrinkwrapSpec::supports_curves>("supports_curves", "False",
                                                      "Fit Bézier curves when arc_tolerance > 0."),
};

// Follows the same path as raster(), but asks for the part's size in mm instead of its pixel
// density.
bind::Out shrinkwrap(const bind::Call& a) {
    auto part = a.get<part::PartArg>("part");
    // Read before the image is tested, so a wrong argument is reported ahead of a missing image.
    const core::ShrinkwrapSpec spec = bind::read_record(a, k_shrinkwrap_fields);
    const ::kelvane::ops::part::ImageSource* source = part->image_source();
    // The source is dereferenced below, so a part without an image has to stop here with a
    // ValueError.
    if (!source) bind::raise(PyExc_ValueError, "Part has no image — set part.image before calling shrinkwrap");
    // Fetched before the interpreter lock is released, so the block below needs only the source,
    // the spec and this value.
    const ::kelvane::geo::Point2 size = part->size_mm();
    // Sources that read through Python take the interpreter lock themselves.
    auto built = bind::without_gil([&] { return core::assemble_shrinkwrap(*source, spec, size); });
    // Only the ops are set; the start and end poses of the result keep their defaults.
    core::AssemblyResult r;
    // A failure of the engine is raised here, once the interpreter lock is held again.
    r.ops = bind::unwrap(std::move(built));
    return new_result(std::move(r));
}

}  // namespace

void fill_shrinkwrap(bind::Module& m) {
    // One table serves as the function's parameters and as the class's constructor and properties,
    // so a row added to k_shrinkwrap_fields appears in both. No constructor or conversion is
    // written here, since each field is read as it stands and the class is the engine's own
    // record.
    add_function_and_spec<k_shrinkwrap_fields, shrinkwrap>(
        m, "shrinkwrap",
        "Cut one closed outline shrunk around the content of the part's image,\n"
        "offset by the cut side, as an AssemblyResult.",
        "kelvane.ops.assembly.shrinkwrap.ShrinkwrapSpec",
        "Parameters for the ``shrinkwrap`` assembler: one closed outline hugging\n"
        "the content of the part's image.\n\n"
        "Drive the spec by wrapping it in an ``Assembler``.",
        SpecSlot::Shrinkwrap);
}

}  // namespace kelvane::python::ops::assembly
