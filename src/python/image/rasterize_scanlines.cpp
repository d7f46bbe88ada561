// kelvane.image.rasterize_scanlines: a function of the package itself.
#include "python/bind/bind.hpp"
#include "python/fill.hpp"

namespace kelvane::python::image {
namespace {

// The power map is painted by the toolpath's texture rasteriser; until Ops exists there is nothing to
// paint, and the function says so instead of returning an empty map.
bind::Out rasterize_scanlines(const bind::Call&) {
    bind::raise(PyExc_NotImplementedError, "rasterize_scanlines needs the Ops toolpath type, which is not available yet");
}

constexpr const char* k_rasterize_scanlines_doc =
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
    "Complexity: O(scanline_pixels * (2*radius_px + 1)).";

}  // namespace

void fill_rasterize_scanlines(bind::Module& image) { image.def<rasterize_scanlines>(k_rasterize_scanlines_doc); }

}  // namespace kelvane::python::image
