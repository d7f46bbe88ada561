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

// Gives Python the shapes of an SVG document in groups, by layer or by colour key, and also a copy
// of the text reduced to one colour. The four grouped entries share read_grouped for their
// arguments and differ in the core call and in the wrapper they pass on: wrap_list makes a group a
// list of Geometry, wrap_one a single one. keyed_list and layer_list then build the Python list in
// the order of the core's result. The filter reads its own arguments and returns text.
bind::Ref pair_of(const std::string& key, bind::Ref value) {
    bind::Ref k = bind::to_py(key);
    bind::Ref t = bind::own(PyTuple_New(2));
    PyTuple_SET_ITEM(t.get(), 0, k.release());
    PyTuple_SET_ITEM(t.get(), 1, value.release());
    return t;
}

// Uses up pairs: each value is moved into wrap, which has to return a new Python object, while the
// key is converted from a const reference.
template <class V, class Wrap>
bind::Ref keyed_list(core::Keyed<V>&& pairs, Wrap wrap) {
    // The list has its full length from the start, with null slots until they are filled. If a
    // conversion throws halfway, the Ref drops the list, and CPython's list deallocation skips the
    // null slots.
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        pair_of(pairs[i].first, wrap(std::move(pairs[i].second))).release());
    return list;
}

// The layers as (id, geometry) 2-tuples, or (id, geometry, hidden) 3-tuples when hidden layers were asked for.
template <class V, class Wrap>
bind::Ref layer_list(core::Layers<V>&& layers, bool with_hidden, Wrap wrap) {
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(layers.size())));
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Both objects are made before the tuple, so a conversion that throws leaves no tuple
        // behind with empty slots.
        bind::Ref id = bind::to_py(layers[i].id);
        bind::Ref value = wrap(std::move(layers[i].geometry));
        // The size and the write to slot 2 below depend on the same flag. A 3-tuple without that
        // write would hold a null item, and writing slot 2 of a 2-tuple would run past its end.
        bind::Ref t = bind::own(PyTuple_New(with_hidden ? 3 : 2));
        // PyTuple_SET_ITEM takes over the reference, hence release(): without it the object would
        // be released twice. The macro checks neither bounds nor errors and is meant for a new
        // tuple that nothing else uses yet.
        PyTuple_SET_ITEM(t.get(), 0, id.release());
        PyTuple_SET_ITEM(t.get(), 1, value.release());
        if (with_hidden) PyTuple_SET_ITEM(t.get(), 2, bind::to_py(layers[i].hidden).release());
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t.release());
    }
    return list;
}

// These two give both builders the same kind of callable: one group by rvalue in, one Python
// object out.
bind::Ref wrap_list(std::vector<::kelvane::geo::Geometry>&& g) { return geometry_list(std::move(g)); }
bind::Ref wrap_one(::kelvane::geo::Geometry&& g) { return geo::wrap_geometry(std::move(g)); }

// One struct serves both argument layouts. A field that a layout lacks keeps its default:
// color_attr stays Fill for the layer imports and include_hidden stays false for the colour
// imports.
struct GroupedArgs {
    std::string text;
    double scale_x, scale_y;
    ColorAttr color_attr = ColorAttr::Fill;
    double tolerance = core::k_default_tolerance;
    bool include_hidden = false;
};

// svg_str, scale_x, scale_y, then color_attr and tolerance (by colour) or tolerance and include_hidden
// (by layer).
GroupedArgs read_grouped(const bind::Call& a, bool by_color) {
    // Only the first three members are set here, as both layouts agree on them; the others hold
    // their defaults until the branch below.
    GroupedArgs r{a.get<std::string>(0), a.get<double>(1, 1.0), a.get<double>(2, 1.0)};
    // by_color has to agree with the signature the calling entry is registered under. With the
    // wrong flag, a tolerance of 0.1 passed fourth to a layer import would be converted as a
    // ColorAttr.
    if (by_color) {
        r.color_attr = a.get<ColorAttr>(3, ColorAttr::Fill);
        r.tolerance = a.get<double>(4, core::k_default_tolerance);
    } else {
        r.tolerance = a.get<double>(3, core::k_default_tolerance);
        r.include_hidden = a.get<bool>(4, false);
    }
    require_scales(r.scale_x, r.scale_y);
    // Checked after the branches because the tolerance comes from index 4 or index 3 depending on
    // the layout.
    require_tolerance(r.tolerance);
    return r;
}

bind::Out svg_string_to_geometries_by_layer(const bind::Call& a) {
    const GroupedArgs r = read_grouped(a, false);
    // include_hidden goes to the core, which decides whether hidden layers are in the result, and
    // to layer_list, which decides whether the tuples carry the flag. Both need the same value:
    // otherwise hidden layers could come back as pairs that look like shown ones.
    return layer_list(unwrap_import(core::svg_string_to_geometries_by_layer(r.text, r.scale_x, r.scale_y, r.tolerance,
                                                                            r.include_hidden)),
                      r.include_hidden, wrap_list);
}

bind::Out svg_string_to_geometry_by_layer(const bind::Call& a) {
    const GroupedArgs r = read_grouped(a, false);
    // Here the core returns one Geometry per layer, so the wrapper has to be wrap_one; the tuple
    // shape follows include_hidden as in the list form.
    return layer_list(unwrap_import(core::svg_string_to_geometry_by_layer(r.text, r.scale_x, r.scale_y, r.tolerance,
                                                                          r.include_hidden)),
                      r.include_hidden, wrap_one);
}

bind::Out svg_string_to_geometries_by_color(const bind::Call& a) {
    const GroupedArgs r = read_grouped(a, true);
    // The core takes color_attr before tolerance, the same order as in the Python signature. The
    // result is a list of pairs and not a dict, so the groups keep the order the core gave them.
    return keyed_list(unwrap_import(core::svg_string_to_geometries_by_color(r.text, r.scale_x, r.scale_y,
                                                                            r.color_attr, r.tolerance)),
                      wrap_list);
}

bind::Out svg_string_to_geometry_by_color(const bind::Call& a) {
    const GroupedArgs r = read_grouped(a, true);
    return keyed_list(unwrap_import(core::svg_string_to_geometry_by_color(r.text, r.scale_x, r.scale_y, r.color_attr,
                                                                          r.tolerance)),
                      wrap_one);
}

#define KELVANE_SVG_LAYER_DOC \
    "A layer is a top-level group with a non-empty id; its geometry is the\n" \
    "flat import of the group (see svg_string_to_geometries for units, scales,\n" \
    "the y axis and tolerance).  A layer that is hidden itself (display none, or\n" \
    "visibility hidden or collapse, as attribute or in its style, as Inkscape\n" \
    "hides layers) is left out, unless include_hidden is true: then every layer\n" \
    "is returned as an (id, geometry, hidden) 3-tuple, a hidden one walked as if\n" \
    "it were shown (hidden content inside it stays out).\n\n" \
    ":param svg_str: SVG document text.\n" \
    ":param scale_x: The divisor of x after the element transforms (user units per mm).\n" \
    ":param scale_y: The divisor of y after the element transforms (user units per mm).\n" \
    ":param tolerance: The largest chord error of flattened curves, in output units.\n" \
    ":param include_hidden: Return hidden layers too, each pair then a 3-tuple with its hidden flag."

bind::Out filter_svg_by_color(const bind::Call& a) {
    const std::string text = a.get<std::string>(0);
    const std::string key = a.get<std::string>(1);
    const ColorAttr attr = a.get<ColorAttr>(2, ColorAttr::Any);
    // The core function takes the attribute before the key, the reverse of the Python order. Its
    // result is a plain Result, so bind::unwrap handles it directly; unwrap_import is for the
    // ImportResult of the document imports, which can also report the use expansion limit.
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

// The parameter order in each signature has to match the indices in read_grouped: index 3 is the
// tolerance in the layer forms and color_attr in the colour forms.
void def_grouped_imports(bind::Module& m) {
    m.def<svg_string_to_geometries_by_layer>(
        "svg_string_to_geometries_by_layer(svg_str, scale_x=1.0, scale_y=1.0, tolerance=0.01, include_hidden=False)\n"
        "--\n\n"
        "The layers of an SVG document as (id, list of Geometry) pairs, in document order.\n\n" KELVANE_SVG_LAYER_DOC);
    m.def<svg_string_to_geometry_by_layer>(
        "svg_string_to_geometry_by_layer(svg_str, scale_x=1.0, scale_y=1.0, tolerance=0.01, include_hidden=False)\n"
        "--\n\n"
        "The layers of an SVG document as (id, Geometry) pairs, in document order.\n\n" KELVANE_SVG_LAYER_DOC);
    // The signature shows `...` as the default of color_attr; when it is omitted, read_grouped
    // uses ColorAttr::Fill.
    m.def<svg_string_to_geometries_by_color>(
        "svg_string_to_geometries_by_color(svg_str, scale_x=1.0, scale_y=1.0, color_attr=..., tolerance=0.01)\n--\n\n"
        "Import an SVG document's shapes grouped by colour key. Coordinates as in svg_string_to_geometries.\n\n"
        ":param svg_str: SVG document text.\n"
        ":param scale_x: Divisor of x coordinates (user units per mm).\n"
        ":param scale_y: Divisor of y coordinates (user units per mm).\n"
        ":param color_attr: A ColorAttr: which colour attribute decides (FILL by default).\n"
        ":param tolerance: The largest chord error of flattened curves, in output units.\n"
        ":returns: A list of ``(key, [Geometry, ...])`` pairs.");
    m.def<svg_string_to_geometry_by_color>(
        "svg_string_to_geometry_by_color(svg_str, scale_x=1.0, scale_y=1.0, color_attr=..., tolerance=0.01)\n--\n\n"
        "As svg_string_to_geometries_by_color, each key's shapes merged into one Geometry.\n\n"
        ":param svg_str: SVG document text.\n"
        ":param scale_x: Divisor of x coordinates (user units per mm).\n"
        ":param scale_y: Divisor of y coordinates (user units per mm).\n"
        ":param color_attr: A ColorAttr: which colour attribute decides (FILL by default).\n"
        ":param tolerance: The largest chord error of flattened curves, in output units.\n"
        ":returns: A list of ``(key, Geometry)`` pairs.");
}

#undef KELVANE_SVG_LAYER_DOC

}  // namespace kelvane::python::svg
