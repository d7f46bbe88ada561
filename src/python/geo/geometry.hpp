#pragma once
// kelvane.geo.Geometry and the read-only command classes Move, Line, Arc and Bezier.
#include "geo/geometry.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::geo {

// Creates Geometry and adds it to kelvane.geo.
void register_geometry_class(bind::Module& geo);
// Creates Move, Line, Arc and Bezier (in this order) and adds them to kelvane.geo.
void register_command_classes(bind::Module& geo);

// A new kelvane.geo.Geometry (or an instance of `type`, a subclass) holding `g`.
bind::Ref wrap_geometry(::kelvane::geo::Geometry g, PyTypeObject* type = nullptr);
// One command object per command, in order.
bind::Ref commands_to_list(std::span<const ::kelvane::geo::Command> commands);

// The dictionary form.
bind::Ref geometry_to_dict(const ::kelvane::geo::Geometry& g);
// Lenient reader: malformed entries are skipped.
::kelvane::geo::Geometry geometry_from_dict(PyObject* dict);

}  // namespace kelvane::python::geo
