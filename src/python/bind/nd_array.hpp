#pragma once
// NumPy arrays of one exact element type and number of dimensions, borrowed for a call, and their
// elements read in logical (row-major) order through any strides.
#include <cstring>
#include <vector>

#include "python/bind/convert.hpp"
#include "python/bind/numpy.hpp"

namespace kelvane::python::bind {

// A NumPy array of exactly element type T and ND dimensions, in native byte order.
template <class T, int ND>
struct NdArray {
    PyArrayObject* array;

    std::size_t dim(int d) const { return static_cast<std::size_t>(PyArray_DIM(array, d)); }
    std::size_t size() const {
        std::size_t n = 1;
        for (int d = 0; d < ND; ++d) n *= dim(d);
        return n;
    }
    // Contiguous and aligned, so the buffer is the logical order.
    bool direct() const { return PyArray_IS_C_CONTIGUOUS(array) && PyArray_ISALIGNED(array); }
    const T* data() const { return static_cast<const T*>(PyArray_DATA(array)); }
};

template <class T>
constexpr const char* npy_name() {
    if constexpr (std::is_same_v<T, float>) return "float32";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
    else return "uint8";
}

template <class T, int ND>
struct Converter<NdArray<T, ND>> {
    using value_type = NdArray<T, ND>;
    static value_type convert(PyObject* o) {
        if (PyArray_Check(o)) {
            auto* a = reinterpret_cast<PyArrayObject*>(o);
            if (PyArray_TYPE(a) == npy_type_of<T>() && PyArray_NDIM(a) == ND && PyArray_ISNOTSWAPPED(a))
                return {a};
            raise_format(PyExc_TypeError, "expected a %d-D numpy array of dtype %s, got a %d-D array of dtype %S",
                         ND, npy_name<T>(), PyArray_NDIM(a), PyArray_DESCR(a));
        }
        raise_format(PyExc_TypeError, "expected a %d-D numpy array of dtype %s, got '%s'", ND, npy_name<T>(),
                     type_name(o).c_str());
    }
};

// The elements in logical order, copied element by element through the strides (for an array that is
// not direct()); refused (check_copy_affordable) when memory cannot hold them.
template <class T, int ND>
    requires(ND == 1 || ND == 2)
std::vector<T> strided_copy(NdArray<T, ND> in) {
    PyArrayObject* a = in.array;
    check_copy_affordable(in.size(), sizeof(T));
    std::vector<T> copy(in.size());
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    T* out = copy.data();
    if constexpr (ND == 1) {
        const npy_intp s = PyArray_STRIDE(a, 0);
        for (std::size_t i = 0; i < copy.size(); ++i) std::memcpy(out + i, base + static_cast<npy_intp>(i) * s, sizeof(T));
    } else {
        const npy_intp rows = PyArray_DIM(a, 0), cols = PyArray_DIM(a, 1);
        const npy_intp rs = PyArray_STRIDE(a, 0), cs = PyArray_STRIDE(a, 1);
        for (npy_intp r = 0; r < rows; ++r) {
            const char* row = base + r * rs;
            for (npy_intp c = 0; c < cols; ++c) std::memcpy(out++, row + c * cs, sizeof(T));
        }
    }
    return copy;
}

}  // namespace kelvane::python::bind
