#pragma once
// Registrations of the submodules of kelvane: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python {

void register_compressed_array(bind::Module& parent);
void register_cnc(bind::Module& parent);
void register_fstring(bind::Module& parent);
void register_geo(bind::Module& parent);
void register_image(bind::Module& parent);
void register_mesh(bind::Module& parent);
void register_ops(bind::Module& parent);
void register_svg(bind::Module& parent);
void register_trace(bind::Module& parent);
void register_pipeline(bind::Module& parent);

// Builds the whole package tree under the root module, in import order.
void register_package(bind::Module& root);

}  // namespace kelvane::python
