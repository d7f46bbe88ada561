#pragma once
// The path-data functions of kelvane.svg and the argument checks every SVG import function shares.
#include <vector>

#include "geo/geometry.hpp"
#include "geo/matrix.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::svg {

// ValueError "scale_x and scale_y must be finite and non-zero" unless both divide path points.
void require_scales(double scale_x, double scale_y);
// ValueError "tolerance must be finite and positive" for any other curve tolerance.
void require_tolerance(double tolerance);

// The `transform` argument: None is the identity; anything else goes through numpy.asarray, .flatten()
// and .tolist(), and the first six values, row-major, are m00 m01 m02 m10 m11 m12 (missing ones from the
// identity).  NumPy's and the float conversion's errors pass unchanged.
::kelvane::geo::Matrix read_transform(PyObject* transform);

// A new list of kelvane.geo.Geometry objects, one per geometry, in order.
bind::Ref geometry_list(std::vector<::kelvane::geo::Geometry>&& geometries);

void def_parse_svg_path_data(bind::Module& m);
void def_geometry_to_svg_path(bind::Module& m);

}  // namespace kelvane::python::svg
