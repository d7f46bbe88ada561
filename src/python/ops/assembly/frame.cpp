// kelvane.ops.assembly.frame: FrameSpec and frame().
#include "ops/assembly/frame.hpp"
#include "python/bind/fields.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The fields of FrameSpec and of frame(), by name.
core::FrameSpec frame_args(const bind::Call& a) {
    using S = core::FrameSpec;
    return bind::read_record<S>(a, bind::field<double>("offset_mm", &S::offset_mm),
                                bind::field<std::string>("cut_side", &S::cut_side),
                                bind::field<double>("corner_radius", &S::corner_radius),
                                bind::field<double>("arc_tolerance", &S::arc_tolerance),
                                bind::field<bool>("allow_arcs", &S::allow_arcs));
}

core::FrameSpec make_frame_spec(PyTypeObject*, const bind::Call& a) { return frame_args(a); }

std::unique_ptr<core::Assembler> frame_into_core(PyObject* spec) {
    return core::make_assembler(*bind::Shared<core::FrameSpec>(spec));
}

bind::Out frame(const bind::Call& a) {
    auto part = a.get<part::PartArg>("part");
    const core::FrameSpec spec = frame_args(a);
    core::AssemblyResult r;
    r.ops = bind::unwrap(core::assemble_frame(spec, part->size_mm()));
    return new_result(std::move(r));
}

constexpr const char* k_frame_spec_doc =
    "FrameSpec(offset_mm=0.0, cut_side=\"centerline\", corner_radius=0.0, arc_tolerance=0.0, allow_arcs=True)\n--\n\n"
    "Parameters for the ``frame`` assembler: a rectangle around the whole\n"
    "workpiece, optionally with rounded corners.";
constexpr const char* k_frame_doc =
    "frame(part, offset_mm=0.0, cut_side=\"centerline\", corner_radius=0.0, arc_tolerance=0.0, allow_arcs=True)\n--\n\n"
    "Cut a rectangle around the part, offset by the cut side, as an AssemblyResult."
    "\n\n:param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param offset_mm: Total path offset distance in mm.\n"
    ":param cut_side: Cut side: \"centerline\", \"outside\" or \"inside\" (any case; other texts mean centerline).\n"
    ":param corner_radius: Corner rounding radius in mm; 0 gives sharp corners.\n"
    ":param arc_tolerance: Maximum chord deviation in mm used when arcs are not allowed.\n"
    ":param allow_arcs: Keep rounded corners as arcs; when false they are linearised.";

}  // namespace

void fill_frame(bind::Module& m) {
    m.def<frame>(k_frame_doc);
    bind::Class<core::FrameSpec> c("kelvane.ops.assembly.frame.FrameSpec", k_frame_spec_doc, k_spec_options);
    c.init<make_frame_spec>(
         "FrameSpec(offset_mm=0.0, cut_side=\"centerline\", corner_radius=0.0, arc_tolerance=0.0, allow_arcs=True)")
        .readonly<&core::FrameSpec::offset_mm>("offset_mm", "Total path offset distance in mm.")
        .readonly<&core::FrameSpec::cut_side>("cut_side",
                                              "Cut side: \"centerline\", \"outside\" or \"inside\" (any case; other\n"
                                              "texts mean centerline).")
        .readonly<&core::FrameSpec::corner_radius>("corner_radius", "Corner rounding radius in mm; 0 gives sharp corners.")
        .readonly<&core::FrameSpec::arc_tolerance>("arc_tolerance",
                                                   "Maximum chord deviation in mm used when arcs are not allowed.")
        .readonly<&core::FrameSpec::allow_arcs>("allow_arcs", "Keep rounded corners as arcs; when false they are linearised.");
    finish_spec(c, m, "FrameSpec");
    register_spec_slot(SpecSlot::Frame, bind::type_of<core::FrameSpec>(), frame_into_core);
}

}  // namespace kelvane::python::ops::assembly
