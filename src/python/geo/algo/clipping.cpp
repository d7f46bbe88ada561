// kelvane.geo.algo.clipping
#include "geo/algo/clipping.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace clipping_core = ::kelvane::geo::algo::clipping;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using bind::RectArg;
using Triple = bind::PointArray3;  // any 2- or 3-sequence
// The regions' own conversion errors pass unchanged.
using Regions = bind::Unnamed<bind::PolygonsArg>;

::kelvane::geo::Point3 point3(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

// Converts all arguments before any clipping starts, so a bad rect raises without the core having
// run. Triple yields plain arrays of three doubles, which point3 turns into the core's Point3; the
// z values travel along because the core interpolates them at the cut points.
bind::Out clip_line_segment_with_rect(const bind::Call& a) {
    const auto [p1, p2, rect] = a.get_all<Triple, Triple, RectArg>();
    return clipping_core::clip_line_segment_with_rect(point3(p1), point3(p2), rect);
}

bind::Out clip_line_segment_with_polygons(const bind::Call& a) {
    const auto [p1, p2, regions] = a.get_all<Triple, Triple, Regions>();
    return clipping_core::clip_line_segment_with_polygons(point3(p1), point3(p2), regions);
}

// Takes the same arguments as clip_line_segment_with_polygons and answers with the complement: for
// one segment and region set, that function gives the pieces inside and this one the pieces
// outside.
bind::Out subtract_polygons_from_line_segment(const bind::Call& a) {
    const auto [p1, p2, regions] = a.get_all<Triple, Triple, Regions>();
    return clipping_core::subtract_polygons_from_line_segment(point3(p1), point3(p2), regions);
}

// An integer point: a sequence of two integers.
struct IntPair {};

}  // namespace
}  // namespace kelvane::python::geo::algo

namespace kelvane::python::bind {
// The specialization has to live in the namespace of the primary template, which is why the algo
// namespace closes above and reopens below. It must also stand before from_clipper, whose
// Seq<IntPair> needs it. IntPair itself carries no data; it is a tag that selects this converter,
// and the values come out as value_type.
template <>
struct Converter<geo::algo::IntPair> {
    using value_type = std::pair<std::int64_t, std::int64_t>;
    // Accepts exactly two items: (1, 2, 3) raises ValueError "expected a pair of integers, got 3
    // values". The length test must come before the item reads, because PySequence_Fast_GET_ITEM
    // does no bounds check.
    static value_type convert(PyObject* o) {
        check_sequence(o);
        // A list or tuple comes back as itself and other iterables as a new list, so fast may be
        // the caller's own mutable object.
        Ref fast = own(PySequence_Fast(o, "expected a sequence"));
        if (PySequence_Fast_GET_SIZE(fast.get()) != 2)
            raise_format(PyExc_ValueError, "expected a pair of integers, got %zd values", PySequence_Fast_GET_SIZE(fast.get()));
        // Both items are fetched before either is converted. A conversion can run Python code, and
        // if that shortened the caller's list, the length checked above would no longer hold for a
        // later read.
        Ref x = Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), 0));
        Ref y = Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), 1));
        const auto vx = Converter<std::int64_t>::convert(x.get());
        return {vx, Converter<std::int64_t>::convert(y.get())};
    }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::geo::algo {
namespace {

// The inverse of to_clipper: at 1e-7 mm per unit, the pair (25000000, -5000000) stands for (2.5,
// -0.5) mm. Coordinates are read as 64-bit integers through the IntPair converter.
bind::Out from_clipper(const bind::Call& a) { return clipping_core::from_clipper(a.get<bind::Seq<IntPair>>(0)); }

bind::Out to_clipper(const bind::Call& a) { return clipping_core::to_clipper(a.get<bind::PolygonArg>(0)); }

}  // namespace

// The docstrings open with the signature and a "--" line, the form from which CPython takes a
// builtin's text signature. The wrappers read arguments by position, so the parameter order
// written there has to match the order in the get_all calls.
void fill_clipping(bind::Module& m) {
    m.def<clip_line_segment_with_rect>("clip_line_segment_with_rect(p1, p2, rect)\n--\n\n"
        "The piece of a 3D segment inside a rectangle (tested in XY, z interpolated).\n\n"
        ":param p1: Segment start, a tuple of three floats.\n"
        ":param p2: Segment end, a tuple of three floats.\n"
        ":param rect: Rectangle ``(x_min, y_min, x_max, y_max)`` in mm.\n"
        ":returns: ``((x, y, z), (x, y, z))``, or None when it lies outside.");
    m.def<clip_line_segment_with_polygons>("clip_line_segment_with_polygons(p1, p2, regions)\n--\n\n"
        "The pieces of a 3D segment inside a region set (tested in XY, z interpolated).\n\n"
        ":param p1: Segment start, a tuple of three floats.\n"
        ":param p2: Segment end, a tuple of three floats.\n"
        ":param regions: List of region polygons.\n"
        ":returns: A list of ``((x, y, z), (x, y, z))`` pieces.");
    m.def<subtract_polygons_from_line_segment>("subtract_polygons_from_line_segment(p1, p2, regions)\n--\n\n"
        "The pieces of a 3D segment outside a region set (tested in XY, z interpolated).\n\n"
        ":param p1: Segment start, a tuple of three floats.\n"
        ":param p2: Segment end, a tuple of three floats.\n"
        ":param regions: List of region polygons.\n"
        ":returns: A list of ``((x, y, z), (x, y, z))`` pieces.");
    // The 2D functions need no wrapper of their own, as the converted points go to the core
    // unchanged. The converter types are listed in the order of the core function's parameters.
    m.def<bind::pure<clipping_core::clip_line_segment_with_rect_2d, PyPoint2D, PyPoint2D, RectArg>>(
        "clip_line_segment_with_rect_2d(p1, p2, rect)\n--\n\n"
        "The piece of a 2D segment inside a rectangle.\n\n"
        ":param p1: Segment start ``(x, y)``.\n"
        ":param p2: Segment end ``(x, y)``.\n"
        ":param rect: Rectangle ``(x_min, y_min, x_max, y_max)`` in mm.\n"
        ":returns: ``((x, y), (x, y))``, or None when it lies outside.");
    m.def<bind::pure<clipping_core::clip_line_segment_with_polygons_2d, PyPoint2D, PyPoint2D, Regions>>(
        "clip_line_segment_with_polygons_2d(p1, p2, regions)\n--\n\n"
        "The pieces of a 2D segment inside a region set.\n\n"
        ":param p1: Segment start ``(x, y)``.\n"
        ":param p2: Segment end ``(x, y)``.\n"
        ":param regions: List of region polygons.\n"
        ":returns: A list of ``((x, y), (x, y))`` pieces.");
    m.def<bind::pure<clipping_core::subtract_polygons_from_line_segment_2d, PyPoint2D, PyPoint2D, Regions>>(
        "subtract_polygons_from_line_segment_2d(p1, p2, regions)\n--\n\n"
        "The pieces of a 2D segment outside a region set.\n\n"
        ":param p1: Segment start ``(x, y)``.\n"
        ":param p2: Segment end ``(x, y)``.\n"
        ":param regions: List of region polygons.\n"
        ":returns: A list of ``((x, y), (x, y))`` pieces.");
    m.def<to_clipper>("to_clipper(polygon)\n--\n\n"
        "Convert a polygon in mm to the polygon library's grid integers (1e-7 mm units, rounded).\n\n"
        ":param polygon: Polygon as a list of ``(x, y)`` points in mm.\n"
        ":returns: A list of ``(x, y)`` integer tuples.");
    m.def<from_clipper>("from_clipper(polygon)\n--\n\n"
        "Convert a polygon from the polygon library's grid integers (1e-7 mm units) to mm.\n\n"
        ":param polygon: Points as ``(x, y)`` integer tuples.\n"
        ":returns: A list of ``(x, y)`` float tuples.");
}

}  // namespace kelvane::python::geo::algo
