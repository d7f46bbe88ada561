// svg_string_to_geometries and svg_string_to_geometry of kelvane.svg.
#include "python/svg/document.hpp"

#include "python/geo/geometry.hpp"
#include "python/svg/path.hpp"
#include "svg/document.hpp"

namespace kelvane::python::svg {

namespace core = ::kelvane::svg;

namespace {

bind::Out svg_string_to_geometries(const bind::Call& a) {
    const std::string text = a.get<std::string>(0);
    const double scale_x = a.get<double>(1, 1.0);
    const double scale_y = a.get<double>(2, 1.0);
    require_scales(scale_x, scale_y);
    return geometry_list(unwrap_import(core::svg_string_to_geometries(text, scale_x, scale_y)));
}

bind::Out svg_string_to_geometry(const bind::Call& a) {
    const std::string text = a.get<std::string>(0);
    const double scale_x = a.get<double>(1, 1.0);
    const double scale_y = a.get<double>(2, 1.0);
    require_scales(scale_x, scale_y);
    return geo::wrap_geometry(unwrap_import(core::svg_string_to_geometry(text, scale_x, scale_y)));
}

}  // namespace

void def_svg_string_to_geometries(bind::Module& m) {
    m.def<svg_string_to_geometries>("svg_string_to_geometries(svg_str, scale_x=1.0, scale_y=1.0)\n--\n\n"
        "Import the drawn shapes of an SVG document: points mapped through each element's transforms, then x divided by scale_x and y by scale_y (no y flip, z 0).\n\n"
        ":param svg_str: SVG document text.\n"
        ":param scale_x: Divisor of x coordinates (user units per mm).\n"
        ":param scale_y: Divisor of y coordinates (user units per mm).\n"
        ":returns: A list of Geometry objects, one per shape.");
}

void def_svg_string_to_geometry(bind::Module& m) {
    m.def<svg_string_to_geometry>("svg_string_to_geometry(svg_str, scale_x=1.0, scale_y=1.0)\n--\n\n");
}

}  // namespace kelvane::python::svg
