// kelvane.ops.assembly.frame: FrameSpec and frame().
#include "ops/assembly/frame.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using core::FrameSpec;

// The fields of FrameSpec and of frame().
constexpr bind::Row<FrameSpec> k_frame_fields[] = {
    offset_row<FrameSpec>(),
    cut_side_row<FrameSpec>(),
    bind::row<double, &FrameSpec::corner_radius>("corner_radius", "0.0",
                                                 "Corner rounding radius in mm; 0 gives sharp corners."),
    bind::row<double, &FrameSpec::arc_tolerance>("arc_tolerance", "0.0",
                                                 "Maximum chord deviation in mm used when arcs are not allowed."),
    bind::row<bool, &FrameSpec::allow_arcs>("allow_arcs", "True",
                                            "Keep rounded corners as arcs; when false they are linearised."),
};

// The part is fetched before the record is read, so when both arguments are bad the error raised
// is the part's.
bind::Out frame(const bind::Call& a) {
    auto part = a.get<part::PartArg>("part");
    const core::FrameSpec spec = bind::read_record(a, k_frame_fields);
    // Only ops is assigned; the other members keep their default-constructed values. A failed
    // assembly leaves through unwrap, so new_result is never reached with a half-filled result.
    // The rectangle depends on the part through size_mm() alone.
    core::AssemblyResult r;
    r.ops = bind::unwrap(core::assemble_frame(spec, part->size_mm()));
    return new_result(std::move(r));
}

}  // namespace

// The table and the function are template arguments, so one registration serves both the function
// and the spec class, and a row added to the table reaches both.
void fill_frame(bind::Module& m) {
    add_function_and_spec<k_frame_fields, frame>(
        m, "frame", "Cut a rectangle around the part, offset by the cut side, as an AssemblyResult.",
        "kelvane.ops.assembly.frame.FrameSpec",
        "Parameters for the ``frame`` assembler: a rectangle around the whole\n"
        "workpiece, optionally with rounded corners.",
        SpecSlot::Frame);
}

}  // namespace kelvane::python::ops::assembly
