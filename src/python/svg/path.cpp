// parse_svg_path_data and geometry_to_svg_path of kelvane.svg.
#include "python/svg/path.hpp"

#include <cmath>

#include "python/geo/geometry.hpp"
#include "svg/path.hpp"
#include "svg/path_export.hpp"

namespace kelvane::python::svg {

namespace core = ::kelvane::svg;
using ::kelvane::geo::Geometry;
using ::kelvane::geo::Matrix;

// Turns SVG path data into lists of Python Geometry objects, and a Geometry back into path text.
// The argument checks, the matrix reader and the list builder have external linkage because other
// import functions share them. Parsing reads its arguments first, then checks the scales and the
// tolerance, and only then runs the core parser, whose result is unwrapped and moved into a Python
// list.
void require_scales(double scale_x, double scale_y) {
    if (!core::valid_scales(scale_x, scale_y))
        bind::raise(PyExc_ValueError, "scale_x and scale_y must be finite and non-zero");
}

// Written as a negated comparison so that NaN fails too: NaN > 0 is false, whereas a test for
// tolerance <= 0 would let NaN by. Infinity passes the first test and is caught by isfinite.
void require_tolerance(double tolerance) {
    if (!(tolerance > 0) || !std::isfinite(tolerance)) bind::raise(PyExc_ValueError, "tolerance must be finite and positive");
}

Matrix read_transform(PyObject* transform) {
    Matrix m;
    // Null and None both return the default matrix, without importing NumPy.
    if (transform == nullptr || transform == Py_None) return m;
    bind::Ref numpy = bind::own(PyImport_ImportModule("numpy"));
    bind::Ref array = bind::own(PyObject_CallMethod(numpy.get(), "asarray", "O", transform));
    bind::Ref flat = bind::own(PyObject_CallMethod(array.get(), "flatten", nullptr));
    // tolist gives ordinary Python objects, and flattening beforehand makes nested lists, 2x3
    // arrays and 3x3 arrays all arrive as one row-major run of values.
    bind::Ref values = bind::own(PyObject_CallMethod(flat.get(), "tolist", nullptr));
    bind::Ref fast = bind::own(PySequence_Fast(values.get(), "tolist() did not return a sequence"));
    // Row-major m00 m01 m02 m10 m11 m12 into the column-major storage.
    constexpr int k_slot[6] = {0, 3, 6, 1, 4, 7};
    int k = 0;
    bind::for_each_item(fast.get(), [&](PyObject* item) {
        // For rows [a, c, e], [b, d, f] the third value e has k = 2 and goes to m.m[6], the x
        // translation. Values from the seventh on are counted but neither converted nor stored, so
        // the bottom row of a 3x3 input has no effect. With fewer than six values the remaining
        // entries keep their defaults.
        if (k < 6) m.m[k_slot[k]] = bind::to_double(item);
        ++k;
    });
    return m;
}

bind::Ref geometry_list(std::vector<Geometry>&& geometries) {
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(geometries.size())));
    // PyList_SET_ITEM takes over the reference, hence release(); keeping it in a Ref as well would
    // drop it twice. The geometries are moved from, so the vector's elements must not be used
    // afterwards. If wrapping throws partway, the list is freed with its remaining slots still
    // null, which Python allows.
    for (std::size_t i = 0; i < geometries.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        geo::wrap_geometry(std::move(geometries[i])).release());
    return list;
}

namespace {

bind::Out parse_svg_path_data(const bind::Call& a) {
    const std::string data = a.get<std::string>(0);
    // Converted before the scales and tolerance are read, so an unusable matrix is reported ahead
    // of a zero scale.
    const Matrix transform = read_transform(a.raw(1));
    const double scale_x = a.get<double>(2, 1.0);
    const double scale_y = a.get<double>(3, 1.0);
    const double tolerance = a.get<double>(4, core::k_default_tolerance);
    require_scales(scale_x, scale_y);
    require_tolerance(tolerance);
    return geometry_list(bind::unwrap(core::parse_svg_path_data(data, transform, scale_x, scale_y, {tolerance})));
}

bind::Out geometry_to_svg_path(const bind::Call& a) {
    const auto [g, width, height] = a.get_all<bind::Shared<Geometry>, std::int32_t, std::int32_t>();
    return core::geometry_to_svg_path(*g, width, height);
}

}  // namespace

void def_parse_svg_path_data(bind::Module& m) {
    m.def<parse_svg_path_data>(
        "parse_svg_path_data(path_data, transform=None, scale_x=1.0, scale_y=1.0, tolerance=0.01)\n--\n\n"
        "Turn the text of an SVG path ``d`` attribute into one Geometry per subpath.\n\n"
        "Each point (x, y) becomes ((M·p).x / scale_x, (M·p).y / scale_y): the matrix\n"
        "first, then a true division by the scales.  No axis is flipped, so the\n"
        "output keeps SVG's y axis, which points down.  Curves are flattened into\n"
        "lines (at least 20 a Bézier) within ``tolerance``; circular arcs stay arcs\n"
        "under a similarity, other arcs become Bézier curves within ``tolerance``.\n\n"
        ":param path_data: The path data text.\n"
        ":param transform: None (the identity), a 3x3 or 2x3 matrix as nested lists\n"
        "    or an array, its rows [a, c, e], [b, d, f].\n"
        ":param scale_x: The divisor of x after the matrix (2 halves x); not zero.\n"
        ":param scale_y: The divisor of y after the matrix; not zero.\n"
        ":param tolerance: The largest chord error of flattened curves, in output\n"
        "    units (mm when the mapping gives mm).\n"
        ":returns: A list of Geometry, z always 0.");
}

void def_geometry_to_svg_path(bind::Module& m) {
    m.def<geometry_to_svg_path>("geometry_to_svg_path(geometry, width, height)\n--\n\n"
        "The SVG path ``d`` text of a geometry in unit-square coordinates (y up), scaled to a width × height picture with y down.\n\n"
        ":param geometry: A Geometry in the unit square.\n"
        ":param width: Picture width in pixels.\n"
        ":param height: Picture height in pixels.\n"
        ":returns: The path text.");
}

}  // namespace kelvane::python::svg
