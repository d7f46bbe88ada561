#pragma once
// The flat document imports of kelvane.svg and the error mapping every document import shares.
#include "python/bind/bind.hpp"
#include "svg/traverse.hpp"

namespace kelvane::python::svg {

// The value, or the raised error: an engine error by its variant's mapping, the expansion cap as
// ValueError "SVG use expansion limit exceeded".
template <class T>
T unwrap_import(::kelvane::svg::ImportResult<T>&& r) {
    if (r) return std::move(*r);
    if (r.error().error) return bind::unwrap(Result<T>(std::unexpected(std::move(*r.error().error))));
    bind::raise(PyExc_ValueError, ::kelvane::svg::ImportError::k_use_limit_message);
}

void def_svg_string_to_geometries(bind::Module& m);
void def_svg_string_to_geometry(bind::Module& m);
// The by-layer then the by-colour imports.
void def_grouped_imports(bind::Module& m);
void def_filter_svg_by_color(bind::Module& m);

}  // namespace kelvane::python::svg
