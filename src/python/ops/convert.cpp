// kelvane.ops.convert
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"
#include "python/ops/convert/register.hpp"

namespace kelvane::python::ops {

// Fills the submodule before attaching it to the parent, so the parent receives it with its
// contents in place.
void register_convert(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.convert", nullptr);
    convert::register_view(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
