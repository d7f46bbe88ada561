#pragma once
// Argument forms of the mesh functions: rings of (x, y) tuples, lists of rings, and the (x, y, z) and
// (i, j, k) tuples of solid meshes.  Each refuses a str, a non-sequence and an item of another form
// with a TypeError (an index out of the unsigned 32-bit range with an OverflowError).
#include <array>
#include <cstdint>
#include <vector>

#include "geo/types.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::mesh {

// A tuple of exactly N items, each read by read_item; TypeError for anything else.
template <std::size_t N, class T, class F>
std::array<T, N> read_strict_tuple(PyObject* o, const char* what, F&& read_item) {
    if (!PyTuple_Check(o)) bind::raise_format(PyExc_TypeError, "expected a tuple of %s, got '%s'", what, bind::type_name(o).c_str());
    if (PyTuple_GET_SIZE(o) != static_cast<Py_ssize_t>(N))
        bind::raise_format(PyExc_TypeError, "expected a tuple of %s, got a tuple of length %zd", what, PyTuple_GET_SIZE(o));
    std::array<T, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = read_item(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(i)));
    return out;
}

// A ring: a sequence (not a str) of (x, y) tuples of numbers.
struct RingArg {};
// A sequence (not a str) of rings.
struct RingsArg {};
// A sequence (not a str) of (x, y, z) tuples of numbers.
struct Points3Arg {};
// A sequence (not a str) of (i, j, k) tuples of integers that fit an unsigned 32-bit integer.
struct TrianglesU32Arg {};

}  // namespace kelvane::python::mesh

namespace kelvane::python::bind {

template <>
struct Converter<::kelvane::python::mesh::RingArg> {
    using value_type = ::kelvane::geo::Polygon;
    static value_type convert(PyObject* o);
};
template <>
struct Converter<::kelvane::python::mesh::RingsArg> {
    using value_type = std::vector<::kelvane::geo::Polygon>;
    static value_type convert(PyObject* o);
};
template <>
struct Converter<::kelvane::python::mesh::Points3Arg> {
    using value_type = std::vector<::kelvane::geo::Point3>;
    static value_type convert(PyObject* o);
};
template <>
struct Converter<::kelvane::python::mesh::TrianglesU32Arg> {
    using value_type = std::vector<std::array<std::uint32_t, 3>>;
    static value_type convert(PyObject* o);
};

}  // namespace kelvane::python::bind

namespace kelvane::python::mesh {

// Converts argument i as Tag, naming the argument in its TypeError and also in its OverflowError
// ("argument 'triangles': ..."), which the generic parser passes unnamed.
[[noreturn]] void reraise_naming(const char* name);
template <class Tag>
typename bind::Converter<Tag>::value_type get_named(const bind::Call& a, std::size_t i, const char* name) {
    try {
        return bind::Converter<Tag>::convert(a.raw(i));
    } catch (const bind::Error&) {
        reraise_naming(name);
    }
}

}  // namespace kelvane::python::mesh
