// kelvane.ops.material.grid: compute_power_uvs.
#include "ops/material/grid.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/nd_array.hpp"

namespace kelvane::python::ops::material {
namespace {

namespace core = ::kelvane::ops::material;

// A (width, height) tuple of non-negative integers.
struct SizeArg {};

}  // namespace
}  // namespace kelvane::python::ops::material

namespace kelvane::python::bind {
// Specialised in the bind namespace, where Converter is declared, and placed before
// compute_power_uvs because a.get<SizeArg> needs it there. That is why the file closes and reopens
// its own namespace around it.
template <>
struct Converter<::kelvane::python::ops::material::SizeArg> {
    using value_type = ::kelvane::ops::material::PixelSize;
    static value_type convert(PyObject* o) {
        // PyTuple_GET_SIZE and PyTuple_GET_ITEM do no type check of their own, so this test has to
        // come first. A list such as [640, 480] is refused.
        if (!PyTuple_Check(o)) raise_not_instance(o, "tuple");
        if (PyTuple_GET_SIZE(o) != 2)
            raise_format(PyExc_TypeError, "expected tuple of length 2, but got tuple of length %zd", PyTuple_GET_SIZE(o));
        return {Converter<std::size_t>::convert(PyTuple_GET_ITEM(o, 0)),
                Converter<std::size_t>::convert(PyTuple_GET_ITEM(o, 1))};
    }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::ops::material {
namespace {

bind::Out compute_power_uvs(const bind::Call& a) {
    const auto positions = a.get<bind::NdArray<float, 2>>(0);
    // All arguments are converted before the shape test, so a bad size_px is reported ahead of a
    // wrong column count.
    const core::GridSpec grid{a.get<bind::PyPoint2D>(1), a.get<bind::Pair>(2), a.get<SizeArg>(3)};
    if (positions.dim(1) != 3) bind::raise(PyExc_ValueError, "positions must be an (N, 3) array");
    const std::size_t n = positions.dim(0);
    // Mapped without the lock: from the pinned buffer itself, or from a copy of a strided array.
    std::vector<float> copy;
    // Two vertices, for example, give a span of 6 floats here and 4 floats of UV in the result.
    std::span<const float> values(positions.data(), 3 * n);
    if (!positions.direct()) {
        copy = bind::strided_copy(positions);
        values = copy;
    }
    // The pin lives until the function returns and so covers the whole stretch without the lock.
    // The result array is a Python object and is built only after the lock is held again.
    const bind::Ref pin = bind::pin_buffer(a.raw(0));
    std::vector<float> uv = bind::without_gil([&] { return core::compute_power_uvs(values, grid); });
    return bind::array_from_vector(std::move(uv), {static_cast<npy_intp>(n), 2});
}

}  // namespace

void fill_grid(bind::Module& m) {
    m.def<compute_power_uvs>(
        "compute_power_uvs(positions, origin_mm, px_per_mm, size_px)\n--\n\n"
        "Map a mesh's vertex positions onto a burn power grid as normalised UVs.\n\n"
        ":param positions: A float32 array of shape (N, 3); z is ignored.\n"
        ":param origin_mm: (x, y) of the grid's corner of pixel (0, 0).\n"
        ":param px_per_mm: (x, y) grid density.\n"
        ":param size_px: (width, height) of the grid; 0 counts as 1.\n"
        ":returns: A float32 array of shape (N, 2): the grid's origin corner maps\n"
        "    to (0, 0) and its far corner to (1, 1).");
}

}  // namespace kelvane::python::ops::material
