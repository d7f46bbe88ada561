// kelvane.image.grayscale
#include "image/grayscale.hpp"

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"

namespace kelvane::python::image {
namespace {

namespace grayscale_core = ::kelvane::image::grayscale;

// Accepts an array of any rank, because only the values count for a histogram and read_bytes
// flattens them. The percentage is read as a Python float and then narrowed to 32 bits for the
// core.
bind::Out compute_auto_levels(const bind::Call& a) {
    const auto clip_percent = static_cast<float>(a.get<double>(1, 1.0));
    bind::Ref array = asarray(a.raw(0));
    const Bytes gray = read_bytes(array.get());
    const auto [black, white] = grayscale_core::compute_auto_levels(gray, clip_percent);
    return bind::tuple_of(black, white);
}

bind::Out normalize_grayscale(const bind::Call& a) {
    const auto black = a.get<std::uint8_t>(1, 0);
    const auto white = a.get<std::uint8_t>(2, 255);
    // The stretch spans white minus black, 150 for the points 50 and 200, so equal points would
    // leave no range to stretch. The test runs before the image is read.
    if (black >= white) bind::raise(PyExc_ValueError, "black_point must be less than white_point");
    bind::Ref array = asarray(a.raw(0));
    const Bytes gray = read_bytes(array.get());
    auto out = new_flat_array<std::uint8_t>(gray.size());
    bind::unwrap(grayscale_core::normalize_grayscale(gray, black, white, out.data));
    // The shape comes from the asarray result, so a nested list has one too. Elements were read in
    // C order, so reshaping six results to (2, 3) puts each back at its own position.
    bind::Ref shape = bind::own(PyObject_GetAttrString(array.get(), "shape"));
    return reshape(out.array, shape.get());
}

}  // namespace

void fill_grayscale(bind::Module& m) {
    m.def<compute_auto_levels>(
        "compute_auto_levels(gray_image, clip_percent=1.0)\n--\n\n"
        "Find black and white points from the histogram of a grayscale image.\n\n"
        ":param gray_image: Array-like of bytes 0..255.\n"
        ":param clip_percent: Percentage of pixels to ignore at each end.\n"
        ":returns: ``(black, white)`` with black <= 253 and white >= black + 2.");
    m.def<normalize_grayscale>(
        "normalize_grayscale(gray_image, black_point=0, white_point=255)\n--\n\n"
        "Stretch the range from *black_point* to *white_point* linearly onto 0..255.\n\n"
        ":param gray_image: Array-like of bytes 0..255.\n"
        ":param black_point: Value that becomes 0.\n"
        ":param white_point: Value that becomes 255; must be above *black_point*.\n"
        ":returns: uint8 array of the same shape.");
}

}  // namespace kelvane::python::image
