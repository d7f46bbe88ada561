#include "python/ops/transform/height_grid.hpp"

#include <algorithm>
#include <cstring>

#include "python/bind/numpy.hpp"

namespace kelvane::python::ops::transform {

bind::Ref heights_array(const std::vector<double>& values, std::size_t nx, std::size_t ny) {
    double* data = nullptr;
    bind::Ref a = bind::new_array<double>({static_cast<npy_intp>(ny), static_cast<npy_intp>(nx)}, &data);
    if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(double));
    return a;
}

}  // namespace kelvane::python::ops::transform

namespace kelvane::python::bind {

ops::transform::HeightGrid Converter<ops::transform::HeightGridArg>::convert(PyObject* o) {
    if (!PyArray_Check(o)) raise_format(PyExc_TypeError, "expected a 2-D float64 numpy.ndarray, got %s", type_name(o).c_str());
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_TYPE(a) != NPY_DOUBLE || PyArray_NDIM(a) != 2 || !PyArray_ISNOTSWAPPED(a))
        raise_format(PyExc_TypeError, "expected a 2-D float64 numpy.ndarray, got an array of %d dimension(s) and dtype %s",
                     PyArray_NDIM(a), PyArray_DESCR(a)->typeobj->tp_name);
    ops::transform::HeightGrid g;
    g.ny = static_cast<std::size_t>(PyArray_DIM(a, 0));
    g.nx = static_cast<std::size_t>(PyArray_DIM(a, 1));
    const std::size_t n = g.nx * g.ny;  // the array's own element count: no overflow
    if (n == 0) return g;
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    const npy_intp rs = PyArray_STRIDE(a, 0), cs = PyArray_STRIDE(a, 1);
    constexpr auto k_item = static_cast<npy_intp>(sizeof(double));
    // Appended, never zero-filled first: the copy is the first write of every element.
    g.values.reserve(n);
    if (cs == k_item && PyArray_ISALIGNED(a)) {
        for (std::size_t j = 0; j < g.ny; ++j) {
            const auto* row = reinterpret_cast<const double*>(base + static_cast<npy_intp>(j) * rs);
            g.values.insert(g.values.end(), row, row + g.nx);
        }
        return g;
    }
    // Any other layout (a transposed or Fortran-ordered array, a strided view): each row is gathered
    // into a small buffer that stays in cache, then appended.
    std::vector<double> row(g.nx);
    for (std::size_t j = 0; j < g.ny; ++j) {
        const char* src = base + static_cast<npy_intp>(j) * rs;
        for (std::size_t i = 0; i < g.nx; ++i) std::memcpy(&row[i], src + static_cast<npy_intp>(i) * cs, sizeof(double));
        g.values.insert(g.values.end(), row.begin(), row.end());
    }
    return g;
}

}  // namespace kelvane::python::bind
