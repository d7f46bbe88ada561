/*
 * Turns each line of the spec into one custom command, in order, and runs under the shared
 * assembler wrapper; no lines give empty Ops.
 */
#include "ops/assembly/custom.hpp"

namespace kelvane::ops::assembly {

Ops custom_ops(const CustomSpec& spec) {
    Ops ops;
    ops.reserve(spec.lines.size());
    for (const std::string& line : spec.lines) ops.custom(line);
    return ops;
}

AssembleResult assemble_spec(const CustomSpec& spec, AssembleCtx& ctx) {
    return assemble_built_ops(CustomSpec::k_name, ctx, [&]() -> Result<Ops> { return custom_ops(spec); });
}

}  // namespace kelvane::ops::assembly
