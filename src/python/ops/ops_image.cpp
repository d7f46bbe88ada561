// The raster constructors of kelvane.ops.Ops: from_mask_scan, from_mask_lines,
// from_power_modulated_image and from_multi_pass_image.
#include <cmath>
#include <string>

#include "image/scan.hpp"
#include "python/image/arrays.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::ops {
namespace {

using ::kelvane::image::scan::ScanMode;
using ::kelvane::geo::Point2;

void require_positive(double v, const char* name) {
    if (!(std::isfinite(v) && v > 0)) bind::raise(PyExc_ValueError, std::string(name) + " must be positive and finite");
}
void require_finite(double v, const char* name) {
    if (auto refused = not_finite(name, v)) bind::raise(PyExc_ValueError, *refused);
}

// The common grid arguments, checked after conversion and before the image is read.
void check_grid(Point2 density, double offset_x, double offset_y, double interval, double angle) {
    require_positive(density.x, "pixels_per_mm");
    require_positive(density.y, "pixels_per_mm");
    require_finite(offset_x, "offset_x_mm");
    require_finite(offset_y, "offset_y_mm");
    require_positive(interval, "line_interval_mm");
    require_finite(angle, "angle");
}

// A two-dimensional image of integers 0..255, read in flatten order.
struct Image {
    bind::Ref array;
    std::size_t rows = 0, cols = 0;
    python::image::Bytes bytes;
};
Image extract_flat_u8(PyObject* o) {
    Image im;
    im.array = python::image::asarray(o);
    const auto [rows, cols] = python::image::shape_2d(im.array.get());
    im.rows = rows;
    im.cols = cols;
    im.bytes = python::image::read_bytes(im.array.get());
    return im;
}

bind::Out from_mask_scan(const bind::Call& a) {
    const Point2 density = a.get<bind::Pair>(1);
    const double offset_x = a.get<double>(2), offset_y = a.get<double>(3), interval = a.get<double>(4);
    const double step_power = a.get<double>(5, 1.0), angle = a.get<double>(6, 0.0);
    const ScanMode mode = a.get<ScanMode>(7, ScanMode::Segmented);
    const double dot_width = a.get<double>(8, 0.0);
    check_grid(density, offset_x, offset_y, interval, angle);
    const Image im = extract_flat_u8(a.raw(0));
    return new_ops(core::Ops::from_mask_scan(im.bytes, im.rows, im.cols, mode, density, offset_x, offset_y, interval,
                                             step_power, angle, dot_width));
}

bind::Out from_mask_lines(const bind::Call& a) {
    const Point2 density = a.get<bind::Pair>(1);
    const double offset_x = a.get<double>(2), offset_y = a.get<double>(3), interval = a.get<double>(4);
    const double z = a.get<double>(5, 0.0), angle = a.get<double>(6, 0.0);
    const ScanMode mode = a.get<ScanMode>(7, ScanMode::Segmented);
    check_grid(density, offset_x, offset_y, interval, angle);
    const Image im = extract_flat_u8(a.raw(0));
    return new_ops(
        core::Ops::from_mask_lines(im.bytes, im.rows, im.cols, mode, density, offset_x, offset_y, interval, z, angle));
}

std::string shape_text(std::size_t rows, std::size_t cols) {
    return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

bind::Out from_power_modulated_image(const bind::Call& a) {
    const Point2 density = a.get<bind::Pair>(2);
    const double offset_x = a.get<double>(3), offset_y = a.get<double>(4), interval = a.get<double>(5);
    const double sample_interval = a.get<double>(6);
    const double min_power = a.get<double>(7, 0.0), max_power = a.get<double>(8, 1.0);
    const double step_power = a.get<double>(9, 1.0);
    const std::size_t levels = a.get<std::size_t>(10, std::size_t{256});
    const double angle = a.get<double>(11, 0.0);
    const ScanMode mode = a.get<ScanMode>(12, ScanMode::Segmented);
    const double dot_width = a.get<double>(13, 0.0);
    check_grid(density, offset_x, offset_y, interval, angle);
    const Image gray = extract_flat_u8(a.raw(0));
    const Image alpha = extract_flat_u8(a.raw(1));
    if (alpha.rows != gray.rows || alpha.cols != gray.cols)
        bind::raise(PyExc_ValueError, "alpha shape " + shape_text(alpha.rows, alpha.cols) +
                                          " differs from gray_image shape " + shape_text(gray.rows, gray.cols));
    return new_ops(core::Ops::from_power_modulated_image(gray.bytes, alpha.bytes, gray.rows, gray.cols, density,
                                                         offset_x, offset_y, interval, sample_interval, min_power,
                                                         max_power, step_power, levels, angle, mode, dot_width));
}

bind::Out from_multi_pass_image(const bind::Call& a) {
    const Point2 density = a.get<bind::Pair>(1);
    const double offset_x = a.get<double>(2), offset_y = a.get<double>(3), interval = a.get<double>(4);
    const std::size_t levels = a.get<std::size_t>(5);
    const double z_step = a.get<double>(6), angle = a.get<double>(7, 0.0), increment = a.get<double>(8, 0.0);
    const ScanMode mode = a.get<ScanMode>(9, ScanMode::Segmented);
    check_grid(density, offset_x, offset_y, interval, angle);
    require_finite(z_step, "z_step_down");
    require_finite(increment, "angle_increment");
    const Image im = extract_flat_u8(a.raw(0));
    return new_ops(core::Ops::from_multi_pass_image(im.bytes, im.rows, im.cols, levels, density, offset_x, offset_y,
                                                    interval, z_step, angle, increment, mode));
}

}  // namespace

void add_image_import(OpsClass& c) {
    c.static_method<from_mask_scan>(
         "from_mask_scan(mask, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, step_power=1.0, "
         "angle=0.0, scan_mode=..., dot_width_correction_mm=0.0)\n--\n\n"
         "Rasterise a binary mask into scan-to commands."
         "\n\n:param mask: Boolean mask as a 2D NumPy array (row 0 at the top).\n"
         ":param pixels_per_mm: Image resolution in pixels per mm.\n"
         ":param offset_x_mm: x in mm of the image's left edge.\n"
         ":param offset_y_mm: y in mm of the image's bottom edge.\n"
         ":param line_interval_mm: Distance between scan lines in mm.\n"
         ":param step_power: Power of a set pixel, 0.0-1.0.\n"
         ":param angle: Scan angle in degrees.\n"
         ":param scan_mode: A ScanMode member: how lines alternate.\n"
         ":param dot_width_correction_mm: Length in mm each run is shortened by, for the dot width.")
        .static_method<from_mask_lines>(
            "from_mask_lines(mask, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, z=0.0, angle=0.0, "
            "scan_mode=...)\n--\n\nRasterise a binary mask into line-to commands (no power)."
            "\n\n:param mask: Boolean mask as a 2D NumPy array (row 0 at the top).\n"
            ":param pixels_per_mm: Image resolution in pixels per mm.\n"
            ":param offset_x_mm: x in mm of the image's left edge.\n"
            ":param offset_y_mm: y in mm of the image's bottom edge.\n"
            ":param line_interval_mm: Distance between scan lines in mm.\n"
            ":param z: Target z in mm.\n"
            ":param angle: Scan angle in degrees.\n"
            ":param scan_mode: A ScanMode member: how lines alternate.")
        .static_method<from_power_modulated_image>(
            "from_power_modulated_image(gray_image, alpha, pixels_per_mm, offset_x_mm, offset_y_mm, "
            "line_interval_mm, sample_interval_mm, min_power=0.0, max_power=1.0, step_power=1.0, "
            "num_power_levels=256, angle=0.0, scan_mode=..., dot_width_correction_mm=0.0)\n--\n\n"
            "Rasterise a grayscale image with power-modulated scans."
            "\n\n:param gray_image: Grey image as a 2D NumPy array, 0.0 black to 1.0 white.\n"
            ":param alpha: Optional alpha image of the same shape (None: opaque).\n"
            ":param pixels_per_mm: Image resolution in pixels per mm.\n"
            ":param offset_x_mm: x in mm of the image's left edge.\n"
            ":param offset_y_mm: y in mm of the image's bottom edge.\n"
            ":param line_interval_mm: Distance between scan lines in mm.\n"
            ":param sample_interval_mm: Distance between power samples in mm.\n"
            ":param min_power: Power of white, 0.0-1.0.\n"
            ":param max_power: Power of black, 0.0-1.0.\n"
            ":param step_power: Power of a set pixel, 0.0-1.0.\n"
            ":param num_power_levels: Number of power levels.\n"
            ":param angle: Scan angle in degrees.\n"
            ":param scan_mode: A ScanMode member: how lines alternate.\n"
            ":param dot_width_correction_mm: Length in mm each run is shortened by, for the dot width.")
        .static_method<from_multi_pass_image>(
            "from_multi_pass_image(gray_image, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, "
            "num_depth_levels, z_step_down, angle=0.0, angle_increment=0.0, scan_mode=...)\n--\n\n"
            "Rasterise a grayscale image as multiple Z-depth passes."
            "\n\n:param gray_image: Grey image as a 2D NumPy array, 0.0 black to 1.0 white.\n"
            ":param pixels_per_mm: Image resolution in pixels per mm.\n"
            ":param offset_x_mm: x in mm of the image's left edge.\n"
            ":param offset_y_mm: y in mm of the image's bottom edge.\n"
            ":param line_interval_mm: Distance between scan lines in mm.\n"
            ":param num_depth_levels: Number of depth levels.\n"
            ":param z_step_down: Depth added per pass in mm.\n"
            ":param angle: Scan angle in degrees.\n"
            ":param angle_increment: Angle in degrees added per pass.\n"
            ":param scan_mode: A ScanMode member: how lines alternate.");
}

}  // namespace kelvane::python::ops
