// kelvane.image.ramp
#include "image/ramp.hpp"

#include <charconv>
#include <string>

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"
#include "python/image/layout.hpp"

namespace kelvane::python::image {
namespace {

// The number is written with the fewest digits that read back as the same double, so 0.1 appears
// as 0.1 and not as 0.100000. No double needs as many as 64 characters in this form, which is why
// the error field of r is not looked at.
std::string shortest(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bind::Out edge_ramp(const bind::Call& a) {
    const double length = a.get<double>(1);
    // Zero passes; only values below it are refused, and the message repeats the number, as in
    // "got -2.5".
    if (length < 0) bind::raise(PyExc_ValueError, "ramp_length_mm must not be negative, got " + shortest(length));
    const auto density = checked_pixels_per_mm(a.get<bind::Pair>(2, ::kelvane::geo::Point2{1.0, 1.0}));
    bind::Ref numpy = bind::own(PyImport_ImportModule("numpy"));
    bind::Ref dtype = bind::own(PyUnicode_FromString("uint8"));
    // asarray with an explicit uint8 dtype converts other element types to bytes and returns an
    // array that is already uint8 without copying it.
    bind::Ref array = bind::own(PyObject_CallMethod(numpy.get(), "asarray", "OO", a.raw(0), dtype.get()));
    const auto [h, w] = shape_2d(array.get());
    const Bytes mask = read_bytes(array.get());
    // The native code fills a flat buffer of w * h floats, which takes its (h, w) shape only on
    // return.
    auto out = new_flat_array<float>(pixel_count(w, h));
    bind::unwrap(::kelvane::image::ramp::edge_ramp(mask, w, h, out.data, length, density));
    return reshape_2d(out.array, h, w);
}

}  // namespace

void fill_ramp(bind::Module& m) { m.def<edge_ramp>("edge_ramp(binary, ramp_length_mm, pixels_per_mm=...)\n--\n\n"
    "Distance ramp from the edges of a binary image's shapes inwards, 0.0 at the edge to 1.0 at ramp_length_mm.\n\n"
    ":param binary: Binary image as a 2-D array of bytes.\n"
    ":param ramp_length_mm: Ramp length in mm.\n"
    ":param pixels_per_mm: ``(x, y)`` image resolution in pixels per mm; ``...`` means (1.0, 1.0).\n"
    ":returns: A float32 array of shape (height, width)."); }

}  // namespace kelvane::python::image
