// kelvane.fstring: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/register.hpp"

namespace kelvane::python {

void register_fstring(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.fstring", nullptr);
    m.set_all({"parse_include_directive", "render_named", "resolve_path_vars"});
    m.prune_all();
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python
