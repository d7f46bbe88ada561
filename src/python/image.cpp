// kelvane.image
#include "python/bind/bind.hpp"
#include "python/register.hpp"
#include "python/image/register.hpp"

namespace kelvane::python {

// Every register call adds to the same m, and the module reaches the parent only once it is
// filled. The names given to set_all are plain strings that nothing here ties to the register
// calls, so a new part needs both its call and its name in the list; rasterize_scanlines is listed
// without a register call of that name.
void register_image(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.image", "Image processing functions for CNC engraving applications.\n"
    "\n"
    "Provides sRGB/linear color space conversions, RGBA-to-grayscale/binary conversions with alpha unpremultiplication, grayscale normalization with auto-levels, dithering algorithms (error diffusion with serpentine scan, Bayer, newsprint and halftone screens, minimum run length) for converting grayscale images to binary output, edge ramps for sloped relief edges, and scanline rasterization for converting Ops scanlines into pixel buffers.");
    m.set_all({"composite", "convert", "dither", "grayscale", "pbr", "preprocess", "ramp", "rasterize_scanlines", "render", "scan", "srgb", "transparency"});
    image::register_composite(m);
    image::register_convert(m);
    image::register_srgb(m);
    image::register_grayscale(m);
    image::register_dither(m);
    image::register_pbr(m);
    image::register_preprocess(m);
    image::register_ramp(m);
    image::register_render(m);
    image::register_scan(m);
    image::register_transparency(m);
    // Has to follow the last register call, so that it works on the complete module.
    m.prune_all();
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python
