// kelvane.image.srgb
#include "image/srgb.hpp"

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"

namespace kelvane::python::image {
namespace {

namespace srgb_core = ::kelvane::image::srgb;

// The shape is taken as a Python tuple and not as height and width, because these conversions
// accept arrays of any rank.
bind::Ref shape_of(PyObject* array) { return bind::own(PyObject_GetAttrString(array, "shape")); }

bind::Out srgb_to_linear(const bind::Call& a) {
    bind::Ref array = asarray(a.raw(0));
    const Bytes bytes = read_bytes(array.get());
    // The conversion works on a flat run of values and the input's shape is put back at the end:
    // an input of shape (2, 3, 4) is handled as 24 bytes.
    auto out = new_flat_array<float>(bytes.size());
    srgb_core::srgb_to_linear(bytes, out.data);
    return reshape(out.array, shape_of(array.get()).get());
}

// Noise of n values in [-0.5, 0.5) from a fresh, unseeded generator, as 32-bit floats.
std::vector<float> fresh_noise(std::size_t n) {
    bind::Ref random = bind::own(PyImport_ImportModule("numpy.random"));
    // Without a seed argument numpy seeds the generator from the operating system, so two dithered
    // calls on the same input can give different bytes.
    bind::Ref rng = bind::own(PyObject_CallMethod(random.get(), "default_rng", nullptr));
    bind::Ref count = bind::to_py(n);
    // numpy draws doubles here, with the lower bound included and the upper one excluded;
    // read_floats then narrows them to the type the native code takes.
    bind::Ref values = bind::own(PyObject_CallMethod(rng.get(), "uniform", "ddO", -0.5, 0.5, count.get()));
    return read_floats(values.get());
}

bind::Out linear_to_srgb(const bind::Call& a) {
    const bool dither = a.get<bool>(1, false);
    bind::Ref array = asarray(a.raw(0));
    // The input is copied into a vector of floats, so the caller's array is left unchanged.
    std::vector<float> values = read_floats(array.get());
    std::vector<float> noise;
    // The noise has one value per sample, not per pixel, so the channels of a colour are dithered
    // independently. Without dithering the vector stays empty and numpy.random is not imported.
    if (dither) noise = fresh_noise(values.size());
    auto out = new_flat_array<std::uint8_t>(values.size());
    if (dither)
        srgb_core::linear_to_srgb_dithered(values, out.data, noise);
    else
        srgb_core::linear_to_srgb(values, out.data);
    return reshape(out.array, shape_of(array.get()).get());
}

}  // namespace

void fill_srgb(bind::Module& m) {
    m.def<srgb_to_linear>(
        "srgb_to_linear(array)\n--\n\n"
        "Convert sRGB bytes (0-255) to linear light (float32, 0.0-1.0).\n\n"
        ":param array: Array-like of integers 0..255, any shape.\n"
        ":returns: float32 array of the same shape.");
    m.def<linear_to_srgb>(
        "linear_to_srgb(array, dither=False)\n--\n\n"
        "Convert linear light (0.0-1.0) to sRGB bytes.\n\n"
        ":param array: Array-like of floats, any shape; values are clamped to 0..1.\n"
        ":param dither: Add fresh noise of half a table step before rounding.\n"
        ":returns: uint8 array of the same shape.");
}

}  // namespace kelvane::python::image
