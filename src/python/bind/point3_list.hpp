#pragma once
// A lenient list of 3D points: any sequence but a str, each item read by PyPoint3D.  A native float64
// 2-D NumPy array of at least 2 columns is read from its buffer (x, y and z from the first three
// columns, z = 0 with two), in place when it is an aligned C-contiguous N×3 block: the same points as
// the item-by-item reading, without a Python object per row.
#include <span>
#include <vector>

#include "python/bind/convert.hpp"
#include "python/bind/strict_pair.hpp"

namespace kelvane::python::bind {

struct Point3List {};
// The points, either owned or borrowed from the array argument (valid while the call holds it and the
// GIL); copies and moves keep pointing at the right storage.
struct Points3View {
    std::vector<::kelvane::geo::Point3> owned;
    const ::kelvane::geo::Point3* borrowed = nullptr;
    std::size_t borrowed_size = 0;
    std::span<const ::kelvane::geo::Point3> view() const {
        return borrowed ? std::span<const ::kelvane::geo::Point3>(borrowed, borrowed_size) : std::span<const ::kelvane::geo::Point3>(owned);
    }
    operator std::span<const ::kelvane::geo::Point3>() const { return view(); }
    std::size_t size() const { return view().size(); }
    // Converting a later argument can run Python code that resizes or reshapes the borrowed array in
    // place (resize with refcheck=False frees the buffer): call this once the arguments are converted,
    // and a borrowed array whose buffer or layout changed is read again.
    void settle();

    PyObject* source = nullptr;  // the borrowed array, kept alive by the call's arguments
};
template <>
struct Converter<Point3List> {
    using value_type = Points3View;
    static Points3View convert(PyObject* o);
};

// A strict 3D point: a strict tuple of three numbers.
struct StrictTriple {};
template <>
struct Converter<StrictTriple> : ConvertedAs<::kelvane::geo::Point3, StrictTuple<3>> {};

// A 3D point: a tuple of exactly three numbers (not a tuple, or a coordinate that is not a number:
// TypeError; a tuple of another length: ValueError).
struct PointTuple3 {};
template <>
struct Converter<PointTuple3> : ConvertedAs<::kelvane::geo::Point3, Tuple<3>> {};

// A strict 3D polygon: any iterable of PointTuple3 points, as a ::kelvane::geo::Polygon3.
using StrictPolygon3 = Iterated<PointTuple3>;

// Any iterable of strict 3D polygons.
using StrictPolygons3 = Iterated<StrictPolygon3>;

}  // namespace kelvane::python::bind
