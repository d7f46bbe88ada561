#pragma once
// Polygon arguments of the nesting modules: point lists and 2-D float64 NumPy arrays (one polygon per
// array, one point per row, column 0 = x and column 1 = y, further columns ignored).
#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo::nest2d {

using ::kelvane::geo::Polygon;
using ::kelvane::geo::PolygonGroup;
using ::kelvane::geo::Rect;

// Lists of polygon groups as read by the point converters: the nesting and order kept, nothing checked.
inline std::vector<PolygonGroup> polys_list_from_py(std::vector<std::vector<std::vector<::kelvane::geo::Point2>>>&& groups) {
    return std::move(groups);
}

// Refuses (TypeError naming the argument) anything but a 2-D float64 array in native byte order, and
// (ValueError) an array with rows but fewer than 2 columns, before anything is read.
void check_polygon_array(PyObject* o, const char* name);
// The points of a checked array, through its strides (no whole-array copy); no rows gives an empty polygon.
Polygon polygon_from_array_rows(PyObject* array);
// One polygon per array of a sequence (not a str) of arrays, each checked.
PolygonGroup polygon_group_from_numpy_arrs(PyObject* arrays, const char* name);
// The box over every row of every array of a group, folded from the inverted box (+M, +M, -M, -M).
Rect numpy_group_bbox(std::span<const bind::Ref> arrays);

// The arrays of a sequence of arrays, each checked and held.
std::vector<bind::Ref> array_list(PyObject* seq, const char* name);
// The array lists of a sequence of sequences of arrays, each checked and held.
std::vector<std::vector<bind::Ref>> array_lists(PyObject* seq, const char* name);

}  // namespace kelvane::python::geo::algo::nest2d
