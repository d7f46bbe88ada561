#pragma once
// Registrations of the submodules of kelvane.image: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::image {

void register_composite(bind::Module& parent);
void register_convert(bind::Module& parent);
void register_srgb(bind::Module& parent);
void register_grayscale(bind::Module& parent);
void register_dither(bind::Module& parent);
void register_pbr(bind::Module& parent);
void register_preprocess(bind::Module& parent);
void register_ramp(bind::Module& parent);
void register_render(bind::Module& parent);
void register_scan(bind::Module& parent);
void register_transparency(bind::Module& parent);

}  // namespace kelvane::python::image
