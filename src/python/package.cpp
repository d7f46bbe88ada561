// The package tree: one row per module of kelvane, in start-up order (each row after its parent,
// children in the order of their rows).  A row without a fill function is a placeholder module with
// its docstring; its subsystem fills it by naming its fill function (declared below) here.
#include "python/package.hpp"

#include "python/bind/bind.hpp"

// The fill functions, each defined in the binding file of its module: declared only here, so that a
// binding file changes no other unit.  Each adds the members of one module, which the table has created;
// attaching and entering in sys.modules are the table's.
namespace kelvane::python {

// Builds the module tree of the kelvane Python package from one constant table. Each row of
// k_package joins a dotted module name to a docstring, a fill function or both, and some rows add
// a fixed __all__ list or a flag. build_package hands the table and the root module to
// bind::build_tree. The fill functions share one signature, a bind::Module reference in and
// nothing out, so the table can hold them as plain function pointers. The order of the rows
// matters, because a parent must come before its children; the order of the declarations does not.
void fill_compressed_array(bind::Module& m);
// Its row gives no docstring but carries k_fstring_all, so a function added to the module also has
// to be named in that list before a star import exports it.
void fill_fstring(bind::Module& m);
// Runs for the kelvane.geo row, which stands before the rows of kelvane.geo.shape,
// kelvane.geo.algo and kelvane.geo.types. It must therefore not count on members of those
// submodules being present.
void fill_geo(bind::Module& m);
// Declared directly in kelvane::python, unlike the shape and algo functions, so the table names it
// without a qualifier. Its row follows those of kelvane.geo.algo, which makes types the last child
// of kelvane.geo.
void fill_geo_types(bind::Module& m);
// Serves the top-level module kelvane.trace. geo::algo::fill_trace is a different function for
// kelvane.geo.algo.trace; the unqualified name in the table picks this one, because the table
// itself sits in kelvane::python.
void fill_trace(bind::Module& m);

}  // namespace kelvane::python

namespace kelvane::python::geo::shape {

// A declaration here has to agree with its definition in namespace, name and parameter type. C++
// treats a difference as another function, so a mismatch compiles in both units and shows up only
// as an undefined symbol when the extension is linked or loaded.
void fill_arc(bind::Module& m);
// The shape rows follow the order of these declarations, but it is the rows that decide the order
// of the children of kelvane.geo.shape. Moving a declaration changes nothing.
void fill_bezier(bind::Module& m);
void fill_circle(bind::Module& m);
void fill_line(bind::Module& m);
void fill_point(bind::Module& m);
// The rows of polygon, polygon3d and polyline pass nullptr as their second value. It fills the
// docstring position so that the function lands in the third one.
void fill_polygon(bind::Module& m);
void fill_polygon3d(bind::Module& m);
void fill_polyline(bind::Module& m);
void fill_rect(bind::Module& m);
// Last row under kelvane.geo.shape; like the polygon rows it gives no docstring in the table.
void fill_text(bind::Module& m);

}  // namespace kelvane::python::geo::shape

namespace kelvane::python::ops::convert {

// Fills the parent module kelvane.ops.convert although it sits in the same namespace as the
// function of its submodule. image::fill_convert shares the short name and serves
// kelvane.image.convert, so the table has to qualify both.
void fill_convert(bind::Module& m);
// Its row comes right after that of kelvane.ops.convert, the parent it is attached to.
void fill_view(bind::Module& m);
void fill_dither(bind::Module& m);

}  // namespace kelvane::python::ops::convert

namespace kelvane::python::ops {

// The functions in this namespace fill kelvane.ops itself and some of its direct children; other
// children have theirs in a nested namespace, such as ops::transform::fill_transform.
void fill_axis(bind::Module& m);
// Its row carries k_ops_all, which names classes as well as submodules. Renaming one of the
// classes it adds means changing that list too, or the old name is dropped from __all__ and the
// new one is not exported.
void fill_ops(bind::Module& m);
// Declared in ops and not in ops::part, although it fills kelvane.ops.part. The namespace
// ops::part below holds the functions for that module's children.
void fill_part(bind::Module& m);
// Shares its short name with ops::material::fill_state, which fills kelvane.ops.material.state.
void fill_state(bind::Module& m);
// Builds the enumeration classes that the new_ and read_ conversions of ops depend on, so these
// conversions are unusable until the row of kelvane.ops.types has run. That row is the first child
// row of kelvane.ops.
void fill_types(bind::Module& m);

}  // namespace kelvane::python::ops

namespace kelvane::python::ops::part {

// The three rows for this namespace stand directly after kelvane.ops.part, and k_ops_part_all
// lists all three module names next to the classes of the parent.
void fill_cleared_area(bind::Module& m);
void fill_crescent(bind::Module& m);
// The one function in this namespace whose row supplies a docstring; the other two pass nullptr.
void fill_image_source(bind::Module& m);

}  // namespace kelvane::python::ops::part

namespace kelvane::python::ops::feature {

// geo::algo has a fill_narrow as well, for kelvane.geo.algo.narrow. This one belongs to
// kelvane.ops.feature.narrow.
void fill_narrow(bind::Module& m);
void fill_near(bind::Module& m);
// One of four functions called fill_ramp; the others are in image, ops::assembly and geo::algo.
// All four have the same type, so a wrong qualifier in the table would compile and put the members
// of one ramp module into another.
void fill_ramp(bind::Module& m);
void fill_region(bind::Module& m);
// Last row of kelvane.ops.feature. The parent has only a docstring row, so the members of the
// feature package come from its submodules.
void fill_slot_path(bind::Module& m);

}  // namespace kelvane::python::ops::feature

namespace kelvane::python::ops::transform {

// Adds ExecutionPhase and is_position_sensitive to kelvane.ops.transform itself. Its row comes
// before the rows of the spec submodules, so the class exists before the spec classes are created.
// svg::fill_transform is unrelated.
void fill_transform(bind::Module& m);
// Like most functions in this namespace, it adds a single spec class to its submodule, through the
// template add_spec_class. The class comes from a constant description, so a changed field needs
// no change in this table.
void fill_bidir_scan_offset(bind::Module& m);
// The module is named clip, but the class it receives is the one described by k_crop_class.
void fill_clip(bind::Module& m);
void fill_drag_knife(bind::Module& m);
void fill_lead_in_out(bind::Module& m);
// Not one of the spec class functions of specs.cpp: the module it fills is about pass linking. It
// still has an ordinary row between lead_in_out and merge_lines.
void fill_link(bind::Module& m);
void fill_merge_lines(bind::Module& m);
void fill_merge_scanlines(bind::Module& m);
void fill_mesh_correction(bind::Module& m);
void fill_multipass(bind::Module& m);
// Adds a function, optimize_travel, besides its spec class. The function changes the Ops passed to
// it in place.
void fill_optimize(bind::Module& m);
void fill_overscan(bind::Module& m);
// Fills kelvane.ops.transform.smooth with a spec class; geo::algo::fill_smooth fills the geometry
// module of the same last name.
void fill_smooth(bind::Module& m);
void fill_tabs(bind::Module& m);
void fill_tangential_knife(bind::Module& m);

}  // namespace kelvane::python::ops::transform

namespace kelvane::python::mesh {

// kelvane.mesh has a row with a docstring and no fill function, so whatever the package offers is
// found in the submodules filled by this group.
void fill_build(bind::Module& m);
void fill_gradient(bind::Module& m);
void fill_laplace(bind::Module& m);
void fill_pde(bind::Module& m);
void fill_remesh(bind::Module& m);
void fill_solid(bind::Module& m);
// Runs last of the mesh rows, after the modules for building, gradients and solving. Those fill
// functions therefore cannot rely on the mesh types being registered already while they run.
void fill_types(bind::Module& m);

}  // namespace kelvane::python::mesh

namespace kelvane::python::image {

// kelvane.image has no fill function of its own. Its members are the submodules of this group and
// what fill_rasterize_scanlines adds to it.
void fill_composite(bind::Module& m);
// Distinct from ops::convert::fill_convert; the qualifier image:: in the table selects this one.
void fill_convert(bind::Module& m);
void fill_dither(bind::Module& m);
// The image rows are not in alphabetical order: srgb and grayscale come before dither. k_image_all
// is alphabetical, so the start-up order and the exported order differ for this package.
void fill_grayscale(bind::Module& m);
// Of the submodules of kelvane.image, pbr is the one whose row supplies a docstring.
void fill_pbr(bind::Module& m);
void fill_preprocess(bind::Module& m);
void fill_ramp(bind::Module& m);
// The parameter is called image because the row is marked into_parent: the function receives
// kelvane.image and adds its member there, not to a module of its own. The dotted name
// kelvane.image.rasterize_scanlines thus stands for a member of the package.
void fill_rasterize_scanlines(bind::Module& image);
void fill_render(bind::Module& m);
void fill_scan(bind::Module& m);
void fill_srgb(bind::Module& m);
void fill_transparency(bind::Module& m);

}  // namespace kelvane::python::image

namespace kelvane::python::ops::assembly {

// Fills the parent kelvane.ops.assembly, ahead of the rows of its children. Its row also carries
// k_ops_assembly_all.
void fill_assembly(bind::Module& m);
// Receives kelvane.ops.assembly, as the parameter name says, since its row is marked into_parent.
// It has a row separate from that of fill_assembly, and this places AssemblyResult between ramp
// and slot among the children.
void fill_assembly_result(bind::Module& assembly);
// Fills a module that has children itself. Its row has to stay above the rows for tool, resume and
// routing, whose functions are in the nested namespace assembly::adaptive.
void fill_adaptive(bind::Module& m);
void fill_contour(bind::Module& m);
void fill_custom(bind::Module& m);
void fill_frame(bind::Module& m);
void fill_helix(bind::Module& m);
// Fills kelvane.ops.assembly.ramp; the qualifier ops::assembly:: in its row keeps it apart from
// the ramp functions of the feature, image and algorithm packages.
void fill_ramp(bind::Module& m);
void fill_slot(bind::Module& m);
void fill_spiral(bind::Module& m);
void fill_toroid(bind::Module& m);
// The declarations of profile, raster and shrinkwrap are in another order than their rows, which
// run raster, shrinkwrap, profile. The row order is the one that k_ops_assembly_all repeats.
void fill_profile(bind::Module& m);
void fill_raster(bind::Module& m);
void fill_shrinkwrap(bind::Module& m);
// Its row stands between helix and raster, far from its place in this list, which again has no
// influence on the package.
void fill_material_test_grid(bind::Module& m);
void fill_wavefront(bind::Module& m);

}  // namespace kelvane::python::ops::assembly

namespace kelvane::python::ops::assembly::adaptive {

// Fills kelvane.ops.assembly.adaptive.tool, the deepest level in the tree together with its two
// siblings. cnc::fill_tool is a separate function for kelvane.cnc.tool.
void fill_tool(bind::Module& m);
// Its row follows tool and precedes routing. The parent of all three is
// kelvane.ops.assembly.adaptive, so moving that row means moving these rows with it.
void fill_resume(bind::Module& m);
void fill_routing(bind::Module& m);

}  // namespace kelvane::python::ops::assembly::adaptive

namespace kelvane::python::ops::cut {

// The parent kelvane.ops.cut is a row with a docstring alone; the three functions of this group
// provide the contents. geo::algo::fill_interp is the function for the other interp module.
void fill_interp(bind::Module& m);
void fill_search(bind::Module& m);
void fill_stepper(bind::Module& m);

}  // namespace kelvane::python::ops::cut

namespace kelvane::python::ops::material {

// Fills the parent module kelvane.ops.material, and its row runs before those of spec, state, fold
// and grid. Anything it wants to share with them must not depend on their members existing yet.
void fill_material(bind::Module& m);
void fill_spec(bind::Module& m);
// The qualified name ops::material::fill_state is needed in the table, because ops::fill_state
// fills the machine state module instead.
void fill_state(bind::Module& m);
// Its row comes after spec and state, so the input types and the state class modules are set up
// before the functions that work with them.
void fill_fold(bind::Module& m);
void fill_grid(bind::Module& m);

}  // namespace kelvane::python::ops::material

namespace kelvane::python::svg {

// Fills kelvane.svg itself. Its functions are exported through k_svg_all, which also names three
// of the four submodules.
void fill_svg(bind::Module& m);
// The row of this module sets listed to false, and k_svg_all does not name color either. The
// module still has a complete row, with docstring and fill function, under the dotted name
// kelvane.svg.color.
void fill_color(bind::Module& m);
void fill_length(bind::Module& m);
void fill_metadata(bind::Module& m);
// Fills kelvane.svg.transform, the parser for transform attributes; it has nothing in common with
// ops::transform::fill_transform but its short name and type.
void fill_transform(bind::Module& m);

}  // namespace kelvane::python::svg

namespace kelvane::python::pipeline {

// The pipeline rows are the last ones of the table. Their parent kelvane.pipeline has no fill
// function, so its row must come first merely to give these five modules something to be attached
// to.
void fill_cache(bind::Module& m);
// Its row precedes request, so the stage types are registered before the node requests that carry
// a stage.
void fill_stage(bind::Module& m);
void fill_request(bind::Module& m);
void fill_completed(bind::Module& m);
// Comes last, after the modules for cache, stage, request and completed, so the types that the
// runner deals with are in place by then.
void fill_execute(bind::Module& m);

}  // namespace kelvane::python::pipeline

namespace kelvane::python::cnc::plan {
// Fills a module that also has the children clearing and entry. Its row therefore stands above
// theirs.
void fill_plan(bind::Module& m);
void fill_clearing(bind::Module& m);
// Fills kelvane.cnc.plan.entry. Its row passes nullptr for the docstring, as that of clearing
// does.
void fill_entry(bind::Module& m);
}  // namespace kelvane::python::cnc::plan

namespace kelvane::python::cnc {
// Declared in cnc itself, because kelvane.cnc.tool is a direct child of kelvane.cnc. Its row comes
// after the execution and plan rows, so their fill functions cannot rely on the tool classes being
// registered while they run.
void fill_tool(bind::Module& m);
}  // namespace kelvane::python::cnc

namespace kelvane::python::cnc::execution {
// Its row comes after that of intent, although it is declared first here.
void fill_specs(bind::Module& m);
// The row is marked into_parent, so m is kelvane.cnc.execution here and not a module called
// execute_hook. The parent's own row has no fill function.
void fill_execute_hook(bind::Module& m);
// Its row is the first child row of kelvane.cnc.execution and has no docstring. It is written with
// designated initializers, which let it name the fill function without a nullptr in the docstring
// position.
void fill_intent(bind::Module& m);
}  // namespace kelvane::python::cnc::execution

namespace kelvane::python::geo::algo {

// kelvane.geo.algo has a docstring row and no fill function, so its contents are the submodules of
// this group and the package nest2d, which has its own namespace below.
void fill_analysis(bind::Module& m);
void fill_astar(bind::Module& m);
void fill_clipping(bind::Module& m);
void fill_cylindrical(bind::Module& m);
void fill_engagement(bind::Module& m);
void fill_fillet(bind::Module& m);
void fill_fitting(bind::Module& m);
// ops::assembly::fill_helix fills the assembler module of that name; this one fills the path
// generator kelvane.geo.algo.helix.
void fill_helix(bind::Module& m);
void fill_hull(bind::Module& m);
// The one row in this group that passes no docstring. It stands after medial_axis in the table,
// not in the alphabetical place that it has here.
void fill_interp(bind::Module& m);
void fill_intersect(bind::Module& m);
void fill_medial_axis(bind::Module& m);
void fill_minkowski2d(bind::Module& m);
// Its row is followed by the nest2d rows and then by offset, so the nested package sits in the
// middle of the algo modules.
void fill_narrow(bind::Module& m);
void fill_offset(bind::Module& m);
void fill_ordering(bind::Module& m);
void fill_overcut(bind::Module& m);
void fill_polylabel(bind::Module& m);
// Fills kelvane.geo.algo.ramp. Since the table is in kelvane::python, the name has to be written
// there as geo::algo::fill_ramp.
void fill_ramp(bind::Module& m);
void fill_rootfind(bind::Module& m);
void fill_simplify(bind::Module& m);
// Fills kelvane.geo.algo.smooth, which smooths polylines; the spec class for smoothing comes from
// ops::transform::fill_smooth.
void fill_smooth(bind::Module& m);
void fill_spatial_grid2d(bind::Module& m);
// Has a namesake in ops::assembly, which fills kelvane.ops.assembly.spiral.
void fill_spiral(bind::Module& m);
// Fills kelvane.geo.algo.trace. Dropping its qualifier in the table would still compile, since the
// unqualified name finds the function for kelvane.trace.
void fill_trace(bind::Module& m);
void fill_trochoid(bind::Module& m);

}  // namespace kelvane::python::geo::algo

namespace kelvane::python::geo::algo::nest2d {

// The declarations are alphabetical, while the rows run nfp, ifp, placement, gravity, genetic,
// collision. Thus collision is declared first and set up last.
void fill_collision(bind::Module& m);
void fill_genetic(bind::Module& m);
void fill_gravity(bind::Module& m);
void fill_ifp(bind::Module& m);
// First of the nest2d rows to run, directly after the row of the parent kelvane.geo.algo.nest2d,
// which has a docstring and no fill function.
void fill_nfp(bind::Module& m);
void fill_placement(bind::Module& m);

}  // namespace kelvane::python::geo::algo::nest2d

namespace kelvane::python {
namespace {

// Fixed __all__ orders; names whose members do not exist yet are dropped once the module is built.
constexpr const char* k_fstring_all[] = {"parse_include_directive", "render_named", "resolve_path_vars"};
// Names types but neither shape nor algo, so `from kelvane.geo import *` does not export these two
// packages. They have rows of their own and are imported by their full names.
constexpr const char* k_geo_all[] = {"Geometry", "Matrix", "Move", "Line", "Arc", "Bezier", "types"};
// Covers all twelve rows below kelvane.image, including rasterize_scanlines, which is a member
// added by an into_parent row and not a module. A new image row needs its name added here to be
// exported.
constexpr const char* k_image_all[] = {"composite", "convert", "dither", "grayscale", "pbr", "preprocess",
                                       "ramp", "rasterize_scanlines", "render", "scan", "srgb", "transparency"};
// Lists the ten direct submodules first, in the same order as their rows, and then the seven
// classes. Adding a module below kelvane.ops takes both a row in the table and an entry here.
constexpr const char* k_ops_all[] = {"types", "axis", "state", "cut", "part", "transform", "assembly", "material",
                                     "convert", "feature", "Ops", "CommandInfo", "OpsSection", "OpsSectionRange",
                                     "VertexGroup", "LayerInfo", "CompiledScene3D"};
// Starts with four names that are not rows of the table and then repeats the child rows of
// kelvane.ops.assembly in their order. This is why AssemblyResult stands between ramp and slot:
// its into_parent row is there.
constexpr const char* k_ops_assembly_all[] = {"Assembler", "AssemblyOutput", "AssemblyWarningKind", "AssemblyWarning",
                                              "adaptive", "contour", "custom", "frame", "helix", "material_test_grid",
                                              "raster", "shrinkwrap", "profile", "ramp", "AssemblyResult", "slot",
                                              "spiral", "toroid", "wavefront"};
// Mixes the three submodules with three class names in alphabetical order, ignoring case, so
// FaceState falls between crescent and image_source.
constexpr const char* k_ops_part_all[] = {"cleared_area", "crescent", "FaceState", "image_source", "Part",
                                          "StockRegion"};
// Nine functions followed by the submodules length, metadata and transform. The submodule color is
// left out, in line with the listed flag of its row.
constexpr const char* k_svg_all[] = {"geometry_to_svg_path", "parse_svg_path_data", "svg_string_to_geometries",
                                     "svg_string_to_geometry", "svg_string_to_geometries_by_layer",
                                     "svg_string_to_geometry_by_layer", "svg_string_to_geometries_by_color",
                                     "svg_string_to_geometry_by_color", "filter_svg_by_color", "length",
                                     "metadata", "transform"};

// The root package has no row; it is the module passed to build_package. A positional row gives
// name, docstring and fill function in that order, so a row without a docstring writes nullptr,
// while rows that set all, listed or into_parent use designated initializers. A new row goes below
// its parent: kelvane.ops.assembly.adaptive.tool needs kelvane.ops, kelvane.ops.assembly and
// kelvane.ops.assembly.adaptive above it. The docstrings are visible to Python users as part of
// the interface.
const bind::ModuleRow k_package[] = {
    {"kelvane.compressed_array", nullptr, fill_compressed_array},
    {"kelvane.cnc",
     "CNC domain layer: operation orchestration.\n"
     "\n"
     "Sequences machining operations (entry, clearing, finish), resolves\n"
     "tool-aware State via StateStrategy, and drives the geo/ops primitives.\n"},
    {"kelvane.cnc.execution", "CNC execution orchestration."},
    {.dotted = "kelvane.cnc.execution.intent", .fill = cnc::execution::fill_intent},
    {"kelvane.cnc.execution.specs", "CNC execution spec types.", cnc::execution::fill_specs},
    {.dotted = "kelvane.cnc.execution.execute_hook", .fill = cnc::execution::fill_execute_hook, .into_parent = true},
    {"kelvane.cnc.plan",
     "Plan-time description of machining operations.\n"
     "\n"
     "Plans are produced by planners and consumed by a downstream runtime\n"
     "to derive its own executable steps.  They are never executed directly.\n",
     cnc::plan::fill_plan},
    {"kelvane.cnc.plan.clearing", nullptr, cnc::plan::fill_clearing},
    {"kelvane.cnc.plan.entry", nullptr, cnc::plan::fill_entry},
    {"kelvane.cnc.tool",
     "CNC tool model.\n"
     "\n"
     "``ToolModel`` is a parametric geometry parameter bag; ``ToolCategory`` is the\n"
     "enum for type-safe tool classification for compatibility checks;\n"
     "``ToolMaterial`` is an enum; ``Tool`` is the composite of the three with a\n"
     "label, a stickout and an optional coating.  The CNC layer's signatures\n"
     "consume them.\n",
     cnc::fill_tool},
    {.dotted = "kelvane.fstring", .fill = fill_fstring, .all = k_fstring_all},
    // Entered in sys.modules too, so that `import kelvane.geo` works and pickled classes are found.
    {.dotted = "kelvane.geo",
     .doc = "Geometry types and operations for 2D/3D path data.\n"
            "\n"
            "The central type is Geometry — a mutable sequence of drawing commands\n"
            "(move, line, arc, bezier) that represents one or more closed or open\n"
            "paths. Geometry supports construction (add_rect, add_circle, etc.),\n"
            "analysis (area, distance, bounding rect), and manipulation (transform,\n"
            "simplify, linearize, fit curves, grow/shrink, split, clip).\n"
            "\n"
            "Shape sub-modules provide primitive-specific operations: arc bounding\n"
            "and intersection, bezier splitting and flattening, circle containment\n"
            "tests, polygon boolean algebra and offsetting, and line intersection.\n"
            "\n"
            "Algorithm sub-modules provide higher-level geometric processing such\n"
            "as polyline simplification, smoothing, curve fitting, and Minkowski\n"
            "sums for toolpath generation.\n",
     .fill = fill_geo,
     .all = k_geo_all},
    {"kelvane.geo.shape",
     "Primitive shape operations — arc, bezier, circle, line, point, polygon, rect.\n"
     "\n"
     "Provides functions for geometric queries on primitive shapes including\n"
     "bounding boxes, intersection tests, containment checks, linearization,\n"
     "and affine transformations.\n"},
    {"kelvane.geo.shape.arc",
     "Arc geometry queries and conversions.\n"
     "\n"
     "Provides bounding rectangle computation, intersection tests (arc-rect,\n"
     "arc-circle, arc-polygons), arc linearization into line segments for\n"
     "rendering or further processing, angle utilities (normalize, direction,\n"
     "containment), and arc midpoint / closest-point lookups.\n",
     geo::shape::fill_arc},
    {"kelvane.geo.shape.bezier",
     "Cubic bezier curve queries and conversions.\n"
     "\n"
     "Provides point evaluation at a parameter t, splitting into two halves,\n"
     "bounding rectangle computation, flattening to line segments (both\n"
     "fixed-step and adaptive subdivision), rectangle clipping, flatness\n"
     "testing, perpendicular distance measurement, and conversion from\n"
     "cubic to quadratic form.\n",
     geo::shape::fill_bezier},
    {"kelvane.geo.shape.circle",
     "Circle geometry queries.\n"
     "\n"
     "Provides circle-circle and circle-rectangle intersection detection,\n"
     "line-segment-vs-circle intersection points, circle-rectangle full-containment\n"
     "checks, line-segment-vs-circle intersection, and point projection onto a\n"
     "circle's circumference.\n",
     geo::shape::fill_circle},
    {"kelvane.geo.shape.line",
     "Line segment geometry queries.\n"
     "\n"
     "Provides line-line intersection (infinite lines), line-segment intersection,\n"
     "closest point on a line or segment to a given point, line-segment-vs-polygon\n"
     "intersections, point-on-segment tests, point-in-rectangle tests, rectangle\n"
     "containment checks, and angle-at-vertex computation.\n",
     geo::shape::fill_line},
    {"kelvane.geo.shape.point",
     "Individual point operations.\n"
     "\n"
     "Provides equality testing within a configurable tolerance, midpoint\n"
     "computation between two points, 2D/3D get_circumcenter of three points,\n"
     "applying a 4x4 affine transformation matrix to a single point, point\n"
     "interpolation along a sequence, and moving-average smoothing of point\n"
     "sequences.\n",
     geo::shape::fill_point},
    {"kelvane.geo.shape.polygon", nullptr, geo::shape::fill_polygon},
    {"kelvane.geo.shape.polygon3d", nullptr, geo::shape::fill_polygon3d},
    {"kelvane.geo.shape.polyline", nullptr, geo::shape::fill_polyline},
    {"kelvane.geo.shape.rect",
     "Rectangle intersection and containment tests.\n"
     "\n"
     "Provides functions to test whether two axis-aligned rectangles intersect,\n"
     "whether one rectangle fully contains another, and utilities for computing\n"
     "the union bounding rectangle of multiple geometries.\n",
     geo::shape::fill_rect},
    {"kelvane.geo.shape.text", nullptr, geo::shape::fill_text},
    {"kelvane.geo.algo",
     "Geometric algorithms for path processing.\n"
     "\n"
     "This module provides algorithms that operate on geometry paths and point\n"
     "sequences. It covers several categories of geometric processing:\n"
     "\n"
     "Clipping — intersect and clip line segments against rectangles and\n"
     "polygon regions. Also includes coordinate conversion between floating\n"
     "point and Clipper's integer grid system for boolean-accuracy clipping.\n"
     "\n"
     "Fitting — reconstruct curves (arcs, lines, beziers) from unordered\n"
     "point sequences. Includes recursive primitive fitting, circle fitting,\n"
     "polyline linearization, and deviation analysis to evaluate fit quality.\n"
     "\n"
     "Minkowski sums — compute Minkowski sums, convolutions, and no-fit\n"
     "polygons for 2D toolpath generation, nesting, and packing algorithms.\n"
     "\n"
     "Nesting — 2D packing algorithms for sheet/plate layout (NFP, IFP,\n"
     "placement, gravity, genetic optimization).\n"
     "\n"
     "Simplification — reduce the number of points in a polyline while\n"
     "preserving shape within a tolerance (Ramer-Douglas-Peucker).\n"
     "\n"
     "Smoothing — apply Gaussian kernel smoothing to polylines with\n"
     "configurable corner-angle thresholds to preserve sharp features.\n"},
    {"kelvane.geo.algo.analysis",
     "Path analysis utilities for inspecting and cleaning geometry data.\n"
     "\n"
     "Provides functions for removing duplicate points from point sequences,\n"
     "extracting subpath vertices, computing subpath/geometry area, and\n"
     "determining path winding order.\n",
     geo::algo::fill_analysis},
    {"kelvane.geo.algo.astar", "A* pathfinding on a rasterised grid.", geo::algo::fill_astar},
    {"kelvane.geo.algo.clipping",
     "Line and polygon clipping operations.\n"
     "\n"
     "Provides functions for clipping line segments against rectangles and\n"
     "polygon regions, as well as converting between float and Clipper\n"
     "integer coordinate systems.\n",
     geo::algo::fill_clipping},
    {"kelvane.geo.algo.cylindrical", "Cylindrical coordinate transformation utilities.", geo::algo::fill_cylindrical},
    {"kelvane.geo.algo.engagement", "Circle-boundary overlap (engagement) metrics.", geo::algo::fill_engagement},
    {"kelvane.geo.algo.fillet",
     "Pure-geometry fillet operations.\n"
     "\n"
     "Domain-neutral utilities for creating circular fillet arcs,\n"
     "appending them to polylines, and trimming to safe spans.\n"
     "\n"
     "- create_fillet_polyline: circular arc tangent to a direction.\n"
     "- append_end_fillets: fillet both ends of an open polyline.\n"
     "- trim_to_safe_fillet_span: longest sub-span whose end fillets avoid obstacles.\n"
     "- get_descending_radius_fillet: try fillets at descending radii until one fits.\n",
     geo::algo::fill_fillet},
    {"kelvane.geo.algo.fitting",
     "Curve and primitive fitting algorithms.\n"
     "\n"
     "Provides functions for fitting arcs, lines, circles, and beziers to\n"
     "point sequences. Includes recursive fitting with primitives, polyline\n"
     "linearization, and evaluating fitting quality (line and arc deviation).\n",
     geo::algo::fill_fitting},
    {"kelvane.geo.algo.helix",
     "Helical and conical helical path generation.\n"
     "\n"
     "Provides generation of 3D helical polylines (cylindrical or conical)\n"
     "with configurable direction (CW/CCW), pitch, and expansion/reduction.\n",
     geo::algo::fill_helix},
    {"kelvane.geo.algo.hull",
     "Hull computation from binary images.\n"
     "\n"
     "Provides convex and concave (shrink-wrap) hull generation from boolean images, using contour "
     "tracing and a vacuum-like pull of the hull toward the content. Coordinates are returned in "
     "image pixel space (y increases downward).",
     geo::algo::fill_hull},
    {"kelvane.geo.algo.medial_axis",
     "Medial Axis Transform (MAT) computation.\n"
     "\n"
     "The MAT is the skeleton of a 2D domain — the set of points equidistant\n"
     "to two or more boundary features.  It is computed via Delaunay-get_circumcenter\n"
     "extraction from a constrained triangulation of the domain boundary.\n"
     "\n"
     "* ``MedialAxis.compute`` — compute the MAT of a domain (with optional holes).\n"
     "* ``MedialAxis.path_between`` — find a path between two points along the skeleton.\n"
     "* ``MedialAxis.trim_to_polygons`` — filter nodes to those inside given polygons.\n",
     geo::algo::fill_medial_axis},
    {"kelvane.geo.algo.interp", nullptr, geo::algo::fill_interp},
    {"kelvane.geo.algo.intersect",
     "Geometry intersection utilities.\n"
     "\n"
     "Low-level intersection primitives for ray-segment and segment-segment\n"
     "tests, plus higher-level self-intersection and cross-intersection checks\n"
     "on geometry command arrays.\n",
     geo::algo::fill_intersect},
    {"kelvane.geo.algo.minkowski2d",
     "Minkowski sum operations for 2D polygon toolpath generation.\n"
     "\n"
     "Provides convolution of point sequences and segments, Minkowski sums\n"
     "for convex polygons, and no-fit polygon / inner fit polygon calculations\n"
     "used in nesting and packing algorithms.\n",
     geo::algo::fill_minkowski2d},
    {"kelvane.geo.algo.narrow", "Narrow-passage detection via per-edge distance evaluation.", geo::algo::fill_narrow},
    {"kelvane.geo.algo.nest2d", "2D Nesting algorithms (NFP, IFP, placement)."},
    {"kelvane.geo.algo.nest2d.nfp",
     "No-Fit Polygon calculation for nesting algorithms.\n"
     "\n"
     "Provides functions for computing No-Fit Polygons (NFP) using Minkowski\n"
     "sums, both for convex and general polygon pairs.\n",
     geo::algo::nest2d::fill_nfp},
    {"kelvane.geo.algo.nest2d.ifp",
     "Inner-Fit Polygon (IFP) calculation for nesting algorithms.\n"
     "\n"
     "Provides functions for computing Inner-Fit Polygons, which define the valid\n"
     "placement region for a part inside a bin.\n",
     geo::algo::nest2d::fill_ifp},
    {"kelvane.geo.algo.nest2d.placement",
     "Placement search for nesting algorithms.\n"
     "\n"
     "Provides candidate generation strategies (bottom-left, grid, perimeter),\n"
     "position search, and high-level nesting orchestration.\n",
     geo::algo::nest2d::fill_placement},
    {"kelvane.geo.algo.nest2d.gravity",
     "Gravity optimization for nesting layouts.\n"
     "\n"
     "Provides binary-search gravity sliding to tighten packing by sliding\n"
     "parts down and left as far as possible without overlapping.\n",
     geo::algo::nest2d::fill_gravity},
    {"kelvane.geo.algo.nest2d.genetic",
     "Genetic algorithm for nesting optimization.\n"
     "\n"
     "Provides a GeneticAlgorithm class that manages a population of\n"
     "placement configurations (rotations, flips) and evolves them\n"
     "via mutation, crossover, and selection.\n",
     geo::algo::nest2d::fill_genetic},
    {"kelvane.geo.algo.nest2d.collision",
     "Collision detection for nesting algorithms.\n"
     "\n"
     "Provides overlap checks with bounding-box, convex hull, and detailed\n"
     "polygon intersection, including hierarchical variants for performance.\n",
     geo::algo::nest2d::fill_collision},
    {"kelvane.geo.algo.offset",
     "Polygon offsetting operations for geometry data.\n"
     "\n"
     "Provides concentric inward offset generation for adaptive clearing\n"
     "and pocketing toolpath generation.\n",
     geo::algo::fill_offset},
    {"kelvane.geo.algo.ordering",
     "Path ordering algorithms.\n"
     "\n"
     "Provides pure-geometry combinatorial optimizations for sequencing\n"
     "paths (polylines, arcs) with no machining or CNC concepts.\n",
     geo::algo::fill_ordering},
    {"kelvane.geo.algo.overcut",
     "Overcut operations for closed contours.\n"
     "\n"
     "Extends closed contours past their start point to ensure complete\n"
     "cuts through the material, particularly useful in cutting applications\n"
     "where the tool may not fully penetrate at the start/end point.\n",
     geo::algo::fill_overcut},
    {"kelvane.geo.algo.polylabel", "Pole-of-inaccessibility computation via Polylabel.", geo::algo::fill_polylabel},
    {"kelvane.geo.algo.ramp",
     "Ramp entry path generation for milling.\n"
     "\n"
     "Provides linear and zig-zag ramp generation for tool entry into material,\n"
     "with automatic extension when the ramp angle exceeds the maximum.\n",
     geo::algo::fill_ramp},
    {"kelvane.geo.algo.rootfind", "1D root-finding methods: bisection, solve_secant, Illinois.",
     geo::algo::fill_rootfind},
    {"kelvane.geo.algo.simplify",
     "Polyline simplification using the Ramer-Douglas-Peucker algorithm.\n"
     "\n"
     "Reduces the number of points in a polyline while preserving the overall\n"
     "shape within a given tolerance.\n",
     geo::algo::fill_simplify},
    {"kelvane.geo.algo.smooth",
     "Polyline smoothing using Gaussian kernels.\n"
     "\n"
     "Provides Gaussian kernel computation and circular/linear polyline\n"
     "smoothing with configurable corner angle thresholds to preserve\n"
     "sharp features.\n",
     geo::algo::fill_smooth},
    {"kelvane.geo.algo.spatial_grid2d",
     "Grid-based spatial index for fast overlap queries.\n"
     "\n"
     "Divides the 2D plane into fixed-size cells and associates each\n"
     "inserted item with the cells its bounding box touches.\n",
     geo::algo::fill_spatial_grid2d},
    {"kelvane.geo.algo.spiral",
     "Flat Archimedean spiral path generation.\n"
     "\n"
     "Produces a constant-Z spiral from a start radius to an end radius with\n"
     "configurable direction, revolutions, and angular resolution. Used for\n"
     "widening after a helical entry (EntryStrategy.Helix expand_to_diameter).\n",
     geo::algo::fill_spiral},
    {"kelvane.geo.algo.trace",
     "Contour extraction from binary images.\n"
     "\n"
     "Provides boundary tracing of foreground regions in a boolean image,\n"
     "returning ordered point loops around each component in pixel\n"
     "coordinates (y increases downward).",
     geo::algo::fill_trace},
    {"kelvane.geo.algo.trochoid",
     "Trochoidal path generation along a carrier polyline.\n"
     "\n"
     "Provides generation of trochoidal paths with configurable diameter,\n"
     "engagement angle, and step-over ratio.\n",
     geo::algo::fill_trochoid},
    {"kelvane.geo.types",
     "Type aliases used throughout the kelvane API.\n"
     "\n"
     "Point — a 2D coordinate as ``(x, y)``.\n"
     "Point3D — a 3D coordinate as ``(x, y, z)``.\n"
     "Point2DOr3D — union of Point and Point3D for functions that accept both.\n"
     "Polygon — a list of points forming a closed shape.\n"
     "Rect — a bounding rectangle as ``(x_min, y_min, x_max, y_max)``.\n"
     "TransformMatrix — a 4x4 affine transformation matrix for 2D/3D transforms.\n"
     "Edge — a pair of points ``((x1, y1), (x2, y2))``.\n"
     "CubicBezier — four control points ``(p0, p1, p2, p3)``.\n",
     fill_geo_types},
    {.dotted = "kelvane.image",
     .doc = "Image processing functions for CNC engraving applications.\n"
            "\n"
            "Provides sRGB/linear color space conversions, RGBA-to-grayscale/binary conversions with alpha "
            "unpremultiplication, grayscale normalization with auto-levels, dithering algorithms (error "
            "diffusion with serpentine scan, Bayer, newsprint and halftone screens, minimum run length) for "
            "converting grayscale images to binary output, edge ramps for sloped relief edges, and scanline "
            "rasterization for converting Ops scanlines into pixel buffers.",
     .all = k_image_all},
    {"kelvane.image.composite", nullptr, image::fill_composite},
    {"kelvane.image.convert", nullptr, image::fill_convert},
    {"kelvane.image.srgb", nullptr, image::fill_srgb},
    {"kelvane.image.grayscale", nullptr, image::fill_grayscale},
    {"kelvane.image.dither", nullptr, image::fill_dither},
    {"kelvane.image.pbr", "PBR BRDF integration for IBL.", image::fill_pbr},
    {"kelvane.image.preprocess", nullptr, image::fill_preprocess},
    {"kelvane.image.ramp", nullptr, image::fill_ramp},
    {"kelvane.image.render", nullptr, image::fill_render},
    {.dotted = "kelvane.image.rasterize_scanlines", .fill = image::fill_rasterize_scanlines, .into_parent = true},
    {"kelvane.image.scan", nullptr, image::fill_scan},
    {"kelvane.image.transparency", nullptr, image::fill_transparency},
    {"kelvane.mesh", "Mesh construction, PDE solving, and spiral tracing."},
    {"kelvane.mesh.build", "Constrained Delaunay triangulation.", mesh::fill_build},
    {"kelvane.mesh.gradient", "Gradient field computation on triangle meshes.", mesh::fill_gradient},
    {"kelvane.mesh.laplace", "FEM Laplace equation solver on triangle meshes.", mesh::fill_laplace},
    {"kelvane.mesh.pde", "PDE-based spiral toolpath tracing on triangle meshes.", mesh::fill_pde},
    {"kelvane.mesh.remesh", "Uniform mesh refinement.", mesh::fill_remesh},
    {"kelvane.mesh.solid", "Plain-data closed-manifold triangle meshes for solid interchange.", mesh::fill_solid},
    {"kelvane.mesh.types", "Mesh data types (TriangleMesh, PrismMesh).", mesh::fill_types},
    {.dotted = "kelvane.ops",
     .doc = "Command sequence (Ops) manipulation for CNC motion control.\n"
     "\n"
     "Ops is a container of ordered commands (move, line, arc, bezier, state\n"
     "changes like power/feed) that defines a complete machining job. It supports building sequences "
     "programmatically (move_to,\n"
     "line_to, arc_to, etc.), transforming them (translate, rotate, scale,\n"
     "transform with 4x4 matrices), clipping to rectangles or regions,\n"
     "linearizing curves, estimating processing time, and serializing to\n"
     "dict or numpy arrays for persistence.\n"
     "\n"
     "The module also provides command-type enumerations (CommandType,\n"
     "CommandCategory, SectionType), machine State tracking (power, feed,\n"
     "coolant, air_assist, head_coolant, power_mode, frequency), and an\n"
     "Axis bitflag for multi-axis machines.\n",
     .fill = ops::fill_ops,
     .all = k_ops_all},
    {"kelvane.ops.types",
     "Core enumerations for the Ops command system.\n"
     "\n"
     "CommandType — identifies each command in a sequence (MoveTo, LineTo,\n"
     "ArcTo, BezierTo, SetPower, SetFeedRate, JobStart, etc.).\n"
     "\n"
     "CommandCategory — classifies commands as MOVING (changes tool position),\n"
     "STATE (changes machine parameters), or MARKER (structural job boundaries).\n"
     "\n"
     "SectionType — distinguishes between VECTOR_OUTLINE and RASTER_FILL sections\n"
     "when an Ops sequence is split into logical portions.\n"
     "\n"
     "RasterMode — identifies the power-application strategy for raster sections:\n"
     "VARIABLE_POWER (per-pixel 8-bit), CONSTANT_POWER (uniform),\n"
     "DEPTH_MAP (stepped Z levels), or DITHER (binary dithered mask).\n",
     ops::fill_types},
    {"kelvane.ops.axis",
     "Axis bitflag for multi-axis machines.\n"
     "\n"
     "Represents a single axis or combination of axes (X, Y, Z, A, B, C, U).\n"
     "Axis values can be combined using bitwise operators (|, &, ^, ~) to\n"
     "represent multiple axes at once, useful when specifying which axes\n"
     "participate in a coordinated move or transformation.\n",
     ops::fill_axis},
    {"kelvane.ops.state",
     "Machine state tracking for CNC milling.\n"
     "\n"
     "Tracks the current or intended machine state at any point in a command\n"
     "sequence, including power level (0.0–1.0), coolant mode, air assist,\n"
     "head coolant, feed rate and rapid rate, active head UID, pulse\n"
     "frequency, and pulse width. State objects are used by Ops to associate\n"
     "machine parameters with moving commands and to detect rapid (non-power)\n"
     "state changes.\n",
     ops::fill_state},
    {"kelvane.ops.cut",
     "Adaptive stepping solver and resume-point search for material removal.\n"
     "\n"
     "Provides the forward-stepping engagement solver, angle interpolation,\n"
     "and frontier-walk search used by the adaptive clearing assembler.\n"},
    {"kelvane.ops.cut.interp", nullptr, ops::cut::fill_interp},
    {"kelvane.ops.cut.search", nullptr, ops::cut::fill_search},
    {"kelvane.ops.cut.stepper", nullptr, ops::cut::fill_stepper},
    {.dotted = "kelvane.ops.part",
     .doc = "Workpiece state: cleared-area tracker, stock region, and part descriptor.\n"
            "\n"
            "Maintains a union of swept-disk polygons and provides a spatial-indexed\n"
            "windowed query for efficient engagement computation.\n",
     .fill = ops::fill_part,
     .all = k_ops_part_all},
    {"kelvane.ops.part.cleared_area", nullptr, ops::part::fill_cleared_area},
    {"kelvane.ops.part.crescent", nullptr, ops::part::fill_crescent},
    {"kelvane.ops.part.image_source",
     "In-memory and lazy sources of pixel data for raster/shrinkwrap assemblers.", ops::part::fill_image_source},
    {"kelvane.ops.transform", nullptr, ops::transform::fill_transform},
    {"kelvane.ops.transform.bidir_scan_offset", nullptr, ops::transform::fill_bidir_scan_offset},
    {"kelvane.ops.transform.clip", nullptr, ops::transform::fill_clip},
    {"kelvane.ops.transform.drag_knife", nullptr, ops::transform::fill_drag_knife},
    {"kelvane.ops.transform.lead_in_out", nullptr, ops::transform::fill_lead_in_out},
    {"kelvane.ops.transform.link", nullptr, ops::transform::fill_link},
    {"kelvane.ops.transform.merge_lines", nullptr, ops::transform::fill_merge_lines},
    {"kelvane.ops.transform.merge_scanlines", nullptr, ops::transform::fill_merge_scanlines},
    {"kelvane.ops.transform.mesh_correction", nullptr, ops::transform::fill_mesh_correction},
    {"kelvane.ops.transform.multipass", nullptr, ops::transform::fill_multipass},
    {"kelvane.ops.transform.optimize", nullptr, ops::transform::fill_optimize},
    {"kelvane.ops.transform.overscan", nullptr, ops::transform::fill_overscan},
    {"kelvane.ops.transform.smooth", nullptr, ops::transform::fill_smooth},
    {"kelvane.ops.transform.tabs", nullptr, ops::transform::fill_tabs},
    {"kelvane.ops.transform.tangential_knife", nullptr, ops::transform::fill_tangential_knife},
    {.dotted = "kelvane.ops.assembly",
     .doc = "Motion-path assembly: turning raw geometry primitives into Ops.\n"
            "\n"
            "The functions of this module compose geometry primitives (polylines,\n"
            "arcs, polygons) into complete motion sequences held as Ops: they decide\n"
            "traversal order, linking strategy, lead-in/out, overscan and tab\n"
            "insertion.  Every assembler exposes a spec class that Assembler can wrap,\n"
            "so that callers drive any spec through one interface.\n",
     .fill = ops::assembly::fill_assembly,
     .all = k_ops_assembly_all},
    {"kelvane.ops.assembly.adaptive", nullptr, ops::assembly::fill_adaptive},
    {"kelvane.ops.assembly.adaptive.tool", nullptr, ops::assembly::adaptive::fill_tool},
    {"kelvane.ops.assembly.adaptive.resume", nullptr, ops::assembly::adaptive::fill_resume},
    {"kelvane.ops.assembly.adaptive.routing", nullptr, ops::assembly::adaptive::fill_routing},
    {"kelvane.ops.assembly.contour", nullptr, ops::assembly::fill_contour},
    {"kelvane.ops.assembly.custom", nullptr, ops::assembly::fill_custom},
    {"kelvane.ops.assembly.frame", nullptr, ops::assembly::fill_frame},
    {"kelvane.ops.assembly.helix", nullptr, ops::assembly::fill_helix},
    {"kelvane.ops.assembly.material_test_grid", nullptr, ops::assembly::fill_material_test_grid},
    {"kelvane.ops.assembly.raster", nullptr, ops::assembly::fill_raster},
    {"kelvane.ops.assembly.shrinkwrap", nullptr, ops::assembly::fill_shrinkwrap},
    {"kelvane.ops.assembly.profile", nullptr, ops::assembly::fill_profile},
    {"kelvane.ops.assembly.ramp", nullptr, ops::assembly::fill_ramp},
    {.dotted = "kelvane.ops.assembly.AssemblyResult", .fill = ops::assembly::fill_assembly_result, .into_parent = true},
    {"kelvane.ops.assembly.slot", nullptr, ops::assembly::fill_slot},
    {"kelvane.ops.assembly.spiral", nullptr, ops::assembly::fill_spiral},
    {"kelvane.ops.assembly.toroid", nullptr, ops::assembly::fill_toroid},
    {"kelvane.ops.assembly.wavefront", nullptr, ops::assembly::fill_wavefront},
    {"kelvane.ops.material",
     "Material-effect folding: classifying what operations removed.\n"
     "\n"
     "Assemblers emit MaterialEffects alongside their Ops — a unified\n"
     "description of the material they remove, for CNC and laser alike.\n"
     "fold_effects() aggregates the effects of many operations against one\n"
     "stock into an immutable MaterialState snapshot: through-cut voids,\n"
     "the burn surface map, provenance, and escalation signals for geometry\n"
     "the current profiles cannot represent exactly.\n",
     ops::material::fill_material},
    {"kelvane.ops.material.spec", "Fold input types: the stock, the entries, and the grid budget.\n",
     ops::material::fill_spec},
    {"kelvane.ops.material.state", "The folded state of one stock: an immutable snapshot.\n",
     ops::material::fill_state},
    {"kelvane.ops.material.fold", "The fold kernel: aggregate material effects against one stock.\n",
     ops::material::fill_fold},
    {"kelvane.ops.material.grid", "Burn-grid helpers: per-vertex power UVs for a stock mesh.\n",
     ops::material::fill_grid},
    {"kelvane.ops.convert", nullptr, ops::convert::fill_convert},
    {"kelvane.ops.convert.view",
     "Rasterises Ops into premultiplied ARGB32 bitmaps on the worker pool.\n"
     "\n"
     "Offers the free functions render_ops, render_ops_batch and render_ops_into\n"
     "(with their RenderResult) and, as kelvane.ops.convert.ViewSpec, the encoder\n"
     "spec class.\n",
     ops::convert::fill_view},
    {"kelvane.ops.feature", "Feature detection for machining analysis."},
    {"kelvane.ops.feature.narrow", "Narrow-passage classification for machining analysis.", ops::feature::fill_narrow},
    {"kelvane.ops.feature.near", "Plunge-point finder for adaptive clearing entry.", ops::feature::fill_near},
    {"kelvane.ops.feature.ramp", "Ramp carrier finder for adaptive clearing entry.", ops::feature::fill_ramp},
    {"kelvane.ops.feature.region", "Wide-region detection for adaptive clearing.", ops::feature::fill_region},
    {"kelvane.ops.feature.slot_path", "Slot carrier finder for adaptive clearing.", ops::feature::fill_slot_path},
    {.dotted = "kelvane.svg",
     .doc = "SVG parsing and geometry extraction.\n"
            "\n"
            "Extracts Geometry objects from SVG documents — either as a flat list\n"
            "or grouped by layer or by color — and provides parsers for path data\n"
            "and transforms, length handling, metadata extraction and path export.\n",
     .fill = svg::fill_svg,
     .all = k_svg_all},
    {"kelvane.svg.length",
     "SVG length parsing and unit conversion.\n"
     "\n"
     "Parses SVG length strings such as '10mm' or '2.5in' and converts\n"
     "between millimetres, pixels and other CSS units.\n",
     svg::fill_length},
    {"kelvane.svg.metadata",
     "SVG metadata extraction.\n"
     "\n"
     "Extracts width, height, units and viewBox values from the root\n"
     "<svg> element of an SVG document.\n",
     svg::fill_metadata},
    {"kelvane.svg.transform",
     "SVG transform attribute parsing.\n"
     "\n"
     "Parses a transform attribute value (translate, scale, rotate, skewX,\n"
     "skewY, matrix, or a space-separated combination) into a 3x3 matrix.\n",
     svg::fill_transform},
    {.dotted = "kelvane.svg.color",
     .doc = "SVG color attribute selection.\n"
            "\n"
            "Selects which color attribute (fill, stroke, fill-else-stroke, or any)\n"
            "determines the color bucket of a shape.\n",
     .fill = svg::fill_color,
     .listed = false},
    {"kelvane.trace",
     "Binary trace-file reader and shared move-type classification.\n"
     "\n"
     "MoveKind — standard move-type classification shared by all operations.\n"
     "TraceFile — read a .bin trace file with span/event access.\n"
     "Span — one span record from a trace file.\n"
     "Event — one event record from a trace file.\n"
     "ToolSnapshot — tool position and heading snapshot.\n"
     "ProgressSnapshot — step progress snapshot.\n",
     fill_trace},
    {"kelvane.pipeline",
     "Runtime intent-tree pipeline.\n"
     "\n"
     "Executes trees of NodeRequests on the worker thread pool; each node carries an opaque stage\n"
     "that the CNC layer interprets.\n"
     "\n"
     "request — NodeRequest, one node of the intent tree.\n"
     "completed — CompletedNode, completion record.\n"
     "execute — execute_stages, the scoped runner.\n"},
    {"kelvane.pipeline.cache", "Cache key type used by the pipeline cache.", pipeline::fill_cache},
    {"kelvane.pipeline.stage", "Stage types: what one node of an intent tree runs.", pipeline::fill_stage},
    {"kelvane.pipeline.request", "Node request types.", pipeline::fill_request},
    {"kelvane.pipeline.completed", "Completion record types.", pipeline::fill_completed},
    {"kelvane.pipeline.execute", "Pipeline execution entry point.", pipeline::fill_execute},
};

}  // namespace

// The only function of this unit with external linkage that it defines itself; the table stays
// private to it. The caller supplies the root module kelvane, which has to exist already because
// the first rows are its direct children. No result is returned, so a failure in a fill function
// has to reach the caller by some way other than a return value.
void build_package(bind::Module& root) { bind::build_tree(root, k_package); }

}  // namespace kelvane::python
