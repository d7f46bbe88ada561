// The raster constructors of kelvane.ops.Ops: from_mask_scan, from_mask_lines,
// from_power_modulated_image and from_multi_pass_image.
#include <cmath>
#include <string>

#include "image/scan.hpp"
#include "python/image/arrays.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"
#include "python/bind/record.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::ops {
namespace {

using ::kelvane::image::scan::ScanMode;
using ::kelvane::geo::Point2;

// The test is written as a negation so that NaN is refused too. isfinite is needed as well,
// because positive infinity passes v > 0. Zero and negative values fail the second half.
void require_positive(double v, const char* name) {
    if (!(std::isfinite(v) && v > 0)) bind::raise(PyExc_ValueError, std::string(name) + " must be positive and finite");
}
// not_finite gives a message only when it refuses the value, and that text becomes the exception.
// Zero and negative numbers pass, as offsets and angles need.
void require_finite(double v, const char* name) {
    if (auto refused = not_finite(name, v)) bind::raise(PyExc_ValueError, *refused);
}

// The parameters of the four constructors; each takes its own rows.  The images are read after the
// numbers are converted and checked.
struct RasterCall {
    // Both pointers are borrowed from the call arguments. alpha stays null in the constructors
    // whose table has no row for it.
    PyObject* image = nullptr;
    PyObject* alpha = nullptr;
    // The resolution is kept per axis, so pixels need not be square.
    Point2 density;
    double offset_x = 0, offset_y = 0, interval = 0;
    // A table fills only the fields it lists, and the others keep these zeros. A mask-lines call,
    // for example, leaves step_power at 0. The defaults seen from Python come from the rows:
    // num_power_levels defaults to 256 there, not to the 0 below.
    double sample_interval = 0, min_power = 0, max_power = 0, step_power = 0;
    std::size_t power_levels = 0, depth_levels = 0;
    double z = 0, z_step = 0, angle = 0, increment = 0, dot_width = 0;
    ScanMode mode = ScanMode::Segmented;  // `...`
};

using bind::arg_row;

// Each row ties an argument name to one RasterCall field through a member pointer, with a default
// as text and a help text. A null default marks an argument without one. Tables share the rows, so
// changing one here changes it in each constructor that lists it.
constexpr auto k_mask = arg_row<bind::Object, &RasterCall::image>("mask", nullptr,
                                                                  "Boolean mask as a 2D NumPy array (row 0 at the top).");
// Fills the same image field as the mask row, so a table may list one of the two but not both.
constexpr auto k_gray_image = arg_row<bind::Object, &RasterCall::image>(
    "gray_image", nullptr, "Grey image as a 2D NumPy array, 0.0 black to 1.0 white.");
constexpr auto k_alpha = arg_row<bind::Object, &RasterCall::alpha>("alpha", nullptr,
                                                                   "Optional alpha image of the same shape (None: opaque).");
// A single Python argument fills both components of density, so an error in either is reported as
// pixels_per_mm.
constexpr auto k_density = arg_row<bind::Pair, &RasterCall::density>("pixels_per_mm", nullptr,
                                                                     "Image resolution in pixels per mm.");
constexpr auto k_offset_x = arg_row<double, &RasterCall::offset_x>("offset_x_mm", nullptr,
                                                                   "x in mm of the image's left edge.");
constexpr auto k_offset_y = arg_row<double, &RasterCall::offset_y>("offset_y_mm", nullptr,
                                                                   "y in mm of the image's bottom edge.");
constexpr auto k_interval = arg_row<double, &RasterCall::interval>("line_interval_mm", nullptr,
                                                                   "Distance between scan lines in mm.");
constexpr auto k_sample_interval = arg_row<double, &RasterCall::sample_interval>(
    "sample_interval_mm", nullptr, "Distance between power samples in mm.");
constexpr auto k_min_power = arg_row<double, &RasterCall::min_power>("min_power", "0.0", "Power of white, 0.0-1.0.");
constexpr auto k_max_power = arg_row<double, &RasterCall::max_power>("max_power", "1.0", "Power of black, 0.0-1.0.");
constexpr auto k_step_power = arg_row<double, &RasterCall::step_power>("step_power", "1.0",
                                                                       "Power of a set pixel, 0.0-1.0.");
constexpr auto k_power_levels = arg_row<std::size_t, &RasterCall::power_levels>("num_power_levels", "256",
                                                                                "Number of power levels.");
constexpr auto k_z = arg_row<double, &RasterCall::z>("z", "0.0", "Target z in mm.");
constexpr auto k_depth_levels = arg_row<std::size_t, &RasterCall::depth_levels>("num_depth_levels", nullptr,
                                                                                "Number of depth levels.");
constexpr auto k_z_step = arg_row<double, &RasterCall::z_step>("z_step_down", nullptr, "Depth added per pass in mm.");
constexpr auto k_angle = arg_row<double, &RasterCall::angle>("angle", "0.0", "Scan angle in degrees.");
constexpr auto k_increment = arg_row<double, &RasterCall::increment>("angle_increment", "0.0",
                                                                     "Angle in degrees added per pass.");
constexpr auto k_mode = arg_row<ScanMode, &RasterCall::mode>("scan_mode", "...",
                                                             "A ScanMode member: how lines alternate.");
constexpr auto k_dot_width = arg_row<double, &RasterCall::dot_width>(
    "dot_width_correction_mm", "0.0", "Length in mm each run is shortened by, for the dot width.");

// The same table goes to read_record in the constructor and to Door at registration, so the
// accepted arguments and the documented ones come from one place.
constexpr bind::Row<RasterCall> k_mask_scan_fields[] = {
    k_mask, k_density, k_offset_x, k_offset_y, k_interval, k_step_power, k_angle, k_mode, k_dot_width,
};
// This table has a target z in place of a power, and no dot width correction, since its output is
// plain lines.
constexpr bind::Row<RasterCall> k_mask_lines_fields[] = {
    k_mask, k_density, k_offset_x, k_offset_y, k_interval, k_z, k_angle, k_mode,
};
// The only table with an alpha image, a sample interval and the power range.
constexpr bind::Row<RasterCall> k_power_fields[] = {
    k_gray_image, k_alpha,      k_density,    k_offset_x,     k_offset_y, k_interval, k_sample_interval,
    k_min_power,  k_max_power,  k_step_power, k_power_levels, k_angle,    k_mode,     k_dot_width,
};
// Depth replaces power here: the number of levels, the step per pass and the turn per pass are
// listed, and no power argument is.
constexpr bind::Row<RasterCall> k_multi_pass_fields[] = {
    k_gray_image, k_density, k_offset_x, k_offset_y, k_interval, k_depth_levels, k_z_step, k_angle, k_increment, k_mode,
};

// The grid arguments every constructor takes, checked after conversion and before the image is read; a
// refusal names the argument.
void check_grid(const RasterCall& c) {
    // The checks run in this order and the first failure is the one reported. Names are taken from
    // the rows, so a renamed argument is renamed in its error message too.
    require_positive(c.density.x, k_density.name);
    require_positive(c.density.y, k_density.name);
    require_finite(c.offset_x, k_offset_x.name);
    require_finite(c.offset_y, k_offset_y.name);
    require_positive(c.interval, k_interval.name);
    // The angle needs only to be finite, so negative angles and angles above 360 pass.
    require_finite(c.angle, k_angle.name);
}

// A two-dimensional image of integers 0..255, read in flatten order.
struct Image {
    // The array is held beside its bytes, so it lives as long as the Image does.
    bind::Ref array;
    std::size_t rows = 0, cols = 0;
    python::image::Bytes bytes;
};
Image extract_flat_u8(PyObject* o) {
    Image im;
    // The input is turned into an array once, and both the shape and the bytes are read from that
    // array. They therefore describe the same object even when the argument was some other
    // sequence.
    im.array = python::image::asarray(o);
    const auto [rows, cols] = python::image::shape_2d(im.array.get());
    // The first dimension is the row count. An array of shape (3, 5) gives rows = 3 and cols = 5,
    // and in flatten order the pixel at row 1, column 2 has index 1 * 5 + 2 = 7.
    im.rows = rows;
    im.cols = cols;
    im.bytes = python::image::read_bytes(im.array.get());
    return im;
}

// Follows the sequence the constructors share: convert the arguments, check the numbers, read the
// image, then build the Ops. Checking first means a bad number is refused before the work of
// reading a large image.
bind::Out from_mask_scan(const bind::Call& a) {
    const RasterCall c = bind::read_record(a, k_mask_scan_fields);
    check_grid(c);
    const Image im = extract_flat_u8(c.image);
    return new_ops(core::Ops::from_mask_scan(im.bytes, im.rows, im.cols, c.mode, c.density, c.offset_x, c.offset_y,
                                             c.interval, c.step_power, c.angle, c.dot_width));
}

bind::Out from_mask_lines(const bind::Call& a) {
    const RasterCall c = bind::read_record(a, k_mask_lines_fields);
    check_grid(c);
    const Image im = extract_flat_u8(c.image);
    // z and angle are neighbouring doubles, so swapping them would still compile. The order has to
    // follow the core signature.
    return new_ops(core::Ops::from_mask_lines(im.bytes, im.rows, im.cols, c.mode, c.density, c.offset_x, c.offset_y,
                                              c.interval, c.z, c.angle));
}

// Writes a shape the way Python prints a tuple, for example (3, 5), so the message matches what
// NumPy shows.
std::string shape_text(std::size_t rows, std::size_t cols) {
    return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

bind::Out from_power_modulated_image(const bind::Call& a) {
    const RasterCall c = bind::read_record(a, k_power_fields);
    check_grid(c);
    const Image gray = extract_flat_u8(c.image);
    const Image alpha = extract_flat_u8(c.alpha);
    // Rows and columns are compared separately, not by pixel count. Shapes (2, 6) and (3, 4) both
    // hold 12 pixels but would pair up the wrong ones, so they are refused.
    if (alpha.rows != gray.rows || alpha.cols != gray.cols)
        bind::raise(PyExc_ValueError, "alpha shape " + shape_text(alpha.rows, alpha.cols) +
                                          " differs from gray_image shape " + shape_text(gray.rows, gray.cols));
    // The core constructors do not agree on argument order: mode comes after the angle here but
    // before the density in the two mask calls. The long run of doubles gives no compile error
    // when two are exchanged.
    return new_ops(core::Ops::from_power_modulated_image(gray.bytes, alpha.bytes, gray.rows, gray.cols, c.density,
                                                         c.offset_x, c.offset_y, c.interval, c.sample_interval,
                                                         c.min_power, c.max_power, c.step_power, c.power_levels,
                                                         c.angle, c.mode, c.dot_width));
}

bind::Out from_multi_pass_image(const bind::Call& a) {
    const RasterCall c = bind::read_record(a, k_multi_pass_fields);
    check_grid(c);
    // Only this constructor has these two numbers, so they are checked here and not in check_grid.
    // They must be finite but may be zero or negative: an increment of 0, the default, keeps one
    // scan angle for all passes.
    require_finite(c.z_step, k_z_step.name);
    require_finite(c.increment, k_increment.name);
    const Image im = extract_flat_u8(c.image);
    return new_ops(core::Ops::from_multi_pass_image(im.bytes, im.rows, im.cols, c.depth_levels, c.density, c.offset_x,
                                                    c.offset_y, c.interval, c.z_step, c.angle, c.increment, c.mode));
}

}  // namespace

// The methods are static because each builds a new Ops and needs no receiver. The table given to
// Door must be the one its constructor passes to read_record, or the documented arguments would
// differ from the accepted ones.
void add_image_import(OpsClass& c) {
    c.static_method<from_mask_scan>(bind::Door("from_mask_scan")
                                        .fields(k_mask_scan_fields)
                                        .summary("Rasterise a binary mask into scan-to commands.")
                                        .text())
        .static_method<from_mask_lines>(bind::Door("from_mask_lines")
                                            .fields(k_mask_lines_fields)
                                            .summary("Rasterise a binary mask into line-to commands (no power).")
                                            .text())
        .static_method<from_power_modulated_image>(
            bind::Door("from_power_modulated_image")
                .fields(k_power_fields)
                .summary("Rasterise a grayscale image with power-modulated scans.")
                .text())
        .static_method<from_multi_pass_image>(bind::Door("from_multi_pass_image")
                                                  .fields(k_multi_pass_fields)
                                                  .summary("Rasterise a grayscale image as multiple Z-depth passes.")
                                                  .text());
}

}  // namespace kelvane::python::ops
