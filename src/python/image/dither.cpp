// kelvane.image.dither
#include "image/dither.hpp"

#include <cmath>
#include <string>

#include "lib/memory.hpp"
#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"
#include "python/image/layout.hpp"

namespace kelvane::python::image {
namespace {

namespace dither_core = ::kelvane::image::dither;

// Common last stage of the dithers: allocates the output, has run fill it without the GIL, and
// shapes it like the image. The memory starts uninitialised, so run must write each pixel, and it
// must not touch Python objects. What it returns goes through unwrap once the GIL is held again.
template <class F>
bind::Ref dither_into(const ByteImage& g, F&& run) {
    auto out = new_flat_array<std::uint8_t>(pixel_count(g.width, g.height));
    // The advice is given before run writes anything, because it helps most while the pages of a
    // large output have not yet been touched.
    advise_huge_pages(out.data.data(), out.data.size());
    bind::unwrap(bind::without_gil([&] { return run(out.data); }));
    return reshape_2d(out.array, g.height, g.width);
}

// The flag has no fallback, so it is a required argument, and it is converted before the image so
// that a bad one costs no pixel read.
bind::Out apply_floyd_steinberg_dither(const bind::Call& a) {
    const bool invert = a.get<bool>(1);
    const ByteImage g = read_byte_image(a.raw(0));
    // Capturing by reference is enough here and in the other dithers: dither_into calls the lambda
    // before it returns, while g and the parameters are still alive in this frame.
    return dither_into(g, [&](std::span<std::uint8_t> out) {
        return dither_core::apply_floyd_steinberg_dither(g.bytes, g.width, g.height, invert, out);
    });
}

// Takes the kernel as a name and looks it up before reading the image, so an unknown name is
// reported even when the image argument is bad too.
bind::Out apply_error_diffusion_dither(const bind::Call& a) {
    const std::string name = a.get<std::string>(1);
    const dither_core::DiffusionKernel* kernel = dither_core::diffusion_kernel_by_name(name);
    // The lookup answers an unknown name with a null pointer, and the lambda below dereferences
    // kernel, so this test has to stay ahead of it. The names in the message are plain text that
    // must be kept in step with the core's table by hand.
    if (kernel == nullptr)
        bind::raise(PyExc_ValueError,
                    "Unknown dither kernel '" + name +
                        "'. Available kernels: floyd_steinberg, atkinson, stucki, jarvis_judice_ninke, sierra, "
                        "sierra_2row, sierra_lite, burkes");
    const bool invert = a.get<bool>(2, false);
    const bool serpentine = a.get<bool>(3, false);
    const ByteImage g = read_byte_image(a.raw(0));
    return dither_into(g, [&](std::span<std::uint8_t> out) {
        return dither_core::apply_error_diffusion_dither(g.bytes, g.width, g.height, *kernel, invert, serpentine, out);
    });
}

// The image is read before the matrix and cell_size are checked, so when several arguments are bad
// the image's error is the one raised. The matrix may be a nested list, since it goes through
// asarray like the image.
bind::Out apply_bayer_dither(const bind::Call& a) {
    const bool invert = a.get<bool>(2);
    const auto cell_size = a.get<std::size_t>(3, 1);
    const ByteImage g = read_byte_image(a.raw(0));
    bind::Ref matrix_array = asarray(a.raw(1));
    const auto [rows, cols] = shape_2d(matrix_array.get());
    // A cell covers cell_size pixels of the image, so zero would give a matrix cell no extent.
    if (cell_size == 0) bind::raise(PyExc_ValueError, "cell_size must be at least 1");
    // The core is told only rows as the matrix size, so each row must supply at least that many
    // columns: 4 rows of 3 columns hold 12 values where a 4 by 4 matrix has 16. An empty matrix
    // would offer no threshold at all.
    if (rows == 0 || cols < rows)
        bind::raise(PyExc_ValueError, "bayer_matrix must have at least one row and no fewer columns than rows");
    // This is an owned copy converted to 32-bit floats, so the lambda reads no NumPy memory for
    // the matrix.
    const std::vector<float> matrix = read_floats(matrix_array.get());
    return dither_into(g, [&](std::span<std::uint8_t> out) {
        return dither_core::apply_bayer_dither(g.bytes, g.width, g.height, matrix, rows, invert, cell_size, out);
    });
}

// Converts the numbers and checks the density before the image is read. Cell size and density
// arrive in matching units, mm and pixels per mm: a 2 mm cell at 4 pixels per mm spans 8 pixels.
bind::Out apply_halftone_dither(const bind::Call& a) {
    const double cell_size_mm = a.get<double>(1);
    const double angle = a.get<double>(2);
    const ::kelvane::geo::Point2 density = a.get<bind::Pair>(3, ::kelvane::geo::Point2{1.0, 1.0});
    const bool invert = a.get<bool>(4, false);
    // Called only for the ValueError it raises on a density that is zero or negative on either
    // axis; the local density is what the core receives.
    checked_pixels_per_mm(density);
    const ByteImage g = read_byte_image(a.raw(0));
    return dither_into(g, [&](std::span<std::uint8_t> out) {
        return dither_core::apply_halftone_dither(g.bytes, g.width, g.height, invert, out, cell_size_mm, angle, density.x,
                                           density.y);
    });
}

// Here cell_size counts whole pixels, unlike the halftone's size in mm, and the density is passed
// to the core as a separate pair of numbers. Its two components may differ, for an image with
// unequal resolution across and down.
bind::Out apply_newsprint_dither(const bind::Call& a) {
    const auto cell_size = a.get<std::size_t>(1, 1);
    const ::kelvane::geo::Point2 density = a.get<bind::Pair>(2, ::kelvane::geo::Point2{1.0, 1.0});
    const bool invert = a.get<bool>(3, false);
    checked_pixels_per_mm(density);
    const ByteImage g = read_byte_image(a.raw(0));
    return dither_into(g, [&](std::span<std::uint8_t> out) {
        return dither_core::apply_newsprint_dither(g.bytes, g.width, g.height, cell_size, invert, density.x, density.y, out);
    });
}

// Does not use dither_into, because the core filters a buffer in place rather than reading one and
// writing another. The filter therefore runs on a copy in the output array, with the GIL held, and
// the caller's image stays unchanged.
bind::Out apply_minimum_run_length(const bind::Call& a) {
    const auto min_run = a.get<std::size_t>(1);
    const ByteImage g = read_byte_image(a.raw(0));
    auto out = new_flat_array<std::uint8_t>(pixel_count(g.width, g.height));
    // This must come before the core call: it gives the uninitialised output its contents. The
    // lengths agree because the image is two-dimensional and its bytes number height × width.
    std::copy(g.bytes.view.begin(), g.bytes.view.end(), out.data.begin());
    bind::unwrap(dither_core::apply_minimum_run_length(out.data, g.width, g.height, min_run));
    return reshape_2d(out.array, g.height, g.width);
}

}  // namespace

// The "..." shown for pixels_per_mm is only signature text; the value used when the argument is
// left out is the Point2{1.0, 1.0} fallback in the two functions that take it.
void fill_dither(bind::Module& m) {
    m.def<apply_floyd_steinberg_dither>("apply_floyd_steinberg_dither(grayscale, invert)\n--\n\n"
        "Floyd-Steinberg error-diffusion dither of a grey image.\n\n"
        ":param grayscale: Grey image as a 2-D array of bytes, 0 black to 255 white.\n"
        ":param invert: Swap dark and light.\n"
        ":returns: A uint8 array of the image's shape, 1 where a dot is set.");
    m.def<apply_minimum_run_length>("apply_minimum_run_length(binary, min_run_length)\n--\n\n"
        "Clear runs of set pixels shorter than a minimum along each row.\n\n"
        ":param binary: 2-D array of bytes; only 1 counts as set.\n"
        ":param min_run_length: Shortest run kept, in pixels.\n"
        ":returns: A filtered copy.");
    m.def<apply_bayer_dither>("apply_bayer_dither(grayscale, bayer_matrix, invert, cell_size=1)\n--\n\n"
        "Ordered dither of a grey image with a Bayer threshold matrix.\n\n"
        ":param grayscale: Grey image as a 2-D array of bytes, 0 black to 255 white.\n"
        ":param bayer_matrix: Square threshold matrix (anything numpy.asarray takes).\n"
        ":param invert: Swap dark and light.\n"
        ":param cell_size: Pixels per matrix cell.\n"
        ":returns: A uint8 array of the image's shape, 1 where a dot is set.");
    m.def<apply_error_diffusion_dither>(
        "apply_error_diffusion_dither(grayscale, kernel, invert=False, serpentine=False)\n--\n\n"
        "Error-diffusion dither of a grey image with a given kernel.\n\n"
        ":param grayscale: Grey image as a 2-D array of bytes, 0 black to 255 white.\n"
        ":param kernel: The diffusion kernel (weights by offset).\n"
        ":param invert: Swap dark and light.\n"
        ":param serpentine: Walk alternate rows right to left.\n"
        ":returns: A uint8 array of the image's shape, 1 where a dot is set.");
    m.def<apply_halftone_dither>(
        "apply_halftone_dither(grayscale, cell_size_mm, angle_degrees, pixels_per_mm=..., invert=False)\n--\n\n"
        "Halftone dither: round dots on a grid rotated by an angle.\n\n"
        ":param grayscale: Grey image as a 2-D array of bytes, 0 black to 255 white.\n"
        ":param cell_size_mm: Grid cell size in mm.\n"
        ":param angle_degrees: Grid angle in degrees.\n"
        ":param pixels_per_mm: ``(x, y)`` image resolution in pixels per mm; ``...`` means (1.0, 1.0).\n"
        ":param invert: Swap dark and light.\n"
        ":returns: A uint8 array of the image's shape, 1 where a dot is set.");
    m.def<apply_newsprint_dither>(
        "apply_newsprint_dither(grayscale, cell_size=1, pixels_per_mm=..., invert=False)\n--\n\n"
        "Newsprint-style dither: dots that grow with darkness on a square grid.\n\n"
        ":param grayscale: Grey image as a 2-D array of bytes, 0 black to 255 white.\n"
        ":param cell_size: Grid cell size in pixels.\n"
        ":param pixels_per_mm: ``(x, y)`` image resolution in pixels per mm; ``...`` means (1.0, 1.0).\n"
        ":param invert: Swap dark and light.\n"
        ":returns: A uint8 array of the image's shape, 1 where a dot is set.");
}

}  // namespace kelvane::python::image
