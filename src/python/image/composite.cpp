// kelvane.image.composite
#include "image/composite.hpp"

#include <limits>

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"
#include "python/image/layout.hpp"

namespace kelvane::python::image {
namespace {

namespace composite_core = ::kelvane::image::composite;

// An (H, W, 4) uint8 array's H and W; `type_message` and `shape_message` name the argument.
std::pair<std::uint32_t, std::uint32_t> pixel_array_size(PyObject* o, const char* type_message,
                                                        const char* shape_message) {
    // Nothing is converted here, so a list or another dtype is refused rather than copied, which
    // matters for a target that must be written in its own memory. This check comes first because
    // the PyArray macros below read the object as an array without testing it.
    if (!PyArray_Check(o)) bind::raise(PyExc_TypeError, type_message);
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    // The rank is settled before the shape test reads dims[2], an entry that exists only from
    // three dimensions on.
    if (PyArray_TYPE(a) != NPY_UBYTE || PyArray_NDIM(a) != 3) bind::raise(PyExc_TypeError, type_message);
    const npy_intp* dims = PyArray_DIMS(a);
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] != 4) bind::raise(PyExc_ValueError, shape_message);
    constexpr npy_intp max = std::numeric_limits<std::uint32_t>::max();
    if (dims[0] > max || dims[1] > max) throw std::bad_alloc();  // more pixels than the loop addresses
    return {static_cast<std::uint32_t>(dims[0]), static_cast<std::uint32_t>(dims[1])};
}

// Turns one (source, dst_x, dst_y, scale_x, scale_y) tuple into the core's parameters. The size
// test precedes the unchecked PyTuple_GET_ITEM calls, and the source is validated before the
// numbers are converted and before its pixels are copied.
composite_core::ViewParams read_view(PyObject* item) {
    if (!PyTuple_Check(item)) bind::raise_not_instance(item, "tuple");
    if (PyTuple_GET_SIZE(item) != 5)
        bind::raise(PyExc_ValueError, "each view must be a tuple (source, dst_x, dst_y, scale_x, scale_y)");
    PyObject* source = PyTuple_GET_ITEM(item, 0);
    // The pair is in NumPy's order, rows first, so the height comes before the width here and in
    // composite_views_into.
    const auto [h, w] = pixel_array_size(source, "source must be a numpy.uint8 3-D array",
                                         "source must have shape (H, W, 4) with H, W > 0");
    composite_core::ViewParams v;
    v.dst_x = bind::Converter<double>::convert(PyTuple_GET_ITEM(item, 1));
    v.dst_y = bind::Converter<double>::convert(PyTuple_GET_ITEM(item, 2));
    v.scale_x = bind::Converter<double>::convert(PyTuple_GET_ITEM(item, 3));
    v.scale_y = bind::Converter<double>::convert(PyTuple_GET_ITEM(item, 4));
    v.width = w;
    v.height = h;
    // Read through the source's strides, so any layout is accepted; the loop reads only this copy.
    v.pixels = read_owned_bytes(source);
    return v;
}

// Checks the target, copies the sources, and only then lets the core write, so a bad view raises
// while the target is still unchanged. Because the pixels are copied, the target's own array can
// also appear among the sources and is read as it was before blending.
bind::Out composite_views_into(const bind::Call& a) {
    PyObject* target = a.raw(0);
    const auto [height, width] = pixel_array_size(target, "target must be a numpy.uint8 3-D array",
                                                  "target must have shape (H, W, 4) with H, W > 0");
    auto* t = reinterpret_cast<PyArrayObject*>(target);
    // The core gets one flat span with no strides, so rows with gaps between them or in another
    // order would be addressed wrongly.
    if (!PyArray_IS_C_CONTIGUOUS(t)) bind::raise(PyExc_ValueError, "target must be C-contiguous");
    if (!PyArray_ISWRITEABLE(t)) bind::raise(PyExc_ValueError, "target must be writable");
    std::vector<composite_core::ViewParams> views;
    bind::for_each_iterated(a.raw(1), [&](PyObject* item) { views.push_back(read_view(item)); });
    // The leading size_t keeps the product out of 32-bit arithmetic: 40000 by 40000 pixels need
    // 6,400,000,000 bytes, more than a uint32 holds.
    std::span<std::uint8_t> pixels(reinterpret_cast<std::uint8_t*>(PyArray_BYTES(t)),
                                   std::size_t{4} * width * height);
    // The lambda uses only native memory, so it can run without the GIL; unwrap stays outside it
    // because raising a Python exception needs the GIL back.
    bind::unwrap(bind::without_gil([&] { return composite_core::composite_views_into(pixels, width, height, views); }));
    return bind::none();
}

}  // namespace

// CPython takes the text before the "--" line as the function's signature for help and inspect, so
// its parameter order has to follow the argument indexes read in composite_views_into.
void fill_composite(bind::Module& m) {
    m.def<composite_views_into>(
        "composite_views_into(target, views)\n--\n\n"
        "Composite multiple ARGB32 bitmaps into a target buffer with\n"
        "per-view positioning and scaling.\n"
        "\n"
        "Each source is placed at (dst_x, dst_y) in target pixel coordinates,\n"
        "scaled by (scale_x, scale_y).  Nearest-neighbour sampling is used.\n"
        "Alpha blending follows the pre-multiplied ``over`` operator.\n"
        "\n"
        ":param target: ``(H, W, 4)`` ``numpy.uint8`` target buffer\n"
        "    (zero-initialised ARGB32 premultiplied).\n"
        ":param views: List of ``(source, dst_x, dst_y, scale_x, scale_y)`` tuples,\n"
        "    where *source* is an ``(H, W, 4)`` ``numpy.uint8`` array.\n"
        ":returns: ``None``.");
}

}  // namespace kelvane::python::image
