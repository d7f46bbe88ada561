// kelvane.image.scan
#include "image/scan.hpp"

#include <cmath>

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"

namespace kelvane::python::image {
namespace {

namespace scan_core = ::kelvane::image::scan;
using bind::Pair;
using scan_core::Pixel;
using scan_core::ScanLine;

// A tuple of exactly N integers of type Int (a list is refused, another length is a ValueError).
template <std::size_t N, class Int = std::int32_t>
struct IntTuple {};

// A pixel: a tuple of two 32-bit integers.
struct PixelArg {};
// (y_min, y_max, x_min, x_max).
struct BoundingBoxArg {};
// (width, height).
struct ImageSizeArg {};

}  // namespace
}  // namespace kelvane::python::image

namespace kelvane::python::bind {

// Each item goes through the converter for Int, so type and range errors of a single number are
// raised there and this template adds only the length rule.
template <std::size_t N, class Int>
struct Converter<image::IntTuple<N, Int>> {
    using value_type = std::array<Int, N>;
    static value_type convert(PyObject* o) {
        // This check has to come first: PyTuple_GET_ITEM tests neither the type nor the index, so
        // a shorter tuple would be read past its end.
        check_tuple_length(o, N);
        value_type out;
        for (std::size_t i = 0; i < N; ++i)
            out[i] = Converter<Int>::convert(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(i)));
        return out;
    }
};

template <>
struct Converter<image::PixelArg> {
    using value_type = ::kelvane::image::scan::Pixel;
    // The order is (x, y), column before row, the same order in which pixel_list hands pixels
    // back.
    static value_type convert(PyObject* o) {
        const auto v = Converter<image::IntTuple<2>>::convert(o);
        return {v[0], v[1]};
    }
};

template <>
struct Converter<image::BoundingBoxArg> {
    using value_type = ::kelvane::image::scan::BoundingBox;
    // The rows come before the columns: (2, 5, 0, 9) means rows 2 to 5 and columns 0 to 9.
    // bounding_box returns the same order, so the result of find_mask_bounding_box can be passed
    // straight to generate_scan_lines.
    static value_type convert(PyObject* o) {
        const auto v = Converter<image::IntTuple<4>>::convert(o);
        return {v[0], v[1], v[2], v[3]};
    }
};

template <>
struct Converter<image::ImageSizeArg> {
    using value_type = ::kelvane::image::scan::ImageSize;
    // Width comes first here, the reverse of a numpy shape; an array of shape (100, 200) has the
    // image size (200, 100).
    static value_type convert(PyObject* o) {
        const auto v = Converter<image::IntTuple<2>>::convert(o);
        return {v[0], v[1]};
    }
};

}  // namespace kelvane::python::bind

namespace kelvane::python::image {
namespace {

// PyList_New leaves its slots null, and PyList_SET_ITEM takes over the reference it is given,
// hence the release() on each tuple. The list must not reach Python code before each slot is
// filled, and here it is returned only after the loop.
bind::Ref pixel_list(std::span<const Pixel> pixels) {
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(pixels.size())));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::tuple_of(pixels[i].x, pixels[i].y).release());
    return list;
}

// This is the getter behind the pixels property. It builds tuples from the native vector, so
// changing the returned list does not change the ScanLine.
bind::Ref pixels_of(const ScanLine& line) { return pixel_list(line.pixels); }

// An empty optional, the result for a mask without content, becomes None and not a box of zeros,
// which would mean the single pixel (0, 0).
bind::Ref bounding_box(const std::optional<scan_core::BoundingBox>& b) {
    if (!b) return bind::none();
    return bind::tuple_of(b->y_min, b->y_max, b->x_min, b->x_max);
}

// Since this never returns, callers can go on after a failed check without a return of their own;
// generate_horizontal_scan_positions relies on that when it dereferences its optional.
[[noreturn]] void refuse(const char* message) { bind::raise(PyExc_ValueError, message); }

// ---- ScanLine --------------------------------------------------------------------------------

ScanLine make_scan_line(PyTypeObject*, const bind::Call& a) {
    // The Python order (index, start, end, pixels, interval) differs from the member order of
    // ScanLine, where the pixels come first. The aggregate below therefore reorders the values by
    // hand, and a change to either order has to be matched there.
    auto [index, start, end, pixels, interval] =
        a.get_all<std::int64_t, bind::PyPoint2D, bind::PyPoint2D, bind::Seq<PixelArg>, double>();
    return ScanLine{std::move(pixels), index, start, end, interval};
}

// In the methods the object is a.self and does not count as an argument, so px in pixel_to_mm is
// argument 0.
bind::Out direction(const bind::Call& a) { return bind::value_of<ScanLine>(a.self).direction(); }
bind::Out length_mm(const bind::Call& a) { return bind::value_of<ScanLine>(a.self).length_mm(); }
bind::Out pixel_to_mm(const bind::Call& a) {
    const auto [px, py, density] = a.get_all<std::int32_t, std::int32_t, Pair>();
    return bind::value_of<ScanLine>(a.self).pixel_to_mm(px, py, density);
}

constexpr const char* k_scan_line_doc =
    "A single scan line with its pixel coverage and mm-space endpoints.\n"
    "\n"
    "Lines are produced by :func:`generate_scan_lines`.  Each line has a unique\n"
    "index on the global line grid, start and end positions in mm, and the set\n"
    "of pixels it intersects in the image.";

// The constructor, the read-only properties and the methods are gathered on one class object,
// which is then put into the module under its short name. The pixels property goes through a
// function and not a member pointer, because the native vector has to be turned into Python tuples
// first.
void add_scan_line(bind::Module& m) {
    // Immutable once made (no setters), so the methods read the value without a borrow.
    bind::Class<ScanLine> c("kelvane.image.scan.ScanLine", k_scan_line_doc);
    c.init<make_scan_line>("ScanLine(index, start_mm, end_mm, pixels, line_interval_mm)")
        .readonly<&ScanLine::index>("index", "The line's number on the global line grid (may be negative).")
        .readonly<&ScanLine::start_mm>("start_mm", "Start of the segment, (x, y) in image-local mm.")
        .readonly<&ScanLine::end_mm>("end_mm", "End of the segment, (x, y) in image-local mm.")
        .readonly<&pixels_of>("pixels", "The image pixels on the line as (x, y) tuples, in walk order (a new list on every read).")
        .readonly<&ScanLine::line_interval_mm>("line_interval_mm", "The line spacing in mm the line was generated with.")
        .method<direction>("direction($self)\n--\n\nUnit direction from start_mm to end_mm.\n\n"
                           ":returns: ``(dx, dy)``; ``(1.0, 0.0)`` for a segment shorter than 1e-9 mm.")
        .method<length_mm>("length_mm($self)\n--\n\nLength of the segment in mm.")
        .method<pixel_to_mm>(
            "pixel_to_mm($self, px, py, pixels_per_mm)\n--\n\n"
            "The point of the line nearest to the centre of a pixel.\n\n"
            ":param px: Pixel column.\n:param py: Pixel row.\n"
            ":param pixels_per_mm: ``(px_density, py_density)`` in pixels per mm.\n"
            ":returns: ``(x, y)`` in image-local mm; start_mm for a degenerate segment.");
    c.finish(m, "ScanLine");
}

// SEGMENTED is 0 and FULL_SWEEP is 1. EnumSlot ties these members to the native ScanMode, so the
// numbers here have to agree with the native enumerators.
void add_scan_mode(bind::Module& m) {
    // The object is static because EnumSlot keeps its address after this function has returned; a
    // local one would leave that pointer dangling.
    static bind::EnumType scan_mode(
        "kelvane.image.scan.ScanMode",
        "Scan mode for raster operations.\n"
        "\n"
        "SEGMENTED: skip zero-power gaps within a scan line.\n"
        "FULL_SWEEP: emit the full line with power values (zeros included).",
        {{"SEGMENTED", 0}, {"FULL_SWEEP", 1}}, /*name_value_properties=*/true);
    // Members have a name; their number is int(member).
    bind::check_status(PyObject_DelAttrString(reinterpret_cast<PyObject*>(scan_mode.type()), "value"));
    // Native code converts between these members and ScanMode (the Ops image constructors).
    bind::EnumSlot<scan_core::ScanMode>::type = &scan_mode;
    scan_mode.add_to(m);
}

// ---- Functions -------------------------------------------------------------------------------

bind::Out find_mask_bounding_box(const bind::Call& a) {
    // Bytes can be a view over memory it does not own, as extract_zero_power_segments shows, so
    // the array stays held in mask until the native scan is done.
    bind::Ref mask = asarray(a.raw(0));
    // shape_2d gives rows before columns, and the native function takes them in that same order.
    const auto [rows, cols] = shape_2d(mask.get());
    const Bytes bytes = read_bytes(mask.get());
    return bounding_box(bind::unwrap(scan_core::find_mask_bounding_box(bytes, rows, cols)));
}

bind::Out find_segments(const bind::Call& a) {
    // The values 0, 5, 5, 0, 7 hold two runs and give (1, 3) and (4, 5). An input without a
    // non-zero value gives an empty list.
    const Bytes values = read_list_bytes(a.raw(0));
    return scan_core::find_segments(values);
}

bind::Out find_content_extent(const bind::Call& a) {
    // Unlike find_segments this ignores gaps: 0, 5, 5, 0, 7 gives the single range (1, 5), with
    // the zero at position 3 inside it.
    const Bytes values = read_list_bytes(a.raw(0));
    return scan_core::find_content_extent(values);
}

bind::Out line_pixels(const bind::Call& a) {
    // Python passes the two points first and the size last, while the native function wants the
    // size first and then four separate coordinates. All of these are plain numbers, so the
    // compiler would not notice a swap in the call below.
    const auto [start, end, width, height] = a.get_all<bind::PyPoint2D, bind::PyPoint2D, std::int32_t, std::int32_t>();
    return pixel_list(scan_core::line_pixels(width, height, start.x, start.y, end.x, end.y));
}

bind::Out generate_scan_lines(const bind::Call& a) {
    // The four required arguments are read together. The optional ones follow one by one with
    // their index and default, so a new parameter in the middle would shift the indices after it.
    const auto [bbox, size, density, interval] = a.get_all<BoundingBoxArg, ImageSizeArg, Pair, double>();
    const double direction = a.get<double>(4, 0.0);
    const double offset_x = a.get<double>(5, 0.0);
    const double offset_y = a.get<double>(6, 0.0);
    // An absent centre stays an empty optional and is passed on as such, so the native code picks
    // the default centre and not this wrapper.
    const auto center = a.get_optional<bind::PyPoint2D>(7);
    // Natively such input gives no lines; from Python it is a mistake worth naming.
    if (interval == 0 || !std::isfinite(interval)) refuse("line_interval_mm must be finite and non-zero");
    for (double v : {density.x, density.y})
        if (!(v > 0) || !std::isfinite(v)) refuse("pixels_per_mm must be positive and finite");
    // The checks above have to stay before this call, since the native function answers such input
    // with an empty list and the caller would not learn why.
    std::vector<ScanLine> lines =
        scan_core::generate_scan_lines(bbox, size, density, interval, direction, offset_x, offset_y, center);
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(lines.size())));
    for (std::size_t i = 0; i < lines.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::wrap(std::move(lines[i])).release());
    return list;
}

bind::Out generate_horizontal_scan_positions(const bind::Call& a) {
    const auto [y_min, y_max, height, density, interval, offset_y] =
        a.get_all<std::int32_t, std::int32_t, std::int32_t, Pair, double, double>();
    // As in generate_scan_lines, the negated comparison refuses NaN together with zero and
    // negative values.
    if (!(interval > 0) || !std::isfinite(interval)) refuse("line_interval_mm must be positive and finite");
    if (!(density.y > 0)) refuse("pixels_per_mm must have a positive y density");
    auto positions = scan_core::generate_horizontal_scan_positions(y_min, y_max, height, density, interval, offset_y);
    // The native function reports this case by an empty optional. It is tested after the call
    // because it depends on whether positions fall inside the rows, not on the height alone.
    if (!positions) refuse("height_px must be positive when scan positions fall inside the rows");
    // The two results belong together by index: entry i of the first is the position in mm, entry
    // i of the second its pixel row.
    return bind::tuple_of(positions->mm, positions->px);
}

bind::Out resample_rows(const bind::Call& a) {
    bind::Ref image = asarray(a.raw(0));
    const auto [height, width] = shape_2d(image.get());
    const Bytes bytes = read_bytes(image.get());
    const std::vector<double> ys = read_list_doubles(a.raw(1));
    // An image without rows has no edge row to repeat, so values cannot be produced. The request
    // is refused only if values are needed: shape (0, 5) with no coordinates gives an empty (0, 5)
    // result, and shape (0, 0) with one coordinate gives (1, 0).
    if (height == 0 && width > 0 && !ys.empty()) refuse("cannot resample rows of an image without rows");
    std::vector<double> rows = bind::unwrap(scan_core::resample_rows(bytes, height, width, ys));
    // There is one output row for each coordinate, whatever the image height: three coordinates on
    // an image four pixels wide need 12 doubles in rows. The vector is moved, so it must not be
    // used after this line.
    return new_array_2d(std::move(rows), ys.size(), width);
}

bind::Out downsample_power_values(const bind::Call& a) {
    // The native function is given the bytes, both end points and the spacing; it decides by
    // itself whether to thin the values out or to keep them all.
    const Bytes power = read_list_bytes(a.raw(0));
    const ::kelvane::geo::Point2 start = a.get<bind::PyPoint2D>(1);
    const ::kelvane::geo::Point2 end = a.get<bind::PyPoint2D>(2);
    const double interval = a.get<double>(3);
    scan_core::DownsampledPower out = scan_core::downsample_power_values(power, start, end, interval);
    // PyBytes_FromStringAndSize copies the buffer, so the result does not depend on out, which is
    // gone once the function returns.
    bind::Ref bytes = bind::own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.power.data()),
                                                         static_cast<Py_ssize_t>(out.power.size())));
    return bind::tuple_of(bytes, out.x_mm, out.y_mm);
}

bind::Out extract_zero_power_segments(const bind::Call& a) {
    // Each point has three components, which are unpacked one by one into the native call's
    // arguments below.
    const auto [start, end] = a.get_all<bind::PointArray3, bind::PointArray3>();
    PyObject* values = a.raw(2);
    Bytes power;
    // A bytes object is read in place without a copy. The view stays valid because bytes cannot
    // change and the call's argument keeps the object alive until the return. Other input goes
    // through read_list_bytes, as in the functions above.
    if (PyBytes_Check(values))
        power.view = {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(values)),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(values))};
    else
        power = read_list_bytes(values);
    const std::vector<float> spans = scan_core::extract_zero_power_segments(
        {start[0], start[1], start[2]}, {end[0], end[1], end[2]}, power);
    // The list is flat with six numbers for each segment, so two gaps give 12 entries and a gap
    // number n starts at entry 6 * n.
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(spans.size())));
    for (std::size_t i = 0; i < spans.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::to_py(static_cast<double>(spans[i])).release());
    return list;
}

}  // namespace

// The signature texts below and the argument indices in the functions above have to agree:
// global_center_mm is the eighth parameter of generate_scan_lines and is read there as index 7.
// The same holds for the defaults, which are written once in the text and once in the code.
void fill_scan(bind::Module& m) {
    add_scan_mode(m);
    add_scan_line(m);
    m.def<find_mask_bounding_box>(
        "find_mask_bounding_box(mask)\n--\n\n"
        "Find the bounding box of non-zero pixels in a binary mask.\n\n"
        ":param mask: 2-D array-like of bytes (0..255).\n"
        ":returns: ``(y_min, y_max, x_min, x_max)`` inclusive, or None when no pixel is non-zero.");
    m.def<find_segments>(
        "find_segments(values)\n--\n\n"
        "Find contiguous non-zero segments in a 1-D array.\n\n"
        ":param values: 1-D array of bytes (anything with ``tolist()``).\n"
        ":returns: list of ``(start, end)`` tuples, end exclusive.");
    m.def<find_content_extent>(
        "find_content_extent(values)\n--\n\n"
        "Find the first and last non-zero sample as a half-open range.\n\n"
        ":param values: 1-D array of bytes (anything with ``tolist()``).\n"
        ":returns: ``(start, end)`` with end exclusive, or None when every value is 0.");
    m.def<line_pixels>(
        "line_pixels(start, end, width, height)\n--\n\n"
        "Rasterise a line segment into pixel coordinates.\n\n"
        "Uses Bresenham's line algorithm, clipped to the image dimensions (width, height).\n"
        "Horizontal and vertical segments come in ascending order.\n\n"
        ":param start: ``(x, y)`` in pixels.\n:param end: ``(x, y)`` in pixels.\n"
        ":param width: image width in pixels.\n:param height: image height in pixels.\n"
        ":returns: list of ``(x, y)`` integer tuples inside the image.");
    m.def<generate_scan_lines>(
        "generate_scan_lines(bbox, image_size, pixels_per_mm, line_interval_mm, direction_degrees=0.0, "
        "offset_x_mm=0.0, offset_y_mm=0.0, global_center_mm=None)\n--\n\n"
        "Generate scan lines covering a bounding box.\n\n"
        "Lines lie on a grid fixed in the global frame (image-local mm plus the offsets): line k lies at\n"
        "k * line_interval_mm along the normal of the scan direction, so pieces of one image share line\n"
        "numbers.  Lines that cross no image pixel are dropped.\n\n"
        ":param bbox: ``(y_min, y_max, x_min, x_max)`` inclusive pixel bounds of the content.\n"
        ":param image_size: ``(width, height)`` in pixels.\n"
        ":param pixels_per_mm: ``(x, y)`` pixel density.\n"
        ":param line_interval_mm: spacing between lines in mm.\n"
        ":param direction_degrees: scan direction in degrees.\n"
        ":param offset_x_mm: X offset of the image in the global frame.\n"
        ":param offset_y_mm: Y offset of the image in the global frame.\n"
        ":param global_center_mm: Optional rotation centre in mm; defaults to the bbox centre plus the offset.\n"
        ":returns: list of :class:`ScanLine` in ascending index.");
    m.def<generate_horizontal_scan_positions>(
        "generate_horizontal_scan_positions(y_min_px, y_max_px, height_px, pixels_per_mm, line_interval_mm, "
        "offset_y_mm)\n--\n\n"
        "Compute Y positions for horizontal scan lines.\n\n"
        "The positions lie on the global line grid of :func:`generate_scan_lines` at 0 degrees.\n\n"
        ":param y_min_px: first content row.\n:param y_max_px: last content row.\n"
        ":param height_px: image height in pixels.\n:param pixels_per_mm: ``(x, y)`` pixel density.\n"
        ":param line_interval_mm: spacing between lines in mm.\n"
        ":param offset_y_mm: Y offset of the image in the global frame.\n"
        ":returns: ``(y_coords_mm, y_coords_px)``, the pixel rows clamped to the image.");
    m.def<resample_rows>(
        "resample_rows(image, y_coords_px)\n--\n\n"
        "Resample image rows at arbitrary Y coordinates.\n\n"
        "Each output row blends the two nearest image rows linearly; rows beyond the ends repeat the edge row.\n\n"
        ":param image: 2-D array-like of bytes.\n:param y_coords_px: 1-D array of fractional rows.\n"
        ":returns: float64 array of shape ``(len(y_coords_px), width)``.");
    m.def<downsample_power_values>(
        "downsample_power_values(power_values, start_mm, end_mm, sample_interval_mm)\n--\n\n"
        "Downsample power values along a scan segment.\n\n"
        "When the interval is larger than the native pixel spacing, the values are resampled by nearest\n"
        "neighbour at the target spacing; otherwise they are returned unchanged with their positions.\n\n"
        ":param power_values: 1-D array of power bytes.\n:param start_mm: ``(x, y)`` start of the segment.\n"
        ":param end_mm: ``(x, y)`` end of the segment.\n:param sample_interval_mm: target spacing in mm.\n"
        ":returns: ``(power, x_mm, y_mm)``: bytes and two lists of float.");
    m.def<extract_zero_power_segments>(
        "extract_zero_power_segments(start, end, power_values)\n--\n\n"
        "Extract zero-power segment endpoints from scanline power data.\n\n"
        ":param start: ``(x, y, z)`` start of the scan move.\n:param end: ``(x, y, z)`` end of the scan move.\n"
        ":param power_values: bytes, or a 1-D array of power bytes.\n"
        ":returns: Flat list of ``[sx, sy, sz, ex, ey, ez, ...]`` segments.");
}

}  // namespace kelvane::python::image
