// kelvane.image.convert
#include "image/convert.hpp"

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"
#include "python/image/layout.hpp"

namespace kelvane::python::image {
namespace {

namespace convert_core = ::kelvane::image::convert;

// Reads the pixels once and fills two packed outputs of width × height elements; the padding that
// stride allows at the end of a row has no place in them. The layout is checked before the
// elements are read and the outputs allocated.
bind::Out rgba_to_grayscale(const bind::Call& a) {
    const auto [width, height, stride] = layout_arguments(a);
    bind::Ref array = asarray(a.raw(0));
    check_layout(array.get(), width, height, stride, false);
    // This may be a view into the array's own buffer, so both array and rgba have to outlive the
    // core call below, which runs without the GIL.
    const Bytes rgba = read_bytes(array.get());
    const std::size_t n = pixel_count(width, height);
    // Both written whole, call after call: pages kept from earlier results.
    auto gray = new_reused_flat_array<std::uint8_t>(n);
    auto alpha = new_reused_flat_array<float>(n);
    // Both arrays exist before the GIL is released, since creating them needs it; inside, the core
    // sees only spans and numbers.
    bind::unwrap(bind::without_gil([&] { return convert_core::rgba_to_grayscale(rgba, width, height, stride, gray.data, alpha.data); }));
    // NumPy shapes put rows first, so height precedes width, the reverse of the argument order.
    bind::Ref g = reshape_2d(gray.array, height, width);
    bind::Ref al = reshape_2d(alpha.array, height, width);
    return bind::tuple_of(g, al);
}

// Follows the same steps as rgba_to_grayscale with one output, but holds the GIL during the core
// call. A threshold outside 0..255 does not fit the byte type asked for here.
bind::Out rgba_to_binary(const bind::Call& a) {
    const auto [width, height, stride] = layout_arguments(a);
    const auto threshold = a.get<std::uint8_t>(4, 128);
    const bool invert = a.get<bool>(5, false);
    bind::Ref array = asarray(a.raw(0));
    check_layout(array.get(), width, height, stride, false);
    const Bytes rgba = read_bytes(array.get());
    // The memory starts uninitialised, so the core has to write each element, zeros included.
    auto out = new_flat_array<std::uint8_t>(pixel_count(width, height));
    bind::unwrap(convert_core::rgba_to_binary(rgba, width, height, stride, threshold, invert, out.data));
    return reshape_2d(out.array, height, width);
}

// Works on a private copy and writes it back as the last step. If the core reports an error,
// unwrap raises first and the caller's buffer keeps its old contents.
bind::Out rgba_to_grayscale_inplace(const bind::Call& a) {
    const auto [width, height, stride] = layout_arguments(a);
    bind::Ref array = asarray_writable(a.raw(0), k_writable_rgba);
    // With true the buffer may end at the last pixel's red byte, the third of its four. For width
    // 2, height 2 and stride 3 the last pixel has index 4 and its red byte is byte 18, so 19 bytes
    // are enough.
    check_layout(array.get(), width, height, stride, true);
    std::vector<std::uint8_t> data = read_owned_bytes(array.get());
    bind::unwrap(convert_core::rgba_to_grayscale_inplace(data, width, height, stride));
    write_back(array.get(), std::move(data));
    return bind::none();
}

}  // namespace

// The defaults 128 and False are written twice, in this signature text and in the a.get calls of
// rgba_to_binary; change them together.
void fill_convert(bind::Module& m) {
    m.def<rgba_to_grayscale>(
        "rgba_to_grayscale(rgba, width, height, stride)\n--\n\n"
        "Convert an ARGB32 premultiplied buffer to grayscale and alpha.\n\n"
        "The colour is unpremultiplied and composited over white in linear light, so\n"
        "transparent pixels become white.\n\n"
        ":param rgba: Flat buffer of bytes (blue, green, red, alpha per pixel).\n"
        ":param width: Image width in pixels.\n"
        ":param height: Image height in pixels.\n"
        ":param stride: Pixels from the start of one row to the next.\n"
        ":returns: ``(gray, alpha)``: uint8 and float32 arrays of shape ``(height, width)``.");
    m.def<rgba_to_binary>(
        "rgba_to_binary(rgba, width, height, stride, threshold=128, invert=False)\n--\n\n"
        "Convert an ARGB32 buffer to a binary image (1 = dark, 0 = light or transparent).\n\n"
        ":param rgba: Flat buffer of bytes (blue, green, red, alpha per pixel).\n"
        ":param width: Image width in pixels.\n"
        ":param height: Image height in pixels.\n"
        ":param stride: Pixels from the start of one row to the next.\n"
        ":param threshold: Gray values below it are dark (above it with *invert*).\n"
        ":param invert: Mark light pixels instead of dark ones.\n"
        ":returns: uint8 array of shape ``(height, width)`` holding 0 and 1.");
    m.def<rgba_to_grayscale_inplace>(
        "rgba_to_grayscale_inplace(rgba, width, height, stride)\n--\n\n"
        "Replace the colour of each pixel of an ARGB32 buffer by its gray value, in place.\n\n"
        "Alpha bytes and pixels between *width* and *stride* are left unchanged.\n\n"
        ":param rgba: Writable flat buffer of bytes (blue, green, red, alpha per pixel).\n"
        ":param width: Image width in pixels.\n"
        ":param height: Image height in pixels.\n"
        ":param stride: Pixels from the start of one row to the next.\n"
        ":returns: None.");
}

}  // namespace kelvane::python::image
