// kelvane.ops
#include "python/bind/bind.hpp"
#include "python/register.hpp"
#include "python/ops/register.hpp"

namespace kelvane::python {

// Builds the kelvane.ops package: it creates the module with its docstring, lets each submodule
// register itself on it, and finally attaches the result to the parent.
void register_ops(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops", "Command sequence (Ops) manipulation for CNC motion control.\n"
    "\n"
    "Ops is a container of ordered commands (move, line, arc, bezier, state\n"
    "changes like power/feed) that defines a complete machining job. It supports building sequences programmatically (move_to,\n"
    "line_to, arc_to, etc.), transforming them (translate, rotate, scale,\n"
    "transform with 4x4 matrices), clipping to rectangles or regions,\n"
    "linearizing curves, estimating processing time, and serializing to\n"
    "dict or numpy arrays for persistence.\n"
    "\n"
    "The module also provides command-type enumerations (CommandType,\n"
    "CommandCategory, SectionType), machine State tracking (power, feed,\n"
    "coolant, air_assist, head_coolant, power_mode, frequency), and an\n"
    "Axis bitflag for multi-axis machines.\n");
    // Each call receives m as its parent, so m has to exist before the first of them.
    ops::register_types(m);
    ops::register_axis(m);
    ops::register_state(m);
    ops::register_cut(m);
    ops::register_part(m);
    ops::register_transform(m);
    ops::register_assembly(m);
    ops::register_material(m);
    ops::register_convert(m);
    ops::register_feature(m);
    // Attached only once the submodules are in place; an exception from a registration above
    // leaves the parent without a partly filled ops module.
    parent.add_module(m);
    // Attaching sets an attribute on the parent; entering the module in sys.modules is what lets
    // an import by its dotted name find it.
    m.enter();
}

}  // namespace kelvane::python
