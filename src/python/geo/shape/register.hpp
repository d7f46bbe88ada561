#pragma once
// Registrations of the submodules of kelvane.geo.shape: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::geo::shape {

void register_arc(bind::Module& parent);
void register_bezier(bind::Module& parent);
void register_circle(bind::Module& parent);
void register_line(bind::Module& parent);
void register_point(bind::Module& parent);
void register_polygon(bind::Module& parent);
void register_polygon3d(bind::Module& parent);
void register_polyline(bind::Module& parent);
void register_rect(bind::Module& parent);
void register_text(bind::Module& parent);

}  // namespace kelvane::python::geo::shape
