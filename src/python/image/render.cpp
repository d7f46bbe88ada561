// kelvane.image.render
#include "image/render.hpp"

#include "python/bind/bind.hpp"
#include "python/geo/geometry.hpp"
#include "python/image/arrays.hpp"

namespace kelvane::python::image {
namespace {

namespace render_core = ::kelvane::image::render;
using ::kelvane::geo::Geometry;

// The preview style: the caller's dpi, opaque white ground, gray 208 fills, black strokes.
render_core::RenderStyle preview_style(double dpi) { return {dpi, 0xFFFFFFFF, 0xFFD0D0D0, 0xFF000000}; }

// Both geometries are held through their Shared handles for the whole call, while the native
// renderer reads them by reference.
bind::Out geometry_to_image(const bind::Call& a) {
    auto strokes = a.get<bind::Shared<Geometry>>(0);
    auto fills = a.get<bind::Shared<Geometry>>(1);
    const auto size_mm = a.get<bind::Tuple<2>>(2);
    const double dpi = a.get<double>(3, 96.0);
    const render_core::BitmapSize size = render_core::bitmap_size(dpi, size_mm[0], size_mm[1]);
    // A zero width stands for an image with no pixels. The result is still three-dimensional with
    // four channels, shape (0, 0, 4), so callers can index the channel axis without a special
    // case.
    if (size.width == 0) {
        bind::Ref shape = bind::tuple_of(0, 0, 4);
        return zeros(shape.get(), "uint8");
    }
    // The bitmap is drawn straight into the bytes object the array is made over: the same read-only
    // result as a copy of a native bitmap, without the second buffer.
    const std::optional<std::size_t> bytes = size.bytes();
    // Without a byte count nothing can be allocated, so the call ends here as an allocation
    // failure before a bytes object is made.
    if (!bytes) throw std::bad_alloc();
    // With a null source the bytes object starts with undefined contents, so the renderer has to
    // write every byte of it. Writing into a bytes object is allowed only while no other code
    // holds it, which is true until the array is built over it.
    bind::Ref data = bind::own(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(*bytes)));
    const std::span<std::uint8_t> pixels(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(data.get())), *bytes);
    render_core::render_into(pixels, size, *strokes, *fills, preview_style(dpi), size_mm[1]);
    // Rows come first, so a bitmap 200 wide and 100 high becomes (100, 200, 4).
    bind::Ref shape = bind::tuple_of(size.height, size.width, 4);
    return bytes_array(data.get(), shape.get());
}

}  // namespace

// The text before the "--" line is what Python shows as the function's signature, so its dpi
// default has to match the 96.0 read in geometry_to_image.
void fill_render(bind::Module& m) {
    m.def<geometry_to_image>(
        "geometry_to_image(strokes, fills, size_mm, dpi=96.0)\n--\n\n"
        "Rasterise vector geometry into an RGBA uint8 image.\n"
        "\n"
        "Converts mm-space, Y-up geometry into a pixel buffer with Y down and the\n"
        "origin at the top left, at the given *dpi*.  Wire-frame *strokes* are drawn\n"
        "with basic anti-aliasing in black; closed polygons in *fills* are filled\n"
        "by scan-line filling in light gray, before the strokes.\n"
        "\n"
        ":param strokes: Geometry drawn as one-pixel anti-aliased lines.\n"
        ":param fills: Geometry whose closed outlines are filled (even-odd).\n"
        ":param size_mm: ``(width, height)`` of the image in mm.\n"
        ":param dpi: Resolution in dots per inch; defaults to 96.\n"
        ":returns: Read-only uint8 array of shape ``(height_px, width_px, 4)``.");
}

}  // namespace kelvane::python::image
