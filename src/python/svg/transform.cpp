// kelvane.svg.transform
#include "svg/transform.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::svg {

namespace {

// A float64 (3, 3) array, row-major, bottom row as parsed (0, 0, 1).
bind::Out parse_svg_transform(const bind::Call& a) {
    // The parser returns a matrix directly, so unlike the length functions there is no result to
    // unwrap.
    const ::kelvane::geo::Matrix m = ::kelvane::svg::parse_svg_transform(a.get<std::string>(0));
    double* out = nullptr;
    bind::Ref array = bind::new_array<double>({3, 3}, &out);
    // Transposes the storage: m.m is column-major, the array row-major. The x translation in
    // m.m[6] (r = 0, c = 2) lands in out[2], the end of the first row.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = m.m[3 * c + r];
    return array;
}

}  // namespace

void fill_transform(bind::Module& m) { m.def<parse_svg_transform>("parse_svg_transform(transform_str)\n--\n\n"
    "The 3×3 affine matrix of an SVG ``transform`` attribute (the functions composed left to right).\n\n"
    ":param transform_str: The attribute text (may be empty).\n"
    ":returns: A float64 NumPy array of shape (3, 3)."); }

}  // namespace kelvane::python::svg
