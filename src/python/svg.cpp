// kelvane.svg
#include "python/bind/bind.hpp"
#include "python/fill.hpp"
#include "python/svg/path.hpp"

namespace kelvane::python::svg {

// Functions in the module's member order: the document imports (when present) come first.
void fill_svg(bind::Module& m) {
    def_parse_svg_path_data(m);
    def_geometry_to_svg_path(m);
}

}  // namespace kelvane::python::svg
