// kelvane.ops.assembly.frame: FrameSpec and frame().
#include "ops/assembly/frame.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using S = core::FrameSpec;

// The fields of FrameSpec and of frame().
constexpr bind::Row<S> k_fields[] = {
    bind::row<double, &S::offset_mm>("offset_mm", "0.0", "Total path offset distance in mm."),
    bind::row<std::string, &S::cut_side>("cut_side", "\"centerline\"", k_cut_side_doc),
    bind::row<double, &S::corner_radius>("corner_radius", "0.0", "Corner rounding radius in mm; 0 gives sharp corners."),
    bind::row<double, &S::arc_tolerance>("arc_tolerance", "0.0",
                                         "Maximum chord deviation in mm used when arcs are not allowed."),
    bind::row<bool, &S::allow_arcs>("allow_arcs", "True", "Keep rounded corners as arcs; when false they are linearised."),
};

core::FrameSpec frame_args(const bind::Call& a) { return bind::read_record(a, k_fields); }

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

}  // namespace

void fill_frame(bind::Module& m) {
    m.def<frame>(bind::Door("frame")
                     .param(k_part_param)
                     .fields(k_fields)
                     .summary("Cut a rectangle around the part, offset by the cut side, as an AssemblyResult.")
                     .text());
    constexpr const char* name = "kelvane.ops.assembly.frame.FrameSpec";
    spec_class<S, make_frame_spec>(name, k_fields,
                                   spec_door(name, k_fields)
                                       .summary("Parameters for the ``frame`` assembler: a rectangle around the whole\n"
                                                "workpiece, optionally with rounded corners.")
                                       .text())
        .finish(m);
    register_spec_slot(SpecSlot::Frame, bind::type_of<core::FrameSpec>(), frame_into_core);
}

}  // namespace kelvane::python::ops::assembly
