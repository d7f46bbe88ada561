// kelvane.ops.material
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"
#include "python/ops/material/register.hpp"

namespace kelvane::python::ops {

void register_material(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.material", "Material-effect folding: classifying what operations removed.\n"
    "\n"
    "Assemblers emit MaterialEffects alongside their Ops — a unified\n"
    "description of the material they remove, for CNC and laser alike.\n"
    "fold_effects() aggregates the effects of many operations against one\n"
    "stock into an immutable MaterialState snapshot: through-cut voids,\n"
    "the burn surface map, provenance, and escalation signals for geometry\n"
    "the current profiles cannot represent exactly.\n");
    material::register_spec(m);
    material::register_state(m);
    material::register_fold(m);
    material::register_grid(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
