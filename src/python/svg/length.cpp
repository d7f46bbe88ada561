// kelvane.svg.length
#include "python/svg/length.hpp"

#include "svg/length.hpp"

namespace kelvane::python::svg {

namespace core = ::kelvane::svg;

// Binds SVG length parsing and conversion to Python. Each bound function passes its text argument
// to the core parser, which splits it into a number and a unit, and bind::unwrap turns a failed
// parse into the raised error. The two converters run require_dpi before they parse, so when both
// the dpi and the text are bad, the dpi is what gets reported. The metadata bindings call the same
// check.
void require_dpi(double dpi) {
    if (!core::valid_dpi(dpi)) bind::raise(PyExc_ValueError, "dpi must be a positive finite number");
}

namespace {

bind::Out parse_svg_length(const bind::Call& a) {
    core::SvgLength l = bind::unwrap(core::parse_svg_length(a.get<std::string>(0)));
    return bind::tuple_of(l.value, l.unit);
}

bind::Out svg_length_to_mm(const bind::Call& a) {
    const std::string text = a.get<std::string>(0);
    const double dpi = a.get<double>(1, 96.0);
    // The check takes no account of the unit, so a dpi of 0 is refused for "10mm" just as for
    // "10px".
    require_dpi(dpi);
    return bind::unwrap(core::parse_svg_length(text)).to_mm(dpi);
}

bind::Out svg_length_to_px(const bind::Call& a) {
    const std::string text = a.get<std::string>(0);
    const double dpi = a.get<double>(1, 96.0);
    require_dpi(dpi);
    return bind::unwrap(core::parse_svg_length(text)).to_px(dpi);
}

}  // namespace

void fill_length(bind::Module& m) {
    m.def<parse_svg_length>("parse_svg_length(length_str)\n--\n\n"
        "Split an SVG length text into its number and unit (``\"\"`` for none).\n\n"
        ":param length_str: SVG length text (number and optional unit).\n"
        ":returns: ``(value, unit)`` (ValueError for a text that is no length).");
    m.def<svg_length_to_mm>("svg_length_to_mm(length_str, dpi=96.0)\n--\n\n"
        "An SVG length in millimetres (a length without unit is in pixels).\n\n"
        ":param length_str: SVG length text (number and optional unit).\n"
        ":param dpi: Pixels per inch for px units.\n"
        ":returns: The length in mm.");
    m.def<svg_length_to_px>("svg_length_to_px(length_str, dpi=96.0)\n--\n\n"
        "An SVG length in pixels.\n\n"
        ":param length_str: SVG length text (number and optional unit).\n"
        ":param dpi: Pixels per inch for px units.\n"
        ":returns: The length in pixels.");
}

}  // namespace kelvane::python::svg
