// kelvane.geo.shape
#include "python/bind/bind.hpp"
#include "python/geo/register.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo {

void register_shape(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape", "Primitive shape operations — arc, bezier, circle, line, point, polygon, rect.\n"
    "\n"
    "Provides functions for geometric queries on primitive shapes including\n"
    "bounding boxes, intersection tests, containment checks, linearization,\n"
    "and affine transformations.\n");
    // The children register on m itself, so m has to exist first and stay alive until the last of
    // them returns.
    shape::register_arc(m);
    shape::register_bezier(m);
    shape::register_circle(m);
    shape::register_line(m);
    shape::register_point(m);
    shape::register_polygon(m);
    shape::register_polygon3d(m);
    shape::register_polyline(m);
    shape::register_rect(m);
    shape::register_text(m);
    // Attaching and entering come last: a child registration that throws leaves the function
    // earlier, so these lines never publish a half-filled module.
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo
