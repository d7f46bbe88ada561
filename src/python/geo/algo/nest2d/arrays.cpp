/*
 * Turns NumPy polygon arguments into the core's polygons and boxes. Lists of arrays are first
 * collected as held references and checked for type, dimensions and byte order; the coordinates
 * are read later, row by row, through the array's own strides. The two stages are separate because
 * Python code may run between them, so the reader checks the shape again. polygon_from_array_rows
 * and numpy_group_bbox share that reader and differ just in what they do with a point.
 */
#include "python/geo/algo/nest2d/arrays.hpp"

#include <cstring>
#include <limits>

namespace kelvane::python::geo::algo::nest2d {

void check_polygon_array(PyObject* o, const char* name) {
    if (!PyArray_Check(o))
        bind::raise_format(PyExc_TypeError, "argument '%s': expected a 2-D float64 numpy.ndarray, got %s", name,
                           bind::type_name(o).c_str());
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    // Other element types, float32 included, are refused and not converted. Byte order matters
    // because the rows are later copied as raw doubles, and swapped bytes would give wrong numbers
    // without an error.
    if (PyArray_TYPE(a) != NPY_DOUBLE || PyArray_NDIM(a) != 2 || !PyArray_ISNOTSWAPPED(a))
        bind::raise_format(PyExc_TypeError, "argument '%s': expected a 2-D float64 numpy.ndarray, got an array of "
                           "%d dimension(s) and dtype %s", name, PyArray_NDIM(a),
                           PyArray_DESCR(a)->typeobj->tp_name);
    // An array without rows passes whatever its column count, for example shape (0, 0), and later
    // reads as an empty polygon.
    if (PyArray_DIM(a, 0) > 0 && PyArray_DIM(a, 1) < 2)
        bind::raise_format(PyExc_ValueError, "polygon array must have at least 2 columns, got shape (%zd, %zd)",
                           static_cast<Py_ssize_t>(PyArray_DIM(a, 0)), static_cast<Py_ssize_t>(PyArray_DIM(a, 1)));
}

namespace {

// Reads the layout at the time of reading: Python code run since the check (a later argument's
// conversion) may have reshaped the array, so the column count is checked again here.
template <class F>
void for_each_row(PyObject* array, F&& f) {
    auto* a = reinterpret_cast<PyArrayObject*>(array);
    const npy_intp rows = PyArray_DIM(a, 0);
    // Leaves before the column check and the strides, in keeping with check_polygon_array, which
    // accepts any column count when there are no rows.
    if (rows == 0) return;
    if (PyArray_NDIM(a) != 2 || PyArray_DIM(a, 1) < 2)
        bind::raise_format(PyExc_ValueError, "polygon array must have at least 2 columns, got shape (%zd, %zd)",
                           static_cast<Py_ssize_t>(rows), PyArray_NDIM(a) == 2 ? static_cast<Py_ssize_t>(PyArray_DIM(a, 1)) : 0);
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    // Strides are in bytes and may be negative, so slices and reversed views work without a copy.
    // For a packed array of shape (4, 2) they are 16 and 8, which puts row 2's x at byte 32 and
    // its y at byte 40.
    const npy_intp rs = PyArray_STRIDE(a, 0), cs = PyArray_STRIDE(a, 1);
    for (npy_intp r = 0; r < rows; ++r) {
        double x, y;
        // Copied with memcpy because the check does not ask for aligned data; reading through a
        // double pointer could fault or be undefined for such an array.
        std::memcpy(&x, base + r * rs, sizeof x);
        std::memcpy(&y, base + r * rs + cs, sizeof y);
        f(x, y);
    }
}

}  // namespace

Polygon polygon_from_array_rows(PyObject* array) {
    Polygon out;
    out.reserve(static_cast<std::size_t>(PyArray_DIM(reinterpret_cast<PyArrayObject*>(array), 0)));
    for_each_row(array, [&](double x, double y) { out.push_back({x, y}); });
    return out;
}

std::vector<bind::Ref> array_list(PyObject* seq, const char* name) {
    std::vector<bind::Ref> out;
    try {
        bind::check_sequence(seq);
        bind::Ref fast = bind::own(PySequence_Fast(seq, "expected a sequence"));
        out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
        // The references are held by out, so the arrays stay alive after the temporary sequence is
        // released at the end of the block.
        bind::for_each_item(fast.get(), [&](PyObject* item) { out.push_back(bind::Ref::borrow(item)); });
    } catch (const bind::Error&) {
        bind::reraise_for_argument(name);
    }
    // Placed outside the try block since check_polygon_array receives the argument name itself,
    // whereas the conversion errors above get it from reraise_for_argument.
    for (const bind::Ref& r : out) check_polygon_array(r.get(), name);
    return out;
}

std::vector<std::vector<bind::Ref>> array_lists(PyObject* seq, const char* name) {
    std::vector<bind::Ref> groups;
    try {
        bind::check_sequence(seq);
        bind::Ref fast = bind::own(PySequence_Fast(seq, "expected a sequence"));
        // The groups are collected and held first and opened in a second loop, so the inner
        // conversions don't run while the outer sequence is being walked.
        bind::for_each_item(fast.get(), [&](PyObject* item) { groups.push_back(bind::Ref::borrow(item)); });
    } catch (const bind::Error&) {
        bind::reraise_for_argument(name);
    }
    std::vector<std::vector<bind::Ref>> out;
    out.reserve(groups.size());
    for (const bind::Ref& g : groups) out.push_back(array_list(g.get(), name));
    return out;
}

PolygonGroup polygon_group_from_numpy_arrs(PyObject* arrays, const char* name) {
    PolygonGroup out;
    for (const bind::Ref& a : array_list(arrays, name)) out.push_back(polygon_from_array_rows(a.get()));
    return out;
}

Rect numpy_group_bbox(std::span<const bind::Ref> arrays) {
    // Starting from the inverted box lets the first point replace all four limits: after (3, 5)
    // alone, the box is (3, 5, 3, 5). With no rows at all it stays inverted, x_min above x_max,
    // which callers have to expect.
    constexpr double m = std::numeric_limits<double>::max();
    Rect b{m, m, -m, -m};
    for (const bind::Ref& a : arrays)
        for_each_row(a.get(), [&](double x, double y) {
            // The current limit is the first argument, so a NaN coordinate compares false and
            // leaves the limit as it was; with the arguments exchanged, the NaN would be taken
            // over.
            b.x_min = std::min(b.x_min, x);
            b.y_min = std::min(b.y_min, y);
            b.x_max = std::max(b.x_max, x);
            b.y_max = std::max(b.y_max, y);
        });
    return b;
}

}  // namespace kelvane::python::geo::algo::nest2d
