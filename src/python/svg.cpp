// kelvane.svg
#include "python/bind/bind.hpp"
#include "python/svg/document.hpp"
#include "python/svg/path.hpp"

namespace kelvane::python::svg {

// Functions in the module's member order: the document imports first.
void fill_svg(bind::Module& m) {
    def_svg_string_to_geometries(m);
    def_svg_string_to_geometry(m);
    def_parse_svg_path_data(m);
    def_geometry_to_svg_path(m);
    def_grouped_imports(m);
    def_filter_svg_by_color(m);
}

}  // namespace kelvane::python::svg
