// kelvane.ops.feature
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"
#include "python/ops/feature/register.hpp"

namespace kelvane::python::ops {

void register_feature(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.feature", "Feature detection for machining analysis.");
    // The five submodules are attached to `m` before it joins the parent and is entered, so a
    // registration that throws leaves the parent without a half-filled module.
    feature::register_narrow(m);
    feature::register_near(m);
    feature::register_ramp(m);
    feature::register_region(m);
    feature::register_slot_path(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
