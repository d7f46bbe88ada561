// kelvane.image.transparency
#include "image/transparency.hpp"

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"
#include "python/image/layout.hpp"

namespace kelvane::python::image {
namespace {

namespace transparency_core = ::kelvane::image::transparency;

// Reads rgba as a writable buffer, runs `clear` on a working copy and writes the copy back.
template <class Clear>
void clear_in_place(const bind::Call& a, std::size_t width, std::size_t height, std::size_t stride, Clear&& clear) {
    // The array has to be writable because the result is delivered through it alone; both callers
    // return None.
    bind::Ref array = asarray_writable(a.raw(0), k_writable_rgba);
    // The layout is checked before a byte is read, so `clear` can rely on width, height and stride
    // matching the buffer. The stride counts pixels: with a width of 3 and a stride of 4, row 2
    // starts at pixel 8, which is byte 32.
    check_layout(array.get(), width, height, stride, false);
    // The copy means that the native code never works on memory that belongs to Python. If `clear`
    // fails, unwrap leaves the function before write_back, and the caller's buffer keeps its old
    // contents.
    std::vector<std::uint8_t> data = read_owned_bytes(array.get());
    bind::unwrap(clear(data));
    write_back(array.get(), std::move(data));
}

bind::Out make_transparent_by_brightness(const bind::Call& a) {
    const auto [width, height, stride] = layout_arguments(a);
    // The comparison includes the threshold. The brightness weights add up to 256, so a gray pixel
    // has its own value as brightness: with the default of 250, gray 250 is cleared and gray 249
    // is kept. A threshold of 0 clears every pixel.
    const auto threshold = a.get<std::uint8_t>(4, 250);
    clear_in_place(a, width, height, stride, [&](std::span<std::uint8_t> data) {
        return transparency_core::make_transparent_by_brightness(data, width, height, stride, threshold);
    });
    return bind::none();
}

bind::Out make_transparent_except_color(const bind::Call& a) {
    const auto [width, height, stride] = layout_arguments(a);
    // The target comes as red, green, blue, although the buffer stores blue first. The match is
    // exact: for the target (255, 0, 0) a pixel of (254, 0, 0) becomes transparent too.
    const auto [r, g, b] = std::tuple{a.get<std::uint8_t>(4), a.get<std::uint8_t>(5), a.get<std::uint8_t>(6)};
    clear_in_place(a, width, height, stride, [&](std::span<std::uint8_t> data) {
        return transparency_core::make_transparent_except_color(data, width, height, stride, r, g, b);
    });
    return bind::none();
}

}  // namespace

void fill_transparency(bind::Module& m) {
    m.def<make_transparent_by_brightness>(
        "make_transparent_by_brightness(rgba, width, height, stride, threshold=250)\n--\n\n"
        "Make every pixel at least as bright as *threshold* transparent, in place.\n\n"
        "Brightness is ``(77*R + 150*G + 29*B) >> 8`` of the stored bytes; only alpha\n"
        "bytes are changed, to 0.\n\n"
        ":param rgba: Writable flat ARGB32 buffer (blue, green, red, alpha per pixel).\n"
        ":param width: Image width in pixels.\n"
        ":param height: Image height in pixels.\n"
        ":param stride: Pixels from the start of one row to the next.\n"
        ":param threshold: Brightness from which a pixel is cleared.\n"
        ":returns: None.");
    m.def<make_transparent_except_color>(
        "make_transparent_except_color(rgba, width, height, stride, target_r, target_g, target_b)\n--\n\n"
        "Make every pixel whose colour is not exactly the target colour transparent, in place.\n\n"
        ":param rgba: Writable flat ARGB32 buffer (blue, green, red, alpha per pixel).\n"
        ":param width: Image width in pixels.\n"
        ":param height: Image height in pixels.\n"
        ":param stride: Pixels from the start of one row to the next.\n"
        ":param target_r: Red byte of the colour to keep.\n"
        ":param target_g: Green byte of the colour to keep.\n"
        ":param target_b: Blue byte of the colour to keep.\n"
        ":returns: None.");
}

}  // namespace kelvane::python::image
