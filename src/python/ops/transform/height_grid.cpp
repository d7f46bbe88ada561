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
    g.values.resize(g.nx * g.ny);  // the array's own element count: no overflow
    if (g.values.empty()) return g;
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    const npy_intp rs = PyArray_STRIDE(a, 0), cs = PyArray_STRIDE(a, 1);
    double* out = g.values.data();
    if (cs == static_cast<npy_intp>(sizeof(double))) {
        for (std::size_t j = 0; j < g.ny; ++j) std::memcpy(out + j * g.nx, base + static_cast<npy_intp>(j) * rs, g.nx * sizeof(double));
        return g;
    }
    // Any other layout (a transposed or Fortran-ordered array, a strided view) in square tiles, so the
    // strided side stays in cache while the tile is copied.
    constexpr std::size_t k_tile = 32;
    for (std::size_t j0 = 0; j0 < g.ny; j0 += k_tile) {
        const std::size_t j1 = std::min(g.ny, j0 + k_tile);
        for (std::size_t i0 = 0; i0 < g.nx; i0 += k_tile) {
            const std::size_t i1 = std::min(g.nx, i0 + k_tile);
            for (std::size_t j = j0; j < j1; ++j) {
                const char* row = base + static_cast<npy_intp>(j) * rs;
                for (std::size_t i = i0; i < i1; ++i)
                    std::memcpy(out + j * g.nx + i, row + static_cast<npy_intp>(i) * cs, sizeof(double));
            }
        }
    }
    return g;
}

}  // namespace kelvane::python::bind
