/*
 * Reads a Python argument into a Points3View, from a NumPy buffer when type and shape allow and
 * otherwise one item at a time. convert() tries read_xyz_array first; false there raises nothing
 * and leaves the object to the item loop. settle() later compares a borrowed view with its array
 * and runs convert() again on a mismatch.
 */
#include "python/bind/point3_list.hpp"

#include <algorithm>
#include <cstring>

namespace kelvane::python::bind {
namespace {

// The rows of a native float64 N×k array (k >= 2) as points; false for every other object, which then
// takes the item-by-item path (and its errors).
bool read_xyz_array(PyObject* o, Points3View& v) {
    if (!PyArray_Check(o)) return false;
    auto* arr = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_TYPE(arr) != NPY_DOUBLE || PyArray_NDIM(arr) != 2 || !PyArray_ISNOTSWAPPED(arr)) return false;
    const npy_intp rows = PyArray_DIM(arr, 0), cols = PyArray_DIM(arr, 1);
    // An array without rows counts as read whatever its column count, and leaves the view empty.
    if (rows == 0) return true;
    if (cols < 2) return false;
    const char* base = static_cast<const char*>(PyArray_DATA(arr));
    const npy_intp rs = PyArray_STRIDE(arr, 0), cs = PyArray_STRIDE(arr, 1);
    constexpr auto d = static_cast<npy_intp>(sizeof(double));
    static_assert(sizeof(geo::Point3) == 3 * sizeof(double));
    // Borrowing needs the exact memory layout of Point3: with 8-byte doubles, strides of 24 and 8.
    // Taking every second row gives a row stride of 48, so such a view is copied below.
    if (cols == 3 && rs == 3 * d && cs == d && PyArray_ISALIGNED(arr)) {
        v.borrowed = reinterpret_cast<const geo::Point3*>(base);
        v.borrowed_size = static_cast<std::size_t>(rows);
        v.source = o;
        return true;
    }
    v.owned.resize(static_cast<std::size_t>(rows));
    for (npy_intp r = 0; r < rows; ++r) {
        const char* row = base + r * rs;
        geo::Point3& p = v.owned[static_cast<std::size_t>(r)];
        // memcpy reads a double at any address, so unaligned arrays and negative strides work;
        // with two columns z keeps its value from resize.
        std::memcpy(&p.x, row, sizeof(double));
        std::memcpy(&p.y, row + cs, sizeof(double));
        if (cols >= 3) std::memcpy(&p.z, row + 2 * cs, sizeof(double));
    }
    return true;
}

}  // namespace

Points3View Converter<Point3List>::convert(PyObject* o) {
    Points3View v;
    check_sequence(o);
    if (read_xyz_array(o, v)) return v;
    Ref fast = own(PySequence_Fast(o, "expected a sequence"));
    v.owned.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
    for_each_item(fast.get(), [&](PyObject* item) { v.owned.push_back(Converter<PyPoint3D>::convert(item)); });
    return v;
}

void Points3View::settle() {
    if (!borrowed) return;
    auto* arr = reinterpret_cast<PyArrayObject*>(source);
    constexpr auto d = static_cast<npy_intp>(sizeof(double));
    if (PyArray_DATA(arr) == borrowed && PyArray_TYPE(arr) == NPY_DOUBLE && PyArray_NDIM(arr) == 2 &&
        PyArray_DIM(arr, 0) == static_cast<npy_intp>(borrowed_size) && PyArray_DIM(arr, 1) == 3 &&
        PyArray_STRIDE(arr, 0) == 3 * d && PyArray_STRIDE(arr, 1) == d && PyArray_ISNOTSWAPPED(arr))
        return;
    *this = Converter<Point3List>::convert(source);
}

}  // namespace kelvane::python::bind
