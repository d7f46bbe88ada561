// kelvane.svg.color: ColorAttr, which paint of a shape selects its colour bucket.
#include "svg/color.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::svg {

namespace {

using ::kelvane::svg::color::ColorAttr;

// Makes the core ColorAttr enum available to Python. The type is a static built on first use, and
// fill_color both publishes it in the module and stores its address in the slot kept for the C++
// enum, which ties the two together.
const bind::EnumType& color_attr_type() {
    static const bind::EnumType type(
        "kelvane.svg.color.ColorAttr",
        "Which color attribute of a shape determines its color bucket.\n\n"
        "``FILL_ELSE_STROKE`` uses the fill color when present, otherwise the\n"
        "stroke color. ``ANY`` buckets a shape by both its fill and its stroke\n"
        "when they differ, producing two layers (one per color).",
        {{"FILL", 0, "fill"}, {"STROKE", 1, "stroke"}, {"FILL_ELSE_STROKE", 2, "fill_else_stroke"}, {"ANY", 3, "any"}},
        bind::EnumTextStyle{
            .reduce_doc = "Reconstruct from ``getattr(ColorAttr, name)`` so members can be\n"
                          "pickled and deep-copied (e.g. inside a serializable spec).",
            .deepcopy_doc = "Enum members are singletons: copying returns the canonical member."});
    return type;
}

}  // namespace

void fill_color(bind::Module& m) {
    const bind::EnumType& type = color_attr_type();
    // The slot holds a bare pointer, which stays valid because the type is a function-local
    // static. It is set before the module gets the enum, so Python cannot reach a member while the
    // slot is still empty.
    bind::EnumSlot<ColorAttr>::type = &type;
    type.add_to(m);
}

}  // namespace kelvane::python::svg
