// kelvane.image.preprocess
#include "image/preprocess.hpp"

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"

namespace kelvane::python::image {
namespace {

namespace preprocess_core = ::kelvane::image::preprocess;

// Hands the core's pixels to NumPy in the shape of the input image b. The vector is taken over,
// and it must hold height × width elements for the reshape to succeed.
bind::Ref image_result(std::vector<std::uint8_t>&& pixels, const ByteImage& b) {
    return new_array_2d(std::move(pixels), b.height, b.width);
}

// threshold × 255 clamped to a byte, with 0..1 saturation first and NaN as 0.
std::uint8_t byte_threshold(double t) {
    // Written as a negated comparison because NaN fails every ordering test; t <= 0 would let it
    // through to the integer cast, which is undefined for NaN.
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    // The cast drops the fraction: the default 0.5 gives 127.5 and so 127, while 1 gives exactly
    // 255.
    return static_cast<std::uint8_t>(t * 255);
}

// The threshold is converted even when auto_threshold is on, as it is by default, so it must be a
// number in either mode. Out-of-range values are clamped by byte_threshold and raise no error.
bind::Out grayscale_to_binary(const bind::Call& a) {
    const std::uint8_t threshold = byte_threshold(a.get<double>(1, 0.5));
    const bool invert = a.get<bool>(2, false);
    const bool auto_threshold = a.get<bool>(3, true);
    const ByteImage g = read_byte_image(a.raw(0));
    // The core returns a new vector, so the input is left alone; g is still needed afterwards for
    // the result's shape.
    return image_result(bind::unwrap(preprocess_core::grayscale_to_binary(g.bytes, g.width, g.height, threshold, invert,
                                                               auto_threshold)),
                        g);
}

// The result has one entry per component, not per pixel, so it becomes a Python list instead of
// going through image_result.
bind::Out get_component_areas(const bind::Call& a) {
    const ByteImage b = read_byte_image(a.raw(0));
    return bind::to_py(bind::unwrap(preprocess_core::get_component_areas(b.bytes, b.width, b.height)));
}

// The area is read as an unsigned size before the image, so a negative one is refused without
// reading any pixels.
bind::Out filter_components(const bind::Call& a) {
    const auto min_area = a.get<std::size_t>(1);
    const ByteImage b = read_byte_image(a.raw(0));
    return image_result(bind::unwrap(preprocess_core::filter_components(b.bytes, b.width, b.height, min_area)), b);
}

// Takes no area limit from the caller, unlike filter_components; the core derives it from the
// image itself.
bind::Out denoise_binary(const bind::Call& a) {
    const ByteImage b = read_byte_image(a.raw(0));
    return image_result(bind::unwrap(preprocess_core::denoise_binary(b.bytes, b.width, b.height)), b);
}

// Works on a sequence of areas rather than an image, so the list from get_component_areas can be
// passed straight in. Each area has to fit 32 unsigned bits.
bind::Out compute_adaptive_threshold(const bind::Call& a) {
    const std::vector<std::uint32_t> areas = a.get<bind::Seq<std::uint32_t>>(0);
    return bind::to_py(preprocess_core::compute_adaptive_threshold(areas));
}

}  // namespace

// The functions can be used singly or chained: areas from get_component_areas give a threshold
// through compute_adaptive_threshold, which can serve as min_area for filter_components.
void fill_preprocess(bind::Module& m) {
    m.def<grayscale_to_binary>(
        "grayscale_to_binary(gray, threshold=0.5, invert=False, auto_threshold=True)\n--\n\n"
        "Threshold a grey image into a binary one.\n\n"
        ":param gray: Grey image as a 2-D array of bytes.\n"
        ":param threshold: Threshold 0.0-1.0, used only without auto_threshold.\n"
        ":param invert: Set the light pixels instead of the dark ones.\n"
        ":param auto_threshold: Choose the threshold from the image (Otsu).\n"
        ":returns: A binary uint8 image of the same shape.");
    m.def<get_component_areas>("get_component_areas(binary)\n--\n\n"
        "Pixel areas of a binary image's connected components.\n\n"
        ":param binary: Binary image as a 2-D array of bytes.\n"
        ":returns: A list of ints, ascending.");
    m.def<filter_components>("filter_components(binary, min_area)\n--\n\n"
        "Remove the components of a binary image smaller than min_area pixels.\n\n"
        ":param binary: Binary image as a 2-D array of bytes.\n"
        ":param min_area: Smallest component area kept, in pixels.\n"
        ":returns: A binary image of the same shape.");
    m.def<denoise_binary>("denoise_binary(binary)\n--\n\n"
        "Remove the small components of a binary image (threshold from its areas).\n\n"
        ":param binary: Binary image as a 2-D array of bytes.\n"
        ":returns: A binary image of the same shape.");
    m.def<compute_adaptive_threshold>("compute_adaptive_threshold(areas)\n--\n\n"
        "Area threshold below which components count as noise, from the component areas.\n\n"
        ":param areas: Component areas in pixels.\n"
        ":returns: The threshold in pixels.");
}

}  // namespace kelvane::python::image
