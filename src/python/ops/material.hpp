#pragma once
// kelvane.ops.material: the effect classes and the conversions other bindings use (assembly outputs,
// fold specs, execution-layer records).
#include "ops/material/effect.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::material {

// A new VectorEffect, RasterEffect or VolumeEffect object holding a copy of the effect.
bind::Ref effect_to_py(const ::kelvane::ops::material::MaterialEffect& effect);
// A copy of the effect of a VectorEffect, RasterEffect or VolumeEffect object; any other object raises
// TypeError "effects must be VectorEffect, RasterEffect, or VolumeEffect".
::kelvane::ops::material::MaterialEffect effect_from_py(PyObject* object);

// A sequence of polygons, each a sequence of (x, y) tuples, element by element (nothing closed, removed
// or validated); TypeError for another form.
::kelvane::geo::PolygonGroup tuples_to_polygons(PyObject* polygons);
// A list of lists of (x, y) tuples.
bind::Ref polygons_to_tuples(const ::kelvane::geo::PolygonGroup& polygons);

}  // namespace kelvane::python::ops::material
