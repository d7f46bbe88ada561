// The package tree, in import order.
#include "python/register.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python {

// Fills the root module by running the registration of each submodule in turn; an exception from
// one leaves those after it unregistered.
void register_package(bind::Module& root) {
    register_compressed_array(root);
    register_cnc(root);
    register_fstring(root);
    register_geo(root);
    register_image(root);
    register_mesh(root);
    register_ops(root);
    register_svg(root);
    register_trace(root);
    register_pipeline(root);
}

}  // namespace kelvane::python
