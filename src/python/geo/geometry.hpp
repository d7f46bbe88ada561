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
// The command object of one command (Move, Line, Arc or Bezier).
bind::Ref command_object(const ::kelvane::geo::Command& c);

// The dictionary form.
bind::Ref geometry_to_dict(const ::kelvane::geo::Geometry& g);
// Lenient reader: malformed entries are skipped.
::kelvane::geo::Geometry geometry_from_dict(PyObject* dict);

// The method families of the Geometry class, one file each.
using GeometryClass = bind::Class<::kelvane::geo::Geometry>;
void add_building(GeometryClass& c);     // geometry_build.cpp: path builders, extend, clear, from_points
void add_queries(GeometryClass& c);      // geometry_query.cpp: state, access by index, measurement
void add_edits(GeometryClass& c);        // geometry_edit.cpp: transforms and curve conversion in place
void add_contours(GeometryClass& c);      // geometry_contours.cpp: offsetting, contours, crossing tests
void add_dictionary_form(GeometryClass& c);  // geometry_dict.cpp: to_dict/from_dict, pickling, copying

// The method builders return the geometry they changed, for chaining.
inline bind::Ref self_ref(const bind::Call& a) { return bind::Ref::borrow(a.self); }

// Tolerances that set a step length must be positive: zero, negative or NaN would ask for unbounded work.
double step_tolerance(double t);

}  // namespace kelvane::python::geo
