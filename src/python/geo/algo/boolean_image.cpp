/*
 * Turns a Python image into a C-contiguous, two-dimensional uint8 array and hands back its bytes
 * with its height and width. The shape is checked first, then integer values are reduced to zero
 * or one where a plain cast could lose them, and then the array is converted and checked again.
 * The result carries the array reference along with the byte view, since the view does not own its
 * memory.
 */
#include "python/geo/algo/boolean_image.hpp"

#include "geo/algo/border.hpp"
#include "python/bind/numpy.hpp"

namespace kelvane::python::geo::algo {

BooleanImage read_boolean_image(PyObject* o) {
    bind::Ref numpy = bind::own(PyImport_ImportModule("numpy"));
    bind::Ref array = bind::own(PyObject_CallMethod(numpy.get(), "asarray", "O", o));
    bind::Ref shape = bind::own(PyObject_GetAttrString(array.get(), "shape"));
    bind::check_tuple_length(shape.get(), 2);
    const auto height = bind::Converter<std::size_t>::convert(PyTuple_GET_ITEM(shape.get(), 0));
    const auto width = bind::Converter<std::size_t>::convert(PyTuple_GET_ITEM(shape.get(), 1));
    constexpr std::size_t side = ::kelvane::geo::algo::border::k_max_image_side;
    // Checked before the conversions below, so an oversized image is refused before they allocate
    // copies of it.
    if (width > side || height > side)
        bind::raise_format(PyExc_ValueError, "image sides must not exceed %zu pixels, got %zu x %zu", side, height,
                           width);
    // A cast to uint8 keeps only the low eight bits, so an integer 256 would turn into 0.
    // Comparing with zero first makes it True, which then becomes 1.
    if (PyArray_Check(array.get())) {
        auto* a = reinterpret_cast<PyArrayObject*>(array.get());
        const int type = PyArray_TYPE(a);
        // uint8 and bool already keep every non-zero value non-zero as bytes.
        if ((PyArray_ISINTEGER(a) && type != NPY_UBYTE) || (PyArray_ISBOOL(a) && !PyArray_ISNOTSWAPPED(a)))
            array = bind::own(PyObject_CallMethod(numpy.get(), "not_equal", "Oi", array.get(), 0));
    }
    BooleanImage image;
    // An array that is already contiguous uint8 is passed through without a copy, so the bytes may
    // be the caller's own memory.
    image.array = bind::own(PyObject_CallMethod(numpy.get(), "ascontiguousarray", "Os", array.get(), "uint8"));
    PyObject* c = image.array.get();
    // The type test has to come first, because the macros after it read fields that only a numpy
    // array has.
    if (!PyArray_Check(c) || PyArray_TYPE(reinterpret_cast<PyArrayObject*>(c)) != NPY_UBYTE ||
        PyArray_NDIM(reinterpret_cast<PyArrayObject*>(c)) != 2 ||
        !PyArray_IS_C_CONTIGUOUS(reinterpret_cast<PyArrayObject*>(c)))
        bind::raise(PyExc_TypeError, "boolean_image did not convert to a two-dimensional uint8 array");
    auto* a = reinterpret_cast<PyArrayObject*>(c);
    image.height = static_cast<std::size_t>(PyArray_DIM(a, 0));
    image.width = static_cast<std::size_t>(PyArray_DIM(a, 1));
    // A view into the array: a 2 x 3 image gives six bytes, row after row. It is valid only while
    // the array reference in the same struct is held.
    image.bytes = {static_cast<const std::uint8_t*>(PyArray_DATA(a)), static_cast<std::size_t>(PyArray_NBYTES(a))};
    image.pin = bind::pin_buffer(c);
    return image;
}

}  // namespace kelvane::python::geo::algo
