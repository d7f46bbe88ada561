// kelvane.svg
#include "python/bind/bind.hpp"
#include "python/register.hpp"
#include "python/svg/register.hpp"

namespace kelvane::python {

void register_svg(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.svg", "SVG parsing and geometry extraction.\n"
    "\n"
    "Extracts Geometry objects from SVG documents — either as a flat list\n"
    "or grouped by layer or by color — and provides parsers for path data\n"
    "and transforms, length handling, metadata extraction and path export.\n");
    m.set_all({"geometry_to_svg_path", "parse_svg_path_data", "svg_string_to_geometries", "svg_string_to_geometry", "svg_string_to_geometries_by_layer", "svg_string_to_geometry_by_layer", "svg_string_to_geometries_by_color", "svg_string_to_geometry_by_color", "filter_svg_by_color", "length", "metadata", "transform"});
    svg::register_length(m);
    svg::register_metadata(m);
    svg::register_transform(m);
    svg::register_color(m);
    m.prune_all();
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python
