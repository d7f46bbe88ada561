// The imports of kelvane.svg grouped by colour and by layer: lists of (key, geometries) 2-tuples.
#include "python/geo/geometry.hpp"
#include "python/svg/document.hpp"
#include "python/svg/path.hpp"
#include "svg/document.hpp"
#include "svg/filter.hpp"

namespace kelvane::python::svg {

namespace core = ::kelvane::svg;
using ::kelvane::svg::color::ColorAttr;

namespace {

bind::Ref pair_of(const std::string& key, bind::Ref value) {
    bind::Ref k = bind::to_py(key);
    bind::Ref t = bind::own(PyTuple_New(2));
    PyTuple_SET_ITEM(t.get(), 0, k.release());
    PyTuple_SET_ITEM(t.get(), 1, value.release());
    return t;
}

template <class V, class Wrap>
bind::Ref keyed_list(core::Keyed<V>&& pairs, Wrap wrap) {
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        pair_of(pairs[i].first, wrap(std::move(pairs[i].second))).release());
    return list;
}

bind::Ref wrap_list(std::vector<::kelvane::geo::Geometry>&& g) { return geometry_list(std::move(g)); }
bind::Ref wrap_one(::kelvane::geo::Geometry&& g) { return geo::wrap_geometry(std::move(g)); }

struct Args {
    std::string text;
    double scale_x, scale_y;
    ColorAttr color_attr;
};

Args read(const bind::Call& a, bool with_color) {
    Args r{a.get<std::string>(0), a.get<double>(1, 1.0), a.get<double>(2, 1.0), ColorAttr::Fill};
    if (with_color) r.color_attr = a.get<ColorAttr>(3, ColorAttr::Fill);
    require_scales(r.scale_x, r.scale_y);
    return r;
}

bind::Out svg_string_to_geometries_by_layer(const bind::Call& a) {
    const Args r = read(a, false);
    return keyed_list(unwrap_import(core::svg_string_to_geometries_by_layer(r.text, r.scale_x, r.scale_y)), wrap_list);
}

bind::Out svg_string_to_geometry_by_layer(const bind::Call& a) {
    const Args r = read(a, false);
    return keyed_list(unwrap_import(core::svg_string_to_geometry_by_layer(r.text, r.scale_x, r.scale_y)), wrap_one);
}

bind::Out svg_string_to_geometries_by_color(const bind::Call& a) {
    const Args r = read(a, true);
    return keyed_list(
        unwrap_import(core::svg_string_to_geometries_by_color(r.text, r.scale_x, r.scale_y, r.color_attr)), wrap_list);
}

bind::Out svg_string_to_geometry_by_color(const bind::Call& a) {
    const Args r = read(a, true);
    return keyed_list(
        unwrap_import(core::svg_string_to_geometry_by_color(r.text, r.scale_x, r.scale_y, r.color_attr)), wrap_one);
}

bind::Out filter_svg_by_color(const bind::Call& a) {
    const std::string text = a.get<std::string>(0);
    const std::string key = a.get<std::string>(1);
    const ColorAttr attr = a.get<ColorAttr>(2, ColorAttr::Any);
    return bind::to_py(bind::unwrap(core::filter_svg_by_color(text, attr, key)));
}

}  // namespace

void def_filter_svg_by_color(bind::Module& m) {
    m.def<filter_svg_by_color>("filter_svg_by_color(svg_str, color_key, color_attr=...)\n--\n\n"
        "A copy of an SVG document's text that keeps only the shapes of one colour key (and the ``use`` elements that show one).\n\n"
        ":param svg_str: SVG document text.\n"
        ":param color_key: The colour key to keep, as svg_string_to_geometries_by_color names it.\n"
        ":param color_attr: A ColorAttr: which colour attribute decides (FILL by default).\n"
        ":returns: The filtered SVG text.");
}

void def_grouped_imports(bind::Module& m) {
    m.def<svg_string_to_geometries_by_layer>("svg_string_to_geometries_by_layer(svg_str, scale_x=1.0, scale_y=1.0)\n--\n\n"
        "Import an SVG document's shapes grouped by layer (top-level group). Coordinates as in svg_string_to_geometries.\n\n"
        ":param svg_str: SVG document text.\n"
        ":param scale_x: Divisor of x coordinates (user units per mm).\n"
        ":param scale_y: Divisor of y coordinates (user units per mm).\n"
        ":returns: A list of ``(layer_id, [Geometry, ...])`` pairs.");
    m.def<svg_string_to_geometry_by_layer>("svg_string_to_geometry_by_layer(svg_str, scale_x=1.0, scale_y=1.0)\n--\n\n"
        "As svg_string_to_geometries_by_layer, each layer's shapes merged into one Geometry.\n\n"
        ":param svg_str: SVG document text.\n"
        ":param scale_x: Divisor of x coordinates (user units per mm).\n"
        ":param scale_y: Divisor of y coordinates (user units per mm).\n"
        ":returns: A list of ``(layer_id, Geometry)`` pairs.");
    m.def<svg_string_to_geometries_by_color>(
        "svg_string_to_geometries_by_color(svg_str, scale_x=1.0, scale_y=1.0, color_attr=...)\n--\n\n"
        "Import an SVG document's shapes grouped by colour key. Coordinates as in svg_string_to_geometries.\n\n"
        ":param svg_str: SVG document text.\n"
        ":param scale_x: Divisor of x coordinates (user units per mm).\n"
        ":param scale_y: Divisor of y coordinates (user units per mm).\n"
        ":param color_attr: A ColorAttr: which colour attribute decides (FILL by default).\n"
        ":returns: A list of ``(key, [Geometry, ...])`` pairs.");
    m.def<svg_string_to_geometry_by_color>(
        "svg_string_to_geometry_by_color(svg_str, scale_x=1.0, scale_y=1.0, color_attr=...)\n--\n\n"
        "As svg_string_to_geometries_by_color, each key's shapes merged into one Geometry.\n\n"
        ":param svg_str: SVG document text.\n"
        ":param scale_x: Divisor of x coordinates (user units per mm).\n"
        ":param scale_y: Divisor of y coordinates (user units per mm).\n"
        ":param color_attr: A ColorAttr: which colour attribute decides (FILL by default).\n"
        ":returns: A list of ``(key, Geometry)`` pairs.");
}

}  // namespace kelvane::python::svg
