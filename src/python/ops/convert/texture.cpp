// kelvane.ops.convert.TextureSpec: the parameter object of the texture encoder.
#include "ops/convert/texture.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "python/bind/bind.hpp"
#include "python/ops/convert/encoder.hpp"

namespace kelvane::python::ops::convert {
namespace {

// The parameter order in the signature line must match the order of types in make_texture_spec,
// which reads the arguments by position.
constexpr const char* k_doc =
    "TextureSpec(width_px, height_px, px_per_mm, origin_mm)\n--\n\nParameters for the texture encoder.";

core::TextureSpec make_texture_spec(PyTypeObject*, const bind::Call& a) {
    // All four arguments are converted before the size check, so a wrongly typed origin is
    // reported ahead of a texture that is too large.
    auto [w, h, ppm, origin] = a.get_all<std::uint32_t, std::uint32_t, bind::Pair, bind::PyPoint2D>();
    // The texture's pixel count must fit a signed 32-bit integer.
    if (static_cast<std::uint64_t>(w) * h > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        bind::raise(PyExc_ValueError, "texture too large: " + std::to_string(w) + "x" + std::to_string(h));
    // Zero width or height passes the check, as the product is then 0. 46340x46340 (2147395600) is
    // accepted and 46341x46341 (2147488281) is refused. The product is taken in 64 bits because
    // 65536 * 65536 would wrap to 0 in 32.
    return core::TextureSpec{w, h, ppm, origin};
}

// IEEE equality of the fields; NotImplemented for ordering and for other classes.
PyObject* texture_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<core::TextureSpec>(a) ||
        !bind::is_instance<core::TextureSpec>(b))
        Py_RETURN_NOTIMPLEMENTED;
    // A NaN in the density or the origin makes a spec unequal to itself, so == gives False and !=
    // gives True even for one object.
    const bool same = bind::value_of<core::TextureSpec>(a) == bind::value_of<core::TextureSpec>(b);
    return PyBool_FromLong((op == Py_EQ) == same);
}

}  // namespace

void add_texture_spec(bind::Module& m) {
    // Equality goes by value, so an identity hash could differ between equal specs; unhashable()
    // keeps them out of sets and dict keys.
    bind::Class<core::TextureSpec> c("kelvane.ops.convert.TextureSpec", k_doc, {.subclassable = true});
    c.init<make_texture_spec>(k_doc)
        .readonly<&core::TextureSpec::width_px>("width_px", "Texture width in pixels (a non-negative 32-bit integer).")
        .readonly<&core::TextureSpec::height_px>("height_px", "Texture height in pixels (a non-negative 32-bit integer).")
        .readonly<&core::TextureSpec::px_per_mm>("px_per_mm", "Pixel density (x, y) in pixels per millimetre.")
        .readonly<&core::TextureSpec::origin_mm>("origin_mm",
                                                 "Millimetre position (x, y) of the image's lower-left corner.")
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&texture_richcompare))
        .unhashable();
    c.finish(m, "TextureSpec");
}

}  // namespace kelvane::python::ops::convert
