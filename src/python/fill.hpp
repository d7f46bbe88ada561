/*
 * Declares one function per Python module, so that a single table can build the package without
 * including a header for each module. The functions share one signature, a module reference in and
 * nothing out, so one function pointer type fits them all. Their namespaces group them, and
 * several names recur from one namespace to another, so it is the qualified name that identifies a
 * function. A definition must sit in the same namespace as its declaration here; otherwise it
 * defines a different function and the declared one stays unresolved at link time.
 */
#pragma once
// The fill functions of the package table (package.cpp): each adds the members of one module, which
// the table has created; attaching and entering in sys.modules are the table's.
#include "python/bind/module.hpp"

namespace kelvane::python {

// Builds the whole package tree under the root module, in start-up order.
void build_package(bind::Module& root);

// The module is taken by non-const reference: it is changed in place, and a temporary cannot be
// passed, so the caller must already hold it in a variable.
void fill_compressed_array(bind::Module& m);
void fill_fstring(bind::Module& m);
void fill_geo(bind::Module& m);
// Separate from fill_geo because it fills another module. Its aliases are built from float and the
// typing module alone, so it does not depend on the classes fill_geo registers.
void fill_geo_types(bind::Module& m);
// geo::algo declares a fill_trace too. Inside that namespace the plain name finds the inner one,
// so this one has to be qualified there.
void fill_trace(bind::Module& m);

}  // namespace kelvane::python

namespace kelvane::python::geo::shape {

void fill_arc(bind::Module& m);
void fill_bezier(bind::Module& m);
void fill_circle(bind::Module& m);
void fill_line(bind::Module& m);
void fill_point(bind::Module& m);
void fill_polygon(bind::Module& m);
void fill_polygon3d(bind::Module& m);
void fill_polyline(bind::Module& m);
void fill_rect(bind::Module& m);
void fill_text(bind::Module& m);

}  // namespace kelvane::python::geo::shape

namespace kelvane::python::ops::convert {

// fill_convert and fill_dither are also declared in image. Both pairs have the same signature, so
// the compiler accepts the wrong one without complaint.
void fill_convert(bind::Module& m);
void fill_view(bind::Module& m);
void fill_dither(bind::Module& m);

}  // namespace kelvane::python::ops::convert

namespace kelvane::python::ops {

void fill_axis(bind::Module& m);
void fill_ops(bind::Module& m);
void fill_part(bind::Module& m);
void fill_state(bind::Module& m);
// mesh has a fill_types as well; a table entry must say which of the two it means.
void fill_types(bind::Module& m);

}  // namespace kelvane::python::ops

namespace kelvane::python::ops::part {

void fill_cleared_area(bind::Module& m);
void fill_crescent(bind::Module& m);
void fill_image_source(bind::Module& m);

}  // namespace kelvane::python::ops::part

namespace kelvane::python::ops::feature {

void fill_narrow(bind::Module& m);
void fill_near(bind::Module& m);
// One of four functions of this name; the others are in image, ops::assembly and geo::algo.
void fill_ramp(bind::Module& m);
void fill_region(bind::Module& m);
void fill_slot_path(bind::Module& m);

}  // namespace kelvane::python::ops::feature

namespace kelvane::python::ops::transform {

// svg declares the same name. Code that opens both namespaces with using directives would make a
// plain call ambiguous.
void fill_transform(bind::Module& m);
void fill_bidir_scan_offset(bind::Module& m);
void fill_clip(bind::Module& m);
void fill_drag_knife(bind::Module& m);
void fill_lead_in_out(bind::Module& m);
void fill_link(bind::Module& m);
void fill_merge_lines(bind::Module& m);
void fill_merge_scanlines(bind::Module& m);
void fill_mesh_correction(bind::Module& m);
void fill_multipass(bind::Module& m);
void fill_optimize(bind::Module& m);
void fill_overscan(bind::Module& m);
void fill_smooth(bind::Module& m);
void fill_tabs(bind::Module& m);
void fill_tangential_knife(bind::Module& m);

}  // namespace kelvane::python::ops::transform

namespace kelvane::python::mesh {

void fill_build(bind::Module& m);
void fill_gradient(bind::Module& m);
void fill_laplace(bind::Module& m);
void fill_pde(bind::Module& m);
void fill_remesh(bind::Module& m);
void fill_solid(bind::Module& m);
void fill_types(bind::Module& m);

}  // namespace kelvane::python::mesh

namespace kelvane::python::image {

void fill_composite(bind::Module& m);
void fill_convert(bind::Module& m);
void fill_dither(bind::Module& m);
void fill_grayscale(bind::Module& m);
void fill_pbr(bind::Module& m);
void fill_preprocess(bind::Module& m);
void fill_ramp(bind::Module& m);
// The parameter is called image where its neighbours use m, but the type is the same, so the
// compiler does not check which module is passed.
void fill_rasterize_scanlines(bind::Module& image);
void fill_render(bind::Module& m);
void fill_scan(bind::Module& m);
void fill_srgb(bind::Module& m);
void fill_transparency(bind::Module& m);

}  // namespace kelvane::python::image

namespace kelvane::python::ops::assembly {

void fill_assembly(bind::Module& m);
// As with fill_rasterize_scanlines, only the parameter's name tells which module is expected, here
// assembly.
void fill_assembly_result(bind::Module& assembly);
void fill_adaptive(bind::Module& m);
void fill_contour(bind::Module& m);
void fill_custom(bind::Module& m);
void fill_frame(bind::Module& m);
void fill_helix(bind::Module& m);
void fill_ramp(bind::Module& m);
void fill_slot(bind::Module& m);
void fill_spiral(bind::Module& m);
void fill_toroid(bind::Module& m);
void fill_profile(bind::Module& m);
void fill_raster(bind::Module& m);
void fill_shrinkwrap(bind::Module& m);
void fill_material_test_grid(bind::Module& m);
void fill_wavefront(bind::Module& m);

}  // namespace kelvane::python::ops::assembly

namespace kelvane::python::ops::assembly::adaptive {

// cnc has its own fill_tool. From inside adaptive a plain call finds this one, while a name not
// declared here, such as fill_ramp, is looked up in the enclosing assembly namespace.
void fill_tool(bind::Module& m);
void fill_resume(bind::Module& m);
void fill_routing(bind::Module& m);

}  // namespace kelvane::python::ops::assembly::adaptive

namespace kelvane::python::ops::cut {

void fill_interp(bind::Module& m);
void fill_search(bind::Module& m);
void fill_stepper(bind::Module& m);

}  // namespace kelvane::python::ops::cut

namespace kelvane::python::ops::material {

void fill_material(bind::Module& m);
void fill_spec(bind::Module& m);
// Hides ops::fill_state for code inside material, so reaching the outer one from there takes a
// qualified name.
void fill_state(bind::Module& m);
void fill_fold(bind::Module& m);
void fill_grid(bind::Module& m);

}  // namespace kelvane::python::ops::material

namespace kelvane::python::svg {

void fill_svg(bind::Module& m);
void fill_color(bind::Module& m);
void fill_length(bind::Module& m);
void fill_metadata(bind::Module& m);
void fill_transform(bind::Module& m);

}  // namespace kelvane::python::svg

namespace kelvane::python::pipeline {

void fill_cache(bind::Module& m);
void fill_stage(bind::Module& m);
void fill_request(bind::Module& m);
void fill_completed(bind::Module& m);
void fill_execute(bind::Module& m);

}  // namespace kelvane::python::pipeline

namespace kelvane::python::cnc::plan {
void fill_plan(bind::Module& m);
void fill_clearing(bind::Module& m);
void fill_entry(bind::Module& m);
}  // namespace kelvane::python::cnc::plan

namespace kelvane::python::cnc {
void fill_tool(bind::Module& m);
}  // namespace kelvane::python::cnc

namespace kelvane::python::cnc::execution {
void fill_specs(bind::Module& m);
void fill_execute_hook(bind::Module& m);
void fill_intent(bind::Module& m);
}  // namespace kelvane::python::cnc::execution

namespace kelvane::python::geo::algo {

void fill_analysis(bind::Module& m);
// Adds both the find_path function and the AStarPath class that it returns, whereas fill_analysis
// adds functions only.
void fill_astar(bind::Module& m);
void fill_clipping(bind::Module& m);
void fill_cylindrical(bind::Module& m);
void fill_engagement(bind::Module& m);
void fill_fillet(bind::Module& m);
void fill_fitting(bind::Module& m);
void fill_helix(bind::Module& m);
void fill_hull(bind::Module& m);
// ops::cut also declares a fill_interp, and fill_smooth, fill_narrow, fill_helix and fill_spiral
// below and above likewise have namesakes under ops.
void fill_interp(bind::Module& m);
void fill_intersect(bind::Module& m);
void fill_medial_axis(bind::Module& m);
void fill_minkowski2d(bind::Module& m);
void fill_narrow(bind::Module& m);
void fill_offset(bind::Module& m);
void fill_ordering(bind::Module& m);
void fill_overcut(bind::Module& m);
void fill_polylabel(bind::Module& m);
void fill_ramp(bind::Module& m);
void fill_rootfind(bind::Module& m);
void fill_simplify(bind::Module& m);
void fill_smooth(bind::Module& m);
void fill_spatial_grid2d(bind::Module& m);
void fill_spiral(bind::Module& m);
void fill_trace(bind::Module& m);
void fill_trochoid(bind::Module& m);

}  // namespace kelvane::python::geo::algo

namespace kelvane::python::geo::algo::nest2d {

void fill_collision(bind::Module& m);
void fill_genetic(bind::Module& m);
void fill_gravity(bind::Module& m);
void fill_ifp(bind::Module& m);
void fill_nfp(bind::Module& m);
void fill_placement(bind::Module& m);

}  // namespace kelvane::python::geo::algo::nest2d
