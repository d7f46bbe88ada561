// kelvane.compressed_array: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/register.hpp"

namespace kelvane::python {

void register_compressed_array(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.compressed_array", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python
