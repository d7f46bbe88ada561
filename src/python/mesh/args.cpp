/*
 * Converts Python sequences into native rings, lists of rings, 3-D points and index triples for
 * triangles. The converters share one walk over the sequence and differ in how they read an item;
 * a list of rings reuses the ring converter for each entry. One bad item ends the whole
 * conversion.
 */
#include "python/mesh/args.hpp"

namespace kelvane::python::mesh {
namespace {

// Calls f on each item of the sequence o (a str and non-sequences refused), each item held while
// read; `out` is reserved for the sequence's length.
template <class V, class F>
void walk_sequence(PyObject* o, V& out, F&& f) {
    // PySequence_Fast would accept any iterable, a str included, so the stricter check has to come
    // first.
    bind::check_sequence(o);
    bind::Ref fast = bind::own(PySequence_Fast(o, "expected a sequence"));
    out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
    bind::for_each_item(fast.get(), f);
}

std::uint32_t read_index(PyObject* o) {
    // The upper limit is 4294967295, so the cast cannot cut off bits.
    return static_cast<std::uint32_t>(bind::to_unsigned(o, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void reraise_naming(const char* name) {
    // A Python error must be pending here. Only type and overflow errors get the argument's name;
    // others, such as MemoryError, go on unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) throw bind::Error{};
    bind::reraise_named(name);
}

}  // namespace kelvane::python::mesh

namespace kelvane::python::bind {

using namespace ::kelvane::python::mesh;

::kelvane::geo::Polygon Converter<RingArg>::convert(PyObject* o) {
    ::kelvane::geo::Polygon out;
    walk_sequence(o, out, [&](PyObject* item) {
        const auto xy = read_strict_tuple<2, double>(item, "2 numbers", to_double);
        out.push_back({xy[0], xy[1]});
    });
    return out;
}

std::vector<::kelvane::geo::Polygon> Converter<RingsArg>::convert(PyObject* o) {
    std::vector<::kelvane::geo::Polygon> out;
    walk_sequence(o, out, [&](PyObject* item) { out.push_back(Converter<RingArg>::convert(item)); });
    return out;
}

std::vector<::kelvane::geo::Point3> Converter<Points3Arg>::convert(PyObject* o) {
    std::vector<::kelvane::geo::Point3> out;
    walk_sequence(o, out, [&](PyObject* item) {
        const auto p = read_strict_tuple<3, double>(item, "3 numbers", to_double);
        out.push_back({p[0], p[1], p[2]});
    });
    return out;
}

std::vector<std::array<std::uint32_t, 3>> Converter<TrianglesU32Arg>::convert(PyObject* o) {
    std::vector<std::array<std::uint32_t, 3>> out;
    // Indices are not compared with a vertex count, which is unknown at this point.
    walk_sequence(o, out, [&](PyObject* item) { out.push_back(read_strict_tuple<3, std::uint32_t>(item, "3 integers", read_index)); });
    return out;
}

}  // namespace kelvane::python::bind
