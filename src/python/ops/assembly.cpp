// kelvane.ops.assembly: the root classes; the assembler submodules fill their own rows.
#include "python/ops/assembly/assembly.hpp"

namespace kelvane::python::ops::assembly {

void fill_assembly(bind::Module& m) { add_output_classes(m); }

// Registered between the submodules ramp and slot.
void fill_assembly_result(bind::Module& assembly) { add_result_class(assembly); }

}  // namespace kelvane::python::ops::assembly
