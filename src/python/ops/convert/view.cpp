// kelvane.ops.convert.view: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/convert/register.hpp"

namespace kelvane::python::ops::convert {

void register_view(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.convert.view", "Rasterises Ops into premultiplied ARGB32 bitmaps on the worker pool.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::convert
