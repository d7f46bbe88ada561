// svg_string_to_geometries and svg_string_to_geometry of kelvane.svg.
#include "python/svg/document.hpp"

#include "python/geo/geometry.hpp"
#include "python/svg/path.hpp"
#include "svg/document.hpp"

namespace kelvane::python::svg {

namespace core = ::kelvane::svg;

namespace {

// Turns SVG text into Geometry objects for Python, either as a list with one entry per subpath or
// as a single Geometry holding them all. Both entries take the same path: read converts and checks
// the four arguments, the core import runs, unwrap_import yields the value or raises its error,
// and the value is wrapped for Python. The two def_ functions register the entries and share their
// parameter text through a macro that is undefined again at the end.
struct Args {
    std::string text;
    double scale_x, scale_y, tolerance;
};

// Both entries read their arguments here, so they share defaults and limits, and a bad argument
// raises before any SVG is parsed.
Args read(const bind::Call& a) {
    // Omitted scales of 1.0 leave the coordinates in user units. The docstrings below write the
    // default tolerance as a literal 0.01, so a change of the core constant has to be repeated
    // there.
    Args r{a.get<std::string>(0), a.get<double>(1, 1.0), a.get<double>(2, 1.0),
           a.get<double>(3, core::k_default_tolerance)};
    // The scales are divisors: with scale_x = 2 an x of 96 comes out as 48, while 0 would give an
    // infinite coordinate. That is why they are checked before the import.
    require_scales(r.scale_x, r.scale_y);
    require_tolerance(r.tolerance);
    return r;
}

bind::Out svg_string_to_geometries(const bind::Call& a) {
    const Args r = read(a);
    // unwrap_import takes the result as an rvalue and moves the value out, so the geometries are
    // not copied on their way. A failed import leaves by exception before any list is made.
    return geometry_list(unwrap_import(core::svg_string_to_geometries(r.text, r.scale_x, r.scale_y, r.tolerance)));
}

bind::Out svg_string_to_geometry(const bind::Call& a) {
    const Args r = read(a);
    return geo::wrap_geometry(unwrap_import(core::svg_string_to_geometry(r.text, r.scale_x, r.scale_y, r.tolerance)));
}

// The parameters and units both flat imports share.
#define KELVANE_SVG_FLAT_IMPORT_PARAMS                                                                         \
    "Every visible shape is mapped through its transforms and those of its\n"                                 \
    "ancestors, then each coordinate is divided by its scale: the output is in\n"                             \
    "the document's user units (CSS pixels when the root has no viewBox) divided\n"                           \
    "by scale_x and scale_y, with SVG's y axis, which points down.  Nothing is\n"                             \
    "read from the root's width, height or viewBox: to get millimetres with y up,\n"                          \
    "read the size with kelvane.svg.metadata.extract_svg_metadata and transform\n"                            \
    "the result with a Matrix (see the README's quick start).  Hidden content\n"                              \
    "(display none, visibility hidden or collapse, as attribute or in style) and\n"                           \
    "the content of defs, symbol, clipPath, mask, pattern and marker are left out\n"                          \
    "(defs and symbol content is drawn where a use refers to it).\n\n"                                          \
    ":param svg_str: The SVG document text.  Internal DTD entities are expanded,\n"                           \
    "    external ones never read.\n"                                                                         \
    ":param scale_x: The divisor of every x: a user-unit x becomes x / scale_x (so\n"                         \
    "    96 / 25.4 turns CSS pixels into millimetres); finite and not zero.\n"                                \
    ":param scale_y: The divisor of every y, likewise.\n"                                                     \
    ":param tolerance: The largest chord error of flattened curves, in output\n"                              \
    "    units (after the division): Béziers get at least 20 lines and more\n"                                \
    "    until within it; arcs that are not kept as circular arcs get Bézier\n"                               \
    "    pieces within it.\n"                                                                                 \
    ":raises ValueError: Text that is not XML, or whose entities expand past 16\n"                           \
    "    times its length or 64 MiB (\"failed to parse SVG: ...\"); curves that would\n"                        \
    "    need more than 16,777,216 lines beyond the least counts.\n"

}  // namespace

void def_svg_string_to_geometries(bind::Module& m) {
    // The signature line followed by `--` is the form from which CPython derives the function's
    // text signature. The parameter names have to stay in the order of the indices in read, 0 for
    // the text up to 3 for the tolerance.
    m.def<svg_string_to_geometries>(
        "svg_string_to_geometries(svg_str, scale_x=1.0, scale_y=1.0, tolerance=0.01)\n--\n\n"
        "Import an SVG document as one Geometry per subpath, in document order.\n\n"
        KELVANE_SVG_FLAT_IMPORT_PARAMS
        ":returns: A list of Geometry (z = 0).");
}

void def_svg_string_to_geometry(bind::Module& m) {
    // The macro expands to string literals that the compiler joins with those around it, so the
    // docstring is one constant. Text placed in the macro has to hold for both imports.
    m.def<svg_string_to_geometry>(
        "svg_string_to_geometry(svg_str, scale_x=1.0, scale_y=1.0, tolerance=0.01)\n--\n\n"
        "Import an SVG document as one Geometry holding all its subpaths.\n\n"
        KELVANE_SVG_FLAT_IMPORT_PARAMS
        ":returns: One Geometry (z = 0), the subpaths in document order.");
}

#undef KELVANE_SVG_FLAT_IMPORT_PARAMS

}  // namespace kelvane::python::svg
