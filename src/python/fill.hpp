#pragma once
// The fill functions of the package table (package.cpp): each adds the members of one module, which
// the table has created; attaching and entering in sys.modules are the table's.
#include "python/bind/module.hpp"

namespace kelvane::python {

// Builds the whole package tree under the root module, in start-up order.
void build_package(bind::Module& root);

void fill_compressed_array(bind::Module& m);
void fill_geo(bind::Module& m);
void fill_geo_types(bind::Module& m);
void fill_trace(bind::Module& m);

}  // namespace kelvane::python

namespace kelvane::python::geo::shape {

void fill_arc(bind::Module& m);
void fill_bezier(bind::Module& m);
void fill_circle(bind::Module& m);
void fill_line(bind::Module& m);
void fill_point(bind::Module& m);
void fill_polygon(bind::Module& m);
void fill_polyline(bind::Module& m);
void fill_rect(bind::Module& m);
void fill_text(bind::Module& m);

}  // namespace kelvane::python::geo::shape

namespace kelvane::python::geo::algo {

void fill_clipping(bind::Module& m);
void fill_minkowski2d(bind::Module& m);
void fill_offset(bind::Module& m);
void fill_polylabel(bind::Module& m);
void fill_spatial_grid2d(bind::Module& m);

}  // namespace kelvane::python::geo::algo

namespace kelvane::python::ops::assembly {

void fill_adaptive(bind::Module& m);

}  // namespace kelvane::python::ops::assembly

namespace kelvane::python::pipeline {

void fill_execute(bind::Module& m);

}  // namespace kelvane::python::pipeline
