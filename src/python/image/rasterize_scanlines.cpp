// kelvane.image.rasterize_scanlines: a function of the package itself.
#include "ops/convert/power_map.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::image {
namespace {

namespace conv = ::kelvane::ops::convert;
using ::kelvane::geo::Point2;

// The Ops stays borrowed for reading from its conversion to the return, so a writer on another thread
// meanwhile gets the borrow error; painting, the lit test and compression run without the lock.
bind::Out rasterize_scanlines(const bind::Call& a) {
    const auto ops = a.get<ops::OpsArg>(0);
    const auto width = a.get<std::uint32_t>(1);
    const auto height = a.get<std::uint32_t>(2);
    const Point2 px_per_mm = a.get<bind::Pair>(3);
    const Point2 origin_mm = a.get<bind::PyPoint2D>(4, Point2{0.0, 0.0});
    const auto radius = a.get<std::uint32_t>(5, 0u);
    // Its only failures are a texture or a compression buffer that cannot be had (MemoryError).
    auto map = bind::unwrap(
        bind::without_gil([&] { return conv::power_map(*ops, width, height, radius, px_per_mm, origin_mm); }));
    if (map) return bind::wrap<::kelvane::CompressedArray>(std::move(*map));
    bind::Ref numpy = bind::own(PyImport_ImportModule("numpy"));
    bind::Ref empty = bind::own(PyBytes_FromStringAndSize(nullptr, 0));
    return bind::own(PyObject_CallMethod(numpy.get(), "array", "O", empty.get()));
}

}  // namespace

void fill_rasterize_scanlines(bind::Module& image) {
    image.def<rasterize_scanlines>(
        "rasterize_scanlines(ops, width_px, height_px, px_per_mm, origin_mm=..., radius_px=0)\n--\n\n"
        "Rasterize ScanLine commands from *ops* into a 2D power-map buffer.\n"
        "\n"
        "Iterates all scanline commands, converts their mm coordinates to pixel\n"
        "space using *px_per_mm*, and returns a uint8 array where each pixel holds\n"
        "the maximum power value written to it.\n"
        "\n"
        "When *radius_px* > 0, each rasterized sample is expanded to a square brush\n"
        "of side ``2*radius_px + 1`` (max-merged).  This is equivalent to a square\n"
        "morphological dilation of the thin raster, with coverage clamped at the\n"
        "texture edges (no wraparound).\n"
        "\n"
        ":param ops: The Ops object containing ScanLine commands.\n"
        ":param width_px: Texture width in pixels.\n"
        ":param height_px: Texture height in pixels.\n"
        ":param px_per_mm: ``(x, y)`` pixels per millimetre.\n"
        ":param origin_mm: ``(x, y)`` mm point of the texture's left and bottom edges; defaults to ``(0.0, 0.0)``.\n"
        ":param radius_px: Half size of the square brush; 0 (the default) means no dilation.\n"
        ":returns: CompressedArray of shape ``(height_px, width_px)``, uint8.\n"
        "\n"
        "Complexity: O(scanline_pixels * (2*radius_px + 1)).");
}

}  // namespace kelvane::python::image
