// kelvane.svg.metadata
#include "svg/metadata.hpp"

#include "python/bind/bind.hpp"
#include "python/svg/length.hpp"

namespace kelvane::python::svg {

namespace core = ::kelvane::svg;
using core::SvgMetadata;

namespace {

// Exposes the size a document's root element declares as a Python object that can be read,
// compared for equality and printed. The extraction function parses the text, unwraps the result
// so that a failed parse raises, and wraps the metadata as a new object. The fields keep the units
// as written; conversion to millimetres or pixels happens on each method call at the dpi passed
// then, so nothing converted is stored. Equality and repr work on the wrapped C++ value.
bind::Out extract_svg_metadata(const bind::Call& a) {
    return bind::wrap(bind::unwrap(core::extract_svg_metadata(a.get<std::string>(0))));
}

// The dimension converted at the `dpi` argument, None when absent.
template <std::optional<core::SvgLength> (SvgMetadata::*Dimension)() const, bool Millimetres>
bind::Out convert_dimension(const bind::Call& a) {
    // Argument 0 is the dpi, not the object: self travels separately in a.self. The four Python
    // methods width_mm, width_px, height_mm and height_px are instantiations of this one body.
    const double dpi = a.get<double>(0, 96.0);
    // Runs before the absent test, so a bad dpi raises even on a document that gives no width or
    // height.
    require_dpi(dpi);
    const auto length = (bind::value_of<SvgMetadata>(a.self).*Dimension)();
    if (!length) return bind::none();
    return Millimetres ? length->to_mm(dpi) : length->to_px(dpi);
}

// Python calls this slot directly, so a C++ exception must not leave it; guard catches the failure
// and returns the null pointer that tells the interpreter an error is set.
PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    return bind::guard(
        [&]() -> PyObject* {
            // NotImplemented hands the decision back to Python, which tries the other operand and
            // then falls back on identity: comparing metadata with 5 by == gives False instead of
            // an error.
            if (!bind::is_instance<SvgMetadata>(a) || !bind::is_instance<SvgMetadata>(b))
                return bind::Ref::borrow(Py_NotImplemented).release();
            // Reached only when both operands are metadata. Ordering such as a < b raises
            // TypeError here, before the values are compared.
            if (op != Py_EQ && op != Py_NE) bind::raise(PyExc_TypeError, "not implemented");
            const bool same = bind::value_of<SvgMetadata>(a) == bind::value_of<SvgMetadata>(b);
            // One equality test serves both operators: for two equal values, same is true, so ==
            // gives True and != gives False.
            return bind::to_py(op == Py_EQ ? same : !same).release();
        },
        static_cast<PyObject*>(nullptr));
}

// The text is built by the core library; as in richcompare, guard turns an exception into a null
// return.
PyObject* repr(PyObject* self) {
    return bind::guard([&] { return bind::to_py(core::svg_metadata_repr(bind::value_of<SvgMetadata>(self))).release(); },
                       static_cast<PyObject*>(nullptr));
}

constexpr const char* k_class_doc =
    "SVG document metadata extracted from an SVG string.\n"
    "\n"
    "Provides width, height, units and viewBox values parsed from the\n"
    "root ``<svg>`` element.";

}  // namespace

void fill_metadata(bind::Module& m) {
    // Immutable once made, so read without a borrow guard.
    bind::Class<SvgMetadata> c("kelvane.svg.metadata.SvgMetadata", k_class_doc,
                               {.subclassable = false, .has_dict = false});
    // Each field is bound by its member pointer and has no setter. The four methods below differ
    // only in their template arguments: which dimension accessor to call, and true for millimetres
    // or false for pixels.
    c.readonly<&SvgMetadata::width>("width", "Number part of the root's width, or None.")
        .readonly<&SvgMetadata::height>("height", "Number part of the root's height, or None.")
        .readonly<&SvgMetadata::width_unit>("width_unit", "Unit of the width as written; \"px\" when none.")
        .readonly<&SvgMetadata::height_unit>("height_unit", "Unit of the height as written; \"px\" when none.")
        .readonly<&SvgMetadata::viewbox>("viewbox", "The viewBox as (min x, min y, width, height), or None.")
        .method<convert_dimension<&SvgMetadata::width_length, true>>(
            "width_mm($self, dpi=96.0)\n--\n\n"
            "The root's width in millimetres, or None when it has none.\n\n"
            ":param dpi: Pixels per inch of a width in px or without a unit.")
        .method<convert_dimension<&SvgMetadata::width_length, false>>(
            "width_px($self, dpi=96.0)\n--\n\n"
            "The root's width in pixels, or None when it has none.\n\n"
            ":param dpi: Pixels per inch of a width in physical units.")
        .method<convert_dimension<&SvgMetadata::height_length, true>>(
            "height_mm($self, dpi=96.0)\n--\n\n"
            "The root's height in millimetres, or None when it has none.\n\n"
            ":param dpi: Pixels per inch of a height in px or without a unit.")
        .method<convert_dimension<&SvgMetadata::height_length, false>>(
            "height_px($self, dpi=96.0)\n--\n\n"
            "The root's height in pixels, or None when it has none.\n\n"
            ":param dpi: Pixels per inch of a height in physical units.")
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare))
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr))
        .unhashable();
    c.finish(m, "SvgMetadata");
    m.def<extract_svg_metadata>(
        "extract_svg_metadata(svg_str)\n--\n\n"
        "The size the document gives itself: the root's width, height and viewBox.\n\n"
        "The imports (svg_string_to_geometries and the others) return user units,\n"
        "the coordinates of the viewBox (CSS pixels when there is none), divided by\n"
        "their scale_x and scale_y and with SVG's y axis, which points down; they\n"
        "read nothing of this.  The page is width_mm() x height_mm() millimetres,\n"
        "and the viewBox (min x, min y, width, height) is fitted into it at the\n"
        "smaller of width_mm() / width and height_mm() / height mm per user unit,\n"
        "centred: pass 1 / that as scale_x and scale_y to import in millimetres,\n"
        "then flip y with a Matrix (the README's quick start does both).\n\n"
        ":param svg_str: The SVG document text.\n"
        ":returns: An SvgMetadata; width and height keep the units as written.\n"
        ":raises ValueError: Text that is not XML, a root that is not <svg>, or a\n"
        "    width or height that is not a length (\"failed to parse SVG: ...\").");
}

}  // namespace kelvane::python::svg
